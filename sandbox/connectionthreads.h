#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// Runs each connection on a thread of its own, up to a limit; connections
// beyond it wait their turn. A fixed pool lets a few clients that are slow
// to send keep every other one waiting; here a slow client holds only its
// own thread, and only until the connection watch cuts it off.
class ConnectionThreads final : public httplib::TaskQueue
{
public:
    explicit ConnectionThreads(std::size_t limit) : limit(limit) { }

    void enqueue(std::function<void()> task) override;
    // Waits until every connection taken so far has ended.
    void shutdown() override;

private:
    void run(std::function<void()> task);

    const std::size_t limit;
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::function<void()>> waiting;
    std::size_t running = 0;
};
