#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace platform {

// One raw IPv4 ICMP socket. Datagrams are sent without an IP header (the
// system adds it) and received with their IPv4 header in front. Error codes
// are the Winsock ones (WSAETIMEDOUT 10060 and so on) on every platform.
// A socket is used by one thread at a time.
class IcmpSocket
{
public:
    virtual ~IcmpSocket() = default;

    // Sends datagram to the IPv4 address (host byte order); returns the
    // number of bytes sent, or -1.
    virtual int sendTo(const QByteArray &datagram, quint32 address) = 0;
    // SO_RCVTIMEO: how long the next receive may wait, in milliseconds.
    virtual bool setReceiveTimeout(int milliseconds) = 0;
    // Receives one datagram of at most maxSize bytes into datagram (cleared
    // first); returns its size, or -1 on a time-out or an error.
    virtual int receive(QByteArray *datagram, int maxSize) = 0;
    // The error code of the last failed call.
    virtual int lastError() const = 0;
};

} // namespace platform
