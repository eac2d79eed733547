/*
 * Builds a support request in two steps. compose puts placeholders below the user's text, and fill
 * swaps one for its test result; its return value is the input for the next fill, so results can
 * arrive in any order.
 */
#include "app/tickettemplate.h"

namespace TicketTemplate {

QString compose(const QString &userText, const QString &installationId)
{
    const QString rule = QStringLiteral("######################################");
    QString text = userText;
    text += QLatin1String("\n\n") + rule + QLatin1Char('\n');
    text += QLatin1String("InstallationID: ") + installationId + QLatin1Char('\n');
    text += QLatin1String("Google Test: ") + QLatin1String(networkPlace) + QLatin1Char('\n');
    text += QLatin1String("Server1 Test: ") + QLatin1String(server1Place) + QLatin1Char('\n');
    text += QLatin1String("Server2 Test: ") + QLatin1String(server2Place) + QLatin1Char('\n');
    text += QLatin1String("Latency: ") + QLatin1String(latencyPlace) + QLatin1Char('\n');
    text += rule;
    return text;
}

QString fill(QString text, const QString &place, const QString &result)
{
    // text is a copy, so the caller's string stays unchanged until it stores the return value.
    return text.replace(place, result);
}

} // namespace TicketTemplate
