#pragma once

#include "platform/icmp.h"

namespace platform {

// Echo requests through the system's ICMP helper (see Win32IcmpSocket) and
// IPv4 name resolution through Winsock 2.
class Win32Icmp final : public Icmp
{
public:
    std::unique_ptr<IcmpSocket> open(int *error) override;
    bool resolve(const QString &host, quint32 *address, int *error) override;
};

} // namespace platform
