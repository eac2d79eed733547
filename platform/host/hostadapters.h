#pragma once

#include "platform/adapters.h"

#include <QByteArray>

#include <functional>

namespace platform {

// Linux: the interfaces of /sys/class/net that are backed by a device. A PCI
// card, and a virtio card (which Windows sees on the PCI bus of the virtual
// machine), gets an identifier beginning with "PCI"; a USB one, "USB"; other
// buses their own name. Interfaces without a device (loopback, bridges,
// tunnels, veth, ifb) are not adapters. Sorted by interface name so that the
// order is stable from one start to the next.
//
// The address is the card's permanent one, as Windows reports it: desktops
// randomise Wi-Fi addresses while scanning and per network, and a changed
// address would make the computer a new device. The permanent address comes
// from the driver (the ethtool permanent-address query; sysfs does not show
// it, and its addr_assign_type only says that the current one was set, not
// what the card's own is). Only when the driver knows none does the current
// address stand in.
class HostAdapters final : public Adapters
{
public:
    // The raw permanent address of the named interface, empty when the
    // driver knows none.
    using PermanentAddressQuery = std::function<QByteArray(const QString &interfaceName)>;

    // This machine: /sys/class/net and the ethtool query.
    HostAdapters();
    // Another tree, with its own query (an empty one knows no address).
    HostAdapters(const QString &sysfsRoot, PermanentAddressQuery permanentAddress);

    AdapterEnumeration enumerate() const override;

    // SIOCETHTOOL with ETHTOOL_GPERMADDR, which needs no privileges.
    static QByteArray ethtoolPermanentAddress(const QString &interfaceName);

private:
    QString sysfsRoot;
    PermanentAddressQuery permanentAddress;
};

} // namespace platform
