#include "platform/win32/win32icmp.h"

#include "platform/win32/win32icmpsocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

template <>
Icmp &hostService<Icmp>()
{
    static Win32Icmp service;
    return service;
}

namespace {

// Winsock for the duration of one call; sockets keep their own reference.
class WinsockScope final
{
public:
    WinsockScope()
    {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockScope()
    {
        if (result == 0)
            WSACleanup();
    }
    Q_DISABLE_COPY_MOVE(WinsockScope)

    int result = 0;
};

} // namespace

std::unique_ptr<IcmpSocket> Win32Icmp::open(int *error)
{
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        *error = started;
        return nullptr;
    }
    const SOCKET handle = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (handle == INVALID_SOCKET) {
        *error = WSAGetLastError();
        WSACleanup();
        return nullptr;
    }
    return std::make_unique<Win32IcmpSocket>(std::uintptr_t(handle));
}

bool Win32Icmp::resolve(const QString &host, quint32 *address, int *error)
{
    WinsockScope winsock;
    if (winsock.result != 0) {
        *error = winsock.result;
        return false;
    }
    const QByteArray name = host.toUtf8();
    // Windows' resolver answers an empty name with this computer's own
    // addresses; an echo test without a host must fail, not time the
    // computer itself.
    if (name.isEmpty()) {
        *error = WSAHOST_NOT_FOUND;
        return false;
    }
    in_addr numeric = {};
    if (inet_pton(AF_INET, name.constData(), &numeric) == 1) {
        *address = ntohl(numeric.s_addr);
        return true;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    const int result = getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (result != 0 || !found) {
        *error = result != 0 ? result : WSAHOST_NOT_FOUND;
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

} // namespace platform
