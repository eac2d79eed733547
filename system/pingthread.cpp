/*
 * Sends ICMP echo requests one after another from a worker thread and reports their outcomes in a
 * single signal. run opens the socket and resolves the host, then calls echo for each request.
 * echo builds and sends the datagram, then reads from the socket until isReply accepts one or the
 * deadline passes.
 */
#include "system/pingthread.h"

#include "platform/icmp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtDebug>

namespace {

// Shared read-only by every thread.
constexpr char payload[] = "Hello there";
constexpr int payloadSize = sizeof payload - 1; // without the terminator

constexpr quint8 echoReplyType = 0;
constexpr quint8 echoRequestType = 8;
constexpr int ipHeaderSize = 20;

quint16 readBigEndian16(const char *data)
{
    // The casts keep a byte of 0x80 or more from being sign-extended where char is signed; a low
    // byte of 0xff would otherwise overwrite the high byte with ones.
    return quint16((quint8(data[0]) << 8) | quint8(data[1]));
}

quint32 readBigEndian32(const char *data)
{
    return (quint32(quint8(data[0])) << 24) | (quint32(quint8(data[1])) << 16) | (quint32(quint8(data[2])) << 8)
           | quint32(quint8(data[3]));
}

void writeBigEndian16(char *data, quint16 value)
{
    data[0] = char(value >> 8);
    data[1] = char(value & 0xff);
}

} // namespace

PingThread::PingThread(const QString &host, QObject *parent)
    : QThread(parent)
    , host(host)
{
    // The signal crosses to the receivers' threads queued, which needs the
    // type known by this name.
    qRegisterMetaType<PingResultList>("PingResultList");
}

PingThread::~PingThread()
{
    // Destroying a QThread that is still running aborts the program, and run reads this object's
    // members until it ends.
    wait();
}

void PingThread::setTimings(int pauseMilliseconds, int deadlineMilliseconds)
{
    pause = pauseMilliseconds;
    deadline = deadlineMilliseconds;
}

quint16 PingThread::checksum(const char *data, int size)
{
    quint32 sum = 0;
    int i = 0;
    for (; i + 1 < size; i += 2)
        sum += readBigEndian16(data + i);
    // Each echo request takes this branch: 8 header bytes and 11 of payload make 19, so the last
    // "e" (0x65) is added as 0x6500.
    if (i < size)
        sum += quint32(quint8(data[i])) << 8;
    // Two folds take any 32-bit sum of 16-bit words down to 16 bits.
    sum = (sum >> 16) + (sum & 0xffff);
    // A sum of 0x1ffff first folds to 0x10000; adding its carry gives 0x10001, whose low half
    // 0x0001 is returned inverted as 0xfffe.
    sum += sum >> 16;
    return quint16(~sum & 0xffff);
}

QByteArray PingThread::echoRequest(quint16 id, quint16 sequence)
{
    QByteArray datagram(headerSize + payloadSize, '\0');
    char *data = datagram.data();
    data[0] = char(echoRequestType);
    data[1] = 0; // code
    writeBigEndian16(data + 4, id);
    writeBigEndian16(data + 6, sequence);
    std::copy(payload, payload + payloadSize, data + headerSize);
    // Comes last because the sum covers the id, sequence and payload, and its own field must still
    // be zero while it is computed.
    writeBigEndian16(data + 2, checksum(data, datagram.size()));
    return datagram;
}

bool PingThread::isReply(const QByteArray &datagram, quint32 source, quint16 id, quint16 sequence)
{
    if (datagram.size() < smallestDatagram)
        return false;
    const char *ip = datagram.constData();
    // The header is longer than its fixed part when it carries options;
    // its length is in the low half of the first byte, in 32-bit words.
    const int headerLength = (quint8(ip[0]) & 0x0f) * 4;
    // A first byte of 0x46 means a 24-byte header, so the datagram then needs 32 bytes although 28
    // passed the check above. Without this the ICMP fields could be read past the end.
    if (headerLength < ipHeaderSize || datagram.size() < headerLength + headerSize)
        return false;
    const char *icmp = ip + headerLength;
    const quint8 version = quint8(ip[0]) >> 4;
    const quint8 protocol = quint8(ip[9]);
    const quint8 type = quint8(icmp[0]);
    return version == 4 && protocol == 1 && readBigEndian32(ip + 12) == source
           && (type == echoReplyType || type == echoRequestType) && readBigEndian16(icmp + 4) == id
           && readBigEndian16(icmp + 6) == sequence;
}

quint16 PingThread::identifier()
{
    // The ICMP field has 16 bits, so process id 70000 becomes 4464.
    return quint16(QCoreApplication::applicationPid() & 0xffff);
}

void PingThread::run()
{
    PingResultList results;
    int error = 0;
    std::unique_ptr<platform::IcmpSocket> socket = platform::icmp().open(&error);
    quint32 destination = 0;
    if (!socket) {
        qCritical().noquote() << "PingThread::init::socket - unable to create socket:" << error;
    } else if (!platform::icmp().resolve(host, &destination, &error)) {
        qWarning().noquote() << "PingThread::init::host - unable to resolve host" << host << ":" << error;
    } else {
        quint16 sequence = 0;
        for (int i = 0; i < requestCount; ++i) {
            results << echo(*socket, destination, ++sequence);
            // The pause also follows the last request, so the signal comes one pause after the
            // last outcome.
            QThread::msleep(ulong(pause.load()));
        }
    }
    // Fills the list with NotAttempted entries when the socket or host failed; after a full loop
    // it adds nothing.
    while (results.size() < requestCount)
        results << PingResult();
    socket.reset();
    emit finished(results);
}

PingResult PingThread::echo(platform::IcmpSocket &socket, quint32 destination, quint16 sequence) const
{
    PingResult result;
    const quint16 id = identifier();
    const QByteArray request = echoRequest(id, sequence);
    QElapsedTimer sent;
    sent.start();
    if (socket.sendTo(request, destination) < 1) {
        qWarning().noquote() << "PingThread::run::sendto - unable to send ping:" << socket.lastError();
        result.status = PingResult::SendFailed;
        return result;
    }
    QByteArray datagram;
    // The remaining time is worked out anew for each read, so unrelated datagrams cannot prolong
    // the wait: with a 5000 ms deadline, one arriving at 1200 ms leaves 3800.
    for (qint64 remaining = deadline - sent.elapsed(); remaining > 0; remaining = deadline - sent.elapsed()) {
        socket.setReceiveTimeout(int(remaining));
        // A failed or short read is not an outcome in itself; only the deadline ends the loop
        // without a reply.
        if (socket.receive(&datagram, receiveBufferSize) < smallestDatagram) {
            qDebug().noquote() << "PingThread::run::recv" << socket.lastError();
            continue;
        }
        // Everything else a raw socket sees (other threads' echoes, late
        // answers to earlier requests) is passed over.
        if (isReply(datagram, destination, id, sequence)) {
            result.status = PingResult::Replied;
            result.ttl = quint8(datagram.at(8));
            result.time = int(sent.elapsed());
            return result;
        }
    }
    result.status = PingResult::TimedOut;
    return result;
}
