/*
 * Turns echo results into short texts; both measurements count only the replied echoes, and
 * pingResultText picks between them.
 */
#include "app/pingtexts.h"

QString lossText(const PingResultList &results)
{
    int replies = 0;
    for (const PingResult &result : results) {
        if (result.status == PingResult::Replied)
            ++replies;
    }
    // An empty list has nothing that came back: it reads as a failure rather
    // than as a division by zero.
    if (results.isEmpty() || replies == 0)
        return QStringLiteral("failure");
    // 3 replies out of 4 give 25; after rounding, 1 lost echo in 300 still reads as 0% loss.
    const double loss = 100.0 - double(replies) / double(results.size()) * 100.0;
    return QStringLiteral("success: %1% loss").arg(loss, 0, 'f', 0);
}

QString latencyText(const PingResultList &results)
{
    qint64 sum = 0;
    int replies = 0;
    for (const PingResult &result : results) {
        if (result.status == PingResult::Replied) {
            sum += result.time;
            ++replies;
        }
    }
    // Covers an empty list too, and guards the division below.
    if (replies == 0)
        return QStringLiteral("failure");
    // The fraction is dropped: replies of 10 and 15 give 12ms.
    return QStringLiteral("%1ms").arg(sum / replies);
}

QString pingResultText(const QString &type, const PingResultList &results)
{
    if (type == QLatin1String("loss"))
        return lossText(results);
    return latencyText(results);
}
