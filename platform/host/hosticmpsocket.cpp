/*
 * Sends and receives datagrams over a raw socket and gives receiving a time limit. A failing call
 * turns errno into a Winsock code and keeps it in error, which a later success does not clear, so
 * it tells something only after a failure.
 */
#include "platform/host/hosticmpsocket.h"

#include "platform/host/wsaerror.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {

HostIcmpSocket::HostIcmpSocket(int descriptor)
    : descriptor(descriptor)
{
}

HostIcmpSocket::~HostIcmpSocket()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

int HostIcmpSocket::sendTo(const QByteArray &datagram, quint32 address)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    // The address arrives in host byte order; the socket API wants network order.
    destination.sin_addr.s_addr = htonl(address);
    const ssize_t sent = ::sendto(descriptor, datagram.constData(), size_t(datagram.size()), 0,
                                  reinterpret_cast<const sockaddr *>(&destination), sizeof destination);
    if (sent < 0) {
        error = wsaErrorFromErrno(errno);
        return -1;
    }
    return int(sent);
}

bool HostIcmpSocket::setReceiveTimeout(int milliseconds)
{
    // A zero time-out means "wait for ever" here, unlike a deadline that has
    // just run out; the smallest real wait stands in for it.
    const int wait = qMax(milliseconds, 1);
    timeval timeout{};
    timeout.tv_sec = wait / 1000;
    // 1500 ms becomes 1 s and 500000 us; 0 ms, raised to 1, becomes 1000 us.
    timeout.tv_usec = (wait % 1000) * 1000;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        error = wsaErrorFromErrno(errno);
        return false;
    }
    return true;
}

int HostIcmpSocket::receive(QByteArray *datagram, int maxSize)
{
    // recv() writes straight into the array, so it must have maxSize bytes first; truncate() then
    // cuts it to what arrived.
    datagram->fill('\0', maxSize);
    const ssize_t received = ::recv(descriptor, datagram->data(), size_t(maxSize), 0);
    if (received < 0) {
        error = wsaErrorFromErrno(errno);
        datagram->clear();
        return -1;
    }
    datagram->truncate(int(received));
    return int(received);
}

} // namespace platform
