#pragma once

#include "platform/ras.h"

#include <QList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

// The connection table and notifier thread behind the stand-in dialer (and
// the tests' fake): each dial is a list of steps reported one by one from the
// notifier thread. A connection is released only once it has been hung up
// and no report of it is being delivered, unless the release is asked for
// from inside that report (the notifier hanging up its own dial). A step's
// check is not a report: a hang-up while it runs is answered at once, and
// the step's result is dropped.
class HostDialer final
{
public:
    // Runs on the notifier thread just before its step is reported; a
    // non-zero result fails the dial at that step with that code.
    using Check = std::function<quint32()>;

    struct Step
    {
        quint32 state = 0;
        quint32 error = 0;
        int delayMs = 0; // after the previous step of the same dial
        Check check;
    };

    HostDialer() = default;
    ~HostDialer();
    Q_DISABLE_COPY_MOVE(HostDialer)

    // Registers a new connection, stores it in *connection and queues its
    // steps; the first report is delivered after the store. With
    // reportFirstEarly the first step is delivered from the notifier thread
    // before the store instead, and dial returns once it has been, as the
    // system reports a failure that comes before its dial call returns.
    RasConnection dial(RasDialNotifier notifier, const QList<Step> &steps, std::atomic<RasConnection> *connection,
                       bool reportFirstEarly = false);
    quint32 connectStatus(RasConnection connection, RasConnStatus *status);
    quint32 hangUp(RasConnection connection);

    // An established connection stops being connected (its status reports
    // Disconnected). False when it is not established.
    bool drop(RasConnection connection);
    // Drops every established connection; returns how many.
    int dropAll();
    // Calls notifier from the notifier thread with a report of connection,
    // live or not, as a late report of a closed dial would arrive.
    void reportLate(RasDialNotifier notifier, RasConnection connection, quint32 state, quint32 error);

    // Connections not yet released.
    int liveConnections() const;
    QList<RasConnection> connections() const;
    // Blocks until no step is queued or being reported.
    void waitIdle();

private:
    struct Connection
    {
        RasDialNotifier notifier;
        quint32 state = Ras::OpenPort;
        quint32 error = 0;
        bool hungUp = false;
    };
    struct Item
    {
        RasConnection connection = 0;
        RasDialNotifier notifier; // for late reports only
        Step step;
        std::chrono::steady_clock::time_point due;
        bool early = false; // delivered before dial has stored the connection
    };

    void run();
    void ensureThread();
    void dropQueued(RasConnection connection);

    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::condition_variable earlyDelivered;
    RasConnection earlyDone = 0; // the last connection whose early report was delivered
    std::map<RasConnection, Connection> table;
    std::deque<Item> queue;
    RasConnection next = 0x1000;
    RasConnection reporting = 0; // the connection whose report is being delivered
    bool busy = false;
    bool stopping = false;
    std::thread worker;
};

} // namespace platform
