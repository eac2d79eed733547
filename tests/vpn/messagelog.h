#pragma once

#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Collects the process's messages of warning level and above, from any
// thread, for the lifetime of the object (debug and info lines are dropped).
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
        store().append(message);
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
