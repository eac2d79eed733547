/*
 * Turns dotted version texts into whole numbers to compare them, and a download's byte counts into
 * a whole percentage.
 */
#include "app/versioncompare.h"

qint64 versionNumber(const QString &version)
{
    QString digits = version;
    digits.remove(QLatin1Char('.'));
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok, 10);
    return ok ? number : 0;
}

bool isUpdateOffered(const QString &published, const QString &running)
{
    return versionNumber(published) >= versionNumber(running);
}

uint downloadPercent(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal <= 0 || bytesReceived <= 0)
        return 0;
    // 999 of 1000 bytes gives 99, not 100.
    return uint(double(bytesReceived) / double(bytesTotal) * 100.0);
}
