#pragma once

#include "platform/shell.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <mutex>
#include <QString>
#include <QStringList>

// A shell that starts nothing and records every call in order, with the
// moment it came. runAndRead answers with a scripted output. Safe to use
// from any thread.
class FakeShell final : public platform::Shell
{
public:
    struct Call
    {
        QString kind; // the verb of shellExecute, "detached", "run" or "execute"
        QString program; // for a one-string command: the whole command
        QString parameters;
        qint64 at = 0; // milliseconds since the shell was made

        // "kind|program|parameters", for comparing whole sequences.
        QString text() const { return kind + QLatin1Char('|') + program + QLatin1Char('|') + parameters; }
    };

    FakeShell();

    bool shellExecute(const QString &verb, const QString &program, const QString &parameters,
                      const QString &workingFolder = QString(), bool wait = false) override;
    bool startDetached(const QString &command) override;
    bool startDetached(const QString &program, const QStringList &arguments) override;
    QByteArray runAndRead(const QString &command) override;
    int execute(const QString &program, const QStringList &arguments) override;

    // What runAndRead returns from now on.
    void setOutput(const QByteArray &output);
    // From now on the task scheduler's commands act on a list of tasks, as
    // on Windows: "schtasks /create" and "/delete" add and remove the task
    // named after "/tn", and "schtasks /query" lists it while it exists
    // (and answers nothing otherwise).
    void emulateScheduler();

    QList<Call> calls() const;
    // The calls as text(), in order.
    QStringList texts() const;
    void clear();

private:
    void record(const QString &kind, const QString &program, const QString &parameters);

    // A standard mutex, which ThreadSanitizer follows even when the lock is contended.
    mutable std::mutex lock;
    QElapsedTimer clock;
    QList<Call> recorded;
    QByteArray output;
    bool scheduler = false;
    QStringList tasks;
};
