#include "platform/win32/win32icmpsocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

static_assert(sizeof(std::uintptr_t) == sizeof(SOCKET));

Win32IcmpSocket::Win32IcmpSocket(std::uintptr_t socket)
    : socket(socket)
{
}

Win32IcmpSocket::~Win32IcmpSocket()
{
    closesocket(SOCKET(socket));
    WSACleanup();
}

int Win32IcmpSocket::sendTo(const QByteArray &datagram, quint32 address)
{
    sockaddr_in destination = {};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(address);
    const int sent = ::sendto(SOCKET(socket), datagram.constData(), datagram.size(), 0,
                              reinterpret_cast<const sockaddr *>(&destination), sizeof(destination));
    if (sent == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    return sent;
}

bool Win32IcmpSocket::setReceiveTimeout(int milliseconds)
{
    const DWORD timeout = DWORD(qMax(milliseconds, 1));
    if (setsockopt(SOCKET(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof(timeout))
        == SOCKET_ERROR) {
        error = WSAGetLastError();
        return false;
    }
    return true;
}

int Win32IcmpSocket::receive(QByteArray *datagram, int maxSize)
{
    datagram->clear();
    datagram->resize(maxSize);
    const int received = ::recv(SOCKET(socket), datagram->data(), maxSize, 0);
    if (received == SOCKET_ERROR) {
        error = WSAGetLastError();
        datagram->clear();
        return -1;
    }
    datagram->resize(received);
    return received;
}

int Win32IcmpSocket::lastError() const
{
    return error;
}

} // namespace platform
