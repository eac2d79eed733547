#pragma once

#include "platform/icmp.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <mutex>
#include <QSet>

#include <functional>

// ICMP without the network: sockets whose received datagrams a responder
// makes from each request sent, a resolver with a fixed list of names, and
// scripted failures. Records every datagram sent. Safe to use from any thread;
// set it up before the threads start.
class FakeIcmp final : public platform::Icmp
{
public:
    // The datagrams (IPv4 header first) a socket receives after the index-th
    // request it sent (counted from 1 over all sockets).
    using Responder = std::function<QList<QByteArray>(const QByteArray &request, quint32 address, int index)>;

    // Opening fails with this code; 0 opens.
    void setOpenError(int error);
    // name resolves to address (host byte order); dotted addresses resolve
    // to themselves, other names fail with 11001.
    void addHost(const QString &name, quint32 address);
    void setResponder(Responder responder);
    // The sends with these indices (from 1) fail with error.
    void setSendFailures(const QSet<int> &indices, int error);

    QList<QByteArray> sent() const;

    std::unique_ptr<platform::IcmpSocket> open(int *error) override;
    bool resolve(const QString &host, quint32 *address, int *error) override;

    // An IPv4 datagram with an ICMP echo header and payload, as a raw socket
    // receives it.
    static QByteArray datagram(quint32 source, quint8 type, quint16 id, quint16 sequence, quint8 ttl = 64,
                               quint8 protocol = 1, quint8 version = 4,
                               const QByteArray &payload = QByteArrayLiteral("Hello there"));
    // The identifier and sequence of a request sent.
    static quint16 identifierOf(const QByteArray &request);
    static quint16 sequenceOf(const QByteArray &request);

    // For the sockets: records a send and tells what it brings back; false
    // with error set for a scripted failure.
    bool send(const QByteArray &request, quint32 address, QList<QByteArray> *replies, int *error);

private:
    // A standard mutex, which ThreadSanitizer follows even when the lock is contended.
    mutable std::mutex lock;
    int openError = 0;
    QMap<QString, quint32> hosts;
    Responder responder;
    QSet<int> sendFailures;
    int sendError = 0;
    QList<QByteArray> requests;
};
