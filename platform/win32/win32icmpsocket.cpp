#include "platform/win32/win32icmpsocket.h"

#include <QtEndian>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <vector>

namespace platform {

static_assert(sizeof(std::uintptr_t) == sizeof(HANDLE));

namespace {

constexpr int icmpHeaderSize = 8;
constexpr int ipHeaderSize = 20;
constexpr quint8 echoRequestType = 8;

// The IPv4 datagram a raw socket would have received for this answer.
QByteArray replyDatagram(quint32 source, quint8 ttl, quint16 id, quint16 sequence, const QByteArray &payload)
{
    QByteArray datagram(ipHeaderSize + icmpHeaderSize, '\0');
    char *data = datagram.data();
    data[0] = char(0x45); // version 4, five words of header
    qToBigEndian(quint16(datagram.size() + payload.size()), data + 2);
    data[8] = char(ttl);
    data[9] = 1; // ICMP
    qToBigEndian(source, data + 12);
    data[ipHeaderSize] = 0; // echo reply
    qToBigEndian(id, data + ipHeaderSize + 4);
    qToBigEndian(sequence, data + ipHeaderSize + 6);
    return datagram + payload;
}

} // namespace

Win32IcmpSocket::Win32IcmpSocket(std::uintptr_t handle)
    : handle(handle)
{
}

Win32IcmpSocket::~Win32IcmpSocket()
{
    IcmpCloseHandle(reinterpret_cast<HANDLE>(handle));
}

int Win32IcmpSocket::sendTo(const QByteArray &datagram, quint32 address)
{
    if (datagram.size() < icmpHeaderSize || quint8(datagram.at(0)) != echoRequestType || datagram.size() > 0xffff) {
        error = WSAEINVAL;
        return -1;
    }
    // The helper sends when the answer is waited for; the time the caller
    // measures from here includes the round trip all the same.
    request = datagram;
    destination = address;
    return datagram.size();
}

bool Win32IcmpSocket::setReceiveTimeout(int milliseconds)
{
    timeout = qMax(milliseconds, 1);
    return true;
}

int Win32IcmpSocket::receive(QByteArray *datagram, int maxSize)
{
    datagram->clear();
    if (request.isEmpty()) {
        // Nothing asked: a raw socket would wait out its time-out.
        Sleep(DWORD(timeout));
        error = WSAETIMEDOUT;
        return -1;
    }
    const QByteArray asked = std::exchange(request, QByteArray());
    const quint16 id = qFromBigEndian<quint16>(asked.constData() + 4);
    const quint16 sequence = qFromBigEndian<quint16>(asked.constData() + 6);
    QByteArray payload = asked.mid(icmpHeaderSize);
    // Room for one reply, its data and an error message, as documented.
    std::vector<char> buffer(sizeof(ICMP_ECHO_REPLY) + size_t(payload.size()) + icmpHeaderSize + 8);
    const DWORD replies = IcmpSendEcho2(reinterpret_cast<HANDLE>(handle), nullptr, nullptr, nullptr,
                                        htonl(destination), payload.data(), WORD(payload.size()), nullptr,
                                        buffer.data(), DWORD(buffer.size()), DWORD(timeout));
    const auto *reply = reinterpret_cast<const ICMP_ECHO_REPLY *>(buffer.data());
    if (replies == 0 || reply->Status != IP_SUCCESS) {
        const DWORD status = replies == 0 ? GetLastError() : reply->Status;
        error = status == IP_REQ_TIMED_OUT ? WSAETIMEDOUT : int(status);
        return -1;
    }
    const QByteArray data(static_cast<const char *>(reply->Data), int(reply->DataSize));
    *datagram = replyDatagram(ntohl(reply->Address), reply->Options.Ttl, id, sequence, data).left(maxSize);
    return datagram->size();
}

int Win32IcmpSocket::lastError() const
{
    return error;
}

} // namespace platform
