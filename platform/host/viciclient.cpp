/*
 * Speaks charon's control protocol over a Unix stream socket, one blocking call at a time. open()
 * has to succeed first; a request is then framed, sent whole and answered by reading packets until
 * one that is not an event arrives, while events go to the handler on the calling thread. Each
 * call turns its timeout into one absolute deadline that its sends and reads share. A failing step
 * leaves its reason in error through fail(), and abort() reaches a waiting call through the atomic
 * flag and descriptor.
 */
#include "platform/host/viciclient.h"

#include "platform/host/secretbytes.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// An absolute point on QDeadlineTimer's clock, so that a call of several steps spends one budget:
// with 2000 ms given and 300 used for sending, remainingMs() leaves 1700 for the answer.
qint64 deadlineIn(int timeoutMs)
{
    return QDeadlineTimer(timeoutMs).deadline();
}

// Zero once the deadline has passed, which the send and read loops take as a time-out. The cap of
// 1000 seconds keeps a distant deadline within the int that poll() takes.
int remainingMs(qint64 deadline)
{
    const qint64 left = deadline - QDeadlineTimer::current().deadline();
    return left <= 0 ? 0 : int(qMin<qint64>(left, 1000 * 1000));
}

// Shared by all clients of the process and read during open(), so a change affects later opens and
// not connections already made.
std::atomic<bool> ownUserTrusted{false};

// frame() and parse() both ask here, so writer and reader agree on which types carry a name
// between the type byte and the message.
bool isNamed(ViciClient::Packet type)
{
    return type == ViciClient::CommandRequest || type == ViciClient::EventRegister
        || type == ViciClient::EventUnregister || type == ViciClient::Event;
}

} // namespace

ViciClient::ViciClient(const QString &socketPath)
    : path(socketPath)
{
}

ViciClient::~ViciClient()
{
    close();
}

QString ViciClient::defaultSocketPath()
{
    const QString configured = qEnvironmentVariable("NORVANE_VICI_SOCKET");
    // A variable that is set but empty counts as not set.
    if (!configured.isEmpty())
        return configured;
    return QStringLiteral("/var/run/charon.vici");
}

bool ViciClient::fail(const QString &why)
{
    error = why;
    return false;
}

bool ViciClient::open(int timeoutMs)
{
    // Opening again drops the previous connection first, so its descriptor does not leak. The
    // aborted flag is not reset here, which is why an aborted client stays unusable.
    close();
    const QByteArray native = path.toLocal8Bit();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path has to leave room for the terminating zero that the zeroed struct supplies, hence
    // >= rather than >.
    if (native.isEmpty() || size_t(native.size()) >= sizeof(address.sun_path))
        return fail(QStringLiteral("socket path unusable"));
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    // Non-blocking, so that sends and reads return EAGAIN and the waiting happens in poll(), where
    // the deadline applies. SOCK_CLOEXEC keeps the connection out of programs the process starts.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            close();
            return fail(why);
        }
        pollfd p {fd, POLLOUT, 0};
        int soError = 0;
        socklen_t length = sizeof(soError);
        // Readiness alone just means that the attempt has ended; SO_ERROR holds its outcome, zero
        // for success.
        if (::poll(&p, 1, timeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0
            || soError != 0) {
            close();
            return fail(QStringLiteral("cannot connect to the control socket"));
        }
    }
    // Anyone may make a socket at a path that is not there yet; only root's
    // daemon gets the key.
    ucred peer {};
    socklen_t peerLength = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peerLength != sizeof(peer)) {
        close();
        return fail(QStringLiteral("cannot tell who serves the control socket"));
    }
    if (peer.uid != 0 && !(ownUserTrusted && peer.uid == ::geteuid())) {
        close();
        return fail(QStringLiteral("the control socket is not served by root (uid %1)").arg(peer.uid));
    }
    error.clear();
    return true;
}

void ViciClient::setOwnUserTrusted(bool trusted)
{
    ownUserTrusted = trusted;
}

void ViciClient::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The flag goes up before the shutdown, so a call that is between two waits sees it on its next
// pass, while one already in poll() is woken by the shutdown. The descriptor is shut down but not
// closed here, because the calling thread may still be using its number; close() releases it.
void ViciClient::abort()
{
    aborted = true;
    const int current = fd;
    if (current >= 0)
        ::shutdown(current, SHUT_RDWR);
}

// Empty when the name or message cannot be encoded or the body exceeds maxSegment. The length
// prefix does not count its own four bytes: a CommandRequest named "version" with an empty message
// has a body of 1 + 1 + 7 = 9, so the packet is 13 bytes, starting 0 0 0 9.
QByteArray ViciClient::frame(Packet type, const QByteArray &name, const ViciMessage &message)
{
    const bool named = isNamed(type);
    if (named && (name.isEmpty() || name.size() > 0xff))
        return {};
    // A message may carry a private key: it is built in one buffer of its
    // final size, and the encoded copy is wiped.
    QByteArray encoded = message.encode();
    // An empty encoding is right for an empty message; for one with entries it means that encoding
    // failed.
    if (encoded.isEmpty() && !message.isEmpty())
        return {};
    const int bodySize = 1 + (named ? 1 + name.size() : 0) + encoded.size();
    if (bodySize > maxSegment) {
        wipeBytes(encoded);
        return {};
    }
    const quint32 length = quint32(bodySize);
    QByteArray out;
    out.reserve(4 + bodySize);
    out.append(char((length >> 24) & 0xff));
    out.append(char((length >> 16) & 0xff));
    out.append(char((length >> 8) & 0xff));
    out.append(char(length & 0xff));
    out.append(char(type));
    if (named) {
        out.append(char(name.size()));
        out.append(name);
    }
    out.append(encoded);
    wipeBytes(encoded);
    return out;
}

// The message starts at offset 1 for unnamed types and after the name for the others: in an Event
// named "log" the bytes 7 and 3 come first, then the name, and the message begins at offset 5. On
// failure the outputs may already be partly overwritten.
bool ViciClient::parse(const QByteArray &packet, Packet *type, QByteArray *name, ViciMessage *message)
{
    if (packet.isEmpty() || quint8(packet.at(0)) > Event)
        return false;
    *type = Packet(quint8(packet.at(0)));
    int at = 1;
    name->clear();
    if (isNamed(*type)) {
        if (packet.size() < 2)
            return false;
        const int length = quint8(packet.at(1));
        if (length == 0 || packet.size() < 2 + length)
            return false;
        *name = packet.mid(2, length);
        at = 2 + length;
    }
    *message = ViciMessage();
    return ViciMessage::decode(packet.mid(at), message);
}

// Tries to send first and polls only when the socket buffer is full, repeating until the last byte
// is out, since one send() may take just a part.
bool ViciClient::send(const QByteArray &data, qint64 deadline)
{
    int sent = 0;
    while (sent < data.size()) {
        if (aborted)
            return fail(QStringLiteral("aborted"));
        // MSG_NOSIGNAL turns a daemon that has gone away into an error return; without it SIGPIPE
        // could end the process.
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p {fd, POLLOUT, 0};
            const int left = remainingMs(deadline);
            if (left == 0 || ::poll(&p, 1, left) == 0)
                return fail(QStringLiteral("timed out"));
            continue;
        }
        return fail(QStringLiteral("connection lost"));
    }
    return true;
}

// Collects exactly size bytes, because a stream socket may deliver a packet in pieces. An
// interrupted poll() simply leads to another recv() and a fresh look at the time left.
bool ViciClient::readExactly(char *buffer, int size, qint64 deadline)
{
    int got = 0;
    while (got < size) {
        if (aborted)
            return fail(QStringLiteral("aborted"));
        const ssize_t n = ::recv(fd, buffer + got, size_t(size - got), 0);
        if (n > 0) {
            got += int(n);
            continue;
        }
        if (n == 0)
            return fail(QStringLiteral("connection closed"));
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return fail(QStringLiteral("connection lost"));
        pollfd p {fd, POLLIN, 0};
        const int left = remainingMs(deadline);
        if (left == 0)
            return fail(QStringLiteral("timed out"));
        const int ready = ::poll(&p, 1, left);
        if (ready == 0)
            return fail(QStringLiteral("timed out"));
    }
    return true;
}

bool ViciClient::receive(QByteArray *packet, qint64 deadline)
{
    unsigned char header[4];
    if (!readExactly(reinterpret_cast<char *>(header), 4, deadline))
        return false;
    const quint32 length = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) | (quint32(header[2]) << 8) | header[3];
    // Checked before the buffer is sized, so a bad prefix cannot ask for more than maxSegment
    // bytes. Zero is malformed because a packet has at least its type byte.
    if (length == 0 || length > quint32(maxSegment))
        return fail(QStringLiteral("malformed packet"));
    packet->resize(int(length));
    return readExactly(packet->data(), int(length), deadline);
}

// Returns the first packet that is not an event, whatever its type, so callers must check *type.
// Arriving events do not extend the deadline. A handler must not make a call on this same client:
// it would read the answer awaited here.
bool ViciClient::awaitAnswer(Packet *type, ViciMessage *message, qint64 deadline)
{
    for (;;) {
        QByteArray packet;
        if (!receive(&packet, deadline))
            return false;
        QByteArray name;
        if (!parse(packet, type, &name, message))
            return fail(QStringLiteral("malformed packet"));
        if (*type == Event) {
            if (onEvent)
                onEvent(name, *message);
            continue;
        }
        return true;
    }
}

bool ViciClient::request(const QByteArray &command, const ViciMessage &arguments, ViciMessage *reply, int timeoutMs)
{
    if (fd < 0)
        return fail(QStringLiteral("not connected"));
    const qint64 deadline = deadlineIn(timeoutMs);
    QByteArray packet = frame(CommandRequest, command, arguments);
    if (packet.isEmpty())
        return fail(QStringLiteral("request too large"));
    const bool sent = send(packet, deadline);
    // Wiped whether or not the send succeeded, since the arguments may hold a private key.
    wipeBytes(packet);
    if (!sent)
        return false;
    Packet type = CommandResponse;
    ViciMessage answer;
    if (!awaitAnswer(&type, &answer, deadline))
        return false;
    if (type == CommandUnknown)
        return fail(QStringLiteral("unknown command ") + QString::fromLatin1(command));
    if (type != CommandResponse)
        return fail(QStringLiteral("unexpected packet"));
    // The caller's reply is touched only on success, and may be null when just the outcome
    // matters.
    if (reply)
        *reply = answer;
    return true;
}

bool ViciClient::registerEvent(const QByteArray &event, int timeoutMs)
{
    if (fd < 0)
        return fail(QStringLiteral("not connected"));
    const qint64 deadline = deadlineIn(timeoutMs);
    if (!send(frame(EventRegister, event, {}), deadline))
        return false;
    Packet type = EventConfirm;
    ViciMessage answer;
    if (!awaitAnswer(&type, &answer, deadline))
        return false;
    if (type != EventConfirm)
        return fail(QStringLiteral("unknown event ") + QString::fromLatin1(event));
    return true;
}

bool ViciClient::unregisterEvent(const QByteArray &event, int timeoutMs)
{
    if (fd < 0)
        return fail(QStringLiteral("not connected"));
    const qint64 deadline = deadlineIn(timeoutMs);
    if (!send(frame(EventUnregister, event, {}), deadline))
        return false;
    Packet type = EventConfirm;
    ViciMessage answer;
    if (!awaitAnswer(&type, &answer, deadline))
        return false;
    return type == EventConfirm || fail(QStringLiteral("unknown event ") + QString::fromLatin1(event));
}

// Registration comes before the command, so that no result is missed, and the steps share one
// deadline: of 5000 ms, a registration that took 200 leaves the command 4800.
bool ViciClient::streamedRequest(const QByteArray &command, const QByteArray &event, const ViciMessage &arguments,
                                 QList<ViciMessage> *events, ViciMessage *reply, int timeoutMs)
{
    const qint64 deadline = deadlineIn(timeoutMs);
    if (!registerEvent(event, remainingMs(deadline)))
        return false;
    EventHandler outer = onEvent;
    // The temporary handler refers to locals of this call, so the outer one has to be put back
    // before returning.
    onEvent = [&](const QByteArray &name, const ViciMessage &message) {
        if (events && name == event)
            events->append(message);
        if (outer)
            outer(name, message);
    };
    const bool ok = request(command, arguments, reply, remainingMs(deadline));
    onEvent = outer;
    if (!ok)
        return false;
    // Unregistering gets at least 500 ms even when the command used up the time, so the whole call
    // may outlast timeoutMs by about that much.
    return unregisterEvent(event, qMax(remainingMs(deadline), 500));
}

} // namespace platform
