/*
 * Helpers for the VPN tests: a system of a chosen version, a log of VpnControl's signals and a
 * collector of Qt messages. SignalLog writes each signal down as text beside its arrival time, so
 * that a test can ask for counts, order and delays. MessageLog replaces the process-wide message
 * handler while it lives; its list and mutex are static because Qt takes a plain function as
 * handler.
 */
#pragma once

#include "platform/sysinfo.h"
#include "vpn/vpncontrol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <mutex>

// A system of a chosen major version.
class FixedSysInfo final : public platform::SysInfo
{
public:
    explicit FixedSysInfo(quint32 major) : major(major) {}
    QString computerName() const override { return QStringLiteral("TEST-PC"); }
    platform::OsVersion osVersion() const override { return {major, 1, 7601}; }
    platform::Architecture nativeArchitecture() const override { return platform::Architecture::Amd64; }
    quint32 major;
};

// What the owner of a VpnControl sees: its signals as they reach an object on
// the GUI thread, with the time of arrival.
class SignalLog final : public QObject
{
public:
    explicit SignalLog(VpnControl *vpn)
    {
        clock.start();
        // With this object as context, a signal emitted on another thread is queued to this
        // object's thread, where add() then runs.
        connect(vpn, &VpnControl::connected, this, [this] { add(QStringLiteral("connected")); });
        connect(vpn, &VpnControl::disconnected, this, [this] { add(QStringLiteral("disconnected")); });
        connect(vpn, &VpnControl::reconnecting, this, [this] { add(QStringLiteral("reconnecting")); });
        // The code is part of the text, so count() needs it too: code 691 is logged as
        // "connectionError 691".
        connect(vpn, &VpnControl::connectionError, this,
                [this](int code) { add(QStringLiteral("connectionError %1").arg(code)); });
    }

    int count(const QString &event) const { return int(events.count(event)); }
    qint64 lastTime(const QString &event) const
    {
        const int index = int(events.lastIndexOf(event));
        return index < 0 ? -1 : times.at(index);
    }

    QStringList events;
    QList<qint64> times;
    QElapsedTimer clock;

private:
    void add(const QString &event)
    {
        // Both lists grow together: times.at(i) belongs to events.at(i), which lastTime() relies
        // on.
        events.append(event);
        times.append(clock.elapsed());
    }
};

// Collects the process's messages of warning level and above (from any
// thread) for the lifetime of the object.
class MessageLog final
{
public:
    MessageLog()
    {
        clear();
        // Logs that overlap must end in reverse order, or an ended log's handler is put back.
        previous = qInstallMessageHandler(&MessageLog::handler);
    }
    ~MessageLog() { qInstallMessageHandler(previous); }
    Q_DISABLE_COPY_MOVE(MessageLog)

    static QStringList critical()
    {
        std::lock_guard<std::mutex> locker(lock());
        return lines();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // The types are named because their numeric order is not one of severity: QtInfoMsg has
        // the highest value.
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        std::lock_guard<std::mutex> locker(lock());
        lines().append(message);
    }
    static std::mutex &lock()
    {
        static std::mutex mutex;
        return mutex;
    }
    static QStringList &lines()
    {
        static QStringList list;
        return list;
    }

    QtMessageHandler previous = nullptr;

public:
    static void clear()
    {
        std::lock_guard<std::mutex> locker(lock());
        lines().clear();
    }
};
