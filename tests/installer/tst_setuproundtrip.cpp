// The setup program and the uninstall procedure against each other on this
// system (under Wine in the Windows test run): the registry and the drive
// are recorded, NorvaneSetup.exe /S installs, the installation is checked
// item by item and its client started, a second setup runs over the first
// and another over a running client, and then the uninstaller's procedure
// runs from the installation folder, as Uninstall.exe does, with its
// self-removal. Afterwards the registry and the drive must be as recorded,
// but for what the procedure leaves by design.
//
// The procedure runs in a copy of this program placed in the installation
// folder ("--uninstall-here"): the real Uninstall.exe offers no way in but
// its window's buttons, and these call the two slots that the copy calls.

#include "common/deployment.h"
#include "common/identity.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "testenvironment.h"
#include "uninstaller/app.h"
#include "uninstaller/pendingoperations.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString uninstallEntries = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString uninstallEntries32 =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const char *const uninstallHere = "--uninstall-here";

// What the registry and the drive hold: one line per registry key and per
// value, one per folder and per file (with its size).
struct Snapshot
{
    QSet<QString> registry;
    QSet<QString> files;
    // The file operations at the next start, in their order.
    QStringList pending;
};

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The environment of the programs the test starts: its own, without a
// deployment, platform or plugins chosen from outside, so that each program
// reads the deployment file beside it and loads the plugins the installation
// ships, as on a user's computer. (Without a display Wine still lets the
// windows platform make its windows.)
QProcessEnvironment programEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"NORVANE_DEPLOYMENT", "QT_QPA_PLATFORM", "QT_PLUGIN_PATH", "QT_QPA_FONTDIR"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// Runs program to its end; its exit code, or -1 when it did not end within
// the time.
int run(const QString &program, const QStringList &arguments, int milliseconds = 120000)
{
    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(milliseconds)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Keys that the system rewrites on its own when programs start: Wine counts
// its sessions in the first, adds an entry for each display it meets in the
// second, keeps the session's window settings in the third, and fills the
// machine's root certificate stores (in both registry views) from the Linux
// system's trust anchors once a program opens a store; the console's
// defaults are written the first time a console program runs in the prefix
// (the self-removal's command interpreter may be the first). Neither the
// setup nor the uninstaller writes there.
const QStringList restlessKeys{
    QStringLiteral("[HKEY_CURRENT_USER\\Console"),
    QStringLiteral("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceCurrent]"),
    QStringLiteral("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video\\"),
    QStringLiteral("[HKEY_CURRENT_USER\\Software\\Wine\\Temporary System Parameters"),
    QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\"),
    QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\SystemCertificates\\Root\\"),
};

bool restless(const QString &key)
{
    for (const QString &prefix : restlessKeys) {
        if (key.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Every key and value below root, from the system's own export of it.
QSet<QString> registryLines(const QString &root, const QString &exportFile)
{
    QSet<QString> lines;
    if (run(QStringLiteral("reg.exe"), {QStringLiteral("export"), root, native(exportFile), QStringLiteral("/y")})
        != 0)
        qFatal("reg.exe export %s failed", qPrintable(root));
    QFile file(exportFile);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(exportFile));
    const QByteArray bytes = file.readAll();
    // UTF-16 with its byte-order mark.
    const QString text = QString::fromUtf16(reinterpret_cast<const ushort *>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    QString key;
    QString value;
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        if (!value.isEmpty() || line.startsWith(QLatin1Char('"')) || line.startsWith(QLatin1Char('@'))) {
            // A long value goes on over lines that end with a backslash.
            value += line.trimmed();
            if (value.endsWith(QLatin1Char('\\'))) {
                value.chop(1);
                continue;
            }
            if (!restless(key))
                lines.insert(key + QStringLiteral(" | ") + value);
            value.clear();
        } else if (line.startsWith(QLatin1Char('['))) {
            key = line;
            if (!restless(key))
                lines.insert(key);
        }
    }
    return lines;
}

// Folders whose content changes with every program that runs: the
// temporary folders, and the folders of Qt's test mode of this program.
bool transient(const QString &path)
{
    const QString lower = path.toLower();
    return lower.contains(QLatin1String("/temp/")) || lower.endsWith(QLatin1String("/temp"))
        || lower.contains(QLatin1String("/qttest"));
}

QSet<QString> driveEntries()
{
    QSet<QString> entries;
    const QString drive = qEnvironmentVariable("SystemDrive", QStringLiteral("C:")) + QLatin1Char('/');
    QDirIterator it(drive, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (transient(path))
            continue;
        // A shortcut counts as a link here, whose size would be its target's.
        const QFileInfo info = it.fileInfo();
        if (info.isDir())
            entries.insert(path + QLatin1Char('/'));
        else if (info.isSymLink())
            entries.insert(path);
        else
            entries.insert(path + QLatin1Char(' ') + QString::number(info.size()));
    }
    return entries;
}

QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Every file below folder, relative, with its content's hash.
QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), fileHash(path));
    }
    return files;
}

bool clientRunning()
{
    QSharedMemory segment(QString::fromLatin1(App::clientSharedMemoryKey));
    const bool attached = segment.attach(QSharedMemory::ReadOnly);
    if (attached)
        segment.detach();
    return attached;
}

} // namespace

class tst_SetupRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installsSilently();
    void installedClientStarts();
    void installsOverAnInstallation();
    void installsWhileTheClientRuns();
    void failsWhenAFileCannotBeReplaced();
    void uninstallLeavesWhatWasThere();

private:
    Snapshot snapshot();
    void verifyInstallation();
    void uninstallFromTheInstallationFolder();

    QTemporaryDir exports;
    QString setup;
    QString shipped;
    QString installDir;
    QString desktopShortcut;
    QString menuFolder;
    Snapshot before;
};

Snapshot tst_SetupRoundTrip::snapshot()
{
    Snapshot taken;
    taken.registry = registryLines(QStringLiteral("HKLM"), exports.filePath(QStringLiteral("machine.reg")))
        + registryLines(QStringLiteral("HKCU"), exports.filePath(QStringLiteral("user.reg")));
    taken.files = driveEntries();
    platform::registry().readStringList(QString::fromLatin1(platform::Files::pendingOperationsKey),
                                        QString::fromLatin1(platform::Files::pendingOperationsValue), &taken.pending);
    return taken;
}

void tst_SetupRoundTrip::initTestCase()
{
    setup = QStringLiteral(NORVANE_SETUP);
    shipped = QStringLiteral(NORVANE_SHIPPED);
    QVERIFY2(QFileInfo::exists(setup), qPrintable(setup + QStringLiteral(" is missing: scripts/build-windows.sh makes it")));
    installDir = App::installationFolder();
    QVERIFY(!installDir.isEmpty());
    const platform::Folders &folders = platform::folders();
    const QString name = QCoreApplication::applicationName();
    desktopShortcut = folders.desktop() + QLatin1Char('/') + name + QStringLiteral(".lnk");
    menuFolder = folders.commonPrograms() + QLatin1Char('/') + name;

    // An installation that an interrupted run left goes first.
    if (QFileInfo::exists(installDir)) {
        qWarning("an earlier run left %s: removed first", qPrintable(installDir));
        uninstallFromTheInstallationFolder();
    }
    QVERIFY(!QFileInfo::exists(installDir));
    QVERIFY(!clientRunning());
    before = snapshot();
}

void tst_SetupRoundTrip::verifyInstallation()
{
    // The shipped folder, and the deployment file beside the programs.
    QMap<QString, QByteArray> expected = filesBelow(shipped);
    const QMap<QString, QByteArray> installed = filesBelow(installDir);
    QVERIFY(installed.contains(QStringLiteral("deployment.ini")));
    expected.insert(QStringLiteral("deployment.ini"), installed.value(QStringLiteral("deployment.ini")));
    QCOMPARE(sorted(QSet<QString>(installed.keyBegin(), installed.keyEnd())),
             sorted(QSet<QString>(expected.keyBegin(), expected.keyEnd())));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(installed.value(it.key()) == it.value(), qPrintable(it.key()));
    Deployment deployment;
    QString error;
    QVERIFY2(deployment.load(installDir + QStringLiteral("/deployment.ini"), &error), qPrintable(error));

    // The uninstall entry, in one of the two views the uninstaller removes it
    // from: the 64-bit setup's in the 64-bit view, the 32-bit setup's in
    // the 32-bit view of a 64-bit system.
    platform::Registry &registry = platform::registry();
    const bool wow64 = QSysInfo::buildCpuArchitecture() != QSysInfo::currentCpuArchitecture();
    const QString name = QLatin1Char('\\') + QCoreApplication::applicationName();
    const QString entry = (wow64 ? uninstallEntries32 : uninstallEntries) + name;
    QVERIFY(!registry.keyExists((wow64 ? uninstallEntries : uninstallEntries32) + name));
    const QList<QPair<QString, QString>> values{
        {QStringLiteral("DisplayName"), QGuiApplication::applicationDisplayName()},
        {QStringLiteral("DisplayVersion"), QCoreApplication::applicationVersion()},
        {QStringLiteral("Publisher"), QCoreApplication::organizationName()},
        {QStringLiteral("DisplayIcon"), native(installDir + QStringLiteral("/norvane.ico"))},
        {QStringLiteral("UninstallString"), QLatin1Char('"') + native(installDir + QStringLiteral("/Uninstall.exe")) + QLatin1Char('"')},
    };
    for (const auto &value : values) {
        QString data;
        QVERIFY2(registry.readString(entry, value.first, &data), qPrintable(value.first));
        QCOMPARE(data, value.second);
    }

    // The shortcuts, named as the uninstaller removes them, start the client.
    const QString client = installDir + QStringLiteral("/Norvane.exe");
    for (const QString &shortcut : {desktopShortcut, menuFolder + QStringLiteral("/Norvane.lnk")}) {
        QVERIFY2(QFileInfo::exists(shortcut), qPrintable(shortcut));
        QCOMPARE(QFileInfo(shortcut).symLinkTarget().toLower(), client.toLower());
    }
    const QStringList menu = QDir(menuFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QCOMPARE(menu, (QStringList{QStringLiteral("Norvane.lnk"), QStringLiteral("Uninstall Norvane Razad.lnk")}));
    QCOMPARE(QFileInfo(menuFolder + QStringLiteral("/Uninstall Norvane Razad.lnk")).symLinkTarget().toLower(),
             (installDir + QStringLiteral("/Uninstall.exe")).toLower());
}

void tst_SetupRoundTrip::installsSilently()
{
    QCOMPARE(run(setup, {QStringLiteral("/S")}), 0);
    verifyInstallation();

    // What the setup added, for the log of the run.
    const Snapshot installed = snapshot();
    qInfo().noquote() << "the setup added to the registry:\n " << sorted(installed.registry - before.registry).join(QStringLiteral("\n  "));
    qInfo().noquote() << "and removed from it:\n " << sorted(before.registry - installed.registry).join(QStringLiteral("\n  "));
    qInfo().noquote() << "the setup added" << (installed.files - before.files).size() << "files and folders, and changed or removed:\n "
                      << sorted(before.files - installed.files).join(QStringLiteral("\n  "));
}

void tst_SetupRoundTrip::installedClientStarts()
{
    const QString client = installDir + QStringLiteral("/Norvane.exe");
    const QString deployment = installDir + QStringLiteral("/deployment.ini");
    const QString away = deployment + QStringLiteral(".away");

    // Without its deployment file the client stops at once.
    QVERIFY(QFile::rename(deployment, away));
    const int withoutDeployment = run(client, {}, 60000);
    QVERIFY(QFile::rename(away, deployment));
    QCOMPARE(withoutDeployment, 2);

    // With it, the client takes its single-instance segment and keeps
    // running.
    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(client, {QStringLiteral("-s")});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(clientRunning() || process.state() == QProcess::NotRunning, 60000);
    QVERIFY2(process.state() == QProcess::Running, qPrintable(QString::number(process.exitCode())));
    QVERIFY(!process.waitForFinished(3000));
    process.kill();
    QVERIFY(process.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!clientRunning(), 10000);
}

void tst_SetupRoundTrip::installsOverAnInstallation()
{
    // A lost DLL and a changed file come back; nothing is doubled.
    QVERIFY(QFile::remove(installDir + QStringLiteral("/Qt5Network.dll")));
    {
        QFile icon(installDir + QStringLiteral("/norvane.ico"));
        QVERIFY(icon.open(QIODevice::WriteOnly | QIODevice::Truncate));
        icon.write("changed");
    }
    QCOMPARE(run(setup, {QStringLiteral("/S")}), 0);
    verifyInstallation();
}

void tst_SetupRoundTrip::installsWhileTheClientRuns()
{
    const QString client = installDir + QStringLiteral("/Norvane.exe");
    // A client whose program differs from the shipped one (bytes after the
    // end of a program do not keep it from running) shows that the setup
    // replaced it.
    {
        QFile program(client);
        QVERIFY(program.open(QIODevice::Append));
        program.write("older");
    }
    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(client, {QStringLiteral("-s")});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(clientRunning() || process.state() == QProcess::NotRunning, 60000);
    QCOMPARE(process.state(), QProcess::Running);

    QCOMPARE(run(setup, {QStringLiteral("/S")}), 0);
    // The silent setup ended the client before it replaced the files.
    QVERIFY(process.waitForFinished(10000));
    QVERIFY(!clientRunning());
    verifyInstallation();
}

// A running uninstaller holds its program and DLLs, and the setup does not
// end it: a silent setup that cannot replace them fails, instead of
// reporting success over the older files. Once it has gone, the setup
// succeeds.
void tst_SetupRoundTrip::failsWhenAFileCannotBeReplaced()
{
    QProcess uninstaller;
    uninstaller.setProcessEnvironment(programEnvironment());
    uninstaller.start(installDir + QStringLiteral("/Uninstall.exe"), QStringList());
    QVERIFY(uninstaller.waitForStarted());
    const int held = run(setup, {QStringLiteral("/S")});
    uninstaller.kill();
    QVERIFY(uninstaller.waitForFinished());
    QCOMPARE(held, 2);

    QCOMPARE(run(setup, {QStringLiteral("/S")}), 0);
    verifyInstallation();
}

void tst_SetupRoundTrip::uninstallFromTheInstallationFolder()
{
    const QString copy = installDir + QStringLiteral("/RoundTripUninstall.exe");
    QFile::remove(copy);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QCOMPARE(run(copy, {QString::fromLatin1(uninstallHere)}), 0);
    // The self-removal waits a few seconds for the procedure's program to
    // end, then removes the folder.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(installDir), 60000);
}

void tst_SetupRoundTrip::uninstallLeavesWhatWasThere()
{
    uninstallFromTheInstallationFolder();
    const Snapshot after = snapshot();

    // Left by design, first: the application-data folder of the client and
    // the uninstaller, which holds their log and the client's settings (the
    // user's files, which the procedure does not touch).
    const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"))
        + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/');
    QVERIFY(appData.size() > 10);
    QStringList unexpected;
    for (const QString &line : sorted(after.files - before.files)) {
        if (!line.startsWith(appData, Qt::CaseInsensitive))
            unexpected << QStringLiteral("added ") + line;
    }
    for (const QString &line : sorted(before.files - after.files)) {
        if (!line.startsWith(appData, Qt::CaseInsensitive))
            unexpected << QStringLiteral("removed ") + line;
    }

    // Second: in the list of file operations at the next start, the files
    // of the installation that the system would not delete while the
    // procedure's program ran from that folder, renamed beside themselves;
    // the self-removal took them once the program had ended, and the
    // operations find nothing to do.
    const QString pendingKey = QString::fromLatin1(platform::Files::pendingOperationsKey);
    const QString pendingValue = QString::fromLatin1(platform::Files::pendingOperationsValue);
    const QString pendingLine = QLatin1Char('[') + pendingKey + QStringLiteral("] | \"") + pendingValue + QStringLiteral("\"=");
    auto isPendingList = [&](const QString &line) { return line.startsWith(pendingLine, Qt::CaseInsensitive); };
    for (const QString &line : sorted(after.registry - before.registry)) {
        if (!isPendingList(line))
            unexpected << QStringLiteral("added ") + line;
    }
    for (const QString &line : sorted(before.registry - after.registry)) {
        if (!isPendingList(line))
            unexpected << QStringLiteral("removed ") + line;
    }
    QStringList pending;
    platform::registry().readStringList(pendingKey, pendingValue, &pending);
    // The procedure drops what concerned the installation folder.
    const QStringList pendingBefore = PendingOperations::without(before.pending, native(installDir));
    QVERIFY2(pending.mid(0, pendingBefore.size()) == pendingBefore, qPrintable(pending.join(QLatin1Char('|'))));
    const QStringList added = pending.mid(pendingBefore.size());
    QCOMPARE(added.size() % 2, 0);
    const QRegularExpression renamedName(QStringLiteral("^\\d+_old_"));
    for (int i = 0; i < added.size(); i += 2) {
        // The system's form of a path: "\\??\\C:\\...".
        QString path = added.at(i);
        if (path.startsWith(QStringLiteral("\\??\\")))
            path = path.mid(4);
        const QFileInfo file(QDir::fromNativeSeparators(path));
        QVERIFY2((file.absolutePath() + QLatin1Char('/')).startsWith(installDir + QLatin1Char('/'), Qt::CaseInsensitive),
                 qPrintable(path));
        QVERIFY2(renamedName.match(file.fileName()).hasMatch(), qPrintable(path));
        QCOMPARE(added.at(i + 1), QString());
        QVERIFY2(!file.exists(), qPrintable(path));
    }
    qInfo().noquote() << added.size() / 2 << "files were left for the next start, and are gone:" << added;
    if (!unexpected.isEmpty()) {
        for (QString &line : unexpected)
            line.truncate(300);
        qWarning().noquote() << "unexpected differences:\n " << unexpected.join(QStringLiteral("\n  "));
    }
    QVERIFY(unexpected.isEmpty());
}

int main(int argc, char **argv)
{
    // The copy in the installation folder: the uninstaller's procedure, then
    // its self-removal, as the window's Remove and Close buttons run them.
    if (argc > 1 && qstrcmp(argv[1], uninstallHere) == 0) {
        App app(argc, argv);
        app.setToolPause(0);
        app.uninstall();
        app.postUninstall(false);
        return 0;
    }
    TestEnvironment environment;
    QApplication app(argc, argv);
    setApplicationIdentity();
    tst_SetupRoundTrip test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_setuproundtrip.moc"
