/*
 * Runs the client's two download paths, update archive and installer, against a local server and
 * checks what lands on disk, what gets started and what is reported. A test hands the server a
 * response, asks the client for a download, then spins the event loop until a quit is counted or
 * an error signal arrives, since each is an outcome that ends a download. Starts go to a recording
 * shell unless a test puts another in its place. The publisher's key pair is made once for the
 * whole run, while the server and the client are new for each data row, so the deployment settings
 * must be written again each time.
 */
#include "api/serverapi.h"
#include "api/updatearchive.h"
#include "certificatefactory.h"
#include "platform/codesign.h"
#include "fakeshell.h"
#include "platform/host/hostcodesign.h"
#include "platform/host/hostjournal.h"
#include "platform/host/hostshell.h"
#include "platform/privatefiles.h"
#include "testenvironment.h"
#include "testserver.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entries = QList<QPair<QString, QByteArray>>;

// The explicit length keeps the zero byte from ending the string early. Repeating 45 bytes 200
// times gives 9000 bytes that begin with "MZ", the mark of a Windows program, so the content can
// be recognised as a program whatever the file is called.
const QByteArray program = QByteArray("MZ\x90\x00 a program that stands in for the updater ", 45).repeated(200);

// Builds a response that is sent whole. Tests that need a pause or a body without an announced
// size change the returned object before they hand it to the server. The version check gets its
// JSON through here too, under the same binary content type.
TestServer::Response answer(int status, const QByteArray &body)
{
    TestServer::Response response;
    response.status = status;
    response.body = body;
    response.contentType = "application/octet-stream";
    return response;
}

// A file that cannot be opened gives the same empty result as an empty file, so callers compare
// with bytes that are not empty, which makes a missing file fail the comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Entries in archive order; a name ending in "/" is a folder entry.
QByteArray quazipArchive(const Entries &entries)
{
    // The archive is built in memory. Each entry must be closed before the next is opened, and the
    // archive itself before the buffer is read, because closing writes the central directory that
    // readers look entries up in. A failure returns no bytes, while an archive without entries
    // still has its end record, so a test can tell the two apart with isEmpty().
    QBuffer buffer;
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    for (const auto &entry : entries) {
        QuaZipFile file(&zip);
        // No permissions are set on the entry, unlike in executableArchive(). The row "signed
        // updater without execute bits" depends on this.
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)))
            return {};
        file.write(entry.second);
        file.close();
    }
    zip.close();
    return buffer.data();
}

// One program stored with execute bits for everyone, as archives made on
// Linux carry them.
QByteArray executableArchive(const QString &name, const QByteArray &bytes)
{
    QBuffer buffer;
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    QuaZipNewInfo info(name);
    // The flags add up to mode 0755: all rights for the owner, read and execute for group and
    // others. They travel in the entry's attributes, so extraction can give the updater its
    // execute bits back.
    info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                        | QFile::ReadOther | QFile::ExeOther);
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, info))
        return {};
    file.write(bytes);
    file.close();
    zip.close();
    return buffer.data();
}

// A script that writes its arguments, one a line, to marker. It ends with
// "exit" so that the signature appended to it is never read by the shell.
QByteArray markerScript(const QString &marker)
{
    // The output goes to a ".tmp" file that is then renamed within the same folder, so a test
    // waiting for the marker never sees it half written. With "-u" as the one argument the marker
    // holds "-u\n"; without arguments printf still applies its format once with an empty string,
    // which leaves "\n".
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(marker) + ".tmp'\nmv '" + QFile::encodeName(marker)
        + ".tmp' '" + QFile::encodeName(marker) + "'\nexit 0\n";
}

// This host's own shell, counting what it is asked to start.
class CountingShell final : public platform::Shell
{
public:
    // As in the other overrides, the count goes up before the host is asked, so a start that the
    // host refuses is counted as well. A count of 0 therefore means that nothing was even
    // attempted.
    bool shellExecute(const QString &verb, const QString &program, const QString &parameters,
                      const QString &workingFolder, bool wait) override
    {
        ++starts;
        return host.shellExecute(verb, program, parameters, workingFolder, wait);
    }
    bool startDetached(const QString &command) override
    {
        ++starts;
        return host.startDetached(command);
    }
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        ++starts;
        return host.startDetached(program, arguments);
    }
    QByteArray runAndRead(const QString &command) override
    {
        ++starts;
        return host.runAndRead(command);
    }
    int execute(const QString &program, const QStringList &arguments) override
    {
        ++starts;
        return host.execute(program, arguments);
    }

    int starts = 0;

private:
    platform::HostShell host;
};

// The same made by Info-ZIP zip from real files; "-D" leaves out the
// folder entries.
QByteArray zipCommandArchive(const Entries &entries, const QStringList &options = {})
{
    // The entries are laid out as real files in a temporary folder that is removed on return, so
    // the finished archive is read into memory first.
    QTemporaryDir stage;
    QStringList names;
    for (const auto &entry : entries) {
        const QString path = stage.filePath(entry.first);
        // The names are passed to zip in the order of the entries, because the order inside the
        // archive matters to the tests: a folder entry has to come before the files in it.
        names.append(entry.first);
        if (entry.first.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        // The parent folder is made on disk even when the entries hold no folder entry for it.
        // Whether the archive mentions the folder is settled by the list of names and the options,
        // not by this.
        QDir().mkpath(QFileInfo(path).path());
        // The file is closed at the end of each turn of the loop, so its bytes are on disk before
        // zip reads them.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(entry.second);
    }
    QProcess zip;
    zip.setWorkingDirectory(stage.path());
    // "-q" silences the output and "-X" leaves out extra file attributes. The extra options come
    // before the archive name, and the entries after it.
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X")} + options
                                         + QStringList{QStringLiteral("archive.zip")} + names);
    // A timeout of one minute and a non-zero exit code both give an empty array, which
    // updateArchives() rejects before it downloads anything.
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return {};
    return readFile(stage.filePath(QStringLiteral("archive.zip")));
}

} // namespace

// QtTest runs the private slots as tests. A slot whose name ends in "_data" fills the table for
// the test of the same name, and init() and cleanup() run around every row, so rows share only the
// members that init() leaves alone and the files under the test environment.
class tst_ServerApiDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void updateArchives_data();
    void updateArchives();
    void secondDownloadIsIgnored();
    void stopDownload();
    void downloadFailures_data();
    void downloadFailures();
    void installer_data();
    void installer();
    void installerCheckedAwayFromTheGuiThreadAndHeldUntilStarted();
    void checkOfAnEndedSessionStartsNothing();
    void unwritableInstaller_data();
    void unwritableInstaller();
    void oversizedDownloads_data();
    void oversizedDownloads();
    void plantedUpdateFolders_data();
    void plantedUpdateFolders();
    void versionCheck_data();
    void versionCheck();
    void programsRunOnThisHost_data();
    void programsRunOnThisHost();

private:
    QByteArray signedProgram(const QByteArray &bytes = program);
    // Prepares the download folder as someone else could have: "file" (a
    // file in its place), "link" (a link to the victim folder), "foreign" (a
    // folder of another user), "open" (a folder everyone may write in),
    // "installer link" (the installer's name links to the victim's file),
    // "update link" (the update folder links to the victim folder), "link
    // inside update" (the update folder holds a link to the victim folder).
    void plantFolder(const QString &kind, const QString &folder);
    void removePlanted(const QString &folder);
    bool victimIsUntouched() const;
    QString victim() const { return environment.path() + QStringLiteral("/victim"); }
    bool settled();

    TestEnvironment environment;
    // Made once in initTestCase(). The private half signs programs in signedProgram(); the public
    // half is saved as the key file that every deployment written here names.
    CertificateFactory::KeyPair publisher;
    FakeShell shell;
    // Declared after the shell it refers to, so it is destroyed before it. Tests that need another
    // shell put an override of their own on top for the length of the test.
    platform::Override<platform::Shell> shellOverride{shell};
    std::unique_ptr<TestServer> server;
    std::unique_ptr<ServerApi> api;
    // Counts calls of the quit function given to the client. Tests compare it with exactly 1, so a
    // second quit would show as well as a missing one.
    int quits = 0;
};

void tst_ServerApiDownload::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.9"));
    publisher = CertificateFactory::makeKeyPair();
    QVERIFY(CertificateFactory::save(environment.path() + QStringLiteral("/publisher.pem"), publisher.publicPem));
    // Fails the whole run at once when the tool is absent. Otherwise zipCommandArchive() would
    // return empty archives and single rows would fail for a reason that is harder to see.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty(), "Info-ZIP zip is needed");
}

void tst_ServerApiDownload::init()
{
    server = std::make_unique<TestServer>();
    QVERIFY(server->isListening());
    // The base address ends in a slash, so paths are appended to it without one: "first.zip" is
    // requested as "/first.zip". Paths registered with setResponse() do begin with a slash.
    const QString base = server->baseUrl();
    // The new server has a new address, so the settings are written before the client is created.
    // Tests that need a different installer address write the deployment again afterwards and must
    // name the key file once more.
    environment.writeDeployment({{QStringLiteral("service/BackendBaseUrl"), base},
                                 {QStringLiteral("service/TenantApiBase"), base + QStringLiteral("v3/nv/")},
                                 {QStringLiteral("service/InstallerUrl"), base + QStringLiteral("download/NorvaneSetup.exe")},
                                 {QStringLiteral("service/PublisherKeyFile"), environment.path() + QStringLiteral("/publisher.pem")}});
    api = std::make_unique<ServerApi>();
    quits = 0;
    // Counting takes the place of quitting, which lets the test go on and look at the state after
    // a successful start.
    api->setQuitFunction([this] { ++quits; });
    // The shell outlives the rows, so its record is emptied here; a start left over from an
    // earlier row would otherwise be counted in this one.
    shell.clear();
}

void tst_ServerApiDownload::cleanup()
{
    // The client goes first, so that no transfer of its own is still running when the server it
    // talks to is destroyed.
    api.reset();
    server.reset();
}

// Writes the bytes to a temporary file, signs that file and reads it back, because signing works
// on a path. The result begins with the given bytes and has the signature behind them, which is
// why tests can look for the original content with startsWith().
QByteArray tst_ServerApiDownload::signedProgram(const QByteArray &bytes)
{
    QTemporaryDir stage;
    const QString path = stage.filePath(QStringLiteral("program.exe"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    // Closing writes out what is still buffered; the signature has to cover the complete file.
    file.close();
    QString error;
    if (!platform::HostCodeSign::sign(path, publisher.privatePem, &error))
        qWarning("signing failed: %s", qPrintable(error));
    return readFile(path);
}

void tst_ServerApiDownload::plantFolder(const QString &kind, const QString &folder)
{
    // The old state has to go first: a link cannot be made where something already exists, and
    // leftovers of an earlier row would change what is being tested.
    removePlanted(folder);
    QVERIFY(QDir().mkpath(victim()));
    // The victim holds exactly this one file with exactly this text, and victimIsUntouched()
    // compares with both. It is set up even when nothing is planted, so that check works for every
    // row.
    QVERIFY(CertificateFactory::save(victim() + QStringLiteral("/precious.txt"), "keep me"));
    if (kind.isEmpty())
        return;
    // Only the parent is made here. The folder itself must not exist yet, because some kinds put a
    // file or a link in its place.
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    if (kind == QLatin1String("file")) {
        QVERIFY(CertificateFactory::save(folder, "a file where the folder should be"));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(victim(), folder));
    } else if (kind == QLatin1String("foreign")) {
        // Only root may give a folder to another user, so the kind depends on the effective user
        // id being 0.
        if (::geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 54321, 54321), 0);
        // Mode 0700 shuts out group and others, which leaves the foreign owner as the only ground
        // for refusing the folder.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    } else if (kind == QLatin1String("open")) {
        QVERIFY(QDir().mkpath(folder));
        // Mode 01777 is that of a shared temporary folder: everyone may write, and the sticky bit
        // keeps users from removing each other's files. The owner is still the user running the
        // test, so the refusal must come from the write rights alone.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    } else if (kind == QLatin1String("installer link")) {
        QVERIFY(QDir().mkpath(folder));
        // The name is the last segment of the installer address used by the row. Writing through
        // this link would replace the text of precious.txt.
        QVERIFY(QFile::link(victim() + QStringLiteral("/precious.txt"), folder + QStringLiteral("/NorvaneSetup.exe")));
    } else if (kind == QLatin1String("update link")) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(victim(), folder + QStringLiteral("/update")));
    } else if (kind == QLatin1String("link inside update")) {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/update")));
        QVERIFY(QFile::link(victim(), folder + QStringLiteral("/update/lib")));
    } else {
        QFAIL("unknown plant");
    }
}

void tst_ServerApiDownload::removePlanted(const QString &folder)
{
    // The link test must come first. Removing a link as a file takes away only the link, while a
    // recursive removal started on a link to a folder would empty the victim folder behind it. A
    // path that does not exist goes to the second branch, where removeRecursively() reports
    // success.
    if (QFileInfo(folder).isSymLink() || QFileInfo(folder).isFile())
        QVERIFY(QFile::remove(folder));
    else
        QVERIFY(QDir(folder).removeRecursively());
}

bool tst_ServerApiDownload::victimIsUntouched() const
{
    // The list must be equal, not just contain the file, so a file added to the folder is noticed
    // as well as a deletion; hidden entries are included. The content is compared separately
    // because overwriting through a link leaves the list unchanged.
    return QDir(victim()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) == QStringList{QStringLiteral("precious.txt")}
        && readFile(victim() + QStringLiteral("/precious.txt")) == "keep me";
}

bool tst_ServerApiDownload::settled()
{
    // Waits up to ten seconds for the last reply below the client to be destroyed. findChildren()
    // searches the whole tree, so replies owned by a child object count too. The event loop runs
    // meanwhile, which deferred deletions need, and after this no late signal of a finished reply
    // can disturb the counts that follow.
    return QTest::qWaitFor([this] { return api->findChildren<QNetworkReply *>().isEmpty(); }, 10000);
}

void tst_ServerApiDownload::updateArchives_data()
{
    QTest::addColumn<QByteArray>("archive");
    // A positive code must match exactly, while -1 stands for an error whose number the test does
    // not compare. For code 0 the message is unused.
    QTest::addColumn<int>("code");       // 0: the updater is started
    QTest::addColumn<QString>("message"); // "{F}" is the update folder
    QTest::addColumn<QStringList>("files");

    const QByteArray updater = signedProgram();
    const QByteArray library = signedProgram("library bytes");
    // The folder entry comes before the file in it, the order in which extraction succeeds.
    // Several rows below differ from this list in just one respect.
    const Entries folderThenFile{{QStringLiteral("lib/"), {}}, {QStringLiteral("lib/core.dll"), library},
                                 {QStringLiteral("Updater.exe"), updater}};
    const QStringList extracted{QStringLiteral("Updater.exe"), QStringLiteral("lib/core.dll")};

    QTest::newRow("QuaZip: folder, file, updater") << quazipArchive(folderThenFile) << 0 << QString() << extracted;
    QTest::newRow("zip: folder, file, updater") << zipCommandArchive(folderThenFile) << 0 << QString() << extracted;
    QTest::newRow("updater first in archive order")
        << quazipArchive({{QStringLiteral("Updater.exe"), updater}, {QStringLiteral("lib/"), {}},
                          {QStringLiteral("lib/core.dll"), library}})
        << 0 << QString() << extracted;
    // "-D" drops the entry "lib/", so nothing creates the folder and core.dll cannot be opened for
    // writing. Extraction does not derive folders from the path of a file.
    QTest::newRow("zip: file without its folder entry")
        << zipCommandArchive(folderThenFile, {QStringLiteral("-D")}) << int(QFileDevice::OpenError)
        << QStringLiteral("unable to write a file: {F}/lib/core.dll") << QStringList();
    QTest::newRow("QuaZip: file without its folder entry")
        << quazipArchive({{QStringLiteral("lib/core.dll"), library}, {QStringLiteral("Updater.exe"), updater}})
        << int(QFileDevice::OpenError) << QStringLiteral("unable to write a file: {F}/lib/core.dll") << QStringList();
    // The file is extracted, but the updater is looked for only at the top of the update folder,
    // so this ends with the same error as an archive without one.
    QTest::newRow("updater in a sub-folder")
        << zipCommandArchive({{QStringLiteral("tools/"), {}}, {QStringLiteral("tools/Updater.exe"), updater}}) << 1
        << QStringLiteral("unable to find Updater") << QStringList{QStringLiteral("tools/Updater.exe")};
    QTest::newRow("updater missing") << quazipArchive({{QStringLiteral("readme.txt"), library}}) << 1
                                     << QStringLiteral("unable to find Updater") << QStringList{QStringLiteral("readme.txt")};
    // The archive is valid and has no entries. Opening it succeeds, and the failure comes only
    // when the updater is looked for.
    QTest::newRow("empty archive") << quazipArchive({}) << 1 << QStringLiteral("unable to find Updater") << QStringList();
    // If it were followed, "../escaped.txt" would land beside the update folder, where
    // updateArchives() looks for it.
    QTest::newRow("entry into the parent folder")
        << quazipArchive({{QStringLiteral("../escaped.txt"), library}, {QStringLiteral("Updater.exe"), updater}}) << -1
        << QStringLiteral("unable to write a file: ") << QStringList();
    QTest::newRow("absolute entry")
        << quazipArchive({{environment.path() + QStringLiteral("/absolute.txt"), library},
                          {QStringLiteral("Updater.exe"), updater}})
        << -1 << QStringLiteral("unable to write a file: ") << QStringList();
    // The 250 bytes hold no zip structure, so the failure comes on opening, before any entry is
    // considered.
    QTest::newRow("not an archive") << QByteArray("this is not a zip archive").repeated(10) << -1
                                    << QStringLiteral("unable to open an update archive") << QStringList();
    QTest::newRow("unsigned updater") << quazipArchive({{QStringLiteral("Updater.exe"), program}}) << 2
                                      << QStringLiteral("unable to start Updater") << QStringList{QStringLiteral("Updater.exe")};
    QByteArray tampered = updater;
    // Flips the lowest bit of one byte. Index 100 lies in the third of the 45-byte repeats, well
    // inside the 9000 signed bytes and far from the signature behind them, so the signature is
    // intact but no longer fits the content.
    tampered[100] = char(tampered.at(100) ^ 0x01);
    QTest::newRow("tampered updater") << quazipArchive({{QStringLiteral("Updater.exe"), tampered}}) << 2
                                      << QStringLiteral("unable to start Updater") << QStringList{QStringLiteral("Updater.exe")};
    // The updater loads what lies beside it: every program and library of
    // the archive must be the publisher's.
    const QStringList both{QStringLiteral("Updater.exe"), QStringLiteral("lib/core.dll")};
    // The updater itself is properly signed here, so the refusal is due to the library. Both files
    // are expected on disk, since the signatures are checked after extraction and a refusal leaves
    // the files where they are.
    QTest::newRow("unsigned library beside the updater")
        << quazipArchive({{QStringLiteral("lib/"), {}}, {QStringLiteral("lib/core.dll"), "library bytes"},
                          {QStringLiteral("Updater.exe"), updater}})
        << 2 << QStringLiteral("unable to start Updater") << both;
    // The extension has to be recognised regardless of case, as Windows does not distinguish it
    // either.
    QTest::newRow("unsigned library, name in capitals")
        << quazipArchive({{QStringLiteral("Updater.exe"), updater}, {QStringLiteral("CORE.DLL"), "library bytes"}}) << 2
        << QStringLiteral("unable to start Updater") << QStringList{QStringLiteral("Updater.exe"), QStringLiteral("CORE.DLL")};
    // The extension says nothing about a program here, but the content begins with "MZ", so the
    // file has to be judged by its bytes.
    QTest::newRow("unsigned Windows program under another name")
        << quazipArchive({{QStringLiteral("Updater.exe"), updater}, {QStringLiteral("plugin.dat"), program}}) << 2
        << QStringLiteral("unable to start Updater") << QStringList{QStringLiteral("Updater.exe"), QStringLiteral("plugin.dat")};
    // Neither name nor extension gives this one away; what marks it as a program is the "#!" at
    // its start.
    QTest::newRow("unsigned program of this system")
        << quazipArchive({{QStringLiteral("Updater.exe"), updater}, {QStringLiteral("helper"), "#!/bin/sh\nexit 0\n"}})
        << 2 << QStringLiteral("unable to start Updater") << QStringList{QStringLiteral("Updater.exe"), QStringLiteral("helper")};
    // The counterpart to the rows above: a file that is a program neither by name nor by content
    // needs no signature and does not stop the update.
    QTest::newRow("unsigned data beside a signed updater")
        << quazipArchive({{QStringLiteral("Updater.exe"), updater}, {QStringLiteral("readme.txt"), "read me"}}) << 0
        << QString() << QStringList{QStringLiteral("Updater.exe"), QStringLiteral("readme.txt")};
}

// The archive is downloaded with progress, extracted into an emptied update
// folder, and only the publisher's updater is started, with "-u", before the
// client quits.
void tst_ServerApiDownload::updateArchives()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QStringList, files);
    // The helpers that build archives return nothing on failure. Without this line such a failure
    // would pass for a badly handled download.
    QVERIFY(!archive.isEmpty());

    const QString folder = UpdateArchive::updateFolder();
    QVERIFY(QDir().mkpath(folder));
    // A file that no archive contains. It can be gone afterwards only if the folder was emptied
    // before extraction, and that is expected of failing rows too.
    QVERIFY(CertificateFactory::save(folder + QStringLiteral("/stale.txt"), "from an earlier attempt"));
    server->setResponse("/updates/Norvane-3.1.0.zip", answer(200, archive));
    QSignalSpy errors(api.get(), &ServerApi::error);
    QSignalSpy progress(api.get(), &ServerApi::downloadProgress);

    api->getNewVersion(server->baseUrl() + QStringLiteral("updates/Norvane-3.1.0.zip"));
    // Adding the two counts ends the wait on success and on failure alike, so a wrong outcome
    // shows in the comparisons below and not as a timeout.
    QTRY_VERIFY(quits + errors.count() > 0);
    QVERIFY(settled());

    QVERIFY(!QFile::exists(folder + QStringLiteral("/stale.txt")));
    QVERIFY(!QFile::exists(QFileInfo(folder).path() + QStringLiteral("/escaped.txt")));
    QVERIFY(!QFile::exists(environment.path() + QStringLiteral("/absolute.txt")));
    for (const QString &file : files)
        QVERIFY2(QFile::exists(folder + QLatin1Char('/') + file), qPrintable(file));
    QVERIFY(progress.count() > 0);
    // The last signal must report all bytes as received, and the same number as the total.
    QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(archive.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qlonglong(archive.size()));

    if (code == 0) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(quits, 1);
        // The recorded text has the form "detached|program|arguments". Comparing the whole list
        // proves that one program was started and nothing else.
        QCOMPARE(shell.texts(), QStringList{QStringLiteral("detached|%1/Updater.exe|-u").arg(folder)});
        if (files.contains(QStringLiteral("lib/core.dll")))
            QVERIFY(readFile(folder + QStringLiteral("/lib/core.dll")).startsWith("library bytes"));
        return;
    }
    QCOMPARE(quits, 0);
    QVERIFY(shell.calls().isEmpty());
    QCOMPARE(errors.count(), 1);
    const auto error = errors.first().first().value<ServerApi::Error>();
    QCOMPARE(error.type, int(ServerApi::Error::Local));
    QCOMPARE(error.request, QStringLiteral("getNewVersion"));
    // Rows with -1 skip this and are told apart by type and message only.
    if (code > 0)
        QCOMPARE(error.code, code);
    message.replace(QStringLiteral("{F}"), folder);
    // Only the beginning is compared, because some messages go on with a path that the row does
    // not spell out.
    QVERIFY2(error.message.startsWith(message), qPrintable(error.message));
}

void tst_ServerApiDownload::secondDownloadIsIgnored()
{
    TestServer::Response held = answer(200, quazipArchive({{QStringLiteral("Updater.exe"), signedProgram()}}));
    // The server sends 64 bytes of the body and keeps the rest until release(), which holds the
    // first download open for as long as the test needs.
    held.holdAfter = 64;
    server->setResponse(held);

    // The first download's body is under way when the others are asked for.
    api->getNewVersion(server->baseUrl() + QStringLiteral("first.zip"));
    QTRY_COMPARE(server->requestCount(), 1);
    // Both kinds of download are tried, since they share one slot: an archive under way blocks an
    // installer as well as another archive. The refused calls are dropped and not queued, as the
    // request count of 1 at the end shows.
    api->getNewVersion(server->baseUrl() + QStringLiteral("second.zip"));
    api->getLastVersion();
    server->release();
    QTRY_COMPARE(quits, 1);
    QVERIFY(settled());
    QCOMPARE(server->requestCount(), 1);
    QCOMPARE(server->lastRequest().path, QByteArray("/first.zip"));
    QCOMPARE(shell.calls().size(), 1);
}

// An abandoned download answers nothing, and the next one starts afresh.
void tst_ServerApiDownload::stopDownload()
{
    api->stopDownload(); // nothing runs: nothing happens

    TestServer::Response held = answer(200, quazipArchive({{QStringLiteral("Updater.exe"), signedProgram()}}));
    held.holdAfter = 64;
    server->setResponse("/held.zip", held);
    server->setResponse("/fresh.zip", answer(200, quazipArchive({{QStringLiteral("Updater.exe"), signedProgram()}})));
    QSignalSpy errors(api.get(), &ServerApi::error);

    api->getNewVersion(server->baseUrl() + QStringLiteral("held.zip"));
    // The request must have reached the server before the stop, otherwise the test would cover a
    // download that never began.
    QTRY_COMPARE(server->requestCount(), 1);
    api->stopDownload();
    // The abandoned reply has to be gone before the held body is released, so that the remaining
    // bytes have no receiver left.
    QVERIFY(settled());
    server->release();

    api->getNewVersion(server->baseUrl() + QStringLiteral("fresh.zip"));
    QTRY_COMPARE(quits, 1);
    QVERIFY(settled());
    // Two requests and no error together show that the stop was silent and that it freed the slot;
    // a slot still taken would have swallowed the second call.
    QCOMPARE(server->requestCount(), 2);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(shell.calls().size(), 1);
}

void tst_ServerApiDownload::downloadFailures_data()
{
    QTest::addColumn<bool>("installer");
    QTest::addColumn<QString>("request");
    QTest::newRow("update archive") << false << QStringLiteral("getNewVersion");
    QTest::newRow("installer") << true << QStringLiteral("getLastVersion");
}

// A failed transfer is a network error, and the next download may start.
void tst_ServerApiDownload::downloadFailures()
{
    QFETCH(bool, installer);
    QFETCH(QString, request);

    server->setResponse(answer(404, "not here"));
    QSignalSpy errors(api.get(), &ServerApi::error);
    // The same call is made twice. The second goes out right after the first error was delivered,
    // so the slot must be free by then; if it were not, the call would be ignored and the second
    // wait would time out.
    const auto start = [&] {
        if (installer)
            api->getLastVersion();
        else
            api->getNewVersion(server->baseUrl() + QStringLiteral("missing.zip"));
    };
    start();
    QVERIFY(errors.wait());
    const auto error = errors.first().first().value<ServerApi::Error>();
    QCOMPARE(error.type, int(ServerApi::Error::Network));
    QCOMPARE(error.request, request);
    // This is the value Qt gives a reply with HTTP status 404. The client passes it on unchanged.
    QCOMPARE(error.code, int(QNetworkReply::ContentNotFoundError));
    start();
    QVERIFY(errors.wait());
    QCOMPARE(server->requestCount(), 2);
    QCOMPARE(quits, 0);
}

void tst_ServerApiDownload::installer_data()
{
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("sign");

    // Decoded as UTF-8, "%20" is a space, "%C3%A9" is "é" and "%2B" is a plus sign, which gives
    // "Norvane Setup é+1.exe". A plus sign must not turn into a space.
    QTest::newRow("signed, percent-encoded name")
        << QStringLiteral("download/v3/Norvane%20Setup%20%C3%A9%2B1.exe") << QStringLiteral("Norvane Setup é+1.exe") << true;
    QTest::newRow("unsigned") << QStringLiteral("download/NorvaneSetup.exe") << QStringLiteral("NorvaneSetup.exe") << false;
}

// The installer is saved under the decoded last segment of its address and
// started without arguments only when it is the publisher's.
void tst_ServerApiDownload::installer()
{
    QFETCH(QString, urlPath);
    QFETCH(QString, fileName);
    QFETCH(bool, sign);

    environment.writeDeployment({{QStringLiteral("service/InstallerUrl"), server->baseUrl() + urlPath},
                                 {QStringLiteral("service/PublisherKeyFile"), environment.path() + QStringLiteral("/publisher.pem")}});
    const QByteArray bytes = sign ? signedProgram() : program;
    server->setResponse(answer(200, bytes));
    QSignalSpy errors(api.get(), &ServerApi::error);
    QSignalSpy progress(api.get(), &ServerApi::downloadProgress);

    api->getLastVersion();
    QTRY_VERIFY(quits + errors.count() > 0);
    // The request must keep the encoding of the address; only the file name is decoded.
    QCOMPARE(server->lastRequest().path, QByteArray("/") + urlPath.toLatin1());
    const QString path = platform::privateFiles().downloadFolder() + QLatin1Char('/') + fileName;
    // This holds for the unsigned row as well: the file is written first and checked afterwards,
    // and a refused installer stays on disk.
    QCOMPARE(readFile(path), bytes);
    QVERIFY(progress.count() > 0);

    if (sign) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(quits, 1);
        // The program itself, without arguments: no command line that could
        // be split anew.
        QCOMPARE(shell.texts(), QStringList{QStringLiteral("detached|%1|").arg(path)});
        return;
    }
    QCOMPARE(quits, 0);
    QVERIFY(shell.calls().isEmpty());
    const auto error = errors.first().first().value<ServerApi::Error>();
    QCOMPARE(error.type, int(ServerApi::Error::Local));
    QCOMPARE(error.request, QStringLiteral("getLastVersion"));
    QCOMPARE(error.code, 1);
    QCOMPARE(error.message, QStringLiteral("unable to start an installer (%1)").arg(path));
}

namespace {

// A signature check that notes where it ran, and a shell that notes whether
// the checked program was still held when it was started.
class WatchingCodeSign final : public platform::CodeSign
{
public:
    class Hold final : public platform::HeldProgram
    {
    public:
        // The flag is true exactly as long as the object lives, so reading it tells whether the
        // client still keeps its hold on the program.
        explicit Hold(std::atomic<bool> *held) : held(held) { *held = true; }
        ~Hold() override { *held = false; }
        Q_DISABLE_COPY_MOVE(Hold)

    private:
        std::atomic<bool> *held;
    };

    // Everything passes, signed or not. The tests using this class are about when and where the
    // check runs, not about its verdict.
    bool verify(const QString &, const QString &) const override { return true; }
    std::unique_ptr<platform::HeldProgram> verifyAndHold(const QString &, const QString &) const override
    {
        // The application object lives on the thread that created it, so comparing with its thread
        // tells whether the check was made there.
        checkedOnGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        checking = true;
        // As a check waiting on a revocation server would.
        while (gateClosed)
            QThread::msleep(1);
        ++holds;
        return std::make_unique<Hold>(&held);
    }

    // The flags are atomic because the check writes them on its own thread while the test reads
    // them, and mutable because the check is a const method. This one starts as true, so a check
    // that never ran fails the test instead of passing it.
    mutable std::atomic<bool> checkedOnGuiThread{true};
    mutable std::atomic<bool> held{false};
    mutable std::atomic<bool> checking{false};
    mutable std::atomic<int> holds{0};
    std::atomic<bool> gateClosed{false};
};

// Accepts only the form that takes a program and a list of arguments. The other ways to start
// something report failure, so a client using one of them could not get as far as quitting.
class HoldWatchingShell final : public platform::Shell
{
public:
    explicit HoldWatchingShell(const std::atomic<bool> &held) : held(held) {}

    bool shellExecute(const QString &, const QString &, const QString &, const QString &, bool) override { return false; }
    bool startDetached(const QString &) override { return false; }
    bool startDetached(const QString &, const QStringList &) override
    {
        // Copies the flag at the moment of the start. Reading it afterwards would say nothing,
        // since the hold is released once the program is started.
        heldAtStart = held;
        ++starts;
        return true;
    }
    QByteArray runAndRead(const QString &) override { return {}; }
    // The value -2 is what QProcess::execute() returns for a process that could not be started.
    int execute(const QString &, const QStringList &) override { return -2; }

    // A reference to a flag of the signature check, which therefore has to outlive the shell. The
    // tests declare the check first for this reason.
    const std::atomic<bool> &held;
    bool heldAtStart = false;
    int starts = 0;
};

} // namespace

// The signature check may wait long on revocation servers: it runs on a
// thread of its own, and the program it passed is started while the file
// is still held against change.
void tst_ServerApiDownload::installerCheckedAwayFromTheGuiThreadAndHeldUntilStarted()
{
    WatchingCodeSign codeSign;
    platform::Override<platform::CodeSign> codeSignOverride(codeSign);
    HoldWatchingShell watching(codeSign.held);
    platform::Override<platform::Shell> watchingOverride(watching);
    // The program is unsigned and is started all the same, because the check in place here accepts
    // it.
    server->setResponse(answer(200, program));
    QSignalSpy errors(api.get(), &ServerApi::error);

    api->getLastVersion();
    QTRY_VERIFY(quits + errors.count() > 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(quits, 1);
    QVERIFY(!codeSign.checkedOnGuiThread);
    QCOMPARE(watching.starts, 1);
    QVERIFY(watching.heldAtStart);
    // The hold must also end: a file held for good could not be replaced by the next download.
    QVERIFY(!codeSign.held);
}

// A sign-out while the downloaded installer's signature is checked: the
// ended session's program is not started, and nothing is reported.
void tst_ServerApiDownload::checkOfAnEndedSessionStartsNothing()
{
    WatchingCodeSign codeSign;
    // The gate is closed before the download begins, so the check cannot finish before the test
    // has ended the session.
    codeSign.gateClosed = true;
    platform::Override<platform::CodeSign> codeSignOverride(codeSign);
    HoldWatchingShell watching(codeSign.held);
    platform::Override<platform::Shell> watchingOverride(watching);
    server->setResponse(answer(200, program));
    QSignalSpy errors(api.get(), &ServerApi::error);

    api->getLastVersion();
    // Waits until the check is really under way. Abandoning earlier would only cut off the
    // transfer, which is a different case.
    QTRY_VERIFY(codeSign.checking);
    // The order matters: the requests are abandoned while the check is still blocked, and only
    // then is the gate opened. The other way round, the result could arrive first and the program
    // would rightly be started.
    api->abandonRequests();
    codeSign.gateClosed = false;
    // The check is over and its hold let go.
    QTRY_VERIFY(codeSign.holds == 1 && !codeSign.held);
    QCOMPARE(watching.starts, 0);
    QCOMPARE(quits, 0);
    QCOMPARE(errors.count(), 0);
}

void tst_ServerApiDownload::unwritableInstaller_data()
{
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("plant"); // what is in place before the download (see plantFolder)
    QTest::addColumn<QString>("reason");

    const QString setup = QStringLiteral("download/NorvaneSetup.exe");
    const QString name = QStringLiteral("NorvaneSetup.exe");
    // The first five rows use an ordinary name and a prepared folder; the others leave the folder
    // alone and use a name that must be refused. Each reason is compared word for word, so a row
    // cannot pass because of some other obstacle.
    QTest::newRow("a file where the folder belongs") << setup << name << QStringLiteral("file") << QStringLiteral("it is not a folder");
    QTest::newRow("folder is a link") << setup << name << QStringLiteral("link") << QStringLiteral("it is a link");
    QTest::newRow("folder of another user") << setup << name << QStringLiteral("foreign") << QStringLiteral("it belongs to another user");
    QTest::newRow("folder open to everyone") << setup << name << QStringLiteral("open") << QStringLiteral("other users may write in it");
    QTest::newRow("installer is a link") << setup << name << QStringLiteral("installer link") << QStringLiteral("the file is a link");
    // An encoded slash does not separate segments, so "..%2F..%2Fescaped.exe" is one last segment.
    // Decoding turns it into "../../escaped.exe", which means the name has to be checked after
    // decoding.
    QTest::newRow("name leaving the folder") << QStringLiteral("download/..%2F..%2Fescaped.exe")
                                             << QStringLiteral("../../escaped.exe") << QString() << QStringLiteral("invalid file name");
    // "%5C" is a backslash. It is an ordinary character in file names on Linux, yet the name is
    // refused here as well.
    QTest::newRow("name with a Windows separator") << QStringLiteral("download/..%5Cescaped.exe")
                                                   << QStringLiteral("..\\escaped.exe") << QString() << QStringLiteral("invalid file name");
    // A name that Windows would not keep as it is: a quote ends a quoted
    // program on a command line, so the file checked and the one started
    // could differ; a colon names a stream, a trailing dot is dropped, a
    // device name is no file.
    const QString invalid = QStringLiteral("invalid file name");
    // "%22%20" decodes to a quote and a space, so the part after them could be read as an argument
    // of its own on a command line.
    QTest::newRow("name with a quote") << QStringLiteral("download/Setup%22%20-x.exe") << QStringLiteral("Setup\" -x.exe")
                                       << QString() << invalid;
    QTest::newRow("name with a colon") << QStringLiteral("download/Setup.exe%3Astream") << QStringLiteral("Setup.exe:stream")
                                       << QString() << invalid;
    QTest::newRow("name ending in a dot") << QStringLiteral("download/Setup.exe.") << QStringLiteral("Setup.exe.")
                                          << QString() << invalid;
    // Windows reserves these names whatever extension follows. One row is in small letters and the
    // other in capitals, so the comparison must ignore case.
    QTest::newRow("device name") << QStringLiteral("download/con.exe") << QStringLiteral("con.exe") << QString() << invalid;
    QTest::newRow("numbered device name") << QStringLiteral("download/LPT1.exe") << QStringLiteral("LPT1.exe") << QString()
                                          << invalid;
}

// Nothing is written outside the user's own download folder or through a
// link, and nothing is started.
void tst_ServerApiDownload::unwritableInstaller()
{
    QFETCH(QString, urlPath);
    QFETCH(QString, fileName);
    QFETCH(QString, plant);
    QFETCH(QString, reason);

    const QString folder = platform::privateFiles().downloadFolder();
    const QString temporary = QFileInfo(folder).path();
    plantFolder(plant, folder);
    environment.writeDeployment({{QStringLiteral("service/InstallerUrl"), server->baseUrl() + urlPath},
                                 {QStringLiteral("service/PublisherKeyFile"), environment.path() + QStringLiteral("/publisher.pem")}});
    // The installer is properly signed, so its signature cannot be the reason for the refusal.
    server->setResponse(answer(200, signedProgram()));
    QSignalSpy errors(api.get(), &ServerApi::error);

    api->getLastVersion();
    QVERIFY(errors.wait());
    const auto error = errors.first().first().value<ServerApi::Error>();
    // The path is joined as plain text and not normalised, because the error message is expected
    // to show the name as it was decoded.
    const QString path = folder + QLatin1Char('/') + fileName;
    QCOMPARE(error.type, int(ServerApi::Error::Local));
    QCOMPARE(error.request, QStringLiteral("getLastVersion"));
    QCOMPARE(error.code, int(QFileDevice::OpenError));
    QCOMPARE(error.message, QStringLiteral("unable to write an installer (%1): %2").arg(path, reason));
    QCOMPARE(quits, 0);
    QVERIFY(shell.calls().isEmpty());
    // Two levels up from the download folder is where "../../escaped.exe" would end up. The next
    // line looks one level up, where a single step out of the folder would lead.
    QVERIFY(!QFile::exists(QFileInfo(temporary).path() + QStringLiteral("/escaped.exe")));
    QVERIFY(!QFile::exists(temporary + QStringLiteral("/escaped.exe")));
    QVERIFY(victimIsUntouched());
    // Clears the way for the tests that follow, which need a download folder they can use.
    removePlanted(folder);
}

void tst_ServerApiDownload::oversizedDownloads_data()
{
    QTest::addColumn<bool>("installer");
    QTest::addColumn<bool>("chunked"); // the size is not announced
    QTest::newRow("update archive, size announced") << false << false;
    QTest::newRow("update archive, size not announced") << false << true;
    QTest::newRow("installer, size announced") << true << false;
    QTest::newRow("installer, size not announced") << true << true;
}

// A download larger than the limit is cut off once it goes beyond it and
// fails as what its reply slot cannot take; nothing is written or started.
void tst_ServerApiDownload::oversizedDownloads()
{
    QFETCH(bool, installer);
    QFETCH(bool, chunked);
    // Pins the normal limit to 128 MiB, that is 134217728 bytes, before the test lowers it for its
    // own client. The small limit of 262144 bytes keeps the bodies and the running time small.
    QCOMPARE(ServerApi::maxDownloadSize, qint64(128) << 20);
    constexpr qint64 limit = 256 * 1024;
    api->setDownloadLimit(limit);
    // Signed and valid: only its size is wrong. Random bytes do not
    // compress.
    QByteArray padding(2 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run. The 2097152 bytes are filled as 524288
    // numbers of four bytes each.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(padding.data()), padding.size() / 4);
    const QByteArray body = installer ? signedProgram(program + padding)
                                      : quazipArchive({{QStringLiteral("Updater.exe"), signedProgram()},
                                                       {QStringLiteral("padding.bin"), padding}});
    // The body must exceed 1048576 bytes even after packing, otherwise the server would have
    // nothing left to hold back and the download could complete.
    QVERIFY(body.size() > 4 * limit);
    TestServer::Response response = answer(200, body);
    // Without an announced size the client can find out only by counting what arrives; with one it
    // can tell from the header.
    response.chunked = chunked;
    // The rest waits: the download must be refused without it.
    response.holdAfter = 4 * limit;
    server->setResponse(response);
    QSignalSpy errors(api.get(), &ServerApi::error);
    QSignalSpy progress(api.get(), &ServerApi::downloadProgress);
    const QString folder = platform::privateFiles().downloadFolder();
    const QString installerPath = folder + QStringLiteral("/NorvaneSetup.exe");
    // Other tests leave an installer or an updater at these paths. They have to go, or the checks
    // further down that nothing was written would fail.
    QVERIFY(platform::privateFiles().removeTree(folder));
    const QString why = QStringLiteral("the download is larger than %1 bytes").arg(limit);
    if (installer) {
        // An expected message has to be announced before it is logged, and QtTest fails the test
        // if it does not come. So this also checks that the log gives the reason.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("ServerApi::lastVersionReply - unable to write an installer (")
                                                       + installerPath + QStringLiteral("): ") + why));
        api->getLastVersion();
    } else {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("ServerApi::updateReply - unable to open an update archive: ") + why));
        api->getNewVersion(server->baseUrl() + QStringLiteral("update.zip"));
    }
    QVERIFY(errors.wait());
    QVERIFY(settled());
    QCOMPARE(errors.count(), 1);
    const auto error = errors.first().first().value<ServerApi::Error>();
    QCOMPARE(error.type, int(ServerApi::Error::Local));
    QCOMPARE(error.code, int(QFileDevice::ResourceError));
    if (installer) {
        QCOMPARE(error.request, QStringLiteral("getLastVersion"));
        QCOMPARE(error.message, QStringLiteral("unable to write an installer (%1): %2").arg(installerPath, why));
    } else {
        QCOMPARE(error.request, QStringLiteral("getNewVersion"));
        // Unlike the installer's message, this one does not contain the reason; it appears only in
        // the log.
        QCOMPARE(error.message, QStringLiteral("unable to open an update archive"));
    }
    QCOMPARE(quits, 0);
    QVERIFY(shell.calls().isEmpty());
    QVERIFY(!QFile::exists(installerPath));
    QVERIFY(!QFile::exists(UpdateArchive::updateFolder() + QStringLiteral("/Updater.exe")));
    // The server sends no more than 1048576 bytes before it holds, so no report may exceed that.
    // This is wider than the limit, because data can arrive in larger pieces before the client
    // cuts it off.
    for (const auto &reported : qAsConst(progress))
        QVERIFY(reported.at(0).toLongLong() <= 4 * limit);
    // And the next download may start.
    server->setResponse(answer(200, quazipArchive({{QStringLiteral("Updater.exe"), signedProgram()}})));
    // The small archive stays far below the limit, which still applies to this client. That it is
    // extracted and started shows the slot was given back.
    api->getNewVersion(server->baseUrl() + QStringLiteral("update.zip"));
    QTRY_COMPARE(quits, 1);
}

void tst_ServerApiDownload::plantedUpdateFolders_data()
{
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("reason"); // empty: the update is extracted and started

    QTest::newRow("download folder is a link") << QStringLiteral("link") << QStringLiteral("it is a link");
    QTest::newRow("download folder of another user") << QStringLiteral("foreign") << QStringLiteral("it belongs to another user");
    QTest::newRow("download folder open to everyone") << QStringLiteral("open") << QStringLiteral("other users may write in it");
    // In a folder of the user's own, a link is removed as a link.
    QTest::newRow("update folder is a link") << QStringLiteral("update link") << QString();
    QTest::newRow("link inside the update folder") << QStringLiteral("link inside update") << QString();
}

// The update folder is emptied and written only inside the user's own
// folder, and its removal never follows a link.
void tst_ServerApiDownload::plantedUpdateFolders()
{
    QFETCH(QString, plant);
    QFETCH(QString, reason);

    const QString folder = platform::privateFiles().downloadFolder();
    plantFolder(plant, folder);
    server->setResponse(answer(200, quazipArchive({{QStringLiteral("Updater.exe"), signedProgram()}})));
    QSignalSpy errors(api.get(), &ServerApi::error);
    // The reason goes to the log only; the error signal names the folder and nothing more, as
    // compared further down.
    if (!reason.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable(QStringLiteral("ServerApi::updateReply - unable to write a file(%1): %2").arg(folder, reason)));
    }

    api->getNewVersion(server->baseUrl() + QStringLiteral("update.zip"));
    QTRY_VERIFY(quits + errors.count() > 0);
    // Checked for both outcomes: neither a refusal nor the emptying of the update folder may reach
    // the files behind a link.
    QVERIFY(victimIsUntouched());
    if (reason.isEmpty()) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(quits, 1);
        const QFileInfo update(UpdateArchive::updateFolder());
        // Both conditions are needed, since isDir() follows links and would also be true for a
        // link to the victim folder.
        QVERIFY(update.isDir() && !update.isSymLink());
        // In Qt's permission bits 0x0070 covers the group and 0x0007 the others. A folder of mode
        // 0700 has only bits above these, so the masked value is 0; mode 0755 would leave 0x0055.
        QCOMPARE(int(QFile::permissions(update.filePath()) & 0x0077), 0); // no group or other access
        QCOMPARE(shell.texts(), QStringList{QStringLiteral("detached|%1/Updater.exe|-u").arg(update.filePath())});
    } else {
        const auto error = errors.first().first().value<ServerApi::Error>();
        QCOMPARE(error.type, int(ServerApi::Error::Local));
        QCOMPARE(error.code, int(QFileDevice::OpenError));
        QCOMPARE(error.message, QStringLiteral("unable to write a file: ") + folder);
        QCOMPARE(quits, 0);
        QVERIFY(shell.calls().isEmpty());
    }
    removePlanted(folder);
}

void tst_ServerApiDownload::versionCheck_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("answered");
    QTest::newRow("version offered")
        << QByteArray(R"({"status":{"error":false,"softwareversion":"3.1.0","name":"https://example.org/u.zip"}})") << true;
    // The answer still carries a version number, but an answer marked as an error must not be
    // passed on as an offer.
    QTest::newRow("backend error") << QByteArray(R"({"status":{"error":true,"softwareversion":"3.1.0"}})") << false;
}

void tst_ServerApiDownload::versionCheck()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, answered);

    server->setResponse(answer(200, body));
    QSignalSpy versions(api.get(), &ServerApi::versionAnswer);
    api->checkNewVersion();
    QTRY_COMPARE(server->requestCount(), 1);
    // Once the reply is gone no further signal can come from it, so a count of 0 in the error row
    // is final and not just early.
    QVERIFY(settled());
    QCOMPARE(versions.count(), answered ? 1 : 0);
    if (answered) {
        QCOMPARE(versions.first().at(0).toString(), QStringLiteral("3.1.0"));
        QCOMPARE(versions.first().at(1).toString(), QStringLiteral("https://example.org/u.zip"));
    }
}

void tst_ServerApiDownload::programsRunOnThisHost_data()
{
    QTest::addColumn<bool>("installer");
    QTest::addColumn<bool>("sign");
    QTest::addColumn<bool>("executableInArchive");
    // The third column matters only to the updater, as an installer is sent as a bare file without
    // an archive around it. The installer rows leave it false.
    QTest::newRow("signed updater") << false << true << true;
    QTest::newRow("unsigned updater") << false << false << true;
    QTest::newRow("signed updater without execute bits") << false << true << false;
    QTest::newRow("signed installer") << true << true << false;
    QTest::newRow("unsigned installer") << true << false << false;
}

// The whole path on this host's own shell: a signed program that this host
// can run is started for real (the updater with "-u", the installer without
// arguments) and the client quits; an unsigned one never runs.
void tst_ServerApiDownload::programsRunOnThisHost()
{
    QFETCH(bool, installer);
    QFETCH(bool, sign);
    QFETCH(bool, executableInArchive);

    // Covers the recording shell for this test, so that programs really start. It is declared
    // before the override that refers to it.
    CountingShell hostShell;
    platform::Override<platform::Shell> realShell(hostShell);
    const QString marker = environment.path() + QStringLiteral("/program-ran");
    // The marker and the journal are files that outlast a row. Without removing them, traces of an
    // earlier row would count as proof in this one.
    QFile::remove(marker);
    QFile::remove(platform::journalPath());
    const QByteArray script = sign ? signedProgram(markerScript(marker)) : markerScript(marker);
    QVERIFY(!script.isEmpty());
    QSignalSpy errors(api.get(), &ServerApi::error);

    // Hides the byte array of the same name for the rest of the function; here it is the path of
    // the file expected to be started.
    QString program;
    if (installer) {
        environment.writeDeployment({{QStringLiteral("service/InstallerUrl"), server->baseUrl() + QStringLiteral("download/Norvane%20Setup.exe")},
                                     {QStringLiteral("service/PublisherKeyFile"), environment.path() + QStringLiteral("/publisher.pem")}});
        server->setResponse(answer(200, script));
        api->getLastVersion();
        program = platform::privateFiles().downloadFolder() + QStringLiteral("/Norvane Setup.exe");
    } else {
        server->setResponse(answer(200, executableInArchive ? executableArchive(QStringLiteral("Updater.exe"), script)
                                                            : quazipArchive({{QStringLiteral("Updater.exe"), script}})));
        api->getNewVersion(server->baseUrl() + QStringLiteral("update.zip"));
        program = UpdateArchive::updateFolder() + QStringLiteral("/Updater.exe");
    }
    QTRY_VERIFY(quits + errors.count() > 0);
    QVERIFY(settled());

    if (!sign) {
        QCOMPARE(quits, 0);
        QCOMPARE(errors.count(), 1);
        // The two paths number the same refusal differently: 1 for an installer and 2 for an
        // updater.
        QCOMPARE(errors.first().first().value<ServerApi::Error>().code, installer ? 1 : 2);
        QCOMPARE(hostShell.starts, 0);
        QVERIFY(!QFile::exists(marker));
        return;
    }
    QCOMPARE(errors.count(), 0);
    QCOMPARE(quits, 1);
    // The row without execute bits counts one start too, since the host was asked and accepted.
    QCOMPARE(hostShell.starts, 1);
    if (!installer && !executableInArchive) {
        // Without execute bits the script cannot run here: "Updater.exe" is
        // then taken for the Windows program its name says it is.
        QVERIFY(!QFileInfo(program).isExecutable());
        // The host notes a Windows program in its journal and does not run it. One entry with the
        // right path, together with the missing marker, shows that this way was taken.
        const QList<QJsonObject> journal = platform::journalEntries();
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal.first().value(QStringLiteral("program")).toString(), program);
        QVERIFY(!QFile::exists(marker));
        return;
    }
    // A bare download carries no permissions, so an installer can be executable here only because
    // the client's side set the bits. The updater has them from its archive entry.
    QVERIFY(QFileInfo(program).isExecutable());
    // The program runs detached and may still be working after the client has quit, so the test
    // has to wait for the marker.
    QTRY_VERIFY(QFile::exists(marker));
    QCOMPARE(readFile(marker), installer ? QByteArray("\n") : QByteArray("-u\n"));
    // An empty journal shows that the script was run directly and not taken for a Windows program.
    QVERIFY(platform::journalEntries().isEmpty());
}

// Creates an application without a GUI, so the tests need no display. The event loop on the main
// thread is what the waits in the tests rely on.
QTEST_GUILESS_MAIN(tst_ServerApiDownload)
#include "tst_serverapi_download.moc"
