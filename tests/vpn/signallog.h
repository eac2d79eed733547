#pragma once

#include "vpn/vpncontrol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

// What the owner of a VpnControl sees: its signals as they reach an object on
// the GUI thread, with the time of arrival.
class SignalLog final : public QObject
{
public:
    explicit SignalLog(VpnControl *vpn)
    {
        clock.start();
        connect(vpn, &VpnControl::connected, this, [this] { add(QStringLiteral("connected")); });
        connect(vpn, &VpnControl::disconnected, this, [this] { add(QStringLiteral("disconnected")); });
        connect(vpn, &VpnControl::reconnecting, this, [this] { add(QStringLiteral("reconnecting")); });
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
        events.append(event);
        times.append(clock.elapsed());
    }
};
