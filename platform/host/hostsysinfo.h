#pragma once

#include "platform/sysinfo.h"

namespace platform {

// Linux: the host name, the kernel's version numbers and the machine type of
// uname(2).
class HostSysInfo final : public SysInfo
{
public:
    QString computerName() const override;
    OsVersion osVersion() const override;
    Architecture nativeArchitecture() const override;
    // A program built for the host's own word size: only a 32-bit build on a
    // 64-bit machine counts.
    bool isWow64Process() const override;

    // "6.1.0-28-amd64" -> 6, 1, 0; missing or malformed numbers are 0.
    static OsVersion parseKernelRelease(const QString &release);
    static Architecture architectureFromMachine(const QString &machine);
};

} // namespace platform
