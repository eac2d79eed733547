// The uninstaller as a real program: the check for a running client (a real
// client shell holding its single-instance segment), and what each way of
// ending the program leaves behind: the restart and the self-removal go to
// the host journal, as Windows-only actions do.

#include "platform/folders.h"
#include "platform/host/hostjournal.h"
#include "platform/registry.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

// One program run whose standard output is collected line by line; a line
// "quit" (the client) or end of input stops it when the test is done.
class Program final
{
public:
    Program(const QString &path, const QString &mode = QString())
    {
        if (!mode.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("HARNESS_MODE"), mode);
            process.setProcessEnvironment(environment);
        }
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            lines += QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        });
        process.start(path, QStringList());
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.write("quit\n");
            process.closeWriteChannel();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished();
        }
    }
    Q_DISABLE_COPY_MOVE(Program)

    void send(const QByteArray &command) { process.write(command + '\n'); }

    // The window's look after the start or the latest command.
    QStringList states() const { return lines.filter(QRegularExpression(QStringLiteral("^state="))); }

    QProcess process;
    QStringList lines;
};

const QString confirmState =
    QStringLiteral("state=Confirm enabled=1 action=shown:Remove close=Cancel info=");
const QString clientRunningState = QStringLiteral(
    "state=ClientRunning enabled=1 action=hidden:Remove close=Close info=Please close Norvane Razad before removing");
const QString finishedState = QStringLiteral("state=Finished enabled=1 action=shown:Reboot close=Close "
                                             "info=Please reboot the computer in order to complete the uninstallation");

// The journal as "action program parameters" (or "reboot reason") lines.
QStringList journal()
{
    QStringList lines;
    for (const QJsonObject &entry : platform::journalEntries()) {
        const QString action = entry.value(QStringLiteral("action")).toString();
        if (action == QLatin1String("reboot"))
            lines << action + QLatin1Char(' ') + entry.value(QStringLiteral("reason")).toString();
        else if (entry.contains(QStringLiteral("folder")))
            lines << action + QLatin1Char(' ') + entry.value(QStringLiteral("program")).toString() + QLatin1Char(' ')
                         + entry.value(QStringLiteral("parameters")).toString() + QStringLiteral(" in ")
                         + entry.value(QStringLiteral("folder")).toString();
        else
            lines << action + QLatin1Char(' ') + entry.value(QStringLiteral("program")).toString() + QLatin1Char(' ')
                         + entry.value(QStringLiteral("parameters")).toString();
    }
    return lines;
}

void writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class TestUninstallerProcess : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        environment.reset(new TestEnvironment);
        environment->writeDeployment();
        installDir = platform::folders().programFiles() + QStringLiteral("/Norvane");
        // What an installation leaves, and a folder the files' removal keeps.
        writeFile(installDir + QStringLiteral("/Norvane.exe"));
        writeFile(installDir + QStringLiteral("/platforms/qwindows.dll"));
        writeFile(platform::folders().desktop() + QStringLiteral("/Norvane.lnk"));
    }
    void cleanup() { environment.reset(); }

    // While the client runs, the window offers only Close, and Close ends
    // the program with nothing removed.
    void clientRunning()
    {
        Program client(QStringLiteral(CLIENT_HARNESS), QStringLiteral("tray"));
        QTRY_VERIFY_WITH_TIMEOUT(client.lines.contains(QStringLiteral("started")), 10000);

        Program uninstaller(installedUninstaller());
        QTRY_COMPARE_WITH_TIMEOUT(uninstaller.states(), QStringList{clientRunningState}, 10000);
        uninstaller.send("close");
        QVERIFY(uninstaller.process.waitForFinished(10000));
        QCOMPARE(uninstaller.process.exitCode(), 0);
        QVERIFY(uninstaller.lines.contains(QStringLiteral("exit=0")));

        QVERIFY(QFileInfo::exists(installDir + QStringLiteral("/Norvane.exe")));
        QVERIFY(QFileInfo::exists(platform::folders().desktop() + QStringLiteral("/Norvane.lnk")));
        QCOMPARE(journal(), QStringList());
        // The client went on running all along.
        QCOMPARE(client.process.state(), QProcess::Running);
    }

    void cancelRemovesNothing()
    {
        Program uninstaller(installedUninstaller());
        QTRY_COMPARE_WITH_TIMEOUT(uninstaller.states(), QStringList{confirmState}, 10000);
        uninstaller.send("close");
        QVERIFY(uninstaller.process.waitForFinished(10000));
        QCOMPARE(uninstaller.process.exitCode(), 0);
        QVERIFY(QFileInfo::exists(installDir + QStringLiteral("/Norvane.exe")));
        QCOMPARE(journal(), QStringList());
    }

    void removeThenEnd_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QStringList>("journalAfterRemoval");
        // Run from the folder above: Windows keeps a process's working
        // folder, and the uninstaller's is the one being removed.
        const QString selfRemoval = QStringLiteral("open cmd /C ping localhost -n 4 && rmdir /S /Q \"%1\" in %2");
        QTest::newRow("Close") << QByteArray("close") << QStringList{selfRemoval};
        QTest::newRow("Reboot") << QByteArray("reboot")
                                << QStringList{QStringLiteral("reboot 0x00040002"), selfRemoval};
    }
    // Remove ends in the finished state; then Close removes what is left of
    // the installation folder once the program has gone, and Reboot restarts
    // the computer first.
    void removeThenEnd()
    {
        QFETCH(QByteArray, command);
        QFETCH(QStringList, journalAfterRemoval);
        Program uninstaller(installedUninstaller());
        QTRY_COMPARE_WITH_TIMEOUT(uninstaller.states(), QStringList{confirmState}, 10000);

        uninstaller.send("remove");
        QTRY_COMPARE_WITH_TIMEOUT(uninstaller.states(), (QStringList{confirmState, finishedState}), 20000);
        QVERIFY(!QFileInfo::exists(installDir + QStringLiteral("/Norvane.exe")));
        QVERIFY(!QFileInfo::exists(platform::folders().desktop() + QStringLiteral("/Norvane.lnk")));
        const QStringList journalBefore = journal();

        uninstaller.send(command);
        QVERIFY(uninstaller.process.waitForFinished(10000));
        QCOMPARE(uninstaller.process.exitCode(), 0);
        for (QString &line : journalAfterRemoval)
            line = line.arg(QDir::toNativeSeparators(installDir), QDir::toNativeSeparators(platform::folders().programFiles()));
        QCOMPARE(journal(), journalBefore + journalAfterRemoval);
    }

    void frameCloseButton_data()
    {
        QTest::addColumn<bool>("clientRunning");
        QTest::addColumn<bool>("removeFirst");
        QTest::newRow("confirm") << false << false;
        QTest::newRow("client running") << true << false;
        QTest::newRow("finished") << false << true;
    }
    // The frame's own close button ends the program without the restart and
    // without the self-removal, in every state.
    void frameCloseButton()
    {
        QFETCH(bool, clientRunning);
        QFETCH(bool, removeFirst);
        std::unique_ptr<Program> client;
        if (clientRunning) {
            client.reset(new Program(QStringLiteral(CLIENT_HARNESS), QStringLiteral("tray")));
            QTRY_VERIFY_WITH_TIMEOUT(client->lines.contains(QStringLiteral("started")), 10000);
        }
        Program uninstaller(installedUninstaller());
        QTRY_COMPARE_WITH_TIMEOUT(uninstaller.states().size(), 1, 10000);
        if (removeFirst) {
            uninstaller.send("remove");
            QTRY_COMPARE_WITH_TIMEOUT(uninstaller.states().size(), 2, 20000);
            QCOMPARE(uninstaller.states().last(), finishedState);
        }
        const QStringList journalBefore = journal();

        uninstaller.send("frame-close");
        QVERIFY(uninstaller.process.waitForFinished(10000));
        QCOMPARE(uninstaller.process.exitCode(), 0);
        QCOMPARE(journal(), journalBefore);
        QVERIFY(QFileInfo::exists(installDir + QStringLiteral("/platforms")));
    }

    // Without its deployment (the service domain names the certificates to
    // remove) the program stops before showing anything.
    void missingDeployment()
    {
        const QString missing = environment->path() + QStringLiteral("/nowhere/deployment.ini");
        QProcess process;
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("NORVANE_DEPLOYMENT"), missing);
        process.setProcessEnvironment(variables);
        process.start(installedUninstaller(), QStringList());
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains(missing));
        QVERIFY(!process.readAllStandardOutput().contains("state="));
        QVERIFY(QFileInfo::exists(installDir + QStringLiteral("/Norvane.exe")));
    }

private:
    // The uninstaller copied into the installation folder, where the
    // installation puts it.
    QString installedUninstaller() const
    {
        const QString path = installDir + QStringLiteral("/Uninstall");
        if (!QFileInfo::exists(path)) {
            if (!QFile::copy(QStringLiteral(UNINSTALLER_HARNESS), path))
                qFatal("cannot copy the uninstaller to %s", qPrintable(path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return path;
    }

    std::unique_ptr<TestEnvironment> environment;
    QString installDir;
};

QTEST_GUILESS_MAIN(TestUninstallerProcess)
#include "tst_uninstallerprocess.moc"
