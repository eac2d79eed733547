#pragma once

#include "platform/service.h"

#include <QList>
#include <QString>

namespace platform {

// One network adapter as the system's adapter enumeration describes it.
struct NetworkAdapter
{
    // The plug-and-play identifier; its first part names the bus ("PCI",
    // "USB", "ROOT", ...).
    QString pnpDeviceId;
    // "02:FC:00:00:00:01"; empty when the adapter reports no address
    // (disabled or not present).
    QString macAddress;
};

// The adapters read before the enumeration stopped, and the step that
// stopped it ("ExecQuery1", "Get MACAddress", ...; empty when it ran to
// the end). A failure keeps what was read before it.
struct AdapterEnumeration
{
    QList<NetworkAdapter> adapters;
    QString failedStep;
};

class Adapters
{
public:
    virtual ~Adapters() = default;

    // Every adapter in the system's enumeration order, duplicates kept.
    virtual AdapterEnumeration enumerate() const = 0;
};

template <>
Adapters &hostService<Adapters>();

inline Adapters &adapters()
{
    return get<Adapters>();
}

} // namespace platform
