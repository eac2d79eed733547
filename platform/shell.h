#pragma once

#include "platform/service.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// Starting programs. The forms follow what the callers need on Windows:
// a shell start with a verb and one parameter text, a detached start, and a
// run that is waited for.
class Shell
{
public:
    virtual ~Shell() = default;

    // The program of a command string (its quotes removed) and the rest,
    // as the command interpreter separates them.
    static void splitCommand(const QString &command, QString *program, QString *parameters);

    // ShellExecute: verb "open" or "runas", the program as the shell resolves
    // it (relative to the working folder), the parameters as one text that
    // the program parses itself, window hidden, working folder inherited
    // unless one is given. With wait, returns once the program has ended.
    // Returns whether the program could be started.
    virtual bool shellExecute(const QString &verb, const QString &program, const QString &parameters,
                              const QString &workingFolder = QString(), bool wait = false) = 0;

    // QProcess::startDetached with one command string: a program (quoted
    // when it holds blanks) followed by its arguments.
    virtual bool startDetached(const QString &command) = 0;

    // Starts program with arguments detached, in the inherited working folder.
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;

    // Runs one command string and waits for it without a time-out; returns
    // what it wrote to standard output (empty when it could not be run).
    virtual QByteArray runAndRead(const QString &command) = 0;

    // QProcess::execute: runs program with arguments, waits, and returns its
    // exit code (-2 when it could not be started, -1 when it crashed).
    virtual int execute(const QString &program, const QStringList &arguments) = 0;
};

template <>
Shell &hostService<Shell>();

inline Shell &shell()
{
    return get<Shell>();
}

} // namespace platform
