/*
 * Dials IKEv2 tunnels end to end: one strongSwan charon as responder, another as client, and
 * VpnControl driving the client's charon through StrongSwanRas. main() builds the Lab first, which
 * creates the two network namespaces and moves the process into the client's, and Qt starts only
 * afterwards. initTestCase() then makes the certificates, starts both daemons and puts the
 * StrongSwanRas in place of the platform's dialer. The dialling tests fill the certificate store,
 * create a VpnControl of their own and check its signals, real pings and what charon reports over
 * its vici socket. Both daemons are shared by the tests, so a test must leave no connection behind
 * in the client's charon.
 */
#include "certificatefactory.h"
#include "charondaemon.h"
#include "testnamespace.h"
#include "testenvironment.h"

#include "platform/certstore.h"
#include "platform/host/dialerchoice.h"
#include "platform/host/hostras.h"
#include "platform/host/strongswanras.h"
#include "platform/host/viciclient.h"
#include "vpn/vpncontrol.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::Ras;
using platform::StrongSwanRas;
using platform::ViciClient;
using platform::ViciMessage;

namespace {

// Also the name under which charon holds the connection: the dial test expects get-conns to list
// exactly this.
const QString entryName = QStringLiteral("Norvane Tunnel");
const QString serverName = QStringLiteral("vpn.example.test");   // the responder
const QString silentName = QStringLiteral("silent.example.test"); // an address where nobody answers
const QString unknownName = QStringLiteral("nosuch.example.test"); // resolves nowhere
// Used for both the accepted and the rogue certificate, so that the two differ in their issuer and
// not in their name.
const QString deviceName = QStringLiteral("0123456789abcdef0123456789abcdef.vpn.example.test");
const char *const behindServer = "10.99.200.1";

// Two network namespaces joined by a veth pair: the responder's
// (10.99.0.1, with 10.99.200.1 behind it) and the client's (10.99.0.2). The
// test process itself moves into the client's, before any thread starts,
// and gets its own /etc/hosts naming the servers, so the client's probe,
// name lookup and ping all happen on the client's side.
class Lab final
{
public:
    // Returns at the first step that fails, with the reason in skip or in failure. A constructor
    // cannot report to Qt Test, which is not running yet, so initTestCase() reads the two strings
    // later.
    explicit Lab(const QString &folder)
    {
        // The process id keeps the names of concurrent runs apart. It also has to stay short,
        // since Linux allows 15 characters for an interface name: with pid 4194304 the responder's
        // end is "vnvs4194304", 11 characters.
        const std::string pid = std::to_string(::getpid());
        server = "nvs" + pid;
        client = "nvc" + pid;
        if (::geteuid() != 0) {
            skip = QStringLiteral("network namespaces need root");
            return;
        }
        if (TestNamespace::run({"ip", "netns", "add", server}) != 0) {
            skip = QStringLiteral("cannot create network namespaces (ip netns add failed)");
            return;
        }
        // Set only after the namespace exists, so that the destructor deletes just what this run
        // made, even when a later step fails.
        madeServer = true;
        if (TestNamespace::run({"ip", "netns", "add", client}) != 0) {
            skip = QStringLiteral("cannot create network namespaces (ip netns add failed)");
            return;
        }
        madeClient = true;
        // The order matters: the pair is created in one place and its ends are moved before they
        // get addresses and are brought up, because an interface that changes namespace loses its
        // addresses and goes down.
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "link", "add", "v" + server, "type", "veth", "peer", "name", "v" + client},
            {"ip", "link", "set", "v" + server, "netns", server},
            {"ip", "link", "set", "v" + client, "netns", client},
            {"ip", "-n", server, "addr", "add", "10.99.0.1/24", "dev", "v" + server},
            {"ip", "-n", client, "addr", "add", "10.99.0.2/24", "dev", "v" + client},
            {"ip", "-n", server, "link", "set", "lo", "up"},
            {"ip", "-n", client, "link", "set", "lo", "up"},
            {"ip", "-n", server, "link", "set", "v" + server, "up"},
            {"ip", "-n", client, "link", "set", "v" + client, "up"},
            {"ip", "-n", server, "addr", "add", std::string(behindServer) + "/32", "dev", "lo"},
        };
        for (const auto &step : steps) {
            if (TestNamespace::run(step) != 0) {
                failure = QStringLiteral("network setup failed at: ") + QString::fromStdString(step[1] + ' ' + step[2]);
                return;
            }
        }
        // Opened before setns() and unshare() below: /proc/self/ns names the namespaces the
        // process is in at the moment of opening, and the destructor needs the original ones.
        rootMounts = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        rootNet = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int clientNet = ::open(("/var/run/netns/" + client).c_str(), O_RDONLY | O_CLOEXEC);
        if (clientNet < 0 || ::setns(clientNet, CLONE_NEWNET) != 0) {
            failure = QStringLiteral("cannot join the client's namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        ::close(clientNet);
        const QByteArray hosts = QFile::encodeName(folder + QStringLiteral("/hosts"));
        const QByteArray resolver = QFile::encodeName(folder + QStringLiteral("/resolv.conf"));
        QFile h(QString::fromLocal8Bit(hosts));
        h.open(QIODevice::WriteOnly);
        h.write("127.0.0.1 localhost\n10.99.0.1 vpn.example.test\n10.99.0.9 silent.example.test\n");
        h.close();
        QFile r(QString::fromLocal8Bit(resolver));
        r.open(QIODevice::WriteOnly);
        r.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
        r.close();
        // The order counts: a mount namespace of its own first, then private propagation, then the
        // two bind mounts. Where "/" is mounted shared, leaving out MS_PRIVATE would carry the
        // replaced files over to the rest of the machine.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(hosts.constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0
            || ::mount(resolver.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            failure = QStringLiteral("cannot give the test its own /etc/hosts: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
    }

    // The daemons must have ended by now, which cleanupTestCase() sees to. When the setup stopped
    // early, both handles are still -1, and the process has not left its original namespaces.
    ~Lab()
    {
        // From the machine's own mount namespace, where the namespaces'
        // mount points live.
        if (madeServer)
            TestNamespace::run({"ip", "netns", "del", server}, rootMounts, rootNet);
        if (madeClient)
            TestNamespace::run({"ip", "netns", "del", client}, rootMounts, rootNet);
        if (rootMounts >= 0)
            ::close(rootMounts);
        if (rootNet >= 0)
            ::close(rootNet);
    }

    QString serverNamespace() const { return QString::fromStdString(server); }
    QString clientNamespace() const { return QString::fromStdString(client); }

    QString skip;    // no namespaces: the test cannot run here
    QString failure; // namespaces, but the rest of the setup failed

private:
    std::string server;
    std::string client;
    bool madeServer = false;
    bool madeClient = false;
    int rootMounts = -1;
    int rootNet = -1;
};

// Points to main()'s local object and does not own it. main() sets it before the tests run,
// because Qt Test calls the slots without arguments.
Lab *lab = nullptr;

// Sends one echo request and waits up to two seconds for the answer. The child process inherits
// the client's network namespace. A ping that cannot be started or does not end within ten seconds
// counts as no answer.
bool ping()
{
    QProcess process;
    process.start(QStringLiteral("ping"), {QStringLiteral("-c1"), QStringLiteral("-W2"), QLatin1String(behindServer)});
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Asks the kernel which route it would take and sends nothing. ip exits with an error when there
// is none, so this tells a removed route from a route whose packets get lost.
bool hasRouteBehindServer()
{
    QProcess process;
    process.start(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("get"), QLatin1String(behindServer)});
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

// Messages of the process with their level, from any thread.
struct LogCapture
{
    // Qt takes a plain function as message handler, so the captured state lives in static
    // functions instead of members. The former handler, Qt Test's own during a run, is put back by
    // the destructor.
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(previous); }
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        QMutexLocker locker(&mutex());
        lines().append({type, text});
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    // Shared by every capture and kept for the life of the process. Read it only with mutex()
    // held, since the handler may append from another thread.
    static QList<QPair<QtMsgType, QString>> &lines()
    {
        static QList<QPair<QtMsgType, QString>> list;
        return list;
    }
    QtMessageHandler previous = nullptr;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase() first and
// cleanupTestCase() last, with cleanup() after each test in between.
class TestIkeDial : public QObject
{
    Q_OBJECT

public:
    explicit TestIkeDial(TestEnvironment *env) : env(env) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void choosesTheDialerByTheSocket();
    void dialCarriesTrafficAndSurvivesTheServersLoss();
    void failures_data();
    void failures();
    void hangUpWhileDialling();
    void l2tpIsUnavailable();

private:
    enum class Identity { Device, Rogue, None };
    void installIdentity(Identity identity);
    bool responderUp();
    QStringList clientConnections();
    int clientSas();

    TestEnvironment *env;
    std::unique_ptr<CharonDaemon> responder;
    std::unique_ptr<CharonDaemon> client;
    // Declared before rasOverride, which refers to this object: members are destroyed in reverse
    // order, so the override goes first.
    std::unique_ptr<StrongSwanRas> ras;
    std::unique_ptr<platform::Override<Ras>> rasOverride;
    QByteArray deviceP12;
    QByteArray rogueP12;
    // Timings gathered by the tests and printed together at the end of the run.
    QStringList figures;
};

// A skip here skips the tests that follow, and a failure keeps them from running. A machine
// without namespaces therefore reports a skip, while a setup that broke halfway counts as a
// failure.
void TestIkeDial::initTestCase()
{
    if (!lab->skip.isEmpty())
        QSKIP(qPrintable(QStringLiteral("IKEv2 end to end skipped: ") + lab->skip));
    QVERIFY2(lab->failure.isEmpty(), qPrintable(lab->failure));
    const QString reason = CharonDaemon::unavailableReason();
    QVERIFY2(reason.isEmpty(), qPrintable(reason));

    // The test PKI: the responder's CA and server certificate, the device's
    // identity from that CA, and one from a CA the responder does not know.
    const auto ca = CertificateFactory::makeCa(QStringLiteral("Norvane Test VPN CA"), CertificateFactory::KeyType::Ec);
    const auto server = CertificateFactory::makeServer(ca, serverName, {serverName}, {QStringLiteral("10.99.0.1")},
                                                       CertificateFactory::KeyType::Ec);
    const auto device = CertificateFactory::makeClient(ca, deviceName);
    deviceP12 = CertificateFactory::pkcs12(device, deviceName, QStringLiteral("pw"),
                                           CertificateFactory::Pkcs12Encryption::Current, {ca});
    // The rogue certificate carries the device's name but comes from another CA. Its bundle still
    // contains the responder's CA, so that the client can accept the responder and the refusal
    // comes from the responder's side.
    const auto rogueCa = CertificateFactory::makeCa(QStringLiteral("Someone Else's CA"));
    const auto rogue = CertificateFactory::makeClient(rogueCa, deviceName);
    rogueP12 = CertificateFactory::pkcs12(rogue, deviceName, QStringLiteral("pw"),
                                          CertificateFactory::Pkcs12Encryption::Current, {ca});

    // charon waits timeout * base^n after transmission n: 1.0 s, 1.4 s and 1.96 s, so it gives up
    // about 4.4 s after the first message. The time limits in the tests below build on this.
    const QByteArray quickRetransmits = "  retransmit_timeout = 1.0\n  retransmit_tries = 2\n  retransmit_base = 1.4\n";
    responder = std::make_unique<CharonDaemon>(env->path() + QStringLiteral("/responder"), lab->serverNamespace());
    responder->setUserSpaceEsp(true);
    responder->setExtraSettings(quickRetransmits);
    // The configuration below names ca.pem and server.pem without a path, and swanctl looks for
    // them in these folders. File names here and there have to agree, and the files must be saved
    // before responderUp() loads them.
    const QString swanctl = responder->folder() + QStringLiteral("/swanctl");
    QVERIFY(CertificateFactory::save(swanctl + QStringLiteral("/x509ca/ca.pem"), ca.certificatePem));
    QVERIFY(CertificateFactory::save(swanctl + QStringLiteral("/x509/server.pem"), server.certificatePem));
    QVERIFY(CertificateFactory::save(swanctl + QStringLiteral("/private/server.pem"), server.keyPem));
    // The id must be a name in the server's certificate, and local_ts must cover behindServer. The
    // pool hands out addresses from a third subnet, distinct from the veth pair's and from the one
    // behind the responder.
    QVERIFY(CertificateFactory::save(swanctl + QStringLiteral("/swanctl.conf"), R"(
connections {
  rw {
    version = 2
    local_addrs = 10.99.0.1
    pools = vips
    dpd_delay = 2s
    local {
      auth = pubkey
      certs = server.pem
      id = vpn.example.test
    }
    remote {
      auth = pubkey
      cacerts = ca.pem
    }
    children {
      net {
        local_ts = 10.99.200.0/24
        dpd_action = clear
      }
    }
  }
}
pools {
  vips {
    addrs = 10.99.100.0/24
  }
}
)"));
    QVERIFY2(responderUp(), "the responder did not come up");

    // The client's charon holds nothing until the dialer loads it.
    client = std::make_unique<CharonDaemon>(env->path() + QStringLiteral("/client"), lab->clientNamespace());
    client->setUserSpaceEsp(true);
    client->setExtraSettings(quickRetransmits);
    QVERIFY2(client->start(), qPrintable(client->error()));

    // The override comes last, once the client's charon answers on its socket. The 20 s dial
    // timeout leaves charon's own 4.4 s of retransmissions room to run out first.
    ras = std::make_unique<StrongSwanRas>(client->socketPath());
    ras->setDpdDelay(2);
    ras->setDialTimeout(20000);
    rasOverride = std::make_unique<platform::Override<Ras>>(*ras);
}

// Also used to bring the responder back after the loss test has killed it. A freshly started
// charon knows no swanctl connections, so the configuration is loaded after each start.
bool TestIkeDial::responderUp()
{
    QByteArray output;
    if (!responder->start()) {
        qWarning().noquote() << responder->error();
        return false;
    }
    if (!responder->swanctl({QStringLiteral("--load-all"), QStringLiteral("--noprompt")}, &output)) {
        qWarning().noquote() << output;
        return false;
    }
    return true;
}

// Taken down in reverse order of use: the override before the dialer it refers to, the dialer
// before the charon it talks to, and both daemons before Lab's destructor deletes their
// namespaces.
void TestIkeDial::cleanupTestCase()
{
    rasOverride.reset();
    ras.reset();
    client.reset();
    responder.reset();
    for (const QString &line : qAsConst(figures))
        qInfo().noquote() << line;
}

// Prints the last 6000 bytes of both logs, and only after a failed test. For a daemon that was not
// created the file name is empty and open() fails, so the null pointer is not dereferenced.
void TestIkeDial::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    for (CharonDaemon *daemon : {client.get(), responder.get()}) {
        QFile log(daemon ? daemon->logPath() : QString());
        if (log.open(QIODevice::ReadOnly))
            qInfo().noquote() << daemon->folder() << "log (tail):\n" << log.readAll().right(6000);
    }
}

// Empties the store before adding anything, so that no certificate of an earlier test can be
// picked for the dial. With Identity::None it stays empty. A failed check returns from this helper
// alone: the test is marked as failed, but its caller goes on.
void TestIkeDial::installIdentity(Identity identity)
{
    platform::CertStore &store = platform::certStore();
    QList<platform::StoredCertificate> stored;
    QVERIFY(store.certificates(&stored));
    for (const auto &certificate : qAsConst(stored))
        QVERIFY(store.remove(certificate.id));
    if (identity == Identity::None)
        return;
    QList<platform::Pkcs12Item> items;
    QVERIFY(store.readPkcs12(identity == Identity::Device ? deviceP12 : rogueP12, QStringLiteral("pw"), &items));
    for (const auto &item : qAsConst(items))
        QVERIFY(store.add(item));
}

// Asks charon itself over a separate vici connection, independent of what the dialer believes. No
// answer yields a placeholder instead of an empty list; otherwise a dead charon would pass the
// checks that nothing is left.
QStringList TestIkeDial::clientConnections()
{
    ViciClient vici(client->socketPath());
    ViciMessage reply;
    if (!vici.open() || !vici.request("get-conns", {}, &reply, 5000))
        return {QStringLiteral("<no answer>")};
    QStringList names;
    for (const QByteArray &name : reply.list("conns"))
        names << QString::fromUtf8(name);
    return names;
}

// Counts the list-sa events that charon streams before its closing reply, one for each IKE SA. -1
// means no answer and stays distinct from 0, no SA.
int TestIkeDial::clientSas()
{
    ViciClient vici(client->socketPath());
    QList<ViciMessage> sas;
    ViciMessage reply;
    if (!vici.open() || !vici.streamedRequest("list-sas", "list-sa", {}, &sas, &reply, 5000))
        return -1;
    return sas.size();
}

void TestIkeDial::choosesTheDialerByTheSocket()
{
    LogCapture capture;
    const std::unique_ptr<Ras> real = platform::chooseDialer(client->socketPath());
    QVERIFY(dynamic_cast<StrongSwanRas *>(real.get()));
    const std::unique_ptr<Ras> standIn = platform::chooseDialer(env->path() + QStringLiteral("/nothing.vici"));
    QVERIFY(dynamic_cast<platform::HostRas *>(standIn.get()));

    // Held to the end of the test. The mutex is not recursive, so this thread must not log a Qt
    // message from here on: the handler would wait for itself.
    QMutexLocker locker(&LogCapture::mutex());
    const auto lines = LogCapture::lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).first, QtInfoMsg);
    QVERIFY2(lines.at(0).second.startsWith(QLatin1String("Dialer: strongSwan (charon 5.")), qPrintable(lines.at(0).second));
    QCOMPARE(lines.at(1).first, QtInfoMsg);
    QVERIFY2(lines.at(1).second.startsWith(QLatin1String("Dialer: stand-in")), qPrintable(lines.at(1).second));
}

// One VpnControl goes through dial, loss, failed redial, reconnection and hang-up. The spies keep
// counting across these phases, which is why later checks compare totals.
void TestIkeDial::dialCarriesTrafficAndSurvivesTheServersLoss()
{
    installIdentity(Identity::Device);
    VpnControl vpn(entryName);
    vpn.setServerAddress(serverName);
    QSignalSpy connected(&vpn, &VpnControl::connected);
    QSignalSpy failed(&vpn, &VpnControl::connectionError);
    QSignalSpy reconnecting(&vpn, &VpnControl::reconnecting);
    QSignalSpy disconnected(&vpn, &VpnControl::disconnected);

    // Dial: connected, and ICMP reaches the host behind the responder.
    QVERIFY(!ping());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(vpn.start(false));
    // wait() notices only signals emitted while it waits. The count covers a connection that was
    // reported before the wait began.
    QVERIFY2(connected.wait(20000) || connected.count() == 1, qPrintable(failed.isEmpty() ? QString()
                                                                      : failed.first().first().toString()));
    const qint64 dialMs = clock.elapsed();
    QVERIFY(vpn.isConnected());
    QVERIFY(ping());
    QCOMPARE(clientConnections(), QStringList{entryName});
    figures << QStringLiteral("IKEv2 dial to connected: %1 ms").arg(dialMs);

    // The responder dies: the client reports the loss and, once the
    // responder is back, connects again by itself.
    clock.restart();
    // The client can learn of the loss only by dead-peer detection: up to 2 s until a probe, then
    // about 4.4 s of retransmissions, roughly 6.4 s together. The 60 s below are a ceiling, not an
    // expectation.
    responder->kill();
    QVERIFY(reconnecting.wait(60000));
    const qint64 lossMs = clock.elapsed();
    QVERIFY(!vpn.isConnected());
    QVERIFY(!ping());
    // The server stays away through one redial, which fails without a word
    // to the owner and leads to the next attempt.
    QVERIFY(reconnecting.wait(30000));
    QCOMPARE(failed.count(), 0);
    // Restarted before the responder is, so the measured time includes its start and the loading
    // of its configuration.
    clock.restart();
    QVERIFY(responderUp());
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() == 2, 60000);
    const qint64 backMs = clock.elapsed();
    QVERIFY(vpn.isConnected());
    QVERIFY(ping());
    QCOMPARE(failed.count(), 0);
    QCOMPARE(disconnected.count(), 0); // a reconnection is not a hang-up
    figures << QStringLiteral("server loss to reported: %1 ms (dead-peer detection every 2 s, 3 tries)").arg(lossMs)
            << QStringLiteral("server back to reconnected: %1 ms (monitor interval %2 ms)").arg(backMs).arg(vpn.interval());

    // Hang up: the tunnel, its route and the connection in charon go.
    vpn.stop();
    // Checked without waiting: stop() has to emit the signal before it returns.
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!vpn.isActive());
    QVERIFY(!ping());
    QVERIFY(!hasRouteBehindServer());
    QCOMPARE(clientConnections(), QStringList());
}

// Each row has one thing wrong, so the expected code can be traced to a single cause. The identity
// travels as int, which Qt Test can store in a column without registering the enum.
void TestIkeDial::failures_data()
{
    QTest::addColumn<int>("identity");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("code");

    QTest::newRow("certificate the server does not trust") << int(Identity::Rogue) << serverName << 13801;
    QTest::newRow("no machine certificate") << int(Identity::None) << serverName << 13806;
    QTest::newRow("server name not resolved") << int(Identity::Device) << unknownName << 868;
    // Unlike the name in the row before, this one resolves, so the dial gets past the lookup and
    // fails for want of an answer.
    QTest::newRow("server does not answer") << int(Identity::Device) << silentName << 809;
}

void TestIkeDial::failures()
{
    QFETCH(int, identity);
    QFETCH(QString, server);
    QFETCH(int, code);

    installIdentity(Identity(identity));
    VpnControl vpn(entryName);
    vpn.setServerAddress(server);
    QSignalSpy connected(&vpn, &VpnControl::connected);
    QSignalSpy failed(&vpn, &VpnControl::connectionError);
    QElapsedTimer clock;
    clock.start();
    // start() succeeds even for these dials; the failure follows as a signal. It must arrive after
    // start() has returned, since the wait below would miss an earlier one.
    QVERIFY(vpn.start(false));
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toInt(), code);
    QCOMPARE(connected.count(), 0);
    figures << QStringLiteral("failure %1 reported after %2 ms").arg(code).arg(clock.elapsed());
    // The failed dial leaves nothing behind in charon.
    QTRY_COMPARE(clientConnections(), QStringList());
    QVERIFY(!vpn.isActive());
    QVERIFY(!ping());
}

// Relies on the silent address to keep a dial pending: charon goes on for about 4.4 s, and the
// hang-up has to fall into that span.
void TestIkeDial::hangUpWhileDialling()
{
    installIdentity(Identity::Device);
    VpnControl vpn(entryName);
    vpn.setServerAddress(silentName);
    QSignalSpy connected(&vpn, &VpnControl::connected);
    QSignalSpy failed(&vpn, &VpnControl::connectionError);
    QSignalSpy disconnected(&vpn, &VpnControl::disconnected);
    QVERIFY(vpn.start(false));
    // charon is retransmitting to a server that never answers.
    QTRY_COMPARE_WITH_TIMEOUT(clientSas(), 1, 10000);

    QElapsedTimer clock;
    clock.start();
    vpn.stop();
    const qint64 stopMs = clock.elapsed();
    // The limit lies below the 4.4 s charon needs to give up, so a stop() that merely sat out the
    // attempt right from its start would fail here.
    QVERIFY2(stopMs < 3000, qPrintable(QString::number(stopMs)));
    QCOMPARE(disconnected.count(), 1);
    // 0 and not -1: charon still answers and has dropped the SA.
    QCOMPARE(clientSas(), 0);
    QCOMPARE(clientConnections(), QStringList());
    // The abandoned attempt reports nothing, not even once charon would
    // have given up on it.
    QVERIFY(!failed.wait(6000));
    QCOMPARE(connected.count(), 0);
    figures << QStringLiteral("hang-up while dialling: %1 ms").arg(stopMs);
}

// start(true) asks for L2TP where the other tests pass false for IKEv2. Server and identity are
// the ones that connect in the dial test, so only the mode explains the failure, and charon must
// not have been given a connection.
void TestIkeDial::l2tpIsUnavailable()
{
    installIdentity(Identity::Device);
    VpnControl vpn(entryName);
    vpn.setServerAddress(serverName);
    vpn.setCredentials(QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("presharedkey"));
    QSignalSpy failed(&vpn, &VpnControl::connectionError);
    QVERIFY(vpn.start(true));
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.first().first().toInt(), int(StrongSwanRas::ErrorDeviceUnavailable));
    QCOMPARE(clientConnections(), QStringList());
}

// The locals depend on this order. Lab writes its files into the environment's folder, so env
// comes first; destruction runs backwards, so the test object with its daemons goes before the
// namespaces, and the folder goes last.
int main(int argc, char *argv[])
{
    // The namespaces are joined before Qt starts a thread: a namespace
    // switch applies to the calling thread and to threads it starts later.
    TestEnvironment env;
    Lab theLab(env.path());
    lab = &theLab;
    QCoreApplication app(argc, argv);
    TestIkeDial test(&env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ikedial.moc"
