#pragma once

#include "platform/icmpsocket.h"

#include <cstdint>

namespace platform {

// Echo requests through the system's ICMP helper (IcmpSendEcho2) instead of
// a raw socket: Windows Firewall drops the replies a raw socket would read
// as unsolicited inbound traffic, and a raw socket needs administrator
// rights; the helper needs neither and reports the reply's TTL. (Wine has
// no such firewall: only a real Windows shows the difference.) To its
// user it behaves as a raw socket that sees only the answers to its own
// requests: sendTo takes an echo request datagram, and the next receive
// waits for its answer, up to the receive time-out, and hands it over as an
// IPv4 datagram (header first) built from what the helper reported.
class Win32IcmpSocket final : public IcmpSocket
{
public:
    // Takes over an open ICMP helper handle.
    explicit Win32IcmpSocket(std::uintptr_t handle);
    ~Win32IcmpSocket() override;
    Q_DISABLE_COPY_MOVE(Win32IcmpSocket)

    int sendTo(const QByteArray &datagram, quint32 address) override;
    bool setReceiveTimeout(int milliseconds) override;
    int receive(QByteArray *datagram, int maxSize) override;
    int lastError() const override;

private:
    std::uintptr_t handle;
    QByteArray request; // the echo request not yet answered
    quint32 destination = 0;
    int timeout = 5000;
    int error = 0;
};

} // namespace platform
