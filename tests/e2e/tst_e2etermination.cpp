#include "sandboxprocess.h"
#include "testenvironment.h"

#include "api/serverapi.h"
#include "app/userfile.h"
#include "common/deployment.h"
#include "system/deviceidentity.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

// The client ended from outside, as a process: a signal from a terminal, a
// service manager or the desktop session must take the VPN down with the
// program, whatever the client is doing at the time. The client is the real
// App (the shell harness, which reports what it sees), signed in silently
// with a saved account against the real sandbox, on the host's stand-in
// dialer, whose phone book outlives the process.
class E2eTermination : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void signalEndsTheSession_data();
    void signalEndsTheSession();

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

    const QStringList addresses = Utility::getDeviceIds();
    if (addresses.isEmpty())
        QSKIP("this machine has no PCI network adapter for the client to identify it by");

    sandbox = std::make_unique<SandboxProcess>(NORVANE_SANDBOX_PATH);
    QVERIFY2(sandbox->start(environment->path() + QStringLiteral("/sandbox")), qPrintable(sandbox->errorText()));
    qputenv("NORVANE_DEPLOYMENT", QFile::encodeName(sandbox->deploymentPath()));
    Deployment deployment;
    QString error;
    QVERIFY2(deployment.load(sandbox->deploymentPath(), &error), qPrintable(error));
    Deployment::setCurrent(deployment);

    // The account and this computer's device, made as an earlier sign-up
    // on this computer made them.
    ServerApi api;
    QSignalSpy users(&api, &ServerApi::userAnswer);
    QSignalSpy devices(&api, &ServerApi::deviceAnswer);
    QSignalSpy errors(&api, &ServerApi::error);
    api.addUser(QStringLiteral("Ending User"), email, password, QStringLiteral("5550100"));
    QTRY_VERIFY_WITH_TIMEOUT(!users.isEmpty() || !errors.isEmpty(), slow);
    QVERIFY(errors.isEmpty());
    const User user = users.first().first().value<User>();
    api.addDevice(user, Utility::deviceIdentifiers(addresses, email).first());
    QTRY_VERIFY_WITH_TIMEOUT(!devices.isEmpty() || !errors.isEmpty(), slow);
    QVERIFY(errors.isEmpty());

    // The saved account of a silent start at log-on, which connects by itself.
    QDir().mkpath(environment->dataFolder());
    QFile data(environment->dataFolder() + QStringLiteral("/data"));
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write(aesEncrypt((email + QLatin1Char(';') + password + QLatin1Char(';')).toUtf8()));
    data.close();
    QSettings(environment->dataFolder() + QStringLiteral("/settings.cfg"), QSettings::IniFormat)
        .setValue(QStringLiteral("auto_connect"), true);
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

QTEST_GUILESS_MAIN(E2eTermination)
#include "tst_e2etermination.moc"
