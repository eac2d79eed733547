#pragma once

#include "platform/power.h"

namespace platform {

// Enables the shutdown privilege on the process token, then ExitWindowsEx.
class Win32Power final : public Power
{
public:
    bool reboot(quint32 reason) override;
};

} // namespace platform
