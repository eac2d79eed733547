#include "platform/host/hostadapters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {

template <>
Adapters &hostService<Adapters>()
{
    static HostAdapters service;
    return service;
}

namespace {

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
    const QString bus = QFileInfo(device.absoluteFilePath() + QStringLiteral("/subsystem")).symLinkTarget().section(QLatin1Char('/'), -1);
    const QString location = device.canonicalFilePath().section(QLatin1Char('/'), -1);
    if (bus == QLatin1String("pci") || bus == QLatin1String("virtio")) {
        QString pciFolder = device.canonicalFilePath();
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

} // namespace

HostAdapters::HostAdapters(const QString &sysfsRoot)
    : sysfsRoot(sysfsRoot)
{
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
        const QString address = readLine(folder + QStringLiteral("/address")).toUpper();
        if (!address.isEmpty() && address != QLatin1String("00:00:00:00:00:00"))
            adapter.macAddress = address;
        result.adapters.append(adapter);
    }
    return result;
}

} // namespace platform
