#pragma once

#include "platform/service.h"

#include <QtGlobal>

namespace platform {

// Restarting the computer.
class Power
{
public:
    virtual ~Power() = default;

    // Restarts the computer at once, recording reason (a shutdown reason code
    // as the Windows API numbers them) with the system. Acquires the shutdown
    // privilege first. Returns whether the restart was accepted.
    virtual bool reboot(quint32 reason) = 0;
};

template <>
Power &hostService<Power>();

inline Power &power()
{
    return get<Power>();
}

} // namespace platform
