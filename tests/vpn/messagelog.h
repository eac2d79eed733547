#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Collects the process's messages of warning level and above, from any
// thread, for the lifetime of the object (debug and info lines are dropped).
// Each line carries its level, as "critical: text", so that a test expecting
// a critical line does not pass on a warning with the same text.
class MessageLog final
{
public:
    MessageLog()
    {
        clear();
        previous = qInstallMessageHandler(&MessageLog::handler);
    }
    ~MessageLog() { qInstallMessageHandler(previous); }
    Q_DISABLE_COPY_MOVE(MessageLog)

    static QStringList messages()
    {
        std::lock_guard<std::mutex> locker(lock());
        return store();
    }

    // The line a message of this level and text is kept as.
    static QString line(QtMsgType type, const QString &text)
    {
        const char *level = "debug";
        switch (type) {
        case QtDebugMsg: level = "debug"; break;
        case QtInfoMsg: level = "info"; break;
        case QtWarningMsg: level = "warning"; break;
        case QtCriticalMsg: level = "critical"; break;
        case QtFatalMsg: level = "fatal"; break;
        }
        return QLatin1String(level) + QStringLiteral(": ") + text;
    }
    static QString critical(const QString &text) { return line(QtCriticalMsg, text); }

    static void clear()
    {
        std::lock_guard<std::mutex> locker(lock());
        store().clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        std::lock_guard<std::mutex> locker(lock());
        store().append(line(type, message));
    }
    static std::mutex &lock()
    {
        static std::mutex mutex;
        return mutex;
    }
    static QStringList &store()
    {
        static QStringList list;
        return list;
    }

    QtMessageHandler previous = nullptr;
};
