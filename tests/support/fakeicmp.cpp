/*
 * Stands in for the network under ICMP code: it hands out sockets, resolves names, records
 * requests and lets a test's responder make the replies. One mutex guards the settings and the
 * record, so a test may change them while another thread sends. The static helpers build reply
 * datagrams and read fields back out of requests.
 */
#include "fakeicmp.h"

#include "fakeicmpsocket.h"

#include <QHostAddress>
#include <mutex>
#include <QtEndian>

void FakeIcmp::setOpenError(int error)
{
    std::lock_guard<std::mutex> locker(lock);
    openError = error;
}

void FakeIcmp::addHost(const QString &name, quint32 address)
{
    std::lock_guard<std::mutex> locker(lock);
    hosts.insert(name, address);
}

void FakeIcmp::setResponder(Responder function)
{
    std::lock_guard<std::mutex> locker(lock);
    responder = std::move(function);
}

void FakeIcmp::setSendFailures(const QSet<int> &indices, int error)
{
    std::lock_guard<std::mutex> locker(lock);
    sendFailures = indices;
    sendError = error;
}

QList<QByteArray> FakeIcmp::sent() const
{
    std::lock_guard<std::mutex> locker(lock);
    return requests;
}

std::unique_ptr<platform::IcmpSocket> FakeIcmp::open(int *error)
{
    std::lock_guard<std::mutex> locker(lock);
    // Zero means that opening succeeds; other values are passed to the caller as the error.
    if (openError != 0) {
        *error = openError;
        return nullptr;
    }
    return std::make_unique<FakeIcmpSocket>(this);
}

bool FakeIcmp::resolve(const QString &host, quint32 *address, int *error)
{
    std::lock_guard<std::mutex> locker(lock);
    QHostAddress numeric;
    // IPv4 text needs no addHost() entry. Other text, IPv6 included, is looked up in the table.
    if (numeric.setAddress(host) && numeric.protocol() == QAbstractSocket::IPv4Protocol) {
        *address = numeric.toIPv4Address();
        return true;
    }
    if (hosts.contains(host)) {
        *address = hosts.value(host);
        return true;
    }
    *error = 11001; // WSAHOST_NOT_FOUND
    return false;
}

bool FakeIcmp::send(const QByteArray &request, quint32 address, QList<QByteArray> *replies, int *error)
{
    Responder respond;
    int index = 0;
    {
        std::lock_guard<std::mutex> locker(lock);
        requests << request;
        // Counts from 1 and includes failed sends: with failures {2}, the first send passes, the
        // second fails and the third passes as number 3.
        index = requests.size();
        if (sendFailures.contains(index)) {
            *error = sendError;
            return false;
        }
        // The responder is copied and then called without the lock, so it may call sent() or a
        // setter without deadlocking.
        respond = responder;
    }
    // Without a responder the send succeeds and replies stays untouched, like a ping nobody
    // answers.
    if (respond)
        *replies = respond(request, address, index);
    return true;
}

namespace {

void put16(QByteArray &data, int at, quint16 value)
{
    data[at] = char(value >> 8);
    data[at + 1] = char(value & 0xff);
}

// Big-endian, high half first: 0x7f000001 is stored as 7f 00 00 01.
void put32(QByteArray &data, int at, quint32 value)
{
    put16(data, at, quint16(value >> 16));
    put16(data, at + 2, quint16(value & 0xffff));
}

} // namespace

QByteArray FakeIcmp::datagram(quint32 source, quint8 type, quint16 id, quint16 sequence, quint8 ttl,
                              quint8 protocol, quint8 version, const QByteArray &payload)
{
    // 20 bytes of IPv4 header and 8 of ICMP. Version 4 gives a first byte of 0x45, the 5 being the
    // header length in 32-bit words. A 32-byte payload gives a total length of 60. The checksums
    // stay zero.
    QByteArray data(28, '\0');
    data[0] = char((version << 4) | 5);
    put16(data, 2, quint16(28 + payload.size()));
    data[8] = char(ttl);
    data[9] = char(protocol);
    put32(data, 12, source);
    put32(data, 16, 0x7f000001);
    data[20] = char(type);
    put16(data, 24, id);
    put16(data, 26, sequence);
    return data + payload;
}

quint16 FakeIcmp::identifierOf(const QByteArray &request)
{
    // A request starts at the ICMP header, with no IP header before it, and must hold at least 6
    // bytes here, 8 for the sequence.
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(request.constData()) + 4);
}

quint16 FakeIcmp::sequenceOf(const QByteArray &request)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(request.constData()) + 6);
}
