#pragma once

#include "platform/adapters.h"

namespace platform {

// Linux: the interfaces of /sys/class/net that are backed by a device. A PCI
// card, and a virtio card (which Windows sees on the PCI bus of the virtual
// machine), gets an identifier beginning with "PCI"; a USB one, "USB"; other
// buses their own name. Interfaces without a device (loopback, bridges,
// tunnels, veth, ifb) are not adapters. Sorted by interface name so that the
// order is stable from one start to the next.
class HostAdapters final : public Adapters
{
public:
    explicit HostAdapters(const QString &sysfsRoot = QStringLiteral("/sys/class/net"));

    AdapterEnumeration enumerate() const override;

private:
    QString sysfsRoot;
};

} // namespace platform
