#pragma once

#include "platform/termination.h"

#include <QPointer>

class QSocketNotifier;

namespace platform {

// Linux: the classic self-pipe. The signal handler only writes a byte to a
// non-blocking pipe; a socket notifier on the other end runs the ending on
// the GUI thread. The handlers stay installed until the process ends, so a
// second signal during the clean-up is absorbed instead of killing the
// process half-way. A signal the process was started with ignored (SIGHUP
// under nohup, SIGINT of a background job) stays ignored.
class HostTermination final : public Termination
{
public:
    void watch(std::function<void()> ending) override;

private:
    void wake();

    std::function<void()> handler;
    QPointer<QSocketNotifier> notifier;
    bool ended = false;
};

} // namespace platform
