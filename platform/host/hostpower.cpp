/*
 * Turns a restart request into one journal entry and reports success.
 */
#include "platform/host/hostpower.h"

#include "platform/host/hostjournal.h"

#include <QJsonObject>

namespace platform {

template <>
Power &hostService<Power>()
{
    static HostPower service;
    return service;
}

bool HostPower::reboot(quint32 reason)
{
    // The reason is padded to eight digits, so 5 is written as 0x00000005.
    appendToJournal({{QStringLiteral("action"), QStringLiteral("reboot")},
                     {QStringLiteral("reason"), QStringLiteral("0x%1").arg(reason, 8, 16, QLatin1Char('0'))}});
    return true;
}

} // namespace platform
