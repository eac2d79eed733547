#include "vpn/networkprofiles.h"

#include "platform/registry.h"

const QString networkProfilesKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles");

void removeNetworkProfiles(const QString &description)
{
    platform::Registry &registry = platform::registry();
    if (!registry.keyExists(networkProfilesKey))
        return;
    QString name;
    int index = 0;
    while (registry.subkeyName(networkProfilesKey, index, &name)) {
        const QString profile = networkProfilesKey + QLatin1Char('\\') + name;
        QString value;
        // After a deletion the following subkeys move down by one, so the
        // same index is read again. A profile that cannot be deleted is
        // passed over, or the enumeration would never end.
        if (registry.readString(profile, QStringLiteral("Description"), &value) && value == description
            && registry.deleteKey(profile))
            continue;
        ++index;
    }
}
