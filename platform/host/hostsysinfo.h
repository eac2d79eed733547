#pragma once

#include "platform/sysinfo.h"

namespace platform {

// Linux: the host name and the machine type of uname(2). The version is the
// one of the Windows this host stands in for, never the kernel's: callers
// choose Windows paths by it (a 5.15 kernel would read as Windows XP).
class HostSysInfo final : public SysInfo
{
public:
    // Windows 10, 22H2. The one place that names the stand-in's version.
    static constexpr OsVersion windowsVersion{10, 0, 19045};

    QString computerName() const override;
    OsVersion osVersion() const override;
    Architecture nativeArchitecture() const override;
    // A program built for the host's own word size: only a 32-bit build on a
    // 64-bit machine counts.
    bool isWow64Process() const override;

    static Architecture architectureFromMachine(const QString &machine);
};

} // namespace platform
