#pragma once

#include "platform/service.h"

#include <functional>

namespace platform {

// Requests from outside to end the program: on Linux SIGTERM (a service
// manager, kill), SIGINT (a terminal's interrupt) and SIGHUP (the terminal or
// the desktop session going away); on Windows the end of the user's session
// (log-off, restart, shut-down) and another program's request to close
// (taskkill without /F).
class Termination
{
public:
    virtual ~Termination() = default;

    // From now on the first request calls ending on the calling thread (the
    // GUI thread), from its event loop or a nested one such as a modal
    // dialog's; later requests are ignored while the program ends. Whatever
    // must not outlive the program is released inside ending: on Windows the
    // process may be ended as soon as it returns. A second call replaces the
    // function.
    virtual void watch(std::function<void()> ending) = 0;
};

template <>
Termination &hostService<Termination>();

inline Termination &termination()
{
    return get<Termination>();
}

} // namespace platform
