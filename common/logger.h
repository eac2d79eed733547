#pragma once

#include <QString>
#include <QtGlobal>

// Writes the process's Qt messages (info and above) as lines of one log file
// that never grows past 204800 bytes. Safe to call from any thread.
class Logger final
{
public:
    static constexpr qint64 maxSize = 204800;

    // Opens (or re-opens) the file, writes the session banner and installs the
    // handler. When the file cannot be opened the handler is not installed.
    static void setup(const QString &path);
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // The path of the open log file; empty before setup.
    static QString fileName();

    Logger() = delete;
};
