#include "connectionthreads.h"

#include <system_error>
#include <thread>

void ConnectionThreads::enqueue(std::function<void()> task)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (running >= limit) {
        waiting.push_back(std::move(task));
        return;
    }
    try {
        std::thread(&ConnectionThreads::run, this, task).detach();
        ++running;
    } catch (const std::system_error &) {
        // No thread to be had: the connection waits for a running one, or,
        // with none, is served here while no other is accepted.
        if (running > 0) {
            waiting.push_back(std::move(task));
            return;
        }
        lock.unlock();
        task();
    }
}

void ConnectionThreads::shutdown()
{
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [this] { return running == 0; });
}

void ConnectionThreads::run(std::function<void()> task)
{
    for (;;) {
        task();
        task = nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        if (waiting.empty()) {
            // The last use of this object: shutdown() may return and delete
            // it as soon as the lock is released.
            --running;
            ended.notify_all();
            return;
        }
        task = std::move(waiting.front());
        waiting.pop_front();
    }
}
