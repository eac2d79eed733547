#pragma once

#include "platform/icmpsocket.h"

#include <cstdint>

namespace platform {

// One raw IPv4 ICMP socket of Winsock 2. Holds its own Winsock reference
// (WSAStartup 2.2), released with the socket.
class Win32IcmpSocket final : public IcmpSocket
{
public:
    // Takes over an open socket.
    explicit Win32IcmpSocket(std::uintptr_t socket);
    ~Win32IcmpSocket() override;
    Q_DISABLE_COPY_MOVE(Win32IcmpSocket)

    int sendTo(const QByteArray &datagram, quint32 address) override;
    bool setReceiveTimeout(int milliseconds) override;
    int receive(QByteArray *datagram, int maxSize) override;
    int lastError() const override;

private:
    std::uintptr_t socket;
    int error = 0;
};

} // namespace platform
