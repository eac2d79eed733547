/*
 * Lists the machine's network adapters by walking a sysfs tree, one folder per interface, and
 * keeping those that have a "device" link. For each it builds a Windows-style identifier from the
 * device's bus and location, then settles on an address. The driver's permanent address is asked
 * for first, through a query given at construction, and the "address" file of sysfs is read when
 * that yields nothing. An object keeps only the tree's root and the query, so each enumeration
 * reads the system afresh.
 */
#include "platform/host/hostadapters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

template <>
Adapters &hostService<Adapters>()
{
    static HostAdapters service;
    return service;
}

namespace {

// Gives the first line without its line break. A file that cannot be opened reads as empty, so
// callers need no separate error path.
QString readLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readLine()).trimmed();
}

// "0x8086" -> "8086"
QString hexId(const QString &path)
{
    QString id = readLine(path);
    if (id.startsWith(QLatin1String("0x")))
        id.remove(0, 2);
    return id.toUpper();
}

// The identifier Windows would give the card. A virtio device sits below the
// PCI function that carries it; the PCI numbers are read from there.
QString deviceIdentifier(const QString &deviceLink)
{
    const QFileInfo device(deviceLink);
    // The bus is the last part of the "subsystem" link's target: a target ending in "/bus/usb"
    // gives "usb". Without such a link it is empty and the ROOT form below applies.
    const QString bus = QFileInfo(device.absoluteFilePath() + QStringLiteral("/subsystem")).symLinkTarget().section(QLatin1Char('/'), -1);
    const QString location = device.canonicalFilePath().section(QLatin1Char('/'), -1);
    if (bus == QLatin1String("pci") || bus == QLatin1String("virtio")) {
        QString pciFolder = device.canonicalFilePath();
        // The device resolves to a path such as ".../0000:00:03.0/virtio0", so its parent is the
        // PCI function. The last part of the identifier still comes from the device itself, here
        // "VIRTIO0".
        if (bus == QLatin1String("virtio"))
            pciFolder = QFileInfo(pciFolder).absolutePath();
        const QString vendor = hexId(pciFolder + QStringLiteral("/vendor"));
        const QString product = hexId(pciFolder + QStringLiteral("/device"));
        return QStringLiteral("PCI\\VEN_%1&DEV_%2\\%3").arg(vendor, product, location.toUpper());
    }
    if (bus.isEmpty())
        return QStringLiteral("ROOT\\NET\\%1").arg(location.toUpper());
    return QStringLiteral("%1\\%2").arg(bus.toUpper(), location.toUpper());
}

// "02:FC:00:00:00:01"; empty for no address or one of zeros only.
QString colonForm(const QByteArray &raw)
{
    // An empty array passes this test too, as both counts are 0.
    if (raw.count('\0') == raw.size())
        return {};
    QStringList parts;
    for (const char byte : raw)
        parts.append(QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper());
    return parts.join(QLatin1Char(':'));
}

} // namespace

HostAdapters::HostAdapters()
    : HostAdapters(QStringLiteral("/sys/class/net"), &HostAdapters::ethtoolPermanentAddress)
{
}

HostAdapters::HostAdapters(const QString &sysfsRoot, PermanentAddressQuery permanentAddress)
    : sysfsRoot(sysfsRoot)
    , permanentAddress(std::move(permanentAddress))
{
}

QByteArray HostAdapters::ethtoolPermanentAddress(const QString &interfaceName)
{
    const QByteArray name = QFile::encodeName(interfaceName);
    // The name must leave room for its terminating zero in ifr_name. The copy below adds none and
    // relies on the zeroed structure.
    if (name.isEmpty() || name.size() >= IFNAMSIZ)
        return {};
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return {};
    // The address follows the request's header; 32 bytes hold any hardware
    // address (the kernel's MAX_ADDR_LEN).
    constexpr quint32 maxAddressLength = 32;
    alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + maxAddressLength] = {};
    auto *request = reinterpret_cast<ethtool_perm_addr *>(buffer);
    request->cmd = ETHTOOL_GPERMADDR;
    // Going in, size tells the kernel how much room follows the header; coming back, it holds the
    // length of the address, which is why it is checked again after the call.
    request->size = maxAddressLength;
    ifreq interface{};
    std::memcpy(interface.ifr_name, name.constData(), size_t(name.size()));
    interface.ifr_data = reinterpret_cast<char *>(buffer);
    const bool ok = ::ioctl(socket, SIOCETHTOOL, &interface) == 0;
    ::close(socket);
    if (!ok || request->size == 0 || request->size > maxAddressLength)
        return {};
    return QByteArray(reinterpret_cast<const char *>(buffer + sizeof(ethtool_perm_addr)), int(request->size));
}

AdapterEnumeration HostAdapters::enumerate() const
{
    AdapterEnumeration result;
    const QDir root(sysfsRoot);
    if (!root.exists()) {
        result.failedStep = QStringLiteral("ExecQuery1");
        return result;
    }
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString folder = root.absoluteFilePath(name);
        const QString deviceLink = folder + QStringLiteral("/device");
        if (!QFileInfo(deviceLink).exists())
            continue;
        NetworkAdapter adapter;
        adapter.pnpDeviceId = deviceIdentifier(deviceLink);
        // An empty query must not be called, since std::function throws then; it counts as knowing
        // no address.
        QString address = permanentAddress ? colonForm(permanentAddress(name)) : QString();
        if (address.isEmpty())
            address = readLine(folder + QStringLiteral("/address")).toUpper();
        // An adapter without a usable address is still listed, with macAddress left empty.
        if (!address.isEmpty() && address != QLatin1String("00:00:00:00:00:00"))
            adapter.macAddress = address;
        result.adapters.append(adapter);
    }
    return result;
}

} // namespace platform
