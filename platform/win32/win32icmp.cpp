#include "platform/win32/win32icmp.h"

#include "platform/win32/win32icmpsocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <string>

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
    const HANDLE handle = IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE) {
        *error = int(GetLastError());
        return nullptr;
    }
    return std::make_unique<Win32IcmpSocket>(reinterpret_cast<std::uintptr_t>(handle));
}

bool Win32Icmp::resolve(const QString &host, quint32 *address, int *error)
{
    WinsockScope winsock;
    if (winsock.result != 0) {
        *error = winsock.result;
        return false;
    }
    // Windows' resolver answers an empty name with this computer's own
    // addresses; an echo test without a host must fail, not time the
    // computer itself.
    if (host.isEmpty()) {
        *error = WSAHOST_NOT_FOUND;
        return false;
    }
    const QByteArray dotted = host.toLatin1();
    in_addr numeric = {};
    if (host == QString::fromLatin1(dotted) && inet_pton(AF_INET, dotted.constData(), &numeric) == 1) {
        *address = ntohl(numeric.s_addr);
        return true;
    }
    // The wide-character resolver: the ANSI one reads the name in the
    // system's code page, which a UTF-8 name (an internationalised one)
    // does not survive. Wine's code page here hides the difference.
    ADDRINFOW hints = {};
    hints.ai_family = AF_INET;
    ADDRINFOW *found = nullptr;
    const std::wstring name = host.toStdWString();
    const int result = GetAddrInfoW(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found) {
        *error = result != 0 ? result : WSAHOST_NOT_FOUND;
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
    FreeAddrInfoW(found);
    return true;
}

} // namespace platform
