/*
 * Tests PingThread, which sends four echo requests to a host and delivers one list of results
 * through its finished signal. Some tests ping loopback addresses through real raw sockets and are
 * skipped where these cannot be opened; others put a FakeIcmp behind platform::icmp() to choose
 * each answer or failure. measure() starts a thread, runs the event loop until the list arrives
 * and waits for the thread to end, while MessageLog collects what is logged meanwhile. Fake,
 * override and log must be in place before the thread starts. The expected status is 0 when setup
 * failed, 1 for a reply, 2 for a timeout and 3 when sending failed.
 */
#include "fakeicmp.h"
#include "platform/icmp.h"
#include "system/pingthread.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QtTest>

#include <cmath>

namespace {

constexpr quint32 loopback = 0x7f000001;
constexpr quint32 elsewhere = 0x7f000002;

// Messages of every thread, so that a test can count log lines of a level.
class MessageLog final
{
public:
    // The list is shared by all instances, so lines left by an earlier test are cleared first. The
    // inner block gives the mutex back before the handler, which takes the same mutex, is
    // installed.
    MessageLog()
    {
        {
            QMutexLocker locker(&lock());
            entries().clear();
        }
        previous = qInstallMessageHandler(&MessageLog::handle);
    }
    // Puts back the handler found at construction, so logs that overlap would have to end in
    // reverse order.
    ~MessageLog() { qInstallMessageHandler(previous); }
    Q_DISABLE_COPY_MOVE(MessageLog)

    static QStringList lines(QtMsgType type)
    {
        // Builds a copy under the lock, so the caller can look through it while other threads go
        // on logging.
        QMutexLocker locker(&lock());
        QStringList result;
        for (const auto &entry : qAsConst(entries()))
            if (entry.first == type)
                result << entry.second;
        return result;
    }

private:
    // Runs on whichever thread logs the message, hence the lock. Messages are stored and not
    // passed on to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&lock());
        entries() << qMakePair(type, message);
    }
    // Static, like the list below, because a message handler is a plain function without an object
    // to reach them through. Both are created at first use.
    static QMutex &lock()
    {
        static QMutex mutex;
        return mutex;
    }
    static QList<QPair<QtMsgType, QString>> &entries()
    {
        static QList<QPair<QtMsgType, QString>> list;
        return list;
    }

    QtMessageHandler previous;
};

// Runs one measurement to its end and returns what finished delivered on
// this thread; count tells how often it came.
void measure(PingThread &thread, PingResultList &received, int *count, int timeout = 30000)
{
    *count = 0;
    // Lives on the calling thread, so a signal emitted by the worker is queued and the lambda runs
    // here, without a lock. Being local, it also ends the connection on return, before the
    // captured references can go stale.
    QObject receiver;
    QObject::connect(&thread, &PingThread::finished, &receiver, [&](const PingResultList &result) {
        received = result;
        ++*count;
    });
    thread.start();
    // Keeps the event loop running while it waits; a plain wait() would block it and the queued
    // result would not arrive.
    QTRY_VERIFY_WITH_TIMEOUT(*count > 0, timeout);
    // The result may arrive before the thread has quite ended. Waiting lets the caller destroy it
    // and makes sure that a second emission has been posted before the events are processed.
    thread.wait();
    QCoreApplication::processEvents(); // a second emission would be queued by now
}

// Lets a test compare all the statuses at once, which also checks how many results there are.
QList<int> statuses(const PingResultList &results)
{
    QList<int> list;
    for (const PingResult &result : results)
        list << result.status;
    return list;
}

// The time-to-live this host puts on the datagrams it sends, echo replies
// included, when it can be read.
double defaultTtl(bool *known)
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_default_ttl"));
    // If the file cannot be opened, toInt() does not run and *known keeps the caller's value, so
    // callers must start it at false.
    const int value = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt(known) : 0;
    *known = *known && value >= 1 && value <= 255;
    return value;
}

QByteArray reply(const QByteArray &request, quint8 ttl, quint8 type = 0)
{
    return FakeIcmp::datagram(loopback, type, FakeIcmp::identifierOf(request), FakeIcmp::sequenceOf(request), ttl);
}

using Datagrams = QList<QByteArray>;
// Makes the datagrams that answer one request.
using Make = std::function<Datagrams(const QByteArray &)>;

} // namespace

// Lets a function be a test data column, so each row can carry its own way of answering.
Q_DECLARE_METATYPE(Make)

class tst_PingThread : public QObject
{
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void echoRequest();
    void hostResolver_data();
    void hostResolver();
    void realEcho_data();
    void realEcho();
    void concurrentRealEchoes();
    void setupFailure_data();
    void setupFailure();
    void replyFilter_data();
    void replyFilter();
    void sendFailureStillTriesTheRest();
};

void tst_PingThread::checksum_data()
{
    // How the first row gets its sum: 0001 + f203 + f4f5 + f6f7 is 2ddf0, and adding the carry 2
    // back to ddf0 gives ddf2.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("expected");
    // The worked example of RFC 1071: the sum is ddf2, its complement 220d.
    QTest::newRow("rfc 1071 example") << QByteArray::fromHex("0001f203f4f5f6f7") << 0x220d;
    // The last odd byte is the high byte of a word: 0102 + 0300.
    QTest::newRow("odd length") << QByteArray::fromHex("010203") << 0xfbfd;
    // The byte is padded to ab00, whose complement is 54ff.
    QTest::newRow("single byte") << QByteArray::fromHex("ab") << 0x54ff;
    // 1fffe folds to ffff; the complement is 0.
    QTest::newRow("carry folded back") << QByteArray::fromHex("ffffffff") << 0x0000;
    // Nothing to add up, so the result is the complement of 0.
    QTest::newRow("empty") << QByteArray() << 0xffff;
}

void tst_PingThread::checksum()
{
    QFETCH(QByteArray, data);
    QFETCH(int, expected);
    QCOMPARE(int(PingThread::checksum(data.constData(), data.size())), expected);
}

void tst_PingThread::echoRequest()
{
    const QByteArray request = PingThread::echoRequest(0x1234, 0xfe01);
    // Eight bytes of ICMP header and eleven of text. The odd length means the checksum has to pad
    // the last byte.
    QCOMPARE(request.size(), 19);
    // Type 8, echo request, and code 0. The checksum in bytes 2 and 3 is left to the last check.
    QCOMPARE(request.left(2), QByteArray::fromHex("0800"));
    // Identifier, then sequence number, each with its high byte first.
    QCOMPARE(request.mid(4, 4), QByteArray::fromHex("1234fe01"));
    QCOMPARE(request.mid(8), QByteArrayLiteral("Hello there"));
    // A correct checksum makes the sum over the whole datagram come out zero.
    QCOMPARE(int(PingThread::checksum(request.constData(), request.size())), 0);
}

void tst_PingThread::hostResolver_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("resolves");
    QTest::newRow("dotted") << QStringLiteral("127.0.0.1") << true;
    // The last number fills all the remaining bytes, so 127.1 means 127.0.0.1.
    QTest::newRow("dotted short form") << QStringLiteral("127.1") << true;
    QTest::newRow("hosts file name") << QStringLiteral("localhost") << true;
    // Refused without asking any name server.
    QTest::newRow("empty") << QString() << false;
}

void tst_PingThread::hostResolver()
{
    QFETCH(QString, host);
    QFETCH(bool, resolves);
    quint32 address = 0;
    int error = 0;
    // No override is in place, so this asks the platform's own resolver.
    QCOMPARE(platform::icmp().resolve(host, &address, &error), resolves);
    if (resolves) {
        QCOMPARE(address, loopback);
    } else {
        // Started at 0, so a value other than 0 shows that the failure was reported.
        QVERIFY(error != 0);
    }
}

void tst_PingThread::realEcho_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name") << QStringLiteral("localhost");
    // Only the system's reply comes from this address: the thread's own
    // request, seen by the raw socket too, has another source.
    QTest::newRow("other loopback address") << QStringLiteral("127.0.0.2");
}

void tst_PingThread::realEcho()
{
    QFETCH(QString, host);
    int error = 0;
    // Tries a raw socket first: without the right to open one the pings would fail at setup, which
    // says nothing about echoes.
    if (!platform::icmp().open(&error))
        QSKIP(qPrintable(QStringLiteral("raw ICMP sockets need root or CAP_NET_RAW (error %1)").arg(error)));

    PingThread thread(host, nullptr);
    int count = 0;
    PingResultList results;
    measure(thread, results, &count);
    QCOMPARE(count, 1);
    QCOMPARE(statuses(results), QList<int>({1, 1, 1, 1}));
    // The system answers with its own default time-to-live, whatever this
    // host has it set to; the byte is read as it arrived.
    bool known = false;
    const double hostTtl = defaultTtl(&known);
    for (const PingResult &result : results) {
        QCOMPARE(result.ttl, results.first().ttl);
        // The field is a double although the header holds a single byte, so it must be a whole
        // number from 1 to 255.
        QVERIFY2(result.ttl >= 1 && result.ttl <= 255 && result.ttl == std::floor(result.ttl),
                 qPrintable(QString::number(result.ttl)));
        if (known)
            QCOMPARE(result.ttl, hostTtl);
        QVERIFY(result.time >= 0 && result.time < 1000);
    }
}

void tst_PingThread::concurrentRealEchoes()
{
    int error = 0;
    if (!platform::icmp().open(&error))
        QSKIP(qPrintable(QStringLiteral("raw ICMP sockets need root or CAP_NET_RAW (error %1)").arg(error)));

    // Every raw socket sees every thread's echoes; each must keep to its own.
    const QStringList hosts{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                            QStringLiteral("localhost")};
    // On the test's thread, so the lambdas run here one after another and the map needs no lock.
    QObject receiver;
    QMap<QString, PingResultList> received;
    // Held by pointer, so a thread stays at its address when the vector grows; the lambdas below
    // keep that address.
    std::vector<std::unique_ptr<PingThread>> threads;
    for (const QString &host : hosts) {
        threads.emplace_back(std::make_unique<PingThread>(host, nullptr));
        PingThread *thread = threads.back().get();
        connect(thread, &PingThread::finished, &receiver, [&received, thread](const PingResultList &result) {
            // A second list for the same host fails the test instead of replacing the first.
            QVERIFY(!received.contains(thread->host));
            received.insert(thread->host, result);
        });
    }
    // Started after the last connection is made, so that no result can be missed and the pings
    // overlap.
    for (auto &thread : threads)
        thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), hosts.size(), 30000);
    for (const QString &host : hosts)
        QCOMPARE(statuses(received.value(host)), QList<int>({1, 1, 1, 1}));
}

void tst_PingThread::setupFailure_data()
{
    QTest::addColumn<int>("openError");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("line");
    // An openError other than 0 makes the fake refuse the socket; with 0, as in the next row,
    // setup gets as far as resolving the host.
    QTest::newRow("no raw socket") << 10013 << QStringLiteral("127.0.0.1") << int(QtCriticalMsg)
                                   << QStringLiteral("PingThread::init::socket - unable to create socket: 10013");
    QTest::newRow("unresolvable host") << 0 << QStringLiteral("nowhere.invalid") << int(QtWarningMsg)
                                       << QStringLiteral("PingThread::init::host - unable to resolve host nowhere.invalid : 11001");
}

void tst_PingThread::setupFailure()
{
    QFETCH(int, openError);
    QFETCH(QString, host);
    QFETCH(int, level);
    QFETCH(QString, line);
    FakeIcmp icmp;
    icmp.setOpenError(openError);
    platform::Override<platform::Icmp> override(icmp);
    MessageLog log;

    PingThread thread(host, nullptr);
    int count = 0;
    PingResultList results;
    measure(thread, results, &count);
    QCOMPARE(count, 1);
    // Four entries even though nothing was sent: a receiver gets a full list after a failed setup
    // too.
    QCOMPARE(statuses(results), QList<int>({0, 0, 0, 0}));
    for (const PingResult &result : results) {
        QCOMPARE(result.time, 0);
        QCOMPARE(result.ttl, 0.0);
    }
    QVERIFY(icmp.sent().isEmpty());
    // One line for the whole run, not one for each of the four pings.
    QCOMPARE(log.lines(QtMsgType(level)), QStringList{line});
    const QtMsgType other = level == QtWarningMsg ? QtCriticalMsg : QtWarningMsg;
    QVERIFY(log.lines(other).isEmpty());
}

void tst_PingThread::replyFilter_data()
{
    QTest::addColumn<Make>("make");
    QTest::addColumn<int>("status");
    QTest::addColumn<double>("ttl");

    // Status and time-to-live hold for each of the four requests. Valid answers carry 77 or 55 and
    // some of the decoys 11, so the value also tells which datagram was taken.
    QTest::newRow("echo reply") << Make([](const QByteArray &r) { return Datagrams{reply(r, 77)}; }) << 1 << 77.0;
    // A matching request (the raw socket's own echo on loopback) counts.
    QTest::newRow("matching type 8") << Make([](const QByteArray &r) { return Datagrams{reply(r, 55, 8)}; }) << 1
                                     << 55.0;
    // A late answer to the previous request is passed over.
    QTest::newRow("old sequence ignored") << Make([](const QByteArray &r) {
        // For the first request, with sequence number 1, this late answer carries 0.
        const QByteArray late = FakeIcmp::datagram(loopback, 0, FakeIcmp::identifierOf(r),
                                                   quint16(FakeIcmp::sequenceOf(r) - 1), 11);
        return Datagrams{late, reply(r, 77)};
    }) << 1 << 77.0;
    QTest::newRow("short datagram does not end the wait") << Make([](const QByteArray &r) {
        // A 20-byte IP header and an 8-byte ICMP header make 28 bytes, so 27 is one byte short.
        return Datagrams{reply(r, 11).left(27), reply(r, 77)};
    }) << 1 << 77.0;
    QTest::newRow("only a short datagram") << Make([](const QByteArray &r) { return Datagrams{reply(r, 11).left(27)}; })
                                           << 2 << 0.0;
    QTest::newRow("other source") << Make([](const QByteArray &r) {
        return Datagrams{FakeIcmp::datagram(elsewhere, 0, FakeIcmp::identifierOf(r), FakeIcmp::sequenceOf(r))};
    }) << 2 << 0.0;
    // Differs from a good reply in the identifier alone, as an answer to another program's ping
    // would.
    QTest::newRow("other identifier") << Make([](const QByteArray &r) {
        return Datagrams{FakeIcmp::datagram(loopback, 0, quint16(FakeIcmp::identifierOf(r) + 1), FakeIcmp::sequenceOf(r))};
    }) << 2 << 0.0;
    QTest::newRow("unreachable type") << Make([](const QByteArray &r) { return Datagrams{reply(r, 64, 3)}; }) << 2
                                      << 0.0;
    QTest::newRow("not icmp") << Make([](const QByteArray &r) {
        return Datagrams{FakeIcmp::datagram(loopback, 0, FakeIcmp::identifierOf(r), FakeIcmp::sequenceOf(r), 64, 17)};
    }) << 2 << 0.0;
    // The protocol is right here and the version field says 6.
    QTest::newRow("not ipv4") << Make([](const QByteArray &r) {
        return Datagrams{FakeIcmp::datagram(loopback, 0, FakeIcmp::identifierOf(r), FakeIcmp::sequenceOf(r), 64, 1, 6)};
    }) << 2 << 0.0;
    QTest::newRow("no datagram") << Make([](const QByteArray &) { return Datagrams{}; }) << 2 << 0.0;
    // A header with options (four no-operation bytes) is longer than 20
    // bytes; the header-length field says so.
    QTest::newRow("header with options") << Make([](const QByteArray &r) {
        QByteArray withOptions = reply(r, 77);
        withOptions.insert(20, QByteArray(4, '\x01'));
        // Version 4 and a header of 6 words, 24 bytes: the usual 20 and the four inserted above.
        // The ICMP part has to be looked for at offset 24.
        withOptions[0] = char(0x46);
        return Datagrams{withOptions};
    }) << 1 << 77.0;
    QTest::newRow("header length too small") << Make([](const QByteArray &r) {
        QByteArray broken = reply(r, 77);
        // Claims 4 words, 16 bytes, less than the 20 an IPv4 header has at least.
        broken[0] = char(0x44);
        return Datagrams{broken};
    }) << 2 << 0.0;
    QTest::newRow("header longer than the datagram") << Make([](const QByteArray &r) {
        QByteArray broken = reply(r, 77);
        // Claims 15 words, 60 bytes, the most the field can express.
        broken[0] = char(0x4f);
        return Datagrams{broken};
    }) << 2 << 0.0;
}

void tst_PingThread::replyFilter()
{
    QFETCH(Make, make);
    QFETCH(int, status);
    QFETCH(double, ttl);
    FakeIcmp icmp;
    icmp.setResponder([make](const QByteArray &request, quint32, int) { return make(request); });
    platform::Override<platform::Icmp> override(icmp);

    constexpr int deadline = 150;
    PingThread thread(QStringLiteral("127.0.0.1"), nullptr);
    // Has to be set before the start. The short deadline keeps the rows that time out four times
    // quick.
    thread.setTimings(10, deadline);
    QElapsedTimer clock;
    clock.start();
    int count = 0;
    PingResultList results;
    measure(thread, results, &count);
    QCOMPARE(count, 1);
    QCOMPARE(statuses(results), QList<int>({status, status, status, status}));
    for (const PingResult &result : results)
        QCOMPARE(result.ttl, ttl);
    // Four waits of 150 make at least 600 on the clock. A datagram that was turned down must not
    // cut a wait short. No upper limit is set, as a busy machine may take longer.
    if (status == PingResult::TimedOut)
        QVERIFY2(clock.elapsed() >= 4 * deadline, "a missing reply is waited for until the deadline");

    const QList<QByteArray> sent = icmp.sent();
    QCOMPARE(sent.size(), 4);
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(FakeIcmp::sequenceOf(sent.at(i)), quint16(i + 1));
        // Asked for on the test's thread and compared with what the worker sent, so the identifier
        // must not depend on the calling thread.
        QCOMPARE(FakeIcmp::identifierOf(sent.at(i)), PingThread::identifier());
        QCOMPARE(sent.at(i), PingThread::echoRequest(PingThread::identifier(), quint16(i + 1)));
    }
}

void tst_PingThread::sendFailureStillTriesTheRest()
{
    FakeIcmp icmp;
    // Requests are counted from 1 here, as the expected statuses 3, 1, 3, 1 show.
    icmp.setSendFailures({1, 3}, 10065);
    icmp.setResponder([](const QByteArray &request, quint32, int) { return QList<QByteArray>{reply(request, 64)}; });
    // Must be the address that reply() uses as its source; with another one the answers would be
    // passed over as in the row "other source".
    icmp.addHost(QStringLiteral("service.test"), loopback);
    platform::Override<platform::Icmp> override(icmp);
    MessageLog log;

    PingThread thread(QStringLiteral("service.test"), nullptr);
    thread.setTimings(10, 150);
    int count = 0;
    PingResultList results;
    measure(thread, results, &count);
    QCOMPARE(count, 1);
    QCOMPARE(statuses(results), QList<int>({3, 1, 3, 1}));
    // The fake also records the two requests whose sending failed, so this shows that all four
    // were tried.
    QCOMPARE(icmp.sent().size(), 4);
    // One warning for each failed request, and none for the two that were answered.
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList({QStringLiteral("PingThread::run::sendto - unable to send ping: 10065"),
                          QStringLiteral("PingThread::run::sendto - unable to send ping: 10065")}));
}

// The QCoreApplication set up here provides the event loop through which the results reach the
// tests.
QTEST_GUILESS_MAIN(tst_PingThread)
#include "tst_pingthread.moc"
