// The removal procedure of the uninstaller's App on the host backend: the
// stand-in registry, special folders and program files in a temporary state
// folder, the host certificate store, and the installation's tools as small
// scripts that are started for real.

#include "certificatefactory.h"
#include "common/button.h"
#include "fakesysinfo.h"
#include "platform/certstore.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/host/hostautostart.h"
#include "platform/host/hostfiles.h"
#include "platform/host/hostjournal.h"
#include "platform/host/hostshell.h"
#include "platform/registry.h"
#include "system/certificates.h"
#include "testenvironment.h"
#include "uninstaller/app.h"
#include "uninstaller/uninstallerwindow.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

// Drives the uninstaller's App through its removal and the step after it, then checks what is left
// in the registry, folders, certificate store and journal. One App, made in main, serves the whole
// run, while init and cleanup give each test or data row a new environment and system information.
// Tools are shell scripts that append a line to a marker file, which runs() reads back after the
// removal. Tests that need a failing file operation or a look at the window in mid-run put their
// own Files or Shell in place for that test and forward to the host's version.
const QString pendingKey = QString::fromLatin1(platform::Files::pendingOperationsKey);
const QString pendingValue = QString::fromLatin1(platform::Files::pendingOperationsValue);
const QString uninstallKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// The same entries of 32-bit installers, as the 64-bit view holds them.
const QString uninstallKey32 =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString rebootMessage = QStringLiteral("Please reboot the computer in order to complete the uninstallation");

// The uninstaller's App with its window within reach of the tests.
class TestApp final : public App
{
public:
    using App::App;
    UninstallerWindow *uninstallerWindow() const { return window; }
};

// Creates the parent folders first, so callers can name deep paths directly. A failed open or a
// short write ends the whole test program: a fixture that was not written would let a later check
// that the file is gone pass for the wrong reason.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A missing or unreadable file gives an empty array, the same as an empty file. runs() relies on
// this: when no tool has run there is no marker file, and the result is an empty list.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every message of the process, with its level, while it lives.
class MessageCapture final
{
public:
    // The list is static because Qt's message handler is a plain function pointer with no place
    // for an object. Clearing it here keeps messages of an earlier capture out of this one; it
    // also means two captures must not overlap, as the second would empty the first one's list.
    MessageCapture()
    {
        lines().clear();
        // Qt returns the handler that was in place, and the destructor puts it back. The captured
        // messages are not passed on to it, so they do not show in the test output.
        previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    Q_DISABLE_COPY_MOVE(MessageCapture)

    static QList<QPair<QtMsgType, QString>> &lines()
    {
        static QList<QPair<QtMsgType, QString>> list;
        return list;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        lines().append({type, message});
    }
    QtMessageHandler previous = nullptr;
};

// The host's file removal, except that it refuses to delete the files named
// in refused (as the system refuses to delete a running program), and to
// rename them as well when renames are refused.
class RefusingFiles final : public platform::Files
{
public:
    // The match is on the bare file name, so a file of that name is refused in whatever folder it
    // lies. A refused path does not reach the host; the caller just sees false, as after a failed
    // deletion.
    bool remove(const QString &path) override
    {
        return !refused.contains(QFileInfo(path).fileName()) && host.remove(path);
    }
    // Unlike remove, this does not look at the name: with refuseRenames set, all renames fail.
    bool move(const QString &source, const QString &target) override
    {
        return !refuseRenames && host.move(source, target);
    }
    // Passed on unchanged, so the pending list that undeletableFile reads back is written by the
    // host's own code.
    bool removeAtReboot(const QString &path) override { return host.removeAtReboot(path); }

    // Held directly rather than fetched through the platform's accessor, so that forwarding cannot
    // lead back to this object while it is the override.
    platform::HostFiles host;
    QStringList refused;
    bool refuseRenames = false;
};

// The host shell, noting the window's look whenever a program is run.
class WatchingShell final : public platform::Shell
{
public:
    // Parameter and member share a name: in the initialiser the outer watch is the member and the
    // one being moved from is the parameter.
    explicit WatchingShell(std::function<void()> watch) : watch(std::move(watch)) {}

    bool shellExecute(const QString &verb, const QString &program, const QString &parameters,
                      const QString &workingFolder, bool wait) override
    {
        // Called before the program is started, so the look is the one the user has while a waited
        // program runs. execute does the same; the two startDetached forms and runAndRead pass
        // through without a note.
        watch();
        return host.shellExecute(verb, program, parameters, workingFolder, wait);
    }
    bool startDetached(const QString &command) override { return host.startDetached(command); }
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        return host.startDetached(program, arguments);
    }
    QByteArray runAndRead(const QString &command) override { return host.runAndRead(command); }
    int execute(const QString &program, const QStringList &arguments) override
    {
        watch();
        return host.execute(program, arguments);
    }

private:
    platform::HostShell host;
    std::function<void()> watch;
};

} // namespace

// Qt Test calls the private slots in the order they are declared, with init and cleanup around
// each test function and around each row of its _data function. The App is shared by them all, so
// state left in it or its window carries over to the next test unless it is set again.
class TestUninstall : public QObject
{
    Q_OBJECT

public:
    explicit TestUninstall(TestApp &app) : app(app) {}

private slots:
    void init()
    {
        // cleanup has emptied this pointer by now. That matters because reset builds the new
        // object before it deletes an old one, so otherwise two test environments would overlap
        // for a moment.
        environment.reset(new TestEnvironment);
        sysInfo.reset(new FakeSysInfo);
        sysInfoOverride.reset(new platform::Override<platform::SysInfo>(*sysInfo));
        // The pause is kept in the shared App. Without this line the 300 ms of adapterTools or the
        // 20 seconds of noAdapterFolderNoToolNoPause would slow down the tests after them.
        app.setToolPause(0);
        // Worked out anew for each test, and only after the environment has been made, because the
        // program folder lies in that environment's temporary state.
        installDir = platform::folders().programFiles() + QStringLiteral("/Norvane");
        // Kept outside the installation folder, so the record of the tools' runs survives the
        // removal that started them.
        marker = environment->path() + QStringLiteral("/runs.txt");
    }
    void cleanup()
    {
        // The override refers to the FakeSysInfo object, so it has to go first; the environment,
        // which was made before both, goes last.
        sysInfoOverride.reset();
        sysInfo.reset();
        environment.reset();
    }

    // The procedure on a computer where nothing is left to remove still ends
    // in the finished state, and logs only its start and the certificates.
    void endsInTheFinishedState()
    {
        MessageCapture capture;
        app.uninstall();

        UninstallerWindow *window = app.uninstallerWindow();
        QCOMPARE(window->currentOption(), UninstallerWindow::Finished);
        QVERIFY(window->isVisible());
        QVERIFY(window->isEnabled());
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("infoLabel"))->text(), rebootMessage);
        QCOMPARE(window->findChild<Button *>(QStringLiteral("actionButton"))->text(), QStringLiteral("Reboot"));

        // The whole list is compared, so one extra message, such as a warning about a folder that
        // is not there, fails the test.
        const QList<QPair<QtMsgType, QString>> expected{{QtInfoMsg, QStringLiteral("App::uninstall - uninstalling")},
                                                        {QtInfoMsg, QStringLiteral("removePersonalCerts")}};
        QCOMPARE(MessageCapture::lines(), expected);
        QVERIFY(!QFileInfo::exists(installDir));
    }

    // Remove, from the button on: the window is disabled with the wait text
    // while the procedure's programs run, and enabled again at the end.
    void windowWaitsWhileProgramsRun()
    {
        installTool(installDir + QStringLiteral("/BriskTool.exe"));
        UninstallerWindow *window = app.uninstallerWindow();
        // The window is the shared App's and may still be in the finished state from an earlier
        // test, where the same button means Reboot. Showing Confirm turns it into Remove again.
        window->show(UninstallerWindow::Confirm);
        QStringList seen;
        WatchingShell shell([&] {
            // The enabled flag is formatted as a number, so a disabled window gives text starting
            // with "0 " and an enabled one "1 ". The lambda holds references to seen and window,
            // which are declared before the shell and so outlive it.
            seen << QStringLiteral("%1 %2").arg(window->isEnabled()).arg(
                window->findChild<QLabel *>(QStringLiteral("infoLabel"))->text());
        });
        platform::Override<platform::Shell> shellOverride(shell);

        // The click runs the whole removal before it returns, which is why the checks below follow
        // without waiting for events.
        window->findChild<Button *>(QStringLiteral("actionButton"))->click();

        // Needed because the loop below would pass without checking anything if no program had
        // been run.
        QVERIFY(!seen.isEmpty());
        for (const QString &look : qAsConst(seen))
            QCOMPARE(look, QStringLiteral("0 Please wait, uninstalling Norvane Razad"));
        QCOMPARE(window->currentOption(), UninstallerWindow::Finished);
        QVERIFY(window->isEnabled());
        QCOMPARE(runs(), QStringList{QStringLiteral("BriskTool.exe|--uninstall -s")});
    }

    // The list is flat, two strings for each operation: a source and a target, where an empty
    // target means deletion. Of the four pairs here, the second has its source in the installation
    // folder and the third its target, and both are dropped whole. The first and the fourth stay,
    // in their old order.
    void pendingOperations()
    {
        const QString inside = QDir::toNativeSeparators(installDir + QStringLiteral("/Norvane.exe"));
        // There is no slash before Helper, so this path lies in "NorvaneHelper", next to the
        // installation folder. It begins with the same text as the installation folder, so
        // comparing that text without the separator after it would wrongly drop the fourth pair.
        const QString sibling = QDir::toNativeSeparators(installDir + QStringLiteral("Helper/helper.dll"));
        const QStringList before{QStringLiteral("/var/tmp/a.tmp"), QString(),
                                 inside, QString(),
                                 QStringLiteral("/var/tmp/new.dll"), inside,
                                 sibling, QStringLiteral("/var/tmp/b.dll")};
        QVERIFY(platform::registry().writeStringList(pendingKey, pendingValue, before));

        app.uninstall();

        QStringList after;
        QVERIFY(platform::registry().readStringList(pendingKey, pendingValue, &after));
        QCOMPARE(after, (QStringList{QStringLiteral("/var/tmp/a.tmp"), QString(), sibling,
                                     QStringLiteral("/var/tmp/b.dll")}));
    }

    // Nothing pending: no list is made up.
    void noPendingOperations()
    {
        app.uninstall();
        QStringList after;
        QVERIFY(!platform::registry().readStringList(pendingKey, pendingValue, &after));
    }

    void uninstallEntry_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::newRow("64-bit view") << uninstallKey;
        QTest::newRow("32-bit view") << uninstallKey32;
    }

    void uninstallEntry()
    {
        QFETCH(QString, entries);
        platform::Registry &registry = platform::registry();
        const QString ours = entries + QStringLiteral("\\Norvane");
        QVERIFY(registry.writeString(ours, QStringLiteral("DisplayName"), QStringLiteral("Norvane Razad")));
        // A subkey under the entry makes sure that the key is removed together with what is below
        // it, not just emptied of its own values.
        QVERIFY(registry.writeString(ours + QStringLiteral("\\Extra"), QStringLiteral("a"), QStringLiteral("b")));
        QVERIFY(registry.writeString(entries + QStringLiteral("\\Other"), QStringLiteral("DisplayName"),
                                     QStringLiteral("Other")));

        app.uninstall();

        QVERIFY(!registry.keyExists(ours));
        QString other;
        QVERIFY(registry.readString(entries + QStringLiteral("\\Other"), QStringLiteral("DisplayName"), &other));
        QCOMPARE(other, QStringLiteral("Other"));
    }

    // Each place gets a foreign shortcut beside the product's own. On the desktop and in the
    // startup folder the file is picked by name, while in the product's menu folder all visible
    // files go, whatever their names.
    void shortcutsAndStartMenu()
    {
        const platform::Folders &folders = platform::folders();
        const QString menu = folders.commonPrograms() + QStringLiteral("/Norvane");
        for (const QString &path : {folders.desktop() + QStringLiteral("/Norvane.lnk"),
                                    folders.desktop() + QStringLiteral("/Other.lnk"),
                                    folders.commonStartup() + QStringLiteral("/Norvane.lnk"),
                                    folders.commonStartup() + QStringLiteral("/Other.lnk"),
                                    menu + QStringLiteral("/Norvane.lnk"), menu + QStringLiteral("/Uninstall.lnk"),
                                    menu + QStringLiteral("/.hidden.lnk"), menu + QStringLiteral("/Tools/Help.lnk"),
                                    folders.commonPrograms() + QStringLiteral("/Other/Other.lnk")})
            writeFile(path);

        app.uninstall();

        // Comparing the full listing checks both sides at once: the product's shortcut is gone and
        // the foreign one is still there.
        QCOMPARE(QDir(folders.desktop()).entryList(QDir::Files), QStringList{QStringLiteral("Other.lnk")});
        QCOMPARE(QDir(folders.commonStartup()).entryList(QDir::Files), QStringList{QStringLiteral("Other.lnk")});
        // Hidden files and subfolders stay, and with them the folder.
        QCOMPARE(QDir(menu).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".hidden.lnk")});
        QVERIFY(QFileInfo::exists(menu + QStringLiteral("/Tools/Help.lnk")));
        QVERIFY(QFileInfo::exists(folders.commonPrograms() + QStringLiteral("/Other/Other.lnk")));
    }

    // The counterpart of shortcutsAndStartMenu: with no hidden file or subfolder in it, the menu
    // folder itself is removed, but not the common folder above it.
    void emptiedStartMenuFolderGoes()
    {
        const QString menu = platform::folders().commonPrograms() + QStringLiteral("/Norvane");
        writeFile(menu + QStringLiteral("/Norvane.lnk"));
        writeFile(menu + QStringLiteral("/Uninstall.lnk"));
        app.uninstall();
        QVERIFY(!QFileInfo::exists(menu));
        QVERIFY(QFileInfo(platform::folders().commonPrograms()).isDir());
    }

    void scheduledTask()
    {
        QVERIFY(platform::HostAutostart::create(QStringLiteral("Norvane"),
                                                QStringLiteral("\"C:\\Program Files\\Norvane\\Norvane.exe\" -s")));
        QVERIFY(platform::HostAutostart::create(QStringLiteral("Other"), QStringLiteral("\"C:\\Other\\Other.exe\"")));
        app.uninstall();
        QVERIFY(!QFileInfo::exists(platform::HostAutostart::entryPath(QStringLiteral("Norvane"))));
        QVERIFY(QFileInfo::exists(platform::HostAutostart::entryPath(QStringLiteral("Other"))));
    }

    void adapterTools_data()
    {
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QString>("used");
        // The rows set the order of choice: devcon.exe is used whenever it is there, even with
        // tapinstall.exe beside it, and tapinstall.exe only when it is alone.
        QTest::newRow("devcon") << QStringList{"devcon.exe"} << "devcon.exe";
        QTest::newRow("devcon before tapinstall") << QStringList{"devcon.exe", "tapinstall.exe"} << "devcon.exe";
        QTest::newRow("tapinstall") << QStringList{"tapinstall.exe"} << "tapinstall.exe";
    }
    // The adapter tool removes both adapters, waited for one after the
    // other in the adapter folder; then comes the pause, then the folder's
    // files go.
    void adapterTools()
    {
        QFETCH(QStringList, tools);
        QFETCH(QString, used);
        const QString folder = installDir + QStringLiteral("/ovpn");
        for (const QString &tool : tools)
            installTool(folder + QLatin1Char('/') + tool, QStringLiteral("sleep 0.2; "));
        writeFile(folder + QStringLiteral("/tap0901.sys"));
        // With the 0.2 seconds each script sleeps, the least possible time is 200 + 200 + 300 =
        // 700 ms. If the tools were started without waiting, or the pause were left out, the
        // removal could finish sooner. There is no upper limit, so a slow computer does not fail
        // the test.
        app.setToolPause(300);

        QElapsedTimer timer;
        timer.start();
        app.uninstall();
        const qint64 elapsed = timer.elapsed();

        const QString workingFolder = QStringLiteral("|") + folder;
        // The scripts append to the marker as they run, so the order of the lines is the order of
        // the runs: tap0901 before taptavlo. The third field is the script's own working folder,
        // which has to be the adapter folder.
        QCOMPARE(runs(true), (QStringList{used + QStringLiteral("|remove tap0901") + workingFolder,
                                          used + QStringLiteral("|remove taptavlo") + workingFolder}));
        // Two waited runs of 200 ms and the pause.
        QVERIFY2(elapsed >= 700, qPrintable(QString::number(elapsed)));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Hidden files keep the adapter folder.
    void adapterFolderWithHiddenFiles()
    {
        const QString folder = installDir + QStringLiteral("/ovpn");
        installTool(folder + QStringLiteral("/devcon.exe"));
        writeFile(folder + QStringLiteral("/.keep"));
        writeFile(folder + QStringLiteral("/OemVista.inf"));
        app.uninstall();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral(".keep")});
    }

    // Without an adapter folder no adapter tool is started and there is no
    // pause (a long one would show).
    void noAdapterFolderNoToolNoPause()
    {
        // Placed in the installation folder itself and not in "ovpn", so the test also notices a
        // tool being picked up from the wrong folder.
        installTool(installDir + QStringLiteral("/devcon.exe"));
        // Twice the limit checked below, so a single pause is enough to fail the test, while a
        // slow removal without one still has ten seconds.
        app.setToolPause(20000);
        QElapsedTimer timer;
        timer.start();
        app.uninstall();
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        // The marker shows scripts that really ran. The journal is searched as well, because an
        // action noted there need not have started a script.
        QVERIFY(!runs().join(QLatin1Char(' ')).contains(QStringLiteral("devcon")));
        for (const QJsonObject &entry : platform::journalEntries()) {
            const QString program = entry.value(QStringLiteral("program")).toString();
            QVERIFY2(!program.contains(QStringLiteral("devcon")) && !program.contains(QStringLiteral("tapinstall")),
                     qPrintable(program));
        }
    }

    void auxiliaryTools_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<bool>("x64");
        QTest::addColumn<QStringList>("expectedRuns");
        QTest::addColumn<QString>("deletedDriver");
        const QStringList brisk{"BriskTool.exe|--uninstall -s"};
        const QStringList marl{"MarlTool_x86.exe|--uninstall -s"};
        const QStringList marlBoth{"MarlTool_x86.exe|--uninstall -s", "MarlTool_x64.exe|--uninstall -s"};
        // From version 6.1 on BriskTool is run and one driver file goes; below that the MarlTool
        // programs are run, the x64 one only on 64-bit Windows and after the x86 one, and no
        // driver is touched. On 64-bit Windows the driver is the x64 file under SysWOW64, on
        // 32-bit the x86 file under System32.
        QTest::newRow("10.0 64-bit") << 10 << 0 << true << brisk << "Windows/SysWOW64/drivers/NorvaneBrisk_x64.sys";
        QTest::newRow("10.0 32-bit") << 10 << 0 << false << brisk << "Windows/System32/drivers/NorvaneBrisk_x86.sys";
        QTest::newRow("6.1 64-bit") << 6 << 1 << true << brisk << "Windows/SysWOW64/drivers/NorvaneBrisk_x64.sys";
        QTest::newRow("6.1 32-bit") << 6 << 1 << false << brisk << "Windows/System32/drivers/NorvaneBrisk_x86.sys";
        QTest::newRow("6.0 64-bit") << 6 << 0 << true << marlBoth << "";
        QTest::newRow("6.0 32-bit") << 6 << 0 << false << marl << "";
        QTest::newRow("5.1 32-bit") << 5 << 1 << false << marl << "";
    }
    // The auxiliary tools by Windows version, and the one driver file that
    // goes with the newer ones.
    void auxiliaryTools()
    {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(bool, x64);
        QFETCH(QStringList, expectedRuns);
        QFETCH(QString, deletedDriver);
        // The App was made in main, long before this, so it has to ask for the version and
        // architecture during the removal; values remembered from its construction would fail
        // these rows.
        sysInfo->version = {quint32(major), quint32(minor), 0};
        sysInfo->architecture = x64 ? platform::Architecture::Amd64 : platform::Architecture::X86;
        // All three tools are installed in all rows, so what runs depends on the system version
        // and not on which files happen to exist.
        for (const char *tool : {"BriskTool.exe", "MarlTool_x86.exe", "MarlTool_x64.exe"})
            installTool(installDir + QLatin1Char('/') + QLatin1String(tool));
        // Both driver names in both folders: a removal that got the folder or the suffix wrong
        // would delete one of the other three.
        const QStringList drivers{QStringLiteral("Windows/System32/drivers/NorvaneBrisk_x86.sys"),
                                  QStringLiteral("Windows/System32/drivers/NorvaneBrisk_x64.sys"),
                                  QStringLiteral("Windows/SysWOW64/drivers/NorvaneBrisk_x64.sys"),
                                  QStringLiteral("Windows/SysWOW64/drivers/NorvaneBrisk_x86.sys")};
        for (const QString &driver : drivers)
            writeFile(environment->stateFolder() + QLatin1Char('/') + driver);

        app.uninstall();

        QCOMPARE(runs(), expectedRuns);
        // A driver must exist exactly when it is not the one named in the row. In the 6.0 and 5.1
        // rows that name is empty and equals none of the paths, so all four files must still be
        // there.
        for (const QString &driver : drivers)
            QCOMPARE(QFileInfo::exists(environment->stateFolder() + QLatin1Char('/') + driver), driver != deletedDriver);
    }

    // Files go, folders and hidden entries stay; an installation folder
    // left empty goes too.
    void installationFiles_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<bool>("folderRemains");
        QTest::newRow("files only") << QStringList{"Norvane.exe", "Uninstall", "Qt5Core.dll"} << QStringList() << false;
        // Files are deleted at any depth but their folders stay: qwindows.dll and c.txt go, while
        // "platforms", "a" and "a/b" remain, empty, and keep the installation folder.
        QTest::newRow("subfolders")
            << QStringList{"Norvane.exe", "platforms/qwindows.dll", "a/b/c.txt"}
            << QStringList{"a", "a/b", "platforms"} << true;
        // A hidden folder is not entered, so the visible data.bin in ".cache" survives. "sub" is
        // entered, but its one file is hidden and stays.
        QTest::newRow("hidden entries")
            << QStringList{"Norvane.exe", ".hidden", ".cache/data.bin", "sub/.secret"}
            << QStringList{".cache", ".cache/data.bin", ".hidden", "sub", "sub/.secret"} << true;
    }
    void installationFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, remaining);
        QFETCH(bool, folderRemains);
        for (const QString &file : files)
            writeFile(installDir + QLatin1Char('/') + file);

        app.uninstall();

        QCOMPARE(QFileInfo::exists(installDir), folderRemains);
        // tree() gives an empty list for a missing folder as well as for an empty one, hence the
        // separate check on the folder itself.
        QCOMPARE(tree(installDir), remaining);
    }

    void undeletableFile_data()
    {
        QTest::addColumn<bool>("refuseRename");
        QTest::newRow("renamed") << false;
        QTest::newRow("not even renamed") << true;
    }
    // A file the system will not delete is renamed beside itself to
    // "<seconds>_old_<name>" and deleted at the next start; the pending list
    // keeps what was in it.
    void undeletableFile()
    {
        QFETCH(bool, refuseRename);
        writeFile(installDir + QStringLiteral("/Uninstall.exe"), "running");
        writeFile(installDir + QStringLiteral("/Qt5Core.dll"));
        // One pair that has nothing to do with the installation: delete a.tmp. It has to come
        // through unchanged, ahead of the new entry.
        const QStringList before{QStringLiteral("/var/tmp/a.tmp"), QString()};
        QVERIFY(platform::registry().writeStringList(pendingKey, pendingValue, before));
        RefusingFiles files;
        files.refused << QStringLiteral("Uninstall.exe");
        files.refuseRenames = refuseRename;
        platform::Override<platform::Files> filesOverride(files);

        // The new name carries the time of the renaming in seconds, which the test cannot know
        // exactly, so it is bracketed by the times before and after the removal.
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        app.uninstall();
        const qint64 end = QDateTime::currentSecsSinceEpoch();

        const QStringList left = QDir(installDir).entryList(QDir::Files);
        // Qt5Core.dll is gone although Uninstall.exe was refused: one failed deletion does not
        // stop the others.
        QCOMPARE(left.size(), 1);
        QString expected = installDir + QStringLiteral("/Uninstall.exe");
        if (!refuseRename) {
            const QString name = left.first();
            QVERIFY2(name.endsWith(QStringLiteral("_old_Uninstall.exe")), qPrintable(name));
            // The part before the first underscore: "1700000000_old_Uninstall.exe" gives
            // 1700000000. Text that is not a number would give 0 and fall outside the bracket.
            const qint64 seconds = name.section(QLatin1Char('_'), 0, 0).toLongLong();
            QVERIFY(seconds >= start && seconds <= end);
            expected = installDir + QLatin1Char('/') + name;
        }
        QCOMPARE(readFile(expected), QByteArray("running"));
        QStringList after;
        QVERIFY(platform::registry().readStringList(pendingKey, pendingValue, &after));
        // The new pair names the file as it is now called, or by its old name if the rename
        // failed. It lies in the installation folder, whose entries the removal clears from this
        // list, as pendingOperations shows, so that clearing has to come before this pair is
        // added.
        QCOMPARE(after, before + (QStringList{expected, QString()}));
    }

    // Links in the installation folder go as links; what they point to,
    // outside the installation, stays as it was.
    void linksAreNotFollowed()
    {
        const QString outside = environment->path() + QStringLiteral("/outside");
        writeFile(outside + QStringLiteral("/keep.txt"), "keep");
        writeFile(outside + QStringLiteral("/folder/inner.txt"), "inner");
        writeFile(outside + QStringLiteral("/adapters/tap0901.sys"), "driver");
        writeFile(installDir + QStringLiteral("/Norvane.exe"));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), installDir + QStringLiteral("/file-link")));
        QVERIFY(QFile::link(outside + QStringLiteral("/folder"), installDir + QStringLiteral("/folder-link")));
        // QFileInfo::exists follows links and reports false for this one. A removal that asked it
        // first would skip the link, and the installation folder could not go.
        QVERIFY(QFile::link(outside + QStringLiteral("/gone"), installDir + QStringLiteral("/dangling-link")));
        // An adapter folder that is a link is not emptied either.
        QVERIFY(QFile::link(outside + QStringLiteral("/adapters"), installDir + QStringLiteral("/ovpn")));

        app.uninstall();

        // This can only hold if all four links, the one named "ovpn" included, were themselves
        // deleted.
        QVERIFY(!QFileInfo::exists(installDir));
        QCOMPARE(readFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QCOMPARE(readFile(outside + QStringLiteral("/folder/inner.txt")), QByteArray("inner"));
        QCOMPARE(readFile(outside + QStringLiteral("/adapters/tap0901.sys")), QByteArray("driver"));
    }

    void certificates()
    {
        const auto ca = CertificateFactory::makeCa(QStringLiteral("Test CA"));
        // Two names are 32 hexadecimal digits followed by the service domain and are removed; the
        // name without that form is imported between them and must stay.
        for (const QString &name : {QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0.vpn.example.org"),
                                    QStringLiteral("Someone Else"),
                                    QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90.vpn.example.org")}) {
            // One certificate each: the store keeps one entry per certificate.
            const auto client = CertificateFactory::makeClient(ca, name);
            Utility::importPersonalCert(CertificateFactory::pkcs12(client, name, QStringLiteral("certpw")));
        }
        QList<platform::StoredCertificate> before;
        QVERIFY(platform::certStore().certificates(&before));
        // Makes sure that all three imports arrived, so that the single certificate found later is
        // the result of the removal.
        QCOMPARE(before.size(), 3);

        app.uninstall();

        QList<platform::StoredCertificate> left;
        QVERIFY(platform::certStore().certificates(&left));
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().friendlyName, QStringLiteral("Someone Else"));
    }

    // Without an installation folder the auxiliary tools and the driver are
    // left alone; everything else is still removed.
    void missingInstallationFolder()
    {
        const platform::Folders &folders = platform::folders();
        writeFile(folders.desktop() + QStringLiteral("/Norvane.lnk"));
        // The very file that the newer 64-bit rows of auxiliaryTools lose, here with no
        // installation folder beside it.
        const QString driver = folders.systemWow64() + QStringLiteral("/drivers/NorvaneBrisk_x64.sys");
        writeFile(driver);

        app.uninstall();

        QVERIFY(!QFileInfo::exists(folders.desktop() + QStringLiteral("/Norvane.lnk")));
        QVERIFY(QFileInfo::exists(driver));
        // The names of all the auxiliary tools contain "Tool", so this one search covers BriskTool
        // and both MarlTool programs.
        for (const QJsonObject &entry : platform::journalEntries())
            QVERIFY(!entry.value(QStringLiteral("program")).toString().contains(QStringLiteral("Tool")));
        QCOMPARE(app.uninstallerWindow()->currentOption(), UninstallerWindow::Finished);
    }

    void postUninstallFromElsewhere_data()
    {
        QTest::addColumn<bool>("reboot");
        QTest::newRow("Reboot") << true;
        QTest::newRow("Close") << false;
    }
    // This test program does not run from the installation folder: the
    // restart happens when asked for, the self-removal never.
    void postUninstallFromElsewhere()
    {
        QFETCH(bool, reboot);
        writeFile(installDir + QStringLiteral("/sub/left.txt"));
        MessageCapture capture;

        app.postUninstall(reboot);

        QStringList actions;
        // A key missing from an entry reads as empty text, so a restart gives "reboot 0x00040002"
        // with nothing after it. An entry for the self-removal would add a line of its own and
        // fail the comparison.
        for (const QJsonObject &entry : platform::journalEntries())
            actions << entry.value(QStringLiteral("action")).toString() + QLatin1Char(' ')
                           + entry.value(QStringLiteral("reason")).toString()
                           + entry.value(QStringLiteral("program")).toString();
        QCOMPARE(actions, reboot ? QStringList{QStringLiteral("reboot 0x00040002")} : QStringList());
        const QList<QPair<QtMsgType, QString>> expected{
            {QtWarningMsg,
             QStringLiteral("App::postUninstall - not started from the installation folder, nothing more is removed")}};
        QCOMPARE(MessageCapture::lines(), expected);
        QVERIFY(QFileInfo::exists(installDir + QStringLiteral("/sub/left.txt")));
    }

private:
    // A tool of the installation: a script that notes its name, arguments
    // and working folder, after doing before.
    void installTool(const QString &path, const QString &before = QString())
    {
        // %1 and %2 are filled by one arg call with both values, and printf's own %s is left
        // alone, as arg replaces only numbered places. The script strips the folder from its own
        // path and joins its arguments with spaces: devcon.exe run with "remove tap0901" notes
        // "devcon.exe|remove tap0901|<folder>". Appending keeps the lines of earlier runs.
        writeFile(path, QStringLiteral("#!/bin/sh\n%1printf '%s|%s|%s\\n' \"${0##*/}\" \"$*\" \"$PWD\" >> '%2'\n")
                            .arg(before, marker)
                            .toUtf8());
        // A newly written file is not executable, and without this the script could not be
        // started.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The runs noted so far: "name|arguments", with "|folder" when asked.
    QStringList runs(bool withFolder = false) const
    {
        // Without the folder, fields 0 and 1 are kept: "BriskTool.exe|--uninstall -s|/some/folder"
        // becomes "BriskTool.exe|--uninstall -s". This relies on the arguments holding no "|" of
        // their own.
        QStringList lines = QString::fromUtf8(readFile(marker)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!withFolder) {
            for (QString &line : lines)
                line = line.section(QLatin1Char('|'), 0, 1);
        }
        return lines;
    }

    // Every entry below folder (hidden ones too), relative and sorted.
    static QStringList tree(const QString &folder)
    {
        QStringList entries;
        // The System filter also lists links whose target is missing, and linked folders are not
        // entered without the FollowSymlinks flag.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << QDir(folder).relativeFilePath(it.next());
        // The file system returns entries in no fixed order; sorted, they can be compared with the
        // expected lists, which are written in the same order.
        entries.sort();
        return entries;
    }

    TestApp &app;
    // Members are destroyed in reverse order of declaration, so the override goes before the
    // object it refers to, and the environment last, just as in cleanup.
    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<FakeSysInfo> sysInfo;
    std::unique_ptr<platform::Override<platform::SysInfo>> sysInfoOverride;
    QString installDir;
    QString marker;
};

int main(int argc, char **argv)
{
    // The application's own folders and deployment, before it exists.
    TestEnvironment environment;
    // Has to come before the App is made. This outer environment stays alive for the whole run,
    // underneath the ones that init makes for the single tests.
    environment.writeDeployment();
    TestApp app(argc, argv);
    // By default Qt ends the application when its last visible window closes, but here the same
    // App and window have to serve the tests that follow.
    QApplication::setQuitOnLastWindowClosed(false);
    TestUninstall test(app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uninstall.moc"
