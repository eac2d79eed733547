#pragma once

#include "platform/service.h"

#include <QString>

namespace platform {

// The version numbers of the running Windows, as the system reports them. A
// backend that stands in for Windows reports the version it stands in for.
struct OsVersion
{
    quint32 major = 0;
    quint32 minor = 0;
    quint32 build = 0;
};

// Processor architectures by the numbers the Windows API uses, so that logs
// and callers see the same values everywhere.
enum class Architecture : quint16 {
    X86 = 0,
    Arm = 5,
    Ia64 = 6,
    Amd64 = 9,
    Arm64 = 12,
    Unknown = 0xffff,
};

class SysInfo
{
public:
    virtual ~SysInfo() = default;

    virtual QString computerName() const = 0;
    virtual OsVersion osVersion() const = 0;
    // The machine's own architecture, not the one the program was built for.
    virtual Architecture nativeArchitecture() const = 0;
    // Whether this is a 32-bit process on 64-bit Windows (WOW64): its
    // "System32" is the 32-bit system folder, and the system's own programs
    // are reached through "Sysnative" instead. A 64-bit process (or one on
    // 32-bit Windows) reaches them through "System32".
    virtual bool isWow64Process() const = 0;
};

template <>
SysInfo &hostService<SysInfo>();

inline SysInfo &sysInfo()
{
    return get<SysInfo>();
}

} // namespace platform
