/*
 * Looks the major and minor numbers up in a fixed table and falls back to printing them.
 */
#include "app/windowsversion.h"

QString windowsProductVersion(const platform::OsVersion &version)
{
    struct Name
    {
        quint32 major;
        quint32 minor;
        const char *product;
    };
    static constexpr Name names[] = {
        {5, 1, "XP"}, {5, 2, "XP"}, {6, 0, "Vista"}, {6, 1, "7"}, {6, 2, "8"}, {6, 3, "8.1"}, {10, 0, "10"},
    };
    for (const Name &name : names) {
        if (name.major == version.major && name.minor == version.minor)
            return QString::fromLatin1(name.product);
    }
    // Version 6.4 matches no row and comes out as "6.4".
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}
