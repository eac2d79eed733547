#include "platform/win32/win32icmp.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>

// Echo requests through the system's ICMP helper, as the echo tests use it,
// and the name resolution they need.
class tst_Win32Icmp : public QObject
{
    Q_OBJECT

private slots:
    void resolves_data();
    void resolves();
    void unknownNameFailsWithTheWinsockCode();
    void echoToLoopbackIsAnswered();
    void receiveTimesOut();
};

namespace {

constexpr quint32 loopback = 0x7f000001;
constexpr int wsaHostNotFound = 11001;
constexpr int wsaTimedOut = 10060;

QByteArray echoRequest(quint16 identifier, quint16 sequence)
{
    QByteArray datagram(8, '\0');
    datagram[0] = 8;
    qToBigEndian(identifier, datagram.data() + 4);
    qToBigEndian(sequence, datagram.data() + 6);
    datagram += QByteArrayLiteral("Hello there");
    if (datagram.size() % 2)
        datagram += '\0';
    quint32 sum = 0;
    for (int i = 0; i < datagram.size(); i += 2)
        sum += qFromBigEndian<quint16>(datagram.constData() + i);
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    qToBigEndian(quint16(~sum), datagram.data() + 2);
    return datagram;
}

std::unique_ptr<platform::IcmpSocket> openOrSkip(platform::Win32Icmp &icmp)
{
    int error = 0;
    auto socket = icmp.open(&error);
    if (!socket)
        qWarning("ICMP helper refused with %d", error);
    return socket;
}

} // namespace

void tst_Win32Icmp::resolves_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<quint32>("address");
    QTest::newRow("dotted") << QStringLiteral("127.0.0.1") << loopback;
    QTest::newRow("other dotted") << QStringLiteral("10.1.2.3") << quint32(0x0a010203);
    QTest::newRow("name") << QStringLiteral("localhost") << loopback;
}

void tst_Win32Icmp::resolves()
{
    QFETCH(QString, host);
    QFETCH(quint32, address);
    platform::Win32Icmp icmp;
    quint32 resolved = 0;
    int error = 0;
    QVERIFY(icmp.resolve(host, &resolved, &error));
    QCOMPARE(resolved, address);
}

void tst_Win32Icmp::unknownNameFailsWithTheWinsockCode()
{
    platform::Win32Icmp icmp;
    quint32 resolved = 0;
    int error = 0;
    QVERIFY(!icmp.resolve(QStringLiteral("no-such-host.invalid"), &resolved, &error));
    QCOMPARE(error, wsaHostNotFound);
}

void tst_Win32Icmp::echoToLoopbackIsAnswered()
{
    platform::Win32Icmp icmp;
    auto socket = openOrSkip(icmp);
    QVERIFY(socket);
    const quint16 identifier = 0x4e56;
    const QByteArray request = echoRequest(identifier, 1);
    QCOMPARE(socket->sendTo(request, loopback), request.size());

    // The answer comes as a raw socket would hand it over: an IPv4 header in
    // front of the echo reply with our numbers, the TTL the reply came with.
    QElapsedTimer timer;
    timer.start();
    bool answered = false;
    while (!answered && timer.elapsed() < 5000) {
        QVERIFY(socket->setReceiveTimeout(int(5000 - timer.elapsed())));
        QByteArray datagram;
        if (socket->receive(&datagram, 65536) < 28)
            continue;
        const int header = (datagram.at(0) & 0x0f) * 4;
        QCOMPARE(datagram.at(0) >> 4, 4);
        QCOMPARE(int(datagram.at(9)), 1);
        const char *icmpHeader = datagram.constData() + header;
        answered = icmpHeader[0] == 0 && qFromBigEndian<quint16>(icmpHeader + 4) == identifier
            && qFromBigEndian<quint16>(icmpHeader + 6) == 1
            && qFromBigEndian<quint32>(datagram.constData() + 12) == loopback;
        if (answered) {
            QVERIFY(quint8(datagram.at(8)) > 0);
            QCOMPARE(datagram.mid(header + 8), request.mid(8));
        }
    }
    QVERIFY(answered);
}

void tst_Win32Icmp::receiveTimesOut()
{
    platform::Win32Icmp icmp;
    auto socket = openOrSkip(icmp);
    QVERIFY(socket);
    QVERIFY(socket->setReceiveTimeout(200));
    // Nothing was sent: whatever other ICMP traffic arrives, the receive
    // ends at the latest with the time-out.
    QByteArray datagram;
    QElapsedTimer timer;
    timer.start();
    int received = 0;
    while ((received = socket->receive(&datagram, 65536)) >= 0 && timer.elapsed() < 5000) {
    }
    QCOMPARE(received, -1);
    QCOMPARE(socket->lastError(), wsaTimedOut);
    QVERIFY(datagram.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Win32Icmp)
#include "tst_win32icmp.moc"
