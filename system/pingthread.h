#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>

namespace platform {
class IcmpSocket;
}

// One echo outcome.
struct PingResult
{
    enum Status : qint32 {
        NotAttempted = 0, // the socket could not be made or the host not resolved
        Replied = 1,
        TimedOut = 2,     // no matching reply before the deadline
        SendFailed = 3,
    };

    qint32 status = NotAttempted;
    qint32 time = 0; // round trip in milliseconds, with Replied only
    double ttl = 0;  // the reply's time-to-live, with Replied only
};

// Always four entries, in the order the requests were sent.
using PingResultList = QList<PingResult>;

Q_DECLARE_METATYPE(PingResult)
Q_DECLARE_METATYPE(PingResultList)

// Four ICMP echo requests to one host, one at a time, on the thread's own
// worker; the outcomes arrive in one finished(PingResultList), queued to the
// receivers on other threads.
class PingThread final : public QThread
{
    Q_OBJECT

public:
    static constexpr int requestCount = 4;
    static constexpr int pauseMs = 500;
    static constexpr int deadlineMs = 5000;
    static constexpr int receiveBufferSize = 65536;
    static constexpr int smallestDatagram = 28; // IPv4 header and ICMP header
    static constexpr int headerSize = 8;

    PingThread(const QString &host, QObject *parent);
    // Waits for run to end, however long that takes.
    ~PingThread() override;

    QString host;

    // Tests shorten the pause after each request and the reply deadline;
    // call before start.
    void setTimings(int pauseMilliseconds, int deadlineMilliseconds);

    // The Internet checksum (RFC 1071) of size bytes: big-endian 16-bit
    // words, a final odd byte as the high byte of a word.
    static quint16 checksum(const char *data, int size);
    // The 19-byte echo request: type 8, code 0, checksum, id and sequence
    // (big-endian), then the payload "Hello there".
    static QByteArray echoRequest(quint16 id, quint16 sequence);
    // Whether a received datagram (IPv4 header first) is the answer to the
    // request with id and sequence sent to source (host byte order).
    static bool isReply(const QByteArray &datagram, quint32 source, quint16 id, quint16 sequence);
    // The identifier of every request of this process.
    static quint16 identifier();

signals:
    void finished(PingResultList result);

protected:
    void run() override;

private:
    PingResult echo(platform::IcmpSocket &socket, quint32 destination, quint16 sequence) const;

    std::atomic<int> pause{pauseMs};
    std::atomic<int> deadline{deadlineMs};
};
