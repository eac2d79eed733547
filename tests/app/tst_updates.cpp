// The update offer that follows each version answer, and the two downloads
// (update archive and installer) with their window: progress, failure,
// retry and cancellation, checked at the loopback download server.

#include "appfixture.h"
#include "windows/downloadwindow.h"
#include "windows/mainwindow.h"
#include "windows/supportwindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace {

const QString updatePath = QStringLiteral("updates/norvane-update.zip");
const QString installerPath = QStringLiteral("download/NorvaneSetup.exe");

QByteArray versionReply(const QString &version, const QString &url)
{
    const QJsonObject status{{QStringLiteral("error"), false},
                             {QStringLiteral("softwareversion"), version},
                             {QStringLiteral("name"), url}};
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), status}}).toJson(QJsonDocument::Compact);
}

QByteArray rasDialErrorReply(const QString &action)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("rasdialerror"),
                                      QJsonObject{{QStringLiteral("Action"), action}, {QStringLiteral("error"), "720"}}}})
        .toJson(QJsonDocument::Compact);
}

// A download whose body stops after held bytes until the server releases it.
// It starts late: the HTTP client reports no progress in the first 100 ms of
// a request, and the held bytes must be reported.
TestServer::Response heldDownload(int size, int held)
{
    TestServer::Response response;
    response.delay = 150;
    response.contentType = "application/octet-stream";
    response.body = QByteArray(size, 'u');
    response.holdAfter = held;
    return response;
}

// An update archive as they are built: a folder, a library inside it, and
// the updater, stored with execute bits.
QByteArray updateArchive(const QByteArray &updater, const QByteArray &library)
{
    QBuffer buffer;
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    const QFileDevice::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                | QFile::ExeOther;
    const QList<QPair<QString, QByteArray>> entries{
        {QStringLiteral("lib/"), {}}, {QStringLiteral("lib/core.dll"), library}, {QStringLiteral("Updater.exe"), updater}};
    for (const auto &entry : entries) {
        QuaZipNewInfo info(entry.first);
        info.setPermissions(executable);
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info))
            return {};
        file.write(entry.second);
        file.close();
    }
    zip.close();
    return buffer.data();
}

} // namespace

class TestUpdates : public QObject
{
    Q_OBJECT

private slots:
    void init() { f.reset(new AppFixture); }
    void cleanup()
    {
        versions.reset();
        f.reset();
    }

    void offer_data();
    void offer();
    void offerIsNeverWithdrawn();
    void declinedUpdateDownloadsNothing();
    void offerWithoutAddressTellsTheUser();
    void updateShowsProgressAndRetriesTheArchive();
    void retryAfterInstallerFailureDownloadsTheInstaller();
    void closingTheDownloadWindowStopsIt();
    void signedUpdaterIsStarted_data();
    void signedUpdaterIsStarted();

private:
    QString updateUrl() const { return f->backend.baseUrl() + updatePath; }
    // Signs in with a saved account; the version check answers version.
    void startMain(const QString &version, int versionCheckInterval = 1800000);
    // Accepts the offered update through the tray.
    void acceptUpdate();
    QAbstractButton *progressButton() const
    {
        return f->app->downloadWindow->findChild<QAbstractButton *>(QStringLiteral("progressButton"));
    }
    QString statusText() const
    {
        return f->app->downloadWindow->findChild<QLabel *>(QStringLiteral("statusLabel"))->text();
    }
    bool updateControlShown() const
    {
        return !f->app->mainWindow->findChild<QWidget *>(QStringLiteral("updateButton"))->isHidden();
    }

    QScopedPointer<AppFixture> f;
    // The backend client's version answers; the controller's handler runs
    // before the spy records one.
    QScopedPointer<QSignalSpy> versions;
    int quits = 0;
};

void TestUpdates::startMain(const QString &version, int versionCheckInterval)
{
    quits = 0;
    f->backend.answer(QStringLiteral("v3/nv/checkupdates/"), versionReply(version, updateUrl()));
    f->saveAccount();
    f->installCertificate();
    f->create();
    versions.reset(new QSignalSpy(f->app->serverApi, &ServerApi::versionAnswer));
    f->app->setCheckIntervals(900000, 300000, versionCheckInterval);
    f->app->setQuitFunction([this] { ++quits; });
    f->app->startSignIn();
    QVERIFY(QTest::qWaitFor([this] { return f->app->mainWindow != nullptr; }, 10000));
    // With a short interval further answers may follow at once.
    QTRY_VERIFY_WITH_TIMEOUT(!versions->isEmpty(), 10000);
    f->app->mainWindow->show();
}

void TestUpdates::acceptUpdate()
{
    QTRY_VERIFY(f->app->updateAction->isEnabled());
    f->dialogs.queue(true);
    f->app->updateAction->trigger();
    QCOMPARE(f->dialogs.seen.size(), 1);
}

void TestUpdates::offer_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<bool>("offered");

    // The running version is 3.0.9 (309).
    QTest::newRow("equal") << "3.0.9" << true;
    QTest::newRow("one patch older") << "3.0.8" << false;
    QTest::newRow("3.0.10 is 3010") << "3.0.10" << true;
    QTest::newRow("3.1 is 31") << "3.1" << false;
    QTest::newRow("not a number") << "3.0.x" << false;
}

void TestUpdates::offer()
{
    QFETCH(QString, published);
    QFETCH(bool, offered);
    startMain(published);
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("3.0.9"));

    const TestServer::Request check = f->backend.last(QStringLiteral("v3/nv/checkupdates/"));
    QCOMPARE(check.method, QByteArray("GET"));
    QCOMPARE(check.queryKeys(), (QStringList{"version", "os"}));
    QCOMPARE(check.queryValue(QStringLiteral("version")), QStringLiteral("3.0.9"));

    const QString displayName = QGuiApplication::applicationDisplayName();
    if (offered) {
        QVERIFY(f->app->updateAction->isEnabled());
        QCOMPARE(f->app->updateAction->property("version").toString(), published);
        QCOMPARE(f->app->updateAction->property("downloadUrl").toString(), updateUrl());
        QCOMPARE(f->app->trayIcon->toolTip(),
                 QStringLiteral("%1 3.0.9 - Update available (%2)").arg(displayName, published));
        QVERIFY(updateControlShown());
    } else {
        QVERIFY(!f->app->updateAction->isEnabled());
        QVERIFY(!updateControlShown());
        QVERIFY(!f->app->trayIcon->toolTip().contains(QLatin1String("Update available")));
    }
    // Nothing is downloaded until the user asks.
    QCOMPARE(f->backend.count(updatePath), 0);
    QVERIFY(f->dialogs.seen.isEmpty());
}

// An older answer after an offer hides the main window's control but leaves
// the tray's Update action enabled with the offered version.
void TestUpdates::offerIsNeverWithdrawn()
{
    startMain(QStringLiteral("3.0.10"), 200);
    QVERIFY(f->app->updateAction->isEnabled());
    QVERIFY(updateControlShown());

    f->backend.answer(QStringLiteral("v3/nv/checkupdates/"), versionReply(QStringLiteral("3.0.8"), QString()));
    // Answers already on their way may still offer 3.0.10; wait for the older one.
    QTRY_VERIFY_WITH_TIMEOUT(!versions->isEmpty()
                                 && versions->last().first().toString() == QLatin1String("3.0.8"), 5000);
    QVERIFY(!updateControlShown());
    QVERIFY(f->app->updateAction->isEnabled());
    QCOMPARE(f->app->updateAction->property("version").toString(), QStringLiteral("3.0.10"));
    QCOMPARE(f->app->updateAction->property("downloadUrl").toString(), updateUrl());
}

// An offer whose download address is empty: the click tells the user
// instead of doing nothing, and nothing is downloaded.
void TestUpdates::offerWithoutAddressTellsTheUser()
{
    f->backend.answer(QStringLiteral("v3/nv/checkupdates/"), versionReply(QStringLiteral("3.0.10"), QString()));
    f->saveAccount();
    f->installCertificate();
    QVERIFY(f->startSignedIn());
    QTRY_VERIFY_WITH_TIMEOUT(f->app->updateAction->isEnabled(), 10000);
    f->markLog();
    f->app->updateAction->trigger();
    QCOMPARE(f->dialogs.messages(),
             QStringList{QStringLiteral("The new version cannot be downloaded right now. Please try again later")});
    QVERIFY(f->settled());
    QCOMPARE(f->backend.count(updatePath), 0);
    QVERIFY(!f->app->downloadWindow->isVisible());
    QCOMPARE(f->newLogLines(), QStringList{QStringLiteral("Warning: App::update - the version check offered no download address")});
}

void TestUpdates::declinedUpdateDownloadsNothing()
{
    startMain(QStringLiteral("3.0.10"));
    QTRY_VERIFY(updateControlShown());
    // The main window's arrow, pressed as a user does.
    QWidget *arrow = f->app->mainWindow->findChild<QWidget *>(QStringLiteral("updateButton"));
    QTest::mouseClick(arrow, Qt::LeftButton);

    QCOMPARE(f->dialogs.seen.size(), 1);
    QCOMPARE(f->dialogs.seen.first().message, QStringLiteral("You have version 3.0.9 and the new version is 3.0.10.\n"
                                                             "Would you like to download the new version?"));
    QCOMPARE(f->dialogs.seen.first().buttons, (QStringList{"Update", "Cancel"}));
    QCOMPARE(f->dialogs.seen.first().parent.data(), static_cast<QWidget *>(f->app->mainWindow));
    QVERIFY(f->app->mainWindow->isVisible());
    QVERIFY(!f->app->downloadWindow->isVisible());
    QCOMPARE(f->backend.count(updatePath), 0);
}

// Accepting hides every window and downloads the archive with its progress;
// an archive that cannot be opened shows the error, and Retry downloads the
// archive again.
void TestUpdates::updateShowsProgressAndRetriesTheArchive()
{
    f->backend.answer(updatePath, heldDownload(1024, 512));
    startMain(QStringLiteral("3.0.10"));
    f->app->supportWindow->show();
    acceptUpdate();

    QVERIFY(!f->app->mainWindow->isVisible());
    QVERIFY(!f->app->supportWindow->isVisible());
    QVERIFY(!f->app->showAction->isEnabled());
    QVERIFY(f->app->downloadWindow->isVisible());
    QCOMPARE(f->app->downloadWindow->property("operation").toString(), QStringLiteral("update"));
    QCOMPARE(progressButton()->text(), QStringLiteral("0%"));

    // Half of the body has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(progressButton()->text(), QStringLiteral("50%"), 10000);
    const TestServer::Request download = f->backend.last(updatePath);
    QCOMPARE(download.method, QByteArray("GET"));

    // The rest: not a zip archive.
    f->backend.server.release();
    QTRY_COMPARE_WITH_TIMEOUT(progressButton()->text(), QStringLiteral("Retry"), 10000);
    QCOMPARE(statusText(), QStringLiteral("<font color=\"red\">An error occured during the downloading</font>"));
    QCOMPARE(quits, 0);

    // The server lets the body go at once now; the same archive fails again.
    QSignalSpy errors(f->app->serverApi, &ServerApi::error);
    progressButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.first().first().value<ServerApi::Error>().request, QStringLiteral("getNewVersion"));
    QCOMPARE(f->backend.count(updatePath), 2);
    QCOMPARE(f->backend.count(installerPath), 0);
    QCOMPARE(progressButton()->text(), QStringLiteral("Retry"));
    QCOMPARE(quits, 0);
}

// The installer of the "Reinstall" repair fails; Retry fetches the installer
// again, not the update archive that is on offer at the same time.
void TestUpdates::retryAfterInstallerFailureDownloadsTheInstaller()
{
    f->backend.answer(QStringLiteral("portableapi/rasdialerror"), rasDialErrorReply(QStringLiteral("Reinstall")));
    f->backend.answer(installerPath, QByteArray("gone"), 500);
    f->ras.queueOutcome({720, platform::Ras::ConnectDevice});
    f->dialogs.queue(true);
    startMain(QStringLiteral("3.0.10"));
    QTRY_VERIFY(f->app->updateAction->isEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(progressButton()->text(), QStringLiteral("Retry"), 10000);
    QCOMPARE(f->dialogs.messages(), QStringList{QStringLiteral("Please reinstall ") + QGuiApplication::applicationDisplayName()});
    QCOMPARE(f->app->downloadWindow->property("operation").toString(), QStringLiteral("download"));
    QCOMPARE(f->backend.count(installerPath), 1);

    f->backend.answer(installerPath, heldDownload(2048, 1024));
    progressButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(installerPath), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(progressButton()->text(), QStringLiteral("50%"), 10000);
    QCOMPARE(f->backend.last(installerPath).method, QByteArray("GET"));
    QCOMPARE(f->backend.count(updatePath), 0);
    f->backend.server.release();
}

// Closing the download window abandons the download without an error and
// brings the main window back; Show stays disabled. A new attempt starts a
// new download.
void TestUpdates::closingTheDownloadWindowStopsIt()
{
    f->backend.answer(updatePath, heldDownload(4096, 1024));
    startMain(QStringLiteral("3.0.10"));
    acceptUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(progressButton()->text(), QStringLiteral("25%"), 10000);

    f->app->downloadWindow->close();
    QVERIFY(f->app->mainWindow->isVisible());
    QVERIFY(!f->app->downloadWindow->isVisible());
    QVERIFY(!f->app->showAction->isEnabled());

    f->backend.answer(updatePath, heldDownload(4096, 2048));
    f->dialogs.queue(true);
    f->app->updateAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(updatePath), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(progressButton()->text(), QStringLiteral("50%"), 10000);
    QCOMPARE(statusText(), QString());
    // The rest of both bodies: the abandoned one is taken by nobody.
    QSignalSpy errors(f->app->serverApi, &ServerApi::error);
    f->backend.server.release();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(quits, 0);
}

void TestUpdates::signedUpdaterIsStarted_data()
{
    QTest::addColumn<bool>("tampered");
    QTest::newRow("signed: started with -u, the client quits") << false;
    QTest::newRow("changed after signing: not started") << true;
}

// The offered archive is downloaded, unpacked, and its updater started with
// "-u" once its signature holds; then the client quits. An updater changed
// after signing is never started and the download window shows the error.
void TestUpdates::signedUpdaterIsStarted()
{
    QFETCH(bool, tampered);
    const QString marker = f->environment.path() + QStringLiteral("/updater-ran");
    // Notes its argument count and arguments; "exit" keeps the shell away
    // from the signature behind it.
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + QFile::encodeName(marker)
                              + ".tmp'\nmv '" + QFile::encodeName(marker) + ".tmp' '" + QFile::encodeName(marker)
                              + "'\nexit 0\n";
    QByteArray updater = f->signedProgram(script);
    if (updater.isEmpty()) {
        // A Windows program's signature needs a code-signing certificate
        // that a test cannot make; the check itself has its own test. An
        // unsigned updater must be refused all the same.
        if (!tampered)
            QSKIP("no publisher's signature can be made for this system's programs");
        updater = script;
    }
    if (tampered)
        updater.replace("exit 0", "exit 1");
    TestServer::Response archive;
    archive.contentType = "application/zip";
    // The library beside the updater is the publisher's too.
    const QByteArray library = f->signedProgram("core");
    archive.body = updateArchive(updater, library.isEmpty() ? QByteArray("core") : library);
    f->backend.answer(updatePath, archive);

    startMain(QStringLiteral("3.0.10"));
    f->backend.clear();
    acceptUpdate();
    QCOMPARE(f->app->downloadWindow->property("operation").toString(), QStringLiteral("update"));

    if (tampered) {
        QTRY_COMPARE_WITH_TIMEOUT(progressButton()->text(), QStringLiteral("Retry"), 10000);
        QCOMPARE(statusText(), QStringLiteral("<font color=\"red\">An error occured during the downloading</font>"));
        QVERIFY(!QFile::exists(marker));
        QCOMPARE(quits, 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        QFile ran(marker);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(ran.readAll(), QByteArray("1\n-u\n"));
        QVERIFY(!f->app->mainWindow->isVisible());
        QVERIFY(!f->app->showAction->isEnabled());
    }
    // At the server: the offered archive, once, and nothing else.
    QVERIFY(f->settled());
    QCOMPARE(f->backend.endpoints(), QStringList{updatePath});
    const TestServer::Request download = f->backend.last(updatePath);
    QCOMPARE(download.method, QByteArray("GET"));
    QCOMPARE(download.path, QByteArray("/") + updatePath.toLatin1());
    QVERIFY(download.query.isEmpty());
}

QTEST_APPLESS_MAIN(TestUpdates)
#include "tst_updates.moc"
