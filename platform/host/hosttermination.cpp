#include "platform/host/hosttermination.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

template <>
Termination &hostService<Termination>()
{
    static HostTermination service;
    return service;
}

namespace {

// Never closed: a signal may arrive at any moment until the process is gone,
// the application object's destruction included.
int wakePipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void HostTermination::watch(std::function<void()> ending)
{
    handler = std::move(ending);
    if (notifier)
        return;
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "HostTermination::watch - no pipe for the signals:" << std::strerror(errno);
        return;
    }
    // Goes with the application object, whose event loop it needs.
    notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { wake(); });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of the clean-up (a hang-up waiting for the
    // dialer, a file being written) carry on instead of failing.
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction previous = {};
        if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &action, nullptr);
    }
}

void HostTermination::wake()
{
    char bytes[64];
    while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
    if (ended || !handler)
        return;
    ended = true;
    handler();
}

} // namespace platform
