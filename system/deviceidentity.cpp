/*
 * Gathers what identifies this computer from the platform interfaces and hands it on as plain Qt
 * values. The adapters, name and version are asked for again on each call, as nothing is cached
 * here. deviceIdentifiers stands apart: it asks the platform nothing and hashes the addresses it
 * is given, so equal arguments give equal identifiers.
 */
#include "system/deviceidentity.h"

#include "platform/adapters.h"
#include "platform/sysinfo.h"

#include <QCryptographicHash>
#include <QDebug>

namespace Utility {

QString WindowsVersion::toString() const
{
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

QStringList getDeviceIds()
{
    const platform::AdapterEnumeration enumeration = platform::adapters().enumerate();
    QStringList addresses;
    for (const platform::NetworkAdapter &adapter : enumeration.adapters) {
        // Case-sensitive on purpose: only the bus's own spelling counts.
        if (adapter.pnpDeviceId.startsWith(QLatin1String("PCI")) && !adapter.macAddress.isEmpty())
            addresses.append(adapter.macAddress);
    }
    // Checked after the loop, so addresses read before the failed step are still returned.
    if (!enumeration.failedStep.isEmpty())
        qCritical().noquote() << "Utility::getDeviceIds -" << enumeration.failedStep << "failed";
    return addresses;
}

QString getComputerName()
{
    return platform::sysInfo().computerName();
}

WindowsVersion getWindowsVersion()
{
    const platform::OsVersion os = platform::sysInfo().osVersion();
    WindowsVersion version;
    version.major = os.major;
    version.minor = os.minor;
    version.build = os.build;
    return version;
}

QStringList deviceIdentifiers(const QStringList &addresses, const QString &user)
{
    QStringList ids;
    ids.reserve(addresses.size());
    for (const QString &address : addresses) {
        // The address is hashed exactly as given, so another letter case or separator yields a
        // different identifier.
        const QByteArray text = (address + QLatin1Char('@') + user).toUtf8();
        ids.append(QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex()));
    }
    return ids;
}

} // namespace Utility
