/*
 * Plays out dials as timed lists of steps on one worker thread. dial fills the table and the
 * queue; run takes items from the front, updates the table and calls the notifier. One mutex
 * guards this state and is let go around checks and notifiers, so these can call back into the
 * dialer. Closing takes two calls: hangUp marks the entry, and connectStatus erases it once no
 * report stands in the way, so a caller repeats connectStatus until the handle is invalid.
 */
#include "platform/host/hostdialer.h"

namespace platform {

HostDialer::~HostDialer()
{
    {
        // Items still queued are discarded, since run looks at stopping before it takes the next
        // one. A check or notifier already running is waited for by the join, so the dialer must
        // not be destroyed from inside one.
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    earlyDelivered.notify_all();
    if (worker.joinable())
        worker.join();
}

// Called with the lock held, so two callers cannot both start a thread; the new thread blocks in
// run until the lock is let go.
void HostDialer::ensureThread()
{
    if (!worker.joinable())
        worker = std::thread([this] { run(); });
}

RasConnection HostDialer::dial(RasDialNotifier notifier, const QList<Step> &steps,
                               std::atomic<RasConnection> *connection, bool reportFirstEarly)
{
    std::unique_lock<std::mutex> guard(lock);
    // Ids start above 0, the value that reporting and earlyDone use for none.
    const RasConnection id = next++;
    Connection entry;
    entry.notifier = notifier;
    table.emplace(id, entry);
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < steps.size(); ++i) {
        // Delays add up: steps of 100 and 50 ms fall due 100 and 150 ms after the dial.
        due += std::chrono::milliseconds(steps.at(i).delayMs);
        queue.push_back(Item{id, RasDialNotifier(), steps.at(i), due, reportFirstEarly && i == 0});
    }
    ensureThread();
    if (reportFirstEarly && !steps.isEmpty()) {
        wake.notify_all();
        // The wait lets go of the lock so that the worker can deliver. Dialing this way from
        // inside a notifier would block, because that same thread has to make the delivery.
        earlyDelivered.wait(guard, [this, id] { return earlyDone == id || stopping; });
    }
    // Stored under the lock, so the notifier thread cannot report before it
    // (the early report aside).
    connection->store(id, std::memory_order_release);
    guard.unlock();
    wake.notify_all();
    return id;
}

void HostDialer::reportLate(RasDialNotifier notifier, RasConnection connection, quint32 state, quint32 error)
{
    std::unique_lock<std::mutex> guard(lock);
    Step step;
    step.state = state;
    step.error = error;
    // The notifier travels in the item, so the report goes out even when the connection has left
    // the table.
    queue.push_back(Item{connection, notifier, step, std::chrono::steady_clock::now(), false});
    ensureThread();
    guard.unlock();
    wake.notify_all();
}

// The caller must hold the lock.
void HostDialer::dropQueued(RasConnection connection)
{
    for (auto it = queue.begin(); it != queue.end();) {
        if (it->connection == connection)
            it = queue.erase(it);
        else
            ++it;
    }
}

quint32 HostDialer::connectStatus(RasConnection connection, RasConnStatus *status)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = table.find(connection);
    if (it == table.end())
        return Ras::ErrorInvalidHandle;
    if (it->second.hungUp) {
        // While a report is being delivered, other threads see a hung-up connection as
        // Disconnected and have to ask again. Inside the report itself the entry is released at
        // once, as waiting there for the report to end would never finish.
        const bool inOwnReport = worker.joinable() && std::this_thread::get_id() == worker.get_id();
        if (reporting != connection || inOwnReport) {
            table.erase(it);
            idle.notify_all();
            return Ras::ErrorInvalidHandle;
        }
        status->rasconnstate = Ras::Disconnected;
        status->dwError = 0;
        return Ras::Success;
    }
    status->rasconnstate = it->second.state;
    status->dwError = it->second.error;
    return Ras::Success;
}

quint32 HostDialer::hangUp(RasConnection connection)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = table.find(connection);
    if (it == table.end())
        return Ras::ErrorInvalidHandle;
    it->second.hungUp = true;
    dropQueued(connection);
    return Ras::Success;
}

bool HostDialer::drop(RasConnection connection)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = table.find(connection);
    if (it == table.end() || it->second.hungUp || it->second.state != Ras::Connected)
        return false;
    // No report goes out; the loss shows when the status is next asked for.
    it->second.state = Ras::Disconnected;
    return true;
}

int HostDialer::dropAll()
{
    std::lock_guard<std::mutex> guard(lock);
    int dropped = 0;
    for (auto &entry : table) {
        if (!entry.second.hungUp && entry.second.state == Ras::Connected) {
            entry.second.state = Ras::Disconnected;
            ++dropped;
        }
    }
    return dropped;
}

int HostDialer::liveConnections() const
{
    std::lock_guard<std::mutex> guard(lock);
    return int(table.size());
}

QList<RasConnection> HostDialer::connections() const
{
    std::lock_guard<std::mutex> guard(lock);
    QList<RasConnection> list;
    for (const auto &entry : table)
        list.append(entry.first);
    return list;
}

void HostDialer::waitIdle()
{
    std::unique_lock<std::mutex> guard(lock);
    // busy covers the item already taken off the queue. It is also set while a notifier runs, so
    // waiting from inside one never ends.
    idle.wait(guard, [this] { return queue.empty() && !busy; });
}

void HostDialer::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (stopping)
            return;
        if (queue.empty()) {
            idle.notify_all();
            wake.wait(guard);
            continue;
        }
        const auto due = queue.front().due;
        if (std::chrono::steady_clock::now() < due) {
            // The wait may end early for a new item or for stopping, so the loop starts over and
            // tests everything again.
            wake.wait_until(guard, due);
            continue;
        }
        Item item = queue.front();
        queue.pop_front();

        // A late report has its own notifier and ignores the table.
        const bool late = bool(item.notifier);
        RasDialNotifier notifier = item.notifier;
        if (!late) {
            auto it = table.find(item.connection);
            if (it == table.end() || it->second.hungUp) {
                // dial is blocked on this early report, so it is let go even though nothing is
                // delivered.
                if (item.early) {
                    earlyDone = item.connection;
                    earlyDelivered.notify_all();
                }
                continue;
            }
            notifier = it->second.notifier;
        }
        busy = true;
        quint32 error = item.step.error;
        if (item.step.check) {
            // A check may take long (a name lookup). It runs with the
            // connection not marked as reporting, so a hang-up meanwhile is
            // answered at once and releases the connection; the result is
            // then dropped below.
            guard.unlock();
            const quint32 failed = item.step.check();
            guard.lock();
            if (failed)
                error = failed;
        }
        // A late report leaves this at 0 and so does not hold up the release of the connection it
        // names.
        reporting = late ? 0 : item.connection;
        bool deliver = true;
        if (!late) {
            // Looked up again because a hang-up or release may have come while the check ran
            // unlocked.
            auto it = table.find(item.connection);
            if (it == table.end() || it->second.hungUp) {
                deliver = false;
            } else {
                it->second.state = item.step.state;
                it->second.error = error;
                // An error ends the dial, so its remaining steps go unreported.
                if (error)
                    dropQueued(item.connection);
            }
        }
        if (deliver && notifier) {
            // notifier is a local copy and stays valid if the entry is erased during the call.
            guard.unlock();
            notifier(item.connection, 0, item.step.state, error);
            guard.lock();
        }
        if (item.early) {
            earlyDone = item.connection;
            earlyDelivered.notify_all();
        }
        busy = false;
        reporting = 0;
    }
}

} // namespace platform
