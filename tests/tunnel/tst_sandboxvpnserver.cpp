/*
 * Runs norvane-sandbox --vpn as a real process and judges it from outside, by the links and routes
 * that ip lists, the named network namespaces and the charon processes in /proc. main() sets up
 * the test namespace before anything else, and initTestCase() reads through the shared pointer lab
 * whether to skip, fail or go on. One case starts the sandbox without root; the other kills one
 * sandbox and starts a second on the same data folder, which has to clear up after the first.
 */
#include "sandboxprocess.h"
#include "testenvironment.h"
#include "testnamespace.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points to a local object of main() that lives until qExec() has returned. It is null before
// that, so static initialisers must not use it.
TestNamespace *lab = nullptr;

// Returns standard output alone. The result is empty if the program cannot be started.
QString ip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The ip tool keeps a named namespace as a file of that name in this folder.
bool namespaceExists(const QString &name)
{
    return QFile::exists(QStringLiteral("/var/run/netns/") + name);
}

// The charon processes whose network namespace is the one mounted at path.
int charonsIn(const QString &name)
{
    // A namespace is identified by the device and inode of its file, so two paths with the same
    // pair mean the same namespace.
    struct stat target;
    // A name that is gone counts as zero processes.
    if (::stat(QFile::encodeName(QStringLiteral("/var/run/netns/") + name).constData(), &target) != 0)
        return 0;
    int count = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        struct stat status;
        QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
        // Folders in /proc that are no processes have no ns/net, and a process may end after the
        // listing; in both cases stat() fails and the entry is passed over. The name in comm ends
        // with a newline, hence the trimming.
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + pid + QStringLiteral("/ns/net")).constData(), &status) == 0
            && status.st_ino == target.st_ino && status.st_dev == target.st_dev && comm.open(QIODevice::ReadOnly)
            && comm.readAll().trimmed() == "charon")
            ++count;
    }
    return count;
}

} // namespace

// norvane-sandbox --vpn as a process: what it refuses, and that nothing it
// made outlives it, even when it is killed.
class SandboxVpnServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesWithoutRoot();
    void aKilledSandboxIsCleanedUpAtTheNextStart();

private:
    std::unique_ptr<TestEnvironment> environment;
};

void SandboxVpnServer::initTestCase()
{
    // A skip in initTestCase() skips the remaining cases too.
    if (!lab->skip.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the sandbox's VPN server is not tried: ") + lab->skip));
    QVERIFY2(lab->failure.isEmpty(), qPrintable(lab->failure));
    environment = std::make_unique<TestEnvironment>();
}

// Without root it says why and exits with 3, having made nothing.
void SandboxVpnServer::refusesWithoutRoot()
{
    // A folder another user can reach, with a data folder of that user's.
    QTemporaryDir shared(QStringLiteral("/tmp/norvane-vpn-refusal-XXXXXX"));
    QVERIFY(shared.isValid());
    // A QTemporaryDir is open to its owner alone. The execute bit for others lets the unprivileged
    // user pass through to the data folder below.
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                     | QFileDevice::ExeOther | QFileDevice::ExeGroup));
    const QString data = shared.path() + QStringLiteral("/data");
    QVERIFY(QDir().mkdir(data));
    // Giving a folder to another user takes root, so the test itself runs with it and drops it
    // only for the sandbox.
    QVERIFY(::chown(QFile::encodeName(data).constData(), 65534, 65534) == 0);
    // Taken before the start, so the comparison at the end shows any link that the refused sandbox
    // added or removed.
    const QString before = ip({QStringLiteral("-o"), QStringLiteral("link")});

    QProcess sandbox;
    // setpriv changes the user and then executes the sandbox in its own place, so the exit code
    // and output read below are the sandbox's. Clearing the groups takes away the supplementary
    // ones inherited from root.
    sandbox.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                              QStringLiteral("--clear-groups"), QStringLiteral(NORVANE_SANDBOX_PATH),
                                              QStringLiteral("--data-dir"), data, QStringLiteral("--vpn")});
    QVERIFY(sandbox.waitForFinished(30000));
    QCOMPARE(sandbox.exitCode(), 3);
    QCOMPARE(sandbox.readAllStandardOutput(), QByteArray());
    const QByteArray error = sandbox.readAllStandardError();
    QVERIFY2(error.startsWith("norvane-sandbox: --vpn cannot run: it needs root"), error.constData());
    QCOMPARE(ip({QStringLiteral("-o"), QStringLiteral("link")}), before);
}

// SIGKILL leaves the namespace, the link and the route, but no charon; the
// next start removes them and says so; a stop removes its own.
void SandboxVpnServer::aKilledSandboxIsCleanedUpAtTheNextStart()
{
    // Both sandboxes get this folder.
    const QString data = environment->path() + QStringLiteral("/sandbox");
    SandboxProcess first(NORVANE_SANDBOX_PATH);
    QVERIFY2(first.start(data, {QStringLiteral("--vpn")}), qPrintable(first.errorText()));
    // The name carries the process id, which tells the leftovers of the first sandbox from what
    // the second one makes.
    const QString killed = QStringLiteral("norvane-vpn-%1").arg(first.processId());
    QVERIFY(namespaceExists(killed));
    QCOMPARE(charonsIn(killed), 1);
    QVERIFY(ip({QStringLiteral("route")}).contains(QLatin1String("unreachable 10.77.0.0/16")));

    QVERIFY(::kill(pid_t(first.processId()), SIGKILL) == 0);
    // A killed process yields -1 here; the orderly stop of the second sandbox yields 0.
    QCOMPARE(first.stop(), -1);
    // The kernel ends charon with the sandbox; what is named stays.
    QTRY_COMPARE(charonsIn(killed), 0);
    QVERIFY(namespaceExists(killed));
    QVERIFY(ip({QStringLiteral("route")}).contains(QLatin1String("unreachable 10.77.0.0/16")));

    SandboxProcess second(NORVANE_SANDBOX_PATH);
    QVERIFY2(second.start(data, {QStringLiteral("--vpn")}), qPrintable(second.errorText()));
    // The log may lag behind the start, so the line is waited for. The checks after it rely on the
    // removal having been reported.
    QTRY_VERIFY(second.log().contains("removed what a killed sandbox left: network namespace " + killed.toUtf8()));
    QVERIFY(!namespaceExists(killed));
    const QString running = QStringLiteral("norvane-vpn-%1").arg(second.processId());
    QVERIFY(namespaceExists(running));
    QCOMPARE(charonsIn(running), 1);
    const auto vpn = second.control(QStringLiteral("control/vpn"));
    QCOMPARE(vpn.json[QStringLiteral("namespace")].toString(), running);
    QCOMPARE(vpn.json[QStringLiteral("responder")].toString(), QStringLiteral("running"));

    QCOMPARE(second.stop(), 0);
    QVERIFY(!namespaceExists(running));
    // Looks for the bare prefix, so any route into 10.77 counts as a leftover, not just the
    // unreachable one.
    QVERIFY(!ip({QStringLiteral("route")}).contains(QLatin1String("10.77.")));
    QVERIFY(!ip({QStringLiteral("-o"), QStringLiteral("link")}).contains(QLatin1String("nvvpn")));
}

int main(int argc, char *argv[])
{
    // Comes before QCoreApplication because a namespace switch applies to the calling thread and
    // to threads it starts afterwards.
    TestNamespace theLab(QStringLiteral("norvane-vpnlife-"), QStringLiteral("tst_sandboxvpnserver"));
    lab = &theLab;
    QCoreApplication app(argc, argv);
    SandboxVpnServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sandboxvpnserver.moc"
