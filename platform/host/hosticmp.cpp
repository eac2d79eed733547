/*
 * Opens raw ICMP sockets and turns host names into IPv4 addresses. Failures come back as Winsock
 * codes through the error pointer, which may be null, and addresses are in host byte order.
 */
#include "platform/host/hosticmp.h"

#include "platform/host/hosticmpsocket.h"
#include "platform/host/wsaerror.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

template <>
Icmp &hostService<Icmp>()
{
    static HostIcmp service;
    return service;
}

std::unique_ptr<IcmpSocket> HostIcmp::open(int *error)
{
    const int descriptor = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (descriptor < 0) {
        if (error)
            *error = wsaErrorFromErrno(errno);
        return nullptr;
    }
    // The socket object closes the descriptor from here on.
    return std::make_unique<HostIcmpSocket>(descriptor);
}

bool HostIcmp::resolve(const QString &host, quint32 *address, int *error)
{
    const QByteArray name = host.toUtf8();
    in_addr numeric{};
    // A numeric address skips the resolver; ntohl() puts its first octet in the top byte.
    if (!name.isEmpty() && ::inet_aton(name.constData(), &numeric) != 0) {
        *address = ntohl(numeric.s_addr);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_protocol = IPPROTO_ICMP;
    addrinfo *found = nullptr;
    const int result = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    // A zero result with no list also counts as a failure, so found is valid below.
    if (result != 0 || !found) {
        if (error)
            *error = result != 0 ? wsaErrorFromResolver(result) : 11001;
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return true;
}

} // namespace platform
