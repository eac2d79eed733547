/*
 * Declares the Windows source for the computer's name, system version and processor, and for
 * whether this process runs under WOW64.
 */
#pragma once

#include "platform/sysinfo.h"

namespace platform {

// GetComputerNameW, GetVersionExW and GetNativeSystemInfo.
class Win32SysInfo final : public SysInfo
{
public:
    QString computerName() const override;
    OsVersion osVersion() const override;
    Architecture nativeArchitecture() const override;
    bool isWow64Process() const override;
};

} // namespace platform
