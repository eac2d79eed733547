#pragma once

#include "platform/power.h"

namespace platform {

// Linux: the restart is written to the host journal ("reboot" with the
// reason in hexadecimal) instead of restarting the machine under the user.
class HostPower final : public Power
{
public:
    bool reboot(quint32 reason) override;
};

} // namespace platform
