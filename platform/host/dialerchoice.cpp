#include "platform/host/dialerchoice.h"

#include "platform/host/hostras.h"
#include "platform/host/strongswanras.h"
#include "platform/host/viciclient.h"

#include <QDebug>

namespace platform {

std::unique_ptr<Ras> chooseDialer(const QString &viciSocket)
{
    QString version;
    if (StrongSwanRas::reachable(viciSocket, &version)) {
        qInfo().noquote() << "Dialer: strongSwan (" + version + ") over" << viciSocket;
        return std::make_unique<StrongSwanRas>(viciSocket);
    }
    qInfo().noquote() << "Dialer: stand-in, no charon answers on" << viciSocket;
    return std::make_unique<HostRas>();
}

// Chosen once, at the first use of the dialer: a charon started later is
// used from the next start of the program.
template <>
Ras &hostService<Ras>()
{
    static const std::unique_ptr<Ras> service = chooseDialer(ViciClient::defaultSocketPath());
    return *service;
}

} // namespace platform
