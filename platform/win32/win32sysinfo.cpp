/*
 * Answers questions about the computer and this process by asking Windows afresh on each call.
 * Nothing is cached, and the single shared object holds no state. A failed query shows only as an
 * empty name, an unchanged default version or false.
 */
#include "platform/win32/win32sysinfo.h"

#include "platform/win32/widetext.h"

#include <windows.h>

namespace platform {

template <>
SysInfo &hostService<SysInfo>()
{
    static Win32SysInfo service;
    return service;
}

// Five 4-byte numbers and 128 wide characters: 20 + 256 = 276 bytes.
static_assert(sizeof(OSVERSIONINFOW) == 276);
// Keeps the portable enum numerically equal to the Windows constants; a changed value stops the
// build.
static_assert(quint16(Architecture::X86) == PROCESSOR_ARCHITECTURE_INTEL
              && quint16(Architecture::Arm) == PROCESSOR_ARCHITECTURE_ARM
              && quint16(Architecture::Ia64) == PROCESSOR_ARCHITECTURE_IA64
              && quint16(Architecture::Amd64) == PROCESSOR_ARCHITECTURE_AMD64
              && quint16(Architecture::Arm64) == PROCESSOR_ARCHITECTURE_ARM64
              && quint16(Architecture::Unknown) == PROCESSOR_ARCHITECTURE_UNKNOWN);

QString Win32SysInfo::computerName() const
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size))
        return {};
    return fromWide(name, size);
}

OsVersion Win32SysInfo::osVersion() const
{
    OSVERSIONINFOW info = {};
    // Must be set before the call, which tells by this size which structure it was given.
    info.dwOSVersionInfoSize = sizeof(info);
    OsVersion version;
    // The version the system reports to this program, which its manifest
    // decides; that is the number the callers compare with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (GetVersionExW(&info)) {
#pragma GCC diagnostic pop
        version.major = info.dwMajorVersion;
        version.minor = info.dwMinorVersion;
        version.build = info.dwBuildNumber;
    }
    return version;
}

Architecture Win32SysInfo::nativeArchitecture() const
{
    SYSTEM_INFO info = {};
    // GetSystemInfo would describe the emulated x86 processor to a 32-bit process on 64-bit
    // Windows.
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
        return Architecture::X86;
    case PROCESSOR_ARCHITECTURE_ARM:
        return Architecture::Arm;
    case PROCESSOR_ARCHITECTURE_IA64:
        return Architecture::Ia64;
    case PROCESSOR_ARCHITECTURE_AMD64:
        return Architecture::Amd64;
    case PROCESSOR_ARCHITECTURE_ARM64:
        return Architecture::Arm64;
    default:
        return Architecture::Unknown;
    }
}

bool Win32SysInfo::isWow64Process() const
{
    BOOL wow64 = FALSE;
    // True for a 32-bit process on 64-bit Windows; a failed call counts as false.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

} // namespace platform
