#include "fakeicmpsocket.h"

#include "fakeicmp.h"

#include <QThread>

FakeIcmpSocket::FakeIcmpSocket(FakeIcmp *icmp)
    : icmp(icmp)
{
}

int FakeIcmpSocket::sendTo(const QByteArray &datagram, quint32 address)
{
    QList<QByteArray> replies;
    if (!icmp->send(datagram, address, &replies, &error))
        return -1;
    pending << replies;
    return datagram.size();
}

bool FakeIcmpSocket::setReceiveTimeout(int milliseconds)
{
    timeout = milliseconds;
    return true;
}

int FakeIcmpSocket::receive(QByteArray *datagram, int maxSize)
{
    datagram->clear();
    if (pending.isEmpty()) {
        // Nothing will ever come: the wait lasts the whole time-out, as a
        // real socket's would.
        QThread::msleep(ulong(qMax(timeout, 1)));
        error = 10060; // WSAETIMEDOUT
        return -1;
    }
    *datagram = pending.takeFirst().left(maxSize);
    return datagram->size();
}
