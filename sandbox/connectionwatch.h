#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// Deadlines for the connections of the TLS server. The server's own
// time-out applies to each read alone, so a client that sends a byte now and
// then holds its connection for as long as it likes; here a client must
// send a complete request head within headTime of connecting (or of the
// answer before, on a connection kept open), and the body that follows must
// be read and the request answered within requestTime of its head. When a
// deadline passes the watch shuts the socket down, which ends any read or
// write on it; the server then closes the connection as if the client had.
//
// Connections are found through the server's TLS context: a connection is
// watched from the start of its handshake until its TLS state is freed,
// which the server does before it closes the socket.
class ConnectionWatch final
{
public:
    using Clock = std::chrono::steady_clock;

    ConnectionWatch(SSL_CTX *context, Clock::duration headTime, Clock::duration requestTime);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // On the connection's thread: the head of a request has been read.
    void headRead(const SSL *connection);
    // On the connection's thread: the answer went out; the next head is due.
    void answered(const SSL *connection);
    // Cuts every connection that is waiting for a request head, so that a
    // stop need not wait for clients that have nothing to ask.
    void cutWaiting();

private:
    struct Watched
    {
        int socket = -1;
        Clock::time_point deadline;
        bool waitingForHead = true;
    };

    static void onInfo(const SSL *connection, int where, int value);
    static void onFree(void *parent, void *pointer, CRYPTO_EX_DATA *data, int index, long argl, void *argp);

    void started(const SSL *connection);
    void freed(const SSL *connection);
    void setDeadline(const SSL *connection, Clock::duration time, bool waitingForHead);
    void cut(Watched &watched);
    void run();

    SSL_CTX *context;
    const Clock::duration headTime;
    const Clock::duration requestTime;
    // The slot of each connection's TLS state whose release ends its watch.
    int connectionIndex = -1;

    std::mutex mutex;
    std::condition_variable changed;
    std::map<const SSL *, Watched> watched;
    // The deadline the watching thread sleeps until; an earlier one wakes it.
    Clock::time_point wakeAt = Clock::time_point::max();
    bool stopping = false;
    std::thread thread;
};
