#pragma once

#include "platform/icmp.h"

namespace platform {

// Linux: raw sockets (root or CAP_NET_RAW) and getaddrinfo.
class HostIcmp final : public Icmp
{
public:
    std::unique_ptr<IcmpSocket> open(int *error) override;
    bool resolve(const QString &host, quint32 *address, int *error) override;
};

} // namespace platform
