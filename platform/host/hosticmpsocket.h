#pragma once

#include "platform/icmpsocket.h"

namespace platform {

// A POSIX raw socket (AF_INET, SOCK_RAW, IPPROTO_ICMP); closed with the object.
class HostIcmpSocket final : public IcmpSocket
{
public:
    // Takes ownership of an open descriptor.
    explicit HostIcmpSocket(int descriptor);
    ~HostIcmpSocket() override;
    Q_DISABLE_COPY_MOVE(HostIcmpSocket)

    int sendTo(const QByteArray &datagram, quint32 address) override;
    bool setReceiveTimeout(int milliseconds) override;
    int receive(QByteArray *datagram, int maxSize) override;
    int lastError() const override { return error; }

private:
    int descriptor;
    int error = 0;
};

} // namespace platform
