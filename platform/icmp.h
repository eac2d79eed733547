#pragma once

#include "platform/icmpsocket.h"
#include "platform/service.h"

#include <QString>

#include <memory>

namespace platform {

// ICMP echoes for the echo measurements, and the blocking IPv4 resolver
// they use.
// Safe to call from several threads at once.
class Icmp
{
public:
    virtual ~Icmp() = default;

    // Opens an echo socket: a raw IPv4 ICMP socket on Linux (root only), on
    // Windows one that asks the system's ICMP helper; null with *error set
    // when the system refuses.
    virtual std::unique_ptr<IcmpSocket> open(int *error) = 0;

    // A dotted IPv4 address as it is, else the first IPv4 address the name
    // resolves to (host byte order). False with *error set when it does not.
    virtual bool resolve(const QString &host, quint32 *address, int *error) = 0;
};

template <>
Icmp &hostService<Icmp>();

inline Icmp &icmp()
{
    return get<Icmp>();
}

} // namespace platform
