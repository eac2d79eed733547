#include "common/byteamount.h"

#include <QStringList>

ByteAmount scaleBytes(double bytes)
{
    double x = bytes;
    int steps = 0;
    do {
        x *= 0.0009765625;
        ++steps;
    } while (x > 999);
    return {x, byteUnit(steps)};
}

QString byteUnit(int steps)
{
    static const QStringList units = {
        QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"), QStringLiteral("TB"),
        QStringLiteral("PB"), QStringLiteral("EB"), QStringLiteral("ZB"), QStringLiteral("YB"),
    };
    // A 64-bit count never gets past "EB"; the clamp only guards the table.
    return units.at(qBound(0, steps - 1, int(units.size()) - 1));
}
