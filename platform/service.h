#pragma once

#include <QtGlobal>

#include <atomic>

// The seam between the programs and the operating system. Every service is an
// abstract class in platform/ with an accessor in its own header, e.g.
//
//     inline SysInfo &sysInfo() { return platform::get<SysInfo>(); }
//
// The backend chosen at build time (host/ on Linux, win32/ on Windows)
// defines hostService<Service>() for each service. Tests put a fake in place
// for one scope with platform::Override.
namespace platform {

// Defined once per service by the build's backend.
template <class Service>
Service &hostService();

template <class Service>
class Slot final
{
public:
    // Atomic because the dialer's notifier and the echo-test workers reach
    // services from their own threads.
    static std::atomic<Service *> &current()
    {
        static std::atomic<Service *> service{nullptr};
        return service;
    }
};

template <class Service>
Service &get()
{
    if (Service *service = Slot<Service>::current().load(std::memory_order_acquire))
        return *service;
    return hostService<Service>();
}

// Replaces one service for the lifetime of the object; overrides nest.
template <class Service>
class Override final
{
public:
    explicit Override(Service &replacement)
        : previous(Slot<Service>::current().exchange(&replacement, std::memory_order_acq_rel))
    {
    }
    ~Override() { Slot<Service>::current().store(previous, std::memory_order_release); }
    Q_DISABLE_COPY_MOVE(Override)

private:
    Service *previous;
};

} // namespace platform
