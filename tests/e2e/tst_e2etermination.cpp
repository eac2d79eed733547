#include "charondaemon.h"
#include "sandboxaccount.h"
#include "sandboxprocess.h"
#include "testenvironment.h"

#include "common/deployment.h"
#include "platform/host/strongswanras.h"
#include "platform/host/viciclient.h"
#include "system/deviceidentity.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

// The client ended from outside, as a process: a signal from a terminal, a
// service manager or the desktop session must take the VPN down with the
// program, whatever the client is doing at the time. The client is the real
// App (the shell harness, which reports what it sees), signed in silently
// with a saved account against the real sandbox, on the host's stand-in
// dialer, whose phone book outlives the process; and once on strongSwan's
// charon, whose tunnel and keys outlive it.
class E2eTermination : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void signalEndsTheSession_data();
    void signalEndsTheSession();
    void strongSwanTunnelEndsWithTheProgram();

private:
    QJsonObject phoneBook() const;
    QByteArray logSince(qint64 offset) const;
    qint64 logSize() const;

    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<SandboxProcess> sandbox;
    QByteArray lastOutput;

    const QString email = QStringLiteral("ending.user@example.org");
    const QString password = QStringLiteral("End&pass+word");
    // Generous: the machine is shared and has two cores.
    static constexpr int slow = 60000;
};

namespace {

// A handle on the child that cannot reach another process once the child
// has gone and its number is used again, so that signals can be sent until
// it has ended.
class ProcessHandle final
{
public:
    explicit ProcessHandle(qint64 pid) : fd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0))) {}
    ~ProcessHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Q_DISABLE_COPY_MOVE(ProcessHandle)

    bool isValid() const { return fd >= 0; }
    bool signal(int number) const { return ::syscall(SYS_pidfd_send_signal, fd, number, nullptr, 0) == 0; }
    // Whether the process has ended within milliseconds.
    bool ended(int milliseconds) const
    {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, milliseconds) == 1;
    }

private:
    int fd;
};

QString signalName(int number)
{
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    }
    return QString::number(number);
}

} // namespace

void E2eTermination::initTestCase()
{
    environment = std::make_unique<TestEnvironment>();
    // No charon answers here: the stand-in dialer is used.
    qputenv("NORVANE_VICI_SOCKET", QFile::encodeName(environment->path() + QStringLiteral("/no-charon.vici")));
    // Children inherit ignored signals, which the client leaves ignored (a
    // start under nohup): whoever runs this test must not decide its outcome.
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        std::signal(number, SIG_DFL);

    if (Utility::getDeviceIds().isEmpty())
        QSKIP("this machine has no PCI network adapter for the client to identify it by");

    sandbox = std::make_unique<SandboxProcess>(NORVANE_SANDBOX_PATH);
    QVERIFY2(sandbox->start(environment->path() + QStringLiteral("/sandbox")), qPrintable(sandbox->errorText()));
    qputenv("NORVANE_DEPLOYMENT", QFile::encodeName(sandbox->deploymentPath()));
    Deployment deployment;
    QString error;
    QVERIFY2(deployment.load(sandbox->deploymentPath(), &error), qPrintable(error));
    Deployment::setCurrent(deployment);

    // A silent start at log-on, which signs in and connects by itself.
    QVERIFY2(prepareSavedAccount(environment->dataFolder(), email, password, true, &error), qPrintable(error));
}

void E2eTermination::cleanupTestCase()
{
    if (sandbox)
        QCOMPARE(sandbox->stop(), 0);
}

void E2eTermination::cleanup()
{
    if (QTest::currentTestFailed())
        std::fprintf(stderr, "--- the client's output:\n%s\n--- log.txt:\n%s\n", lastOutput.constData(),
                     logSince(0).right(6000).constData());
    QFile::remove(environment->stateFolder() + QStringLiteral("/dialer-control.ini"));
}

QJsonObject E2eTermination::phoneBook() const
{
    QFile file(environment->stateFolder() + QStringLiteral("/phonebook.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

qint64 E2eTermination::logSize() const
{
    return QFileInfo(environment->dataFolder() + QStringLiteral("/log.txt")).size();
}

QByteArray E2eTermination::logSince(qint64 offset) const
{
    QFile file(environment->dataFolder() + QStringLiteral("/log.txt"));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return file.readAll();
}

void E2eTermination::signalEndsTheSession_data()
{
    QTest::addColumn<int>("first");
    // Further signals, one every few milliseconds until the client has ended.
    QTest::addColumn<bool>("storm");
    // A failed dial whose advice is a question, open when the signal comes.
    QTest::addColumn<bool>("question");

    QTest::newRow("SIGTERM") << SIGTERM << false << false;
    QTest::newRow("SIGINT") << SIGINT << false << false;
    QTest::newRow("SIGHUP") << SIGHUP << false << false;
    QTest::newRow("SIGTERM, then more during the clean-up") << SIGTERM << true << false;
    QTest::newRow("SIGTERM with a question open") << SIGTERM << false << true;
    QTest::newRow("SIGHUP with a question open, then more") << SIGHUP << true << true;
}

// The client exits with 0 and leaves no phone-book entry behind, having said
// once, as information, why it ended.
void E2eTermination::signalEndsTheSession()
{
    QFETCH(int, first);
    QFETCH(bool, storm);
    QFETCH(bool, question);

    if (question) {
        // The sandbox advises "L2TP.update" for this code: a question that
        // waits for the user.
        QFile control(environment->stateFolder() + QStringLiteral("/dialer-control.ini"));
        QVERIFY(QDir().mkpath(environment->stateFolder()));
        QVERIFY(control.open(QIODevice::WriteOnly));
        control.write("[next]\nerror=13868\n");
    }
    const qint64 logStart = logSize();

    QProcess client;
    lastOutput.clear();
    connect(&client, &QProcess::readyReadStandardOutput, this, [&] { lastOutput += client.readAllStandardOutput(); });
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("HARNESS_MODE"), QStringLiteral("session"));
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(variables);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(HARNESS_PATH), {QStringLiteral("-s")});
    QVERIFY(client.waitForStarted());
    auto lines = [&] { return QString::fromLocal8Bit(lastOutput).split(QLatin1Char('\n')); };
    const QString awaited = question ? QStringLiteral("question") : QStringLiteral("connected");
    QTRY_VERIFY_WITH_TIMEOUT(lines().contains(awaited) || client.state() == QProcess::NotRunning, slow);
    QVERIFY2(client.state() == QProcess::Running, "the client ended by itself");
    QVERIFY2(!phoneBook().isEmpty() || question, "connected without a phone-book entry");

    const ProcessHandle handle(client.processId());
    QVERIFY(handle.isValid());
    QVERIFY(handle.signal(first));
    if (storm) {
        const int others[] = {SIGTERM, SIGINT, SIGHUP};
        for (int n = 0; n < 5000 && !handle.ended(2); ++n)
            handle.signal(others[n % 3]);
    }
    QVERIFY2(client.waitForFinished(slow), "the client did not end");
    QCOMPARE(phoneBook(), QJsonObject());
    QVERIFY2(client.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("ended by %1").arg(signalName(client.exitCode()))));
    QCOMPARE(client.exitCode(), 0);

    const QByteArray log = logSince(logStart);
    QCOMPARE(log.count("Info: App::endSession - the program is being ended from outside"), 1);
    QCOMPARE(log.count("App::endSession"), 1);
}

namespace {

int run(const QString &command)
{
    const QStringList words = QProcess::splitCommand(command);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(words.first(), words.mid(1));
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Two network namespaces of the test's joined by a veth pair: the VPN
// server's (10.99.0.1, with 10.99.200.1 behind it) and the computer's
// charon's (10.99.0.2). The client program stays in the machine's
// namespace, where the sandbox is.
class Lab final
{
public:
    Lab()
    {
        const QString id = QString::number(QCoreApplication::applicationPid());
        server = QStringLiteral("nves") + id;
        computer = QStringLiteral("nvec") + id;
        if (run(QStringLiteral("ip netns add ") + server) != 0) {
            skip = QStringLiteral("cannot make network namespaces");
            return;
        }
        madeServer = true;
        if (run(QStringLiteral("ip netns add ") + computer) != 0) {
            failure = QStringLiteral("cannot make a second network namespace");
            return;
        }
        madeComputer = true;
        // S: the server's namespace, C: the computer's, N: a number of the test's.
        const QStringList steps = {
            QStringLiteral("ip link add vsN type veth peer name vcN"),
            QStringLiteral("ip link set vsN netns S"),
            QStringLiteral("ip link set vcN netns C"),
            QStringLiteral("ip -n S addr add 10.99.0.1/24 dev vsN"),
            QStringLiteral("ip -n C addr add 10.99.0.2/24 dev vcN"),
            QStringLiteral("ip -n S link set lo up"),
            QStringLiteral("ip -n C link set lo up"),
            QStringLiteral("ip -n S link set vsN up"),
            QStringLiteral("ip -n C link set vcN up"),
            // The network behind the server, whose route the server installs
            // from an address of its own there.
            QStringLiteral("ip -n S addr add 10.99.200.1/32 dev lo"),
        };
        for (const QString &step : steps) {
            QStringList words = step.split(QLatin1Char(' '));
            for (QString &word : words) {
                if (word == QLatin1String("S"))
                    word = server;
                else if (word == QLatin1String("C"))
                    word = computer;
                else
                    word.replace(QLatin1Char('N'), id);
            }
            const QString command = words.join(QLatin1Char(' '));
            if (run(command) != 0) {
                failure = QStringLiteral("network set-up failed at: ") + command;
                return;
            }
        }
    }
    ~Lab()
    {
        if (madeServer)
            run(QStringLiteral("ip netns del ") + server);
        if (madeComputer)
            run(QStringLiteral("ip netns del ") + computer);
    }
    Q_DISABLE_COPY_MOVE(Lab)

    QString server;
    QString computer;
    QString skip;    // no namespaces here: the case cannot run
    QString failure; // namespaces, but the rest of the set-up failed

private:
    bool madeServer = false;
    bool madeComputer = false;
};

bool save(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the client's charon holds: connections, private keys, and the IKE
// SAs with the names of the established ones that carry a child SA.
struct CharonState
{
    QStringList connections;
    QList<QByteArray> keys;
    int sas = -1;
    QStringList established;

    static CharonState of(const QString &socket)
    {
        CharonState state;
        platform::ViciClient vici(socket);
        platform::ViciMessage reply;
        if (vici.open() && vici.request("get-conns", {}, &reply, 5000)) {
            for (const QByteArray &name : reply.list("conns"))
                state.connections << QString::fromUtf8(name);
        }
        platform::ViciClient keys(socket);
        if (keys.open() && keys.request("get-keys", {}, &reply, 5000))
            state.keys = reply.list("keys");
        platform::ViciClient sas(socket);
        QList<platform::ViciMessage> listed;
        if (sas.open() && sas.streamedRequest("list-sas", "list-sa", {}, &listed, &reply, 5000)) {
            state.sas = listed.size();
            for (const QString &name : qAsConst(state.connections)) {
                if (platform::StrongSwanRas::isEstablished(listed, name.toUtf8()))
                    state.established << name;
            }
        }
        return state;
    }
};

// The end of each daemon's log, when the test fails.
struct DaemonLogs
{
    QStringList paths;
    ~DaemonLogs()
    {
        if (!QTest::currentTestFailed())
            return;
        for (const QString &path : qAsConst(paths))
            std::fprintf(stderr, "--- %s (end):\n%s\n", qPrintable(path), readAll(path).right(4000).constData());
    }
};

} // namespace

// With strongSwan, the tunnel, the connection and the device key live in
// charon, which outlives the client: a signal ends all three with it.
void E2eTermination::strongSwanTunnelEndsWithTheProgram()
{
    const QString reason = CharonDaemon::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    Lab lab;
    if (!lab.skip.isEmpty())
        QSKIP(qPrintable(lab.skip));
    QVERIFY2(lab.failure.isEmpty(), qPrintable(lab.failure));

    // The responder proves itself with the sandbox's own server certificate
    // (issued by the sandbox's CA to "localhost", the device's server) and
    // takes devices with certificates from the same CA.
    const QString sandboxFolder = sandbox->dataDir();
    const QList<QSslCertificate> server = QSslCertificate::fromPath(sandboxFolder + QStringLiteral("/server.pem"));
    QVERIFY(!server.isEmpty());
    CharonDaemon responder(environment->path() + QStringLiteral("/responder"), lab.server);
    responder.setUserSpaceEsp(true);
    const QString responderFiles = responder.folder() + QStringLiteral("/swanctl");
    QVERIFY(save(responderFiles + QStringLiteral("/x509ca/ca.pem"), readAll(sandboxFolder + QStringLiteral("/ca.pem"))));
    QVERIFY(save(responderFiles + QStringLiteral("/x509/server.pem"), server.first().toPem()));
    QVERIFY(save(responderFiles + QStringLiteral("/private/server.pem"),
                 readAll(sandboxFolder + QStringLiteral("/server-key.pem"))));
    QVERIFY(save(responderFiles + QStringLiteral("/swanctl.conf"), R"(
connections {
  rw {
    version = 2
    local_addrs = 10.99.0.1
    pools = vips
    local {
      auth = pubkey
      certs = server.pem
      id = localhost
    }
    remote {
      auth = pubkey
      cacerts = ca.pem
    }
    children {
      net {
        local_ts = 10.99.200.0/24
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
    DaemonLogs logs;
    logs.paths << responder.logPath();
    QVERIFY2(responder.start(), qPrintable(responder.error()));
    QByteArray output;
    QVERIFY2(responder.swanctl({QStringLiteral("--load-all"), QStringLiteral("--noprompt")}, &output), output.constData());

    // The computer's charon trusts the service's CA; it holds nothing else
    // until the client loads it.
    CharonDaemon charon(environment->path() + QStringLiteral("/charon"), lab.computer);
    charon.setUserSpaceEsp(true);
    QVERIFY(save(charon.folder() + QStringLiteral("/swanctl/x509ca/ca.pem"),
                 readAll(sandboxFolder + QStringLiteral("/ca.pem"))));
    logs.paths << charon.logPath();
    QVERIFY2(charon.start(), qPrintable(charon.error()));
    QVERIFY2(charon.swanctl({QStringLiteral("--load-creds"), QStringLiteral("--noprompt")}, &output), output.constData());
    const CharonState before = CharonState::of(charon.socketPath());
    QVERIFY(before.connections.isEmpty());
    QVERIFY(before.keys.isEmpty());

    // The device's server, "localhost", is the VPN server's address for the
    // client program alone: its own /etc/hosts, in a mount namespace of its
    // own; the program itself is what runs in the process started.
    const QString hosts = environment->path() + QStringLiteral("/hosts");
    QVERIFY(save(hosts, "10.99.0.1 localhost\n"));
    const qint64 logStart = logSize();
    QProcess client;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("NORVANE_VICI_SOCKET"), charon.socketPath());
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(variables);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.start(QStringLiteral("unshare"),
                 {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                  QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$1\" -s"), hosts,
                  QStringLiteral(NORVANE_PROGRAM_PATH)});
    QVERIFY(client.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!CharonState::of(charon.socketPath()).established.isEmpty()
                                 || client.state() == QProcess::NotRunning,
                             slow);
    QVERIFY2(client.state() == QProcess::Running, "the client ended by itself");
    QVERIFY(logSince(logStart).contains("Info: Dialer: strongSwan"));
    const CharonState connected = CharonState::of(charon.socketPath());
    QCOMPARE(connected.keys.size(), 1);

    const ProcessHandle handle(client.processId());
    QVERIFY(handle.isValid());
    QVERIFY(handle.signal(SIGTERM));
    QVERIFY2(client.waitForFinished(slow), "the client did not end");
    const CharonState after = CharonState::of(charon.socketPath());
    QCOMPARE(after.connections, QStringList());
    QCOMPARE(after.keys, QList<QByteArray>());
    QCOMPARE(after.sas, 0);
    QVERIFY2(client.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("ended by %1").arg(signalName(client.exitCode()))));
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(phoneBook(), QJsonObject());
}

QTEST_GUILESS_MAIN(E2eTermination)
#include "tst_e2etermination.moc"
