/*
 * Answers questions about the machine from gethostname() and uname(), but reports a fixed Windows
 * version. The values are read afresh on each call, not cached.
 */
#include "platform/host/hostsysinfo.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

template <>
SysInfo &hostService<SysInfo>()
{
    static HostSysInfo service;
    return service;
}

QString HostSysInfo::computerName() const
{
    char name[256] = {};
    // One byte less than the zeroed buffer, so the name stays terminated even if it is cut off.
    if (gethostname(name, sizeof name - 1) != 0)
        return QSysInfo::machineHostName();
    return QString::fromLocal8Bit(name);
}

OsVersion HostSysInfo::osVersion() const
{
    return windowsVersion;
}

Architecture HostSysInfo::nativeArchitecture() const
{
    utsname info{};
    if (uname(&info) != 0)
        return Architecture::Unknown;
    return architectureFromMachine(QString::fromLatin1(info.machine));
}

bool HostSysInfo::isWow64Process() const
{
    // The pointer size is fixed at build time; a 32-bit build on an Arm64 machine gives false.
    return QT_POINTER_SIZE == 4 && nativeArchitecture() == Architecture::Amd64;
}

Architecture HostSysInfo::architectureFromMachine(const QString &machine)
{
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        return Architecture::Amd64;
    if (machine == QLatin1String("aarch64") || machine == QLatin1String("arm64"))
        return Architecture::Arm64;
    // Has to follow the Arm64 test, since "arm64" also starts with "arm"; "armv7l" ends up here.
    if (machine.startsWith(QLatin1String("arm")))
        return Architecture::Arm;
    if (machine == QLatin1String("ia64"))
        return Architecture::Ia64;
    static const QRegularExpression x86(QStringLiteral("^i[3-6]86$"));
    if (x86.match(machine).hasMatch())
        return Architecture::X86;
    return Architecture::Unknown;
}

} // namespace platform
