/*
 * Learns from OpenSSL callbacks when connections begin and end, and shuts down the socket of one
 * that misses its deadline. onInfo() leads to an entry in the map and onFree() to its removal; in
 * between, headRead() and answered() move the deadline. A separate thread sleeps until the
 * earliest deadline, kept in wakeAt. The mutex guards the map, wakeAt and stopping.
 */
#include "connectionwatch.h"

#include <sys/socket.h>

ConnectionWatch::ConnectionWatch(SSL_CTX *context, Clock::duration headTime, Clock::duration requestTime)
    : context(context), headTime(headTime), requestTime(requestTime)
{
    // No value is stored in the slot; it is registered for its free callback, which gets this
    // object back as argp.
    connectionIndex = SSL_get_ex_new_index(0, this, nullptr, nullptr, &ConnectionWatch::onFree);
    SSL_CTX_set_app_data(context, this);
    SSL_CTX_set_info_callback(context, &ConnectionWatch::onInfo);
    thread = std::thread(&ConnectionWatch::run, this);
}

ConnectionWatch::~ConnectionWatch()
{
    {
        // Set under the lock, so that run() cannot test it, miss the change and then sleep through
        // the notification.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
    SSL_CTX_set_info_callback(context, nullptr);
    SSL_CTX_set_app_data(context, nullptr);
    CRYPTO_free_ex_index(CRYPTO_EX_INDEX_SSL, connectionIndex);
}

void ConnectionWatch::onInfo(const SSL *connection, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    if (auto *watch = static_cast<ConnectionWatch *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(connection))))
        watch->started(connection);
}

void ConnectionWatch::onFree(void *parent, void *, CRYPTO_EX_DATA *, int, long, void *argp)
{
    static_cast<ConnectionWatch *>(argp)->freed(static_cast<const SSL *>(parent));
}

void ConnectionWatch::started(const SSL *connection)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A renegotiation starts a handshake again; the first deadline stands.
    if (watched.count(connection))
        return;
    Watched &entry = watched[connection];
    entry.socket = SSL_get_fd(connection);
    entry.deadline = Clock::now() + headTime;
    // A later deadline needs no wake-up: the thread wakes at wakeAt anyway and scans the whole map
    // again.
    if (entry.deadline < wakeAt)
        changed.notify_one();
}

void ConnectionWatch::freed(const SSL *connection)
{
    std::lock_guard<std::mutex> lock(mutex);
    watched.erase(connection);
}

void ConnectionWatch::headRead(const SSL *connection)
{
    setDeadline(connection, requestTime, false);
}

void ConnectionWatch::answered(const SSL *connection)
{
    setDeadline(connection, headTime, true);
}

void ConnectionWatch::setDeadline(const SSL *connection, Clock::duration time, bool waitingForHead)
{
    if (!connection)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const auto entry = watched.find(connection);
    // A connection that is not in the map is left alone, not added.
    if (entry == watched.end())
        return;
    entry->second.deadline = Clock::now() + time;
    entry->second.waitingForHead = waitingForHead;
    if (entry->second.deadline < wakeAt)
        changed.notify_one();
}

void ConnectionWatch::cutWaiting()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto &entry : watched) {
        if (entry.second.waitingForHead)
            cut(entry.second);
    }
}

void ConnectionWatch::cut(Watched &entry)
{
    // The socket stays open until the connection's TLS state is freed, which
    // waits for this lock: it cannot have been closed and reused meanwhile.
    ::shutdown(entry.socket, SHUT_RDWR);
    // The entry stays until the TLS state is freed; without this the thread would cut it again on
    // each scan.
    entry.deadline = Clock::time_point::max();
}

void ConnectionWatch::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const auto now = Clock::now();
        wakeAt = Clock::time_point::max();
        for (auto &entry : watched) {
            if (entry.second.deadline <= now)
                cut(entry.second);
            else if (entry.second.deadline < wakeAt)
                wakeAt = entry.second.deadline;
        }
        // With no deadline pending, a notification has to end the sleep. A spurious wake-up merely
        // costs one more scan.
        if (wakeAt == Clock::time_point::max())
            changed.wait(lock);
        else
            changed.wait_until(lock, wakeAt);
    }
}
