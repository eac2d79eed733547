/*
 * Checks the VICI message format and the client that speaks it over a Unix socket. Encoding,
 * decoding and framing are tested on bytes alone, against hand-written and recorded packets. The
 * client is then run against ScriptedServer, which accepts one connection on its own thread and
 * plays a small script, and finally against a real charon if there is one. Objects a script
 * captures by reference have to outlive the server, whose destructor waits for the script to end.
 * The scripted servers depend on the process-wide setting made in initTestCase().
 */
#include "charondaemon.h"
#include "certificatefactory.h"
#include "testenvironment.h"

#include "platform/host/viciclient.h"
#include "platform/host/vicimessage.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cstring>
#include <functional>
#include <thread>

#include <csignal>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::ViciClient;
using platform::ViciMessage;

namespace {

// Packets as charon 5.9 sent them, recorded from its socket.
const QByteArray recordedVersion = QByteArray::fromHex(
    "0103066461656d6f6e0006636861726f6e030776657273696f6e0005352e392e3803077379736e616d6500054c696e7578030772656c"
    "656173650010362e31382e34342d66632d763137383203076d616368696e6500067838365f3634");
// The packet type alone, with no name and no message after it.
const QByteArray recordedUnknown = QByteArray::fromHex("02");
const QByteArray recordedLoadKeyRefused = QByteArray::fromHex(
    "0103077375636365737300026e6f03066572726d7367001e70617273696e6720414e592070726976617465206b6579206661696c6564");
const QByteArray recordedNoConnections = QByteArray::fromHex("010405636f6e6e7306");

// depth sections, one inside the other, each named "s".
QByteArray nestedSections(int depth)
{
    // A section opens with 01, the name length 01 and the letter s, and closes with 02. Depth 2
    // gives 01 01 73 01 01 73 02 02, so each level costs four bytes. Writing the bytes directly
    // makes it possible to go past the depth that ViciMessage allows.
    return QByteArray("\x01\x01s").repeated(depth)
        + QByteArray("\x02").repeated(depth);
}

// Puts the four-byte length in front, highest byte first, as the socket carries it. The length
// does not count itself: the one-byte packet 02 becomes 00 00 00 01 02.
QByteArray withLength(const QByteArray &packet)
{
    const quint32 n = quint32(packet.size());
    QByteArray out;
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + packet;
}

// A one-connection server on a Unix socket that runs a script against the
// client: what it sends, and whether it reads a packet first.
class ScriptedServer final
{
public:
    using Script = std::function<void(int fd)>;

    // The socket is already listening when the constructor returns, so a client may connect at
    // once, even before the worker reaches accept().
    ScriptedServer(const QString &path, Script script)
        : socketPath(path)
    {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        // The structure is zeroed, which ends the path with a zero byte. The path has to be
        // shorter than sun_path, which holds 108 bytes on Linux.
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        ::unlink(native.constData());
        ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
        ::listen(listener, 1);
        // The script is copied into the thread, but what it captured by reference is not, so such
        // variables have to be declared before the server.
        worker = std::thread([this, script] {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            script(fd);
            ::close(fd);
        });
    }
    // Shutting the listener down wakes an accept() that no client ever answered, so the worker can
    // finish. The descriptor is closed only after the join, when the worker no longer uses it. A
    // script that is still blocked would hold up the join, so tests release their semaphore first.
    ~ScriptedServer()
    {
        ::shutdown(listener, SHUT_RDWR);
        worker.join();
        ::close(listener);
    }

    // Reads one packet (without its length); empty when the client went.
    static QByteArray readPacket(int fd)
    {
        // Unsigned, so a byte of 0x80 or more does not turn negative when it is widened and
        // shifted below.
        unsigned char header[4];
        if (::recv(fd, header, 4, MSG_WAITALL) != 4)
            return {};
        const int length = (header[0] << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        QByteArray packet(length, '\0');
        // MSG_WAITALL waits for the full count, so a shorter result means that the connection
        // ended or failed in the middle of a packet.
        if (::recv(fd, packet.data(), size_t(length), MSG_WAITALL) != length)
            return {};
        return packet;
    }
    // MSG_NOSIGNAL turns a write to a departed client into an error; otherwise SIGPIPE would end
    // the whole test program.
    static void write(int fd, const QByteArray &data) { ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL); }

    QString socketPath;

private:
    int listener = -1;
    std::thread worker;
};

} // namespace

class TestViciClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void encodesTheDocumentedExample();
    void decodesRecordedReplies();
    void roundTrips_data();
    void roundTrips();
    void refusesMalformed_data();
    void refusesMalformed();
    void refusesWhatCannotBeEncoded();

    void deliversEventsThatArriveBeforeTheResponse();
    void unknownCommandFails();
    void silentServerTimesOut();
    void closedConnectionFails();
    void abortEndsAWaitingCall();
    void missingSocketFails();
    void refusesASocketNotServedByRoot();

    void talksToARealCharon();

private:
    TestEnvironment env;
};

// Qt Test runs this once, before the first test. The setting is static and so holds for every
// client; refusesASocketNotServedByRoot() takes it away for a while and puts it back.
void TestViciClient::initTestCase()
{
    // The scripted servers run as the tester.
    ViciClient::setOwnUserTrusted(true);
}

// The expected bytes are written out by hand, so encode() and decode() are each checked against
// the format and not just against each other. Names have a one-byte length and values a two-byte
// one: 03 04 key1 00 06 value1. List items, 05 00 05 item1, have no name.
void TestViciClient::encodesTheDocumentedExample()
{
    // key1 = value1, section1 { sub-section { key2 = value2 }, list1 = [item1, item2] }
    const QByteArray expected = QByteArray::fromHex("0304") + "key1" + QByteArray::fromHex("0006") + "value1"
        + QByteArray::fromHex("0108") + "section1" + QByteArray::fromHex("010b") + "sub-section"
        + QByteArray::fromHex("0304") + "key2" + QByteArray::fromHex("0006") + "value2" + QByteArray::fromHex("02")
        + QByteArray::fromHex("0405") + "list1" + QByteArray::fromHex("050005") + "item1"
        + QByteArray::fromHex("050005") + "item2" + QByteArray::fromHex("06") + QByteArray::fromHex("02");
    ViciMessage section;
    section.setSection("sub-section", ViciMessage().set("key2", "value2")).setList("list1", {"item1", "item2"});
    ViciMessage message;
    message.set("key1", "value1").setSection("section1", section);
    // Compared as hex so that a mismatch can be read in the test output.
    QCOMPARE(message.encode().toHex(), expected.toHex());

    ViciMessage decoded;
    QVERIFY(ViciMessage::decode(expected, &decoded));
    QCOMPARE(decoded.section("section1").section("sub-section").value("key2"), QByteArray("value2"));
    QCOMPARE(decoded.section("section1").list("list1"), QList<QByteArray>({"item1", "item2"}));
    QVERIFY(decoded == message);
}

void TestViciClient::decodesRecordedReplies()
{
    // Starts with a value the first packet does not have, so the comparison shows that parse() has
    // set it.
    ViciClient::Packet type = ViciClient::Event;
    QByteArray name;
    ViciMessage message;
    QVERIFY(ViciClient::parse(recordedVersion, &type, &name, &message));
    QCOMPARE(type, ViciClient::CommandResponse);
    QVERIFY(name.isEmpty());
    QCOMPARE(message.value("daemon"), QByteArray("charon"));
    QCOMPARE(message.value("version"), QByteArray("5.9.8"));
    // The keys come back in the order in which they were sent.
    QCOMPARE(message.keys(), QList<QByteArray>({"daemon", "version", "sysname", "release", "machine"}));

    QVERIFY(ViciClient::parse(recordedUnknown, &type, &name, &message));
    QCOMPARE(type, ViciClient::CommandUnknown);
    // The same message object still held the version reply, so this also shows that parse() leaves
    // nothing behind from an earlier packet.
    QVERIFY(message.isEmpty());

    QVERIFY(ViciClient::parse(recordedLoadKeyRefused, &type, &name, &message));
    QCOMPARE(message.value("success"), QByteArray("no"));
    QCOMPARE(message.value("errmsg"), QByteArray("parsing ANY private key failed"));

    // An empty list is a list, not a missing key.
    QVERIFY(ViciClient::parse(recordedNoConnections, &type, &name, &message));
    QCOMPARE(message.keys(), QList<QByteArray>({"conns"}));
    QVERIFY(message.list("conns").isEmpty());

    // A named packet: the event name comes before the message.
    const QByteArray event = ViciClient::frame(ViciClient::Event, "control-log", ViciMessage().set("msg", "hello"));
    // 0x19 is 25: one byte for the type, one for the name length, 11 for control-log and 12 for
    // the message, which is 03 03 msg 00 05 hello.
    QCOMPARE(event.left(4), QByteArray::fromHex("00000019"));
    // parse() takes a packet without its length, hence the four bytes skipped.
    QVERIFY(ViciClient::parse(event.mid(4), &type, &name, &message));
    QCOMPARE(type, ViciClient::Event);
    QCOMPARE(name, QByteArray("control-log"));
    QCOMPARE(message.value("msg"), QByteArray("hello"));
}

void TestViciClient::roundTrips_data()
{
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("empty") << ViciMessage().encode();
    // The length is given because the value begins with a zero byte, where the array would
    // otherwise end.
    QTest::newRow("binary value") << ViciMessage().set("data", QByteArray("\0\x01\xff\n", 4)).encode();
    QTest::newRow("empty value and list") << ViciMessage().set("k", "").setList("l", {}).encode();
    // The largest sizes the length fields can hold: 255 in one byte, 65535 in two.
    QTest::newRow("longest name and value")
        << ViciMessage().set(QByteArray(255, 'n'), QByteArray(65535, 'v')).encode();
    ViciMessage deep;
    deep.setSection("a", ViciMessage().setSection("b", ViciMessage().setSection("c", ViciMessage().set("x", "1"))));
    QTest::newRow("nested sections") << deep.encode();
    QTest::newRow("empty section") << ViciMessage().setSection("s", {}).encode();
    // The limit itself is still accepted; refusesMalformed_data() has the row one level beyond it.
    QTest::newRow("sections as deep as allowed") << nestedSections(ViciMessage::maxDepth);
}

void TestViciClient::roundTrips()
{
    QFETCH(QByteArray, wire);
    ViciMessage message;
    QVERIFY(ViciMessage::decode(wire, &message));
    // The bytes have to match exactly, so decoding must keep the order of elements as well as
    // empty values, lists and sections.
    QCOMPARE(message.encode(), wire);
}

void TestViciClient::refusesMalformed_data()
{
    QTest::addColumn<QByteArray>("wire");

    // The length announces five bytes and three follow.
    QTest::newRow("value cut short") << QByteArray::fromHex("0301") + "k" + QByteArray::fromHex("0005") + "abc";
    QTest::newRow("name cut short") << QByteArray::fromHex("0309") + "key";
    // 03 is followed by a name length of 00, then by a well-formed one-byte value, so the empty
    // name is the only thing wrong.
    QTest::newRow("empty name") << QByteArray::fromHex("03000001") + "v";
    QTest::newRow("section end at the root") << QByteArray::fromHex("02");
    QTest::newRow("section never ended") << QByteArray::fromHex("0101") + "s";
    QTest::newRow("list never ended") << QByteArray::fromHex("0401") + "l";
    QTest::newRow("item outside a list") << QByteArray::fromHex("050001") + "x";
    // Both lists are closed properly, so it is the nesting that has to be refused.
    QTest::newRow("list in a list") << QByteArray::fromHex("0401") + "a" + QByteArray::fromHex("0401") + "b"
                                             + QByteArray::fromHex("0606");
    QTest::newRow("key-value in a list") << QByteArray::fromHex("0401") + "l" + QByteArray::fromHex("0301") + "k"
                                                 + QByteArray::fromHex("0000") + QByteArray::fromHex("06");
    QTest::newRow("unknown element") << QByteArray::fromHex("09");
    QTest::newRow("sections one level too deep") << nestedSections(ViciMessage::maxDepth + 1);
    // What a hostile daemon sent in one segment: 130,000 levels, whose tree
    // overflowed the stack when it was copied.
    QTest::newRow("130,000 nested sections") << nestedSections(130000);
}

void TestViciClient::refusesMalformed()
{
    QFETCH(QByteArray, wire);
    ViciMessage message;
    // Set beforehand to show that a refused decode leaves the caller's message as it was, with no
    // half-read content in it.
    message.set("before", "kept");
    QVERIFY(!ViciMessage::decode(wire, &message));
    QCOMPARE(message.value("before"), QByteArray("kept"));
}

void TestViciClient::refusesWhatCannotBeEncoded()
{
    // One more than a one-byte length can express; cut down to a byte, 256 would become 0.
    QVERIFY(ViciMessage().set(QByteArray(256, 'n'), "v").encode().isEmpty());
    // Likewise one more than fits in the two-byte length of a value. List items have the same
    // limit, as the next line checks.
    QVERIFY(ViciMessage().set("k", QByteArray(65536, 'v')).encode().isEmpty());
    QVERIFY(ViciMessage().setList("l", {QByteArray(65536, 'v')}).encode().isEmpty());
    // The client does not send what it cannot encode.
    QVERIFY(ViciClient::frame(ViciClient::CommandRequest, "load-cert",
                              ViciMessage().set("data", QByteArray(65536, 'x'))).isEmpty());
    // The name of a command has a one-byte length too, so the same limit of 255 applies to it.
    QVERIFY(ViciClient::frame(ViciClient::CommandRequest, QByteArray(256, 'c'), {}).isEmpty());
}

// The server answers one request with two events and then the response. The client has to pass the
// events to the handler, in order, and go on waiting for the response instead of taking an event
// for it.
void TestViciClient::deliversEventsThatArriveBeforeTheResponse()
{
    // Written by the worker and read by the test without a lock. That works because the worker
    // fills it before sending the reply and the test reads it only after the reply has arrived.
    QByteArray request;
    ScriptedServer server(env.path() + QStringLiteral("/events.vici"), [&request](int fd) {
        request = ScriptedServer::readPacket(fd);
        ScriptedServer::write(fd, ViciClient::frame(ViciClient::Event, "control-log", ViciMessage().set("msg", "first")));
        ScriptedServer::write(fd, ViciClient::frame(ViciClient::Event, "control-log", ViciMessage().set("msg", "second")));
        ScriptedServer::write(fd, withLength(recordedLoadKeyRefused));
    });
    ViciClient client(server.socketPath);
    QVERIFY(client.open());
    QList<QByteArray> seen;
    client.setEventHandler([&seen](const QByteArray &name, const ViciMessage &event) {
        seen << name + ':' + event.value("msg");
    });
    ViciMessage reply;
    // True although the daemon answered success = no: the return value says that a response came,
    // and the daemon's verdict has to be read from the reply.
    QVERIFY(client.request("initiate", ViciMessage().set("child", "c"), &reply, 5000));
    QCOMPARE(seen, QList<QByteArray>({"control-log:first", "control-log:second"}));
    QCOMPARE(reply.value("success"), QByteArray("no"));

    ViciClient::Packet type = ViciClient::Event;
    QByteArray name;
    ViciMessage arguments;
    // The recorded request shows what the client really put on the wire. readPacket() has already
    // taken off the length.
    QVERIFY(ViciClient::parse(request, &type, &name, &arguments));
    QCOMPARE(type, ViciClient::CommandRequest);
    QCOMPARE(name, QByteArray("initiate"));
    QCOMPARE(arguments.value("child"), QByteArray("c"));
}

void TestViciClient::unknownCommandFails()
{
    ScriptedServer server(env.path() + QStringLiteral("/unknown.vici"), [](int fd) {
        ScriptedServer::readPacket(fd);
        ScriptedServer::write(fd, withLength(recordedUnknown));
    });
    ViciClient client(server.socketPath);
    QVERIFY(client.open());
    ViciMessage reply;
    // Unlike a refusal inside a reply, an unknown command makes request() itself fail and leaves
    // the reason in lastError().
    QVERIFY(!client.request("no-such-command", {}, &reply, 5000));
    QVERIFY2(client.lastError().contains(QLatin1String("unknown command")), qPrintable(client.lastError()));
}

void TestViciClient::silentServerTimesOut()
{
    QSemaphore done;
    ScriptedServer server(env.path() + QStringLiteral("/silent.vici"), [&done](int fd) {
        ScriptedServer::readPacket(fd);
        done.acquire(); // holds the connection open without answering
    });
    ViciClient client(server.socketPath);
    QVERIFY(client.open());
    QElapsedTimer timer;
    timer.start();
    // The reply pointer may be null when the caller does not want the content.
    QVERIFY(!client.request("version", {}, nullptr, 300));
    const qint64 waited = timer.elapsed();
    // Released before the checks: a failing check returns from the function, and the server's
    // destructor would then wait for a script that never ends.
    done.release();
    QCOMPARE(client.lastError(), QStringLiteral("timed out"));
    // The lower bound, a little under the 300 ms asked for, shows that the client really waited;
    // the upper one leaves room for a slow machine.
    QVERIFY2(waited >= 250 && waited < 3000, qPrintable(QString::number(waited)));
}

void TestViciClient::closedConnectionFails()
{
    // The length promises more than comes before the server hangs up.
    ScriptedServer server(env.path() + QStringLiteral("/closed.vici"), [](int fd) {
        ScriptedServer::readPacket(fd);
        // The length announces 0x40, that is 64 bytes, and a single one follows before the script
        // returns and the connection is closed.
        ScriptedServer::write(fd, QByteArray::fromHex("0000004001"));
    });
    ViciClient client(server.socketPath);
    QVERIFY(client.open());
    QVERIFY(!client.request("version", {}, nullptr, 5000));
    // The reason has to differ from a timeout, and with 5000 ms allowed the client must notice the
    // hang-up itself.
    QCOMPARE(client.lastError(), QStringLiteral("connection closed"));
}

void TestViciClient::abortEndsAWaitingCall()
{
    QSemaphore done;
    ScriptedServer server(env.path() + QStringLiteral("/abort.vici"), [&done](int fd) {
        ScriptedServer::readPacket(fd);
        done.acquire();
    });
    ViciClient client(server.socketPath);
    QVERIFY(client.open());
    QElapsedTimer timer;
    timer.start();
    std::thread aborter([&client] {
        // Gives the request time to be sent and to start waiting, so that the abort meets a call
        // in progress.
        QThread::msleep(100);
        client.abort();
    });
    QVERIFY(!client.request("initiate", {}, nullptr, 20000));
    aborter.join();
    done.release();
    // Well below the 20000 ms the request was allowed, so a return this early cannot be its
    // timeout.
    QVERIFY2(timer.elapsed() < 5000, "abort did not end the wait");
}

void TestViciClient::missingSocketFails()
{
    ViciClient client(env.path() + QStringLiteral("/nobody-here.vici"));
    QVERIFY(!client.open(500));
    QVERIFY(!client.lastError().isEmpty());
    // A request on a client that never opened has to fail as well, not wait for a connection.
    QVERIFY(!client.request("version", {}, nullptr, 500));
}

// Checks that the client looks at who serves the socket and refuses before sending anything. An
// ordinary user can test this with a server of their own; root has to start a process under
// another user for it.
void TestViciClient::refusesASocketNotServedByRoot()
{
    const QString path = env.path() + QStringLiteral("/planted.vici");
    // Set by the worker if a packet ever arrives. It is read only after the inner block has ended,
    // when the server's destructor has joined the worker.
    bool answered = false;
    const auto script = [&answered](int fd) {
        if (!ScriptedServer::readPacket(fd).isEmpty())
            answered = true;
        ScriptedServer::write(fd, withLength(recordedVersion));
    };
    if (::geteuid() != 0) {
        // The tester's own server, once the tests' allowance is withdrawn.
        ViciClient::setOwnUserTrusted(false);
        {
            ScriptedServer server(path, script);
            ViciClient client(server.socketPath);
            QVERIFY(!client.open());
            QVERIFY2(client.lastError().contains(QLatin1String("not served by root")), qPrintable(client.lastError()));
            QVERIFY(!client.request("version", {}, nullptr, 500));
        }
        // The tests that follow need the allowance again for their scripted servers.
        ViciClient::setOwnUserTrusted(true);
        QVERIFY(!answered);
        return;
    }
    // As root: a child that has become nobody listens, as a user who planted
    // a socket at the configured path would, in a folder open to it.
    QTemporaryDir open(QStringLiteral("/tmp/norvane-vici-XXXXXX"));
    QVERIFY(open.isValid());
    // QTemporaryDir creates a folder that only its owner can enter. The child gives up root before
    // it binds, so it needs to be let in to create the socket.
    QVERIFY(QFile::setPermissions(open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ReadOther | QFileDevice::WriteOther
                                                   | QFileDevice::ExeOther));
    const QString planted = open.path() + QStringLiteral("/charon.vici");
    // The child writes one byte here once it is listening, so the parent does not try to connect
    // too early.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child leaves through _exit() on every path, so it does not run the destructors of the
    // copied test program, which would remove the folder under the parent. The codes 1, 2 and 3
    // mark the step that failed.
    if (child == 0) {
        ::close(ready[0]);
        const QByteArray native = QFile::encodeName(planted);
        // The group has to change first: once the user is no longer root, setgid() would be
        // refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(listener, 1) != 0)
            ::_exit(2);
        if (::write(ready[1], "r", 1) != 1)
            ::_exit(3);
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0) {
            ScriptedServer::readPacket(fd);
            ::close(fd);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char mark = 0;
    // The parent has closed its own writing end, so if the child dies early the read returns 0
    // instead of blocking, and listening becomes false.
    const bool listening = ::read(ready[0], &mark, 1) == 1;
    ::close(ready[0]);
    ViciClient client(planted);
    // Connects only if the child is ready. The result and the error text are kept for later, so
    // that the child is stopped before any check can return from the function.
    const bool opened = listening && client.open();
    const QString why = client.lastError();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked first, because a child that never listened would also leave opened false and make
    // the next check pass for the wrong reason.
    QVERIFY2(listening, "the child could not listen");
    QVERIFY(!opened);
    QVERIFY2(why.contains(QLatin1String("not served by root (uid 65534)")), qPrintable(why));
}

// Runs the client against a real charon, and is skipped with the reason where none can be started.
// What the test loads it also unloads, and each step relies on the one before, all over a single
// connection.
void TestViciClient::talksToARealCharon()
{
    const QString reason = CharonDaemon::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no real charon: ") + reason));
    CharonDaemon charon(env.path() + QStringLiteral("/charon"));
    QVERIFY2(charon.start(), qPrintable(charon.error()));

    ViciClient client(charon.socketPath());
    QVERIFY(client.open());
    ViciMessage reply;
    QVERIFY(client.request("version", {}, &reply, 5000));
    QCOMPARE(reply.value("daemon"), QByteArray("charon"));

    // The connection survives the refusal: the requests below go through the same client.
    QVERIFY(!client.request("no-such-command", {}, &reply, 5000));
    QVERIFY(client.lastError().contains(QLatin1String("unknown command")));
    QVERIFY(!client.registerEvent("no-such-event"));

    // A key goes in and out again under the id charon gives it.
    const auto key = CertificateFactory::makeKeyPair(CertificateFactory::KeyType::Ec);
    QVERIFY(client.request("load-key", ViciMessage().set("type", "any").set("data", key.privatePem), &reply, 5000));
    QCOMPARE(reply.value("success"), QByteArray("yes"));
    const QByteArray id = reply.value("id");
    QVERIFY(!id.isEmpty());
    QVERIFY(client.request("unload-key", ViciMessage().set("id", id), &reply, 5000));
    QCOMPARE(reply.value("success"), QByteArray("yes"));

    // A connection is listed once loaded and gone once unloaded.
    ViciMessage connection;
    connection.setSection("probe", ViciMessage()
                                       .setList("remote_addrs", {"192.0.2.1"})
                                       .setSection("local", ViciMessage().set("auth", "psk"))
                                       .setSection("remote", ViciMessage().set("auth", "psk")));
    QVERIFY(client.request("load-conn", connection, &reply, 5000));
    QCOMPARE(reply.value("success"), QByteArray("yes"));
    QVERIFY(client.request("get-conns", {}, &reply, 5000));
    QCOMPARE(reply.list("conns"), QList<QByteArray>({"probe"}));

    QList<ViciMessage> listed;
    // The connections themselves arrive as list-conn events, one message each, and are collected
    // in listed; reply takes the response that ends the stream.
    QVERIFY(client.streamedRequest("list-conns", "list-conn", {}, &listed, &reply, 5000));
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().section("probe").list("remote_addrs"), QList<QByteArray>({"192.0.2.1"}));

    QVERIFY(client.request("unload-conn", ViciMessage().set("name", "probe"), &reply, 5000));
    QCOMPARE(reply.value("success"), QByteArray("yes"));
    QVERIFY(client.request("get-conns", {}, &reply, 5000));
    QVERIFY(reply.list("conns").isEmpty());

    // After the streamed command the client is no longer registered: a
    // later command sees no stray events.
    int strays = 0;
    client.setEventHandler([&strays](const QByteArray &, const ViciMessage &) { ++strays; });
    // The same command as a plain request: charon sends list-conn events only to clients
    // registered for them, so the handler must stay silent.
    QVERIFY(client.request("list-conns", {}, &reply, 5000));
    QCOMPARE(strays, 0);
}

QTEST_GUILESS_MAIN(TestViciClient)
#include "tst_viciclient.moc"
