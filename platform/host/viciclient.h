#pragma once

#include "platform/host/vicimessage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

namespace platform {

// A connection to charon's control socket: length-prefixed packets carrying
// commands, their responses and events. Calls block, each with a deadline,
// so the client is used from one thread at a time; abort() may come from
// any thread and ends a call that is waiting.
class ViciClient final
{
public:
    // Packet types on the wire.
    enum Packet : quint8 {
        CommandRequest = 0,
        CommandResponse = 1,
        CommandUnknown = 2,
        EventRegister = 3,
        EventUnregister = 4,
        EventConfirm = 5,
        EventUnknown = 6,
        Event = 7,
    };

    // Called for every event that arrives while a call waits.
    using EventHandler = std::function<void(const QByteArray &name, const ViciMessage &event)>;

    // The longest transport segment the daemon accepts.
    static constexpr int maxSegment = 512 * 1024;

    explicit ViciClient(const QString &socketPath);
    ~ViciClient();
    Q_DISABLE_COPY_MOVE(ViciClient)

    // The socket named by NORVANE_VICI_SOCKET, else the daemon's default.
    static QString defaultSocketPath();

    // Connects; fails unless the socket is served by root (the peer's
    // credentials as the kernel reports them), since what goes to the
    // daemon includes the device's private key.
    bool open(int timeoutMs = 2000);
    void close();
    bool isOpen() const { return fd >= 0; }
    // Ends a call that is waiting on another thread, or the next one; the
    // client is unusable afterwards.
    void abort();

    void setEventHandler(EventHandler handler) { onEvent = std::move(handler); }

    // Sends a command and waits for its response. False when the
    // connection fails, the daemon does not know the command or the
    // deadline passes; lastError() says which.
    bool request(const QByteArray &command, const ViciMessage &arguments, ViciMessage *reply, int timeoutMs);
    // A command whose results come as events named event: registers for
    // them, collects them in *events (when given; the handler sees them too)
    // and unregisters again.
    bool streamedRequest(const QByteArray &command, const QByteArray &event, const ViciMessage &arguments,
                         QList<ViciMessage> *events, ViciMessage *reply, int timeoutMs);
    bool registerEvent(const QByteArray &event, int timeoutMs = 2000);
    bool unregisterEvent(const QByteArray &event, int timeoutMs = 2000);

    QString lastError() const { return error; }

    // For tests, whose daemons and scripted servers run as the tester: a
    // peer of this process's own user is accepted as well as root. Off
    // unless a test turns it on; nothing in the environment does.
    static void setOwnUserTrusted(bool trusted);

    // The transport form of one packet: 32-bit length, type, the name for
    // named types, the message.
    static QByteArray frame(Packet type, const QByteArray &name, const ViciMessage &message);
    // Splits one packet (without its length) into its parts; false when
    // it is malformed.
    static bool parse(const QByteArray &packet, Packet *type, QByteArray *name, ViciMessage *message);

private:
    bool send(const QByteArray &data, qint64 deadline);
    bool receive(QByteArray *packet, qint64 deadline);
    bool readExactly(char *buffer, int size, qint64 deadline);
    // Waits for a packet of one of the answer types, handing events over
    // on the way.
    bool awaitAnswer(Packet *type, ViciMessage *message, qint64 deadline);
    bool fail(const QString &why);

    QString path;
    std::atomic<int> fd{-1};
    std::atomic<bool> aborted{false};
    EventHandler onEvent;
    QString error;
};

} // namespace platform
