#include "api/serverapi.h"
#include "api/updatearchive.h"
#include "certificatefactory.h"
#include "fakeshell.h"
#include "platform/host/hostcodesign.h"
#include "testenvironment.h"
#include "testserver.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <memory>

namespace {

using Entries = QList<QPair<QString, QByteArray>>;

const QByteArray program = QByteArray("MZ\x90\x00 a program that stands in for the updater ", 45).repeated(200);

TestServer::Response answer(int status, const QByteArray &body)
{
    TestServer::Response response;
    response.status = status;
    response.body = body;
    response.contentType = "application/octet-stream";
    return response;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Entries in archive order; a name ending in "/" is a folder entry.
QByteArray quazipArchive(const Entries &entries)
{
    QBuffer buffer;
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    for (const auto &entry : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)))
            return {};
        file.write(entry.second);
        file.close();
    }
    zip.close();
    return buffer.data();
}

// The same made by Info-ZIP zip from real files; "-D" leaves out the
// folder entries.
QByteArray zipCommandArchive(const Entries &entries, const QStringList &options = {})
{
    QTemporaryDir stage;
    QStringList names;
    for (const auto &entry : entries) {
        const QString path = stage.filePath(entry.first);
        names.append(entry.first);
        if (entry.first.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(entry.second);
    }
    QProcess zip;
    zip.setWorkingDirectory(stage.path());
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X")} + options
                                         + QStringList{QStringLiteral("archive.zip")} + names);
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return {};
    return readFile(stage.filePath(QStringLiteral("archive.zip")));
}

} // namespace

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
    void unwritableInstaller_data();
    void unwritableInstaller();
    void versionCheck_data();
    void versionCheck();

private:
    QByteArray signedProgram(const QByteArray &bytes = program);
    bool settled();

    TestEnvironment environment;
    CertificateFactory::KeyPair publisher;
    FakeShell shell;
    platform::Override<platform::Shell> shellOverride{shell};
    std::unique_ptr<TestServer> server;
    std::unique_ptr<ServerApi> api;
    int quits = 0;
};

void tst_ServerApiDownload::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.9"));
    publisher = CertificateFactory::makeKeyPair();
    QVERIFY(CertificateFactory::save(environment.path() + QStringLiteral("/publisher.pem"), publisher.publicPem));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty(), "Info-ZIP zip is needed");
}

void tst_ServerApiDownload::init()
{
    server = std::make_unique<TestServer>();
    QVERIFY(server->isListening());
    const QString base = server->baseUrl();
    environment.writeDeployment({{QStringLiteral("service/BackendBaseUrl"), base},
                                 {QStringLiteral("service/TenantApiBase"), base + QStringLiteral("v3/nv/")},
                                 {QStringLiteral("service/InstallerUrl"), base + QStringLiteral("download/NorvaneSetup.exe")},
                                 {QStringLiteral("service/PublisherKeyFile"), environment.path() + QStringLiteral("/publisher.pem")}});
    api = std::make_unique<ServerApi>();
    quits = 0;
    api->setQuitFunction([this] { ++quits; });
    shell.clear();
}

void tst_ServerApiDownload::cleanup()
{
    api.reset();
    server.reset();
}

QByteArray tst_ServerApiDownload::signedProgram(const QByteArray &bytes)
{
    QTemporaryDir stage;
    const QString path = stage.filePath(QStringLiteral("program.exe"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    file.close();
    QString error;
    if (!platform::HostCodeSign::sign(path, publisher.privatePem, &error))
        qWarning("signing failed: %s", qPrintable(error));
    return readFile(path);
}

bool tst_ServerApiDownload::settled()
{
    return QTest::qWaitFor([this] { return api->findChildren<QNetworkReply *>().isEmpty(); }, 10000);
}

void tst_ServerApiDownload::updateArchives_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("code");       // 0: the updater is started
    QTest::addColumn<QString>("message"); // "{F}" is the update folder
    QTest::addColumn<QStringList>("files");

    const QByteArray updater = signedProgram();
    const QByteArray library("library bytes");
    const Entries folderThenFile{{QStringLiteral("lib/"), {}}, {QStringLiteral("lib/core.dll"), library},
                                 {QStringLiteral("Updater.exe"), updater}};
    const QStringList extracted{QStringLiteral("Updater.exe"), QStringLiteral("lib/core.dll")};

    QTest::newRow("QuaZip: folder, file, updater") << quazipArchive(folderThenFile) << 0 << QString() << extracted;
    QTest::newRow("zip: folder, file, updater") << zipCommandArchive(folderThenFile) << 0 << QString() << extracted;
    QTest::newRow("updater first in archive order")
        << quazipArchive({{QStringLiteral("Updater.exe"), updater}, {QStringLiteral("lib/"), {}},
                          {QStringLiteral("lib/core.dll"), library}})
        << 0 << QString() << extracted;
    QTest::newRow("zip: file without its folder entry")
        << zipCommandArchive(folderThenFile, {QStringLiteral("-D")}) << int(QFileDevice::OpenError)
        << QStringLiteral("unable to write a file: {F}/lib/core.dll") << QStringList();
    QTest::newRow("QuaZip: file without its folder entry")
        << quazipArchive({{QStringLiteral("lib/core.dll"), library}, {QStringLiteral("Updater.exe"), updater}})
        << int(QFileDevice::OpenError) << QStringLiteral("unable to write a file: {F}/lib/core.dll") << QStringList();
    QTest::newRow("updater in a sub-folder")
        << zipCommandArchive({{QStringLiteral("tools/"), {}}, {QStringLiteral("tools/Updater.exe"), updater}}) << 1
        << QStringLiteral("unable to find Updater") << QStringList{QStringLiteral("tools/Updater.exe")};
    QTest::newRow("updater missing") << quazipArchive({{QStringLiteral("readme.txt"), library}}) << 1
                                     << QStringLiteral("unable to find Updater") << QStringList{QStringLiteral("readme.txt")};
    QTest::newRow("empty archive") << quazipArchive({}) << 1 << QStringLiteral("unable to find Updater") << QStringList();
    QTest::newRow("entry into the parent folder")
        << quazipArchive({{QStringLiteral("../escaped.txt"), library}, {QStringLiteral("Updater.exe"), updater}}) << -1
        << QStringLiteral("unable to write a file: ") << QStringList();
    QTest::newRow("absolute entry")
        << quazipArchive({{environment.path() + QStringLiteral("/absolute.txt"), library},
                          {QStringLiteral("Updater.exe"), updater}})
        << -1 << QStringLiteral("unable to write a file: ") << QStringList();
    QTest::newRow("not an archive") << QByteArray("this is not a zip archive").repeated(10) << -1
                                    << QStringLiteral("unable to open an update archive") << QStringList();
    QTest::newRow("unsigned updater") << quazipArchive({{QStringLiteral("Updater.exe"), program}}) << 2
                                      << QStringLiteral("unable to start Updater") << QStringList{QStringLiteral("Updater.exe")};
    QByteArray tampered = updater;
    tampered[100] = char(tampered.at(100) ^ 0x01);
    QTest::newRow("tampered updater") << quazipArchive({{QStringLiteral("Updater.exe"), tampered}}) << 2
                                      << QStringLiteral("unable to start Updater") << QStringList{QStringLiteral("Updater.exe")};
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
    QVERIFY(!archive.isEmpty());

    const QString folder = UpdateArchive::updateFolder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(CertificateFactory::save(folder + QStringLiteral("/stale.txt"), "from an earlier attempt"));
    server->setResponse("/updates/Norvane-3.1.0.zip", answer(200, archive));
    QSignalSpy errors(api.get(), &ServerApi::error);
    QSignalSpy progress(api.get(), &ServerApi::downloadProgress);

    api->getNewVersion(server->baseUrl() + QStringLiteral("updates/Norvane-3.1.0.zip"));
    QTRY_VERIFY(quits + errors.count() > 0);
    QVERIFY(settled());

    QVERIFY(!QFile::exists(folder + QStringLiteral("/stale.txt")));
    QVERIFY(!QFile::exists(QFileInfo(folder).path() + QStringLiteral("/escaped.txt")));
    QVERIFY(!QFile::exists(environment.path() + QStringLiteral("/absolute.txt")));
    for (const QString &file : files)
        QVERIFY2(QFile::exists(folder + QLatin1Char('/') + file), qPrintable(file));
    QVERIFY(progress.count() > 0);
    QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(archive.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qlonglong(archive.size()));

    if (code == 0) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(quits, 1);
        QCOMPARE(shell.texts(), QStringList{QStringLiteral("detached|%1/Updater.exe|-u").arg(folder)});
        QCOMPARE(readFile(folder + QStringLiteral("/lib/core.dll")), QByteArray("library bytes"));
        return;
    }
    QCOMPARE(quits, 0);
    QVERIFY(shell.calls().isEmpty());
    QCOMPARE(errors.count(), 1);
    const auto error = errors.first().first().value<ServerApi::Error>();
    QCOMPARE(error.type, int(ServerApi::Error::Local));
    QCOMPARE(error.request, QStringLiteral("getNewVersion"));
    if (code > 0)
        QCOMPARE(error.code, code);
    message.replace(QStringLiteral("{F}"), folder);
    QVERIFY2(error.message.startsWith(message), qPrintable(error.message));
}

void tst_ServerApiDownload::secondDownloadIsIgnored()
{
    TestServer::Response held = answer(200, quazipArchive({{QStringLiteral("Updater.exe"), signedProgram()}}));
    held.holdAfter = 64;
    server->setResponse(held);

    // The first download's body is under way when the others are asked for.
    api->getNewVersion(server->baseUrl() + QStringLiteral("first.zip"));
    QTRY_COMPARE(server->requestCount(), 1);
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
    QTRY_COMPARE(server->requestCount(), 1);
    api->stopDownload();
    QVERIFY(settled());
    server->release();

    api->getNewVersion(server->baseUrl() + QStringLiteral("fresh.zip"));
    QTRY_COMPARE(quits, 1);
    QVERIFY(settled());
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
    QCOMPARE(server->lastRequest().path, QByteArray("/") + urlPath.toLatin1());
    const QString path = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/Norvane/") + fileName;
    QCOMPARE(readFile(path), bytes);
    QVERIFY(progress.count() > 0);

    if (sign) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(quits, 1);
        QCOMPARE(shell.texts(), QStringList{QStringLiteral("detached|\"%1\"|").arg(path)});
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

void tst_ServerApiDownload::unwritableInstaller_data()
{
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("folderIsAFile");

    QTest::newRow("folder cannot be made") << QStringLiteral("download/NorvaneSetup.exe") << QStringLiteral("NorvaneSetup.exe")
                                           << true;
    QTest::newRow("name leaving the folder") << QStringLiteral("download/..%2F..%2Fescaped.exe")
                                             << QStringLiteral("../../escaped.exe") << false;
    QTest::newRow("name with a Windows separator") << QStringLiteral("download/..%5Cescaped.exe")
                                                   << QStringLiteral("..\\escaped.exe") << false;
}

// Nothing is written outside the installer folder, and nothing is started.
void tst_ServerApiDownload::unwritableInstaller()
{
    QFETCH(QString, urlPath);
    QFETCH(QString, fileName);
    QFETCH(bool, folderIsAFile);

    const QString temporary = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString folder = temporary + QStringLiteral("/Norvane");
    QVERIFY(QDir(folder).removeRecursively());
    if (folderIsAFile)
        QVERIFY(CertificateFactory::save(folder, "a file where the folder should be"));
    environment.writeDeployment({{QStringLiteral("service/InstallerUrl"), server->baseUrl() + urlPath},
                                 {QStringLiteral("service/PublisherKeyFile"), environment.path() + QStringLiteral("/publisher.pem")}});
    server->setResponse(answer(200, signedProgram()));
    QSignalSpy errors(api.get(), &ServerApi::error);

    api->getLastVersion();
    QVERIFY(errors.wait());
    const auto error = errors.first().first().value<ServerApi::Error>();
    const QString path = folder + QLatin1Char('/') + fileName;
    QCOMPARE(error.type, int(ServerApi::Error::Local));
    QCOMPARE(error.request, QStringLiteral("getLastVersion"));
    QCOMPARE(error.code, int(QFileDevice::OpenError));
    QVERIFY2(error.message.startsWith(QStringLiteral("unable to write an installer (%1): ").arg(path)),
             qPrintable(error.message));
    QCOMPARE(quits, 0);
    QVERIFY(shell.calls().isEmpty());
    QVERIFY(!QFile::exists(QFileInfo(temporary).path() + QStringLiteral("/escaped.exe")));
    QVERIFY(!QFile::exists(temporary + QStringLiteral("/escaped.exe")));
    if (folderIsAFile)
        QVERIFY(QFile::remove(folder));
}

void tst_ServerApiDownload::versionCheck_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("answered");
    QTest::newRow("version offered")
        << QByteArray(R"({"status":{"error":false,"softwareversion":"3.1.0","name":"https://example.org/u.zip"}})") << true;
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
    QVERIFY(settled());
    QCOMPARE(versions.count(), answered ? 1 : 0);
    if (answered) {
        QCOMPARE(versions.first().at(0).toString(), QStringLiteral("3.1.0"));
        QCOMPARE(versions.first().at(1).toString(), QStringLiteral("https://example.org/u.zip"));
    }
}

QTEST_GUILESS_MAIN(tst_ServerApiDownload)
#include "tst_serverapi_download.moc"
