// The VPN session as the controller runs it: turning on and off through the
// fake dialer, the displays, the online state, and the certificate answer.

#include "appfixture.h"
#include "app/certificateinstaller.h"
#include "common/deployment.h"
#include "platform/host/hostcertstore.h"
#include "system/certificates.h"
#include "vpn/vpncontrol.h"
#include "windows/mainwindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"

#include <QAction>
#include <QLockFile>
#include <QSettings>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const QString turnOff = QStringLiteral("Turn OFF");
const QString turnOn = QStringLiteral("Turn ON");
const QString turningOn = QStringLiteral("Turning ON");

QString describe(const AppFixture::ConnectDisplay &display)
{
    return QStringLiteral("%1|%2|%3").arg(display.state ? "on" : "off", display.text, display.toolTip);
}

} // namespace

class TestVpnSession : public QObject
{
    Q_OBJECT

private slots:
    void init() { f.reset(new AppFixture); }
    void cleanup() { f.reset(); }

    void autoConnectStartsOnce();
    void autoConnectOffFetchesCertificateAndStaysOff();
    void regenerationFetchesCertificateThenConnects();
    void missingCertificateAtTurnOn_data();
    void missingCertificateAtTurnOn();
    void signOutDuringCertificateRenewal();
    void turningOnTwiceDialsOnce();
    void turnOffShowsDisconnectedAndRefreshesCounters();
    void ipv6IsUnboundBeforeEveryStart();
    void offlineRequestsDoNothing();
    void lostToOutageRestartsWhenOnline();
    void reconnectingDisplay();
    void failedDialAsksTheBackend();
    void startRefused();
    void trayTogglesTheVpn();
    void driverReportsAfterSignOutAreIgnored();
    void turnOffWithNothingToHangUp_data();
    void turnOffWithNothingToHangUp();
    void turnOnWaitsForTheStoreWithoutBlocking();
    void failedTurnOnStepOffersTurnOnAgain_data();
    void failedTurnOnStepOffersTurnOnAgain();
    void failedAdviceWhileOfflineLeavesTrayAndControlAgreeing();

private:
    // Signs in with the certificate installed; auto_connect as given.
    void signIn(bool autoConnect);
    void waitConnected();

    QScopedPointer<AppFixture> f;
};

void TestVpnSession::signIn(bool autoConnect)
{
    f->saveAccount();
    f->installCertificate();
    f->saveAutoConnect(autoConnect);
    QVERIFY(f->startSignedIn());
    QVERIFY(f->app->vpnControl);
    f->app->vpnControl->setMonitorInterval(50);
}

void TestVpnSession::waitConnected()
{
    QTRY_COMPARE_WITH_TIMEOUT(f->trayText(), turnOff, 10000);
    QCOMPARE(describe(f->connectDisplay()), describe({true, turnOff, QStringLiteral("Turned on. Click to turn off")}));
    QVERIFY(f->app->vpnControl->isConnected());
}

// With "auto_connect" and no renewal needed, the VPN starts once, IKEv2 to
// the device's server.
void TestVpnSession::autoConnectStartsOnce()
{
    signIn(true);
    waitConnected();
    QCOMPARE(f->ras.dials().size(), 1);
    QCOMPARE(f->ras.dials().first().szPhoneNumber, AppFixture::vpnServer());
    QCOMPARE(f->app->vpnControl->state().strategy, 7);
    QVERIFY(f->mainMessage().isEmpty());
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/gen_token")), 0);
    QVERIFY(f->settled());
    QCOMPARE(f->ras.dials().size(), 1);
}

// "auto_connect" off and no renewal: a new certificate is still fetched and
// installed, and the VPN stays off.
void TestVpnSession::autoConnectOffFetchesCertificateAndStaysOff()
{
    signIn(false);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/gen_token")), 1);
    QVERIFY(f->settled());
    QVERIFY(f->settled());
    QCOMPARE(f->ras.dials().size(), 0);
    QCOMPARE(f->trayText(), turnOn);
    QVERIFY(f->certificateNames().contains(f->certificateName(f->candidate())));
}

void TestVpnSession::regenerationFetchesCertificateThenConnects()
{
    f->backend.answer(QStringLiteral("portableapi/checkcertregenerate"), QByteArray(R"({"Status":{"regenerate":true}})"));
    signIn(true);
    waitConnected();
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/gen_token")), 1);
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/getcert")), 1);
    QCOMPARE(f->ras.dials().size(), 1);
    // The certificate was replaced, not added.
    QCOMPARE(f->certificateNames().filter(Deployment::current().serviceDomain).size(), 1);
}

void TestVpnSession::missingCertificateAtTurnOn_data()
{
    QTest::addColumn<bool>("autoConnect");
    QTest::newRow("auto_connect: connects once installed") << true;
    QTest::newRow("no auto_connect: back to Turn ON") << false;
}

// A turn-on that finds the certificate gone shows the turning-on state while
// a new one is fetched. Once it is installed, "auto_connect" dials; without
// it the user turns on again, so the control must offer that instead of
// turning on forever.
void TestVpnSession::missingCertificateAtTurnOn()
{
    QFETCH(bool, autoConnect);
    signIn(false);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QVERIFY(f->settled());
    f->app->settings->setValue(QStringLiteral("auto_connect"), autoConnect);
    Utility::removePersonalCerts(Deployment::current().serviceDomain);
    f->backend.clear();

    emit f->app->mainWindow->connectClicked(true);
    QCOMPARE(describe(f->connectDisplay()), describe({true, turningOn, QString()}));
    QCOMPARE(f->trayText(), turningOn);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QVERIFY(f->settled());
    QCOMPARE(f->certificateNames().filter(Deployment::current().serviceDomain),
             QStringList{f->certificateName(f->candidate())});
    QCOMPARE(f->backend.endpoints(), (QStringList{"portableapi/gen_token", "portableapi/getcert"}));

    if (autoConnect) {
        waitConnected();
        QCOMPARE(f->ras.dials().size(), 1);
        return;
    }
    QCOMPARE(describe(f->connectDisplay()), describe({false, turnOn, QString()}));
    QCOMPARE(f->trayText(), turnOn);
    QCOMPARE(f->ras.dials().size(), 0);
    // Turning on again dials with the new certificate.
    emit f->app->mainWindow->connectClicked(true);
    waitConnected();
    QCOMPARE(f->ras.dials().size(), 1);
}

// The certificate is installed on a thread of its own, so the windows keep
// reacting meanwhile. A sign-out while it is under way wins: no connection
// follows, and the certificate installed after it is removed again.
void TestVpnSession::signOutDuringCertificateRenewal()
{
    f->backend.answer(QStringLiteral("portableapi/checkcertregenerate"), QByteArray(R"({"Status":{"regenerate":true}})"));
    f->saveAccount();
    f->installCertificate();
    // The store stays locked, as by another program, until the sign-out.
    QLockFile storeLock(platform::HostCertStore::folder() + QStringLiteral("/.lock"));
    QVERIFY(storeLock.lock());
    QVERIFY(f->startSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QTRY_VERIFY(f->app->certificateInstaller->busy());
    // The event loop runs while the installation waits.
    QTRY_VERIFY(f->app->mainWindow->isVisible());

    f->app->logout();
    storeLock.unlock();
    QTRY_VERIFY_WITH_TIMEOUT(!f->app->certificateInstaller->busy(), 10000);
    QVERIFY(f->settled());
    QVERIFY(f->certificateNames().filter(Deployment::current().serviceDomain).isEmpty());
    QCOMPARE(f->ras.dials().size(), 0);
    QVERIFY(!f->app->mainWindow);
    QVERIFY(f->app->welcomeWindow->isVisible());
}

void TestVpnSession::turningOnTwiceDialsOnce()
{
    signIn(false);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QVERIFY(f->settled());
    f->ras.setStepDelay(30);
    emit f->app->mainWindow->connectClicked(true);
    QCOMPARE(describe(f->connectDisplay()), describe({true, turningOn, QString()}));
    QCOMPARE(f->trayText(), turningOn);
    emit f->app->mainWindow->connectClicked(true);
    waitConnected();
    QCOMPARE(f->ras.dials().size(), 1);
}

void TestVpnSession::turnOffShowsDisconnectedAndRefreshesCounters()
{
    signIn(true);
    waitConnected();
    const int counters = f->backend.count(QStringLiteral("portableapi/getdesktopdevicehistoricalusage"));
    f->app->mainWindow->showInfoMessage(QStringLiteral("something"));
    emit f->app->mainWindow->connectClicked(false);
    QTRY_COMPARE(f->trayText(), turnOn);
    QCOMPARE(describe(f->connectDisplay()), describe({false, turnOn, QStringLiteral("Turned off. Click to turn on")}));
    QVERIFY(f->mainMessage().isEmpty());
    QVERIFY(!f->app->vpnControl->isActive());
    QVERIFY(f->ras.entries().isEmpty());
    QTRY_COMPARE(f->backend.count(QStringLiteral("portableapi/getdesktopdevicehistoricalusage")), counters + 1);
    const TestServer::Request request = f->backend.last(QStringLiteral("portableapi/getdesktopdevicehistoricalusage"));
    QCOMPARE(request.queryKeys(), (QStringList{"api", "ApiID", "deviceudid", "tz", "y", "m", "d"}));
    QCOMPARE(request.queryValue(QStringLiteral("deviceudid")), f->candidate());
}

// Every start unbinds IPv6 first (recorded by the host's journal).
void TestVpnSession::ipv6IsUnboundBeforeEveryStart()
{
    signIn(true);
    waitConnected();
    const QString unbind = QStringLiteral("powershell.exe Disable-NetAdapterBinding -Name \"*\" -ComponentID \"ms_tcpip6\"");
    QCOMPARE(f->journal().count(unbind), 1);
    emit f->app->mainWindow->connectClicked(false);
    QTRY_COMPARE(f->trayText(), turnOn);
    QCOMPARE(f->journal().count(unbind), 1);
    emit f->app->mainWindow->connectClicked(true);
    waitConnected();
    QCOMPARE(f->journal().count(unbind), 2);
    QCOMPARE(f->ras.dials().size(), 2);
}

// While offline neither turning on nor off is acted upon; coming back does
// not start a VPN that the outage did not stop.
void TestVpnSession::offlineRequestsDoNothing()
{
    signIn(false);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QVERIFY(f->settled());
    emit f->app->serverApi->onlineStateChanged(false);
    QCOMPARE(describe(f->connectDisplay()), describe({false, turnOn, QString()}));
    QCOMPARE(f->mainMessage(), QStringLiteral("<font color=\"red\">Not connected to internet</font>"));
    emit f->app->mainWindow->connectClicked(true);
    f->app->turnOnAction->trigger();
    QVERIFY(f->settled());
    QCOMPARE(f->ras.dials().size(), 0);

    emit f->app->serverApi->onlineStateChanged(true);
    QVERIFY(f->mainMessage().isEmpty());
    QVERIFY(f->settled());
    QCOMPARE(f->ras.dials().size(), 0);
}

void TestVpnSession::lostToOutageRestartsWhenOnline()
{
    signIn(true);
    waitConnected();
    emit f->app->serverApi->onlineStateChanged(false);
    // The monitor's next probe tears the VPN down.
    QTRY_VERIFY(f->app->vpnControl->offlineStopped);
    QTRY_COMPARE(f->ras.liveConnections(), 0);
    // Turning off while offline is not acted upon either.
    emit f->app->mainWindow->connectClicked(false);
    emit f->app->serverApi->onlineStateChanged(true);
    waitConnected();
    QVERIFY(!f->app->vpnControl->offlineStopped);
    QCOMPARE(f->ras.dials().size(), 2);
}

void TestVpnSession::reconnectingDisplay()
{
    signIn(true);
    waitConnected();
    f->ras.setStepDelay(40);
    QCOMPARE(f->ras.dropConnections(), 1);
    QTRY_COMPARE(f->mainMessage(), QStringLiteral("Establishing a connection. Please wait"));
    QCOMPARE(describe(f->connectDisplay()), describe({true, turningOn, QString()}));
    QCOMPARE(f->trayText(), turningOn);
    waitConnected();
    QVERIFY(f->mainMessage().isEmpty());
}

// A failed first dial goes to the backend with its code; nothing is retried.
void TestVpnSession::failedDialAsksTheBackend()
{
    signIn(false);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QVERIFY(f->settled());
    f->ras.queueOutcome({720});
    f->markLog();
    emit f->app->mainWindow->connectClicked(true);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/rasdialerror")), 1, 10000);
    const TestServer::Request request = f->backend.last(QStringLiteral("portableapi/rasdialerror"));
    QCOMPARE(request.query, QStringLiteral("api=rasdialerror&ApiID=%1&errorcode=720&udid=%2")
                                .arg(Deployment::current().ApiId, f->candidate())
                                .toUtf8());
    QVERIFY(f->app->dialErrorSeen);
    QVERIFY(f->newLogLines().contains(QStringLiteral("Info: VPN Connection error code: 720")));
    QCOMPARE(f->ras.dials().size(), 1);
}

void TestVpnSession::startRefused()
{
    // A device without a server: the driver refuses to start.
    f->backend.answer(QStringLiteral("getuser.json"),
                      AppFixture::userReply({AppFixture::deviceObject(AppFixture::deviceId(), f->candidate(), QString())}));
    signIn(false);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QVERIFY(f->settled());
    emit f->app->mainWindow->connectClicked(true);
    QCOMPARE(f->mainMessage(), QStringLiteral("<font color=\"red\">Failed to start. Please try again later</font>"));
    // The control keeps showing the attempt until the user turns it off.
    QCOMPARE(describe(f->connectDisplay()), describe({true, turningOn, QString()}));
    QCOMPARE(f->ras.dials().size(), 0);
}

// The tray's entry asks for the opposite of what the main window shows.
void TestVpnSession::trayTogglesTheVpn()
{
    signIn(true);
    waitConnected();
    f->app->turnOnAction->trigger();
    QTRY_COMPARE(f->trayText(), turnOn);
    QVERIFY(!f->app->vpnControl->isActive());
    f->app->turnOnAction->trigger();
    waitConnected();
}

// Between the sign-out and the driver's deletion, reports the dialer had
// already queued still come out of the driver: nothing of the ended main
// phase reacts to them.
void TestVpnSession::driverReportsAfterSignOutAreIgnored()
{
    signIn(true);
    waitConnected();
    QVERIFY(f->settled());
    f->backend.clear();
    QPointer<VpnControl> driver = f->app->vpnControl;
    f->app->logout();
    QVERIFY(driver);
    emit driver->connected();
    emit driver->reconnecting();
    emit driver->connectionError(720);
    emit driver->disconnected();
    QTRY_VERIFY(!driver);
    QVERIFY(f->settled());
    QCOMPARE(f->backend.requests().size(), 0);
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("WelcomeWindow")});
}

void TestVpnSession::turnOffWithNothingToHangUp_data()
{
    QTest::addColumn<QString>("waitingFor");
    QTest::newRow("a refused start") << QStringLiteral("refusal");
    QTest::newRow("the certificate, with auto_connect") << QStringLiteral("certificate");
    QTest::newRow("the backend's advice after a failed dial") << QStringLiteral("advice");
}

// A turn-on that never got as far as a dial (refused, or waiting for a
// certificate or for the backend's advice) leaves nothing to hang up, and so
// no "disconnected" to show the off display: the turn-off shows it at once,
// nothing that arrives afterwards dials, and the next turn-on dials.
void TestVpnSession::turnOffWithNothingToHangUp()
{
    QFETCH(QString, waitingFor);
    signIn(waitingFor == QLatin1String("certificate"));
    if (waitingFor == QLatin1String("certificate")) {
        waitConnected();
        emit f->app->mainWindow->connectClicked(false);
        QTRY_COMPARE(f->trayText(), turnOn);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    }
    QVERIFY(f->settled());
    const int dials = f->ras.dials().size();
    const int certificates = f->backend.count(QStringLiteral("portableapi/getcert"));

    TestServer::Response late;
    late.delay = 500;
    if (waitingFor == QLatin1String("refusal")) {
        f->ras.script(QStringLiteral("dial"), {623});
        emit f->app->mainWindow->connectClicked(true);
        QCOMPARE(f->mainMessage(), QStringLiteral("<font color=\"red\">Failed to start. Please try again later</font>"));
    } else if (waitingFor == QLatin1String("certificate")) {
        late.body = f->deviceCertificate(f->candidate());
        late.contentType = "application/x-pkcs12";
        f->backend.answer(QStringLiteral("portableapi/getcert"), late);
        Utility::removePersonalCerts(Deployment::current().serviceDomain);
        emit f->app->mainWindow->connectClicked(true);
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), certificates + 1, 10000);
    } else {
        late.body = QByteArray(R"({"rasdialerror":{"Action":"L2TP.noupdate","error":"720"}})");
        f->backend.answer(QStringLiteral("portableapi/rasdialerror"), late);
        f->ras.queueOutcome({720});
        emit f->app->mainWindow->connectClicked(true);
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/rasdialerror")), 1, 10000);
    }
    QCOMPARE(describe(f->connectDisplay()), describe({true, turningOn, QString()}));

    emit f->app->mainWindow->connectClicked(false);
    const QString off = describe({false, turnOn, QStringLiteral("Turned off. Click to turn on")});
    QCOMPARE(describe(f->connectDisplay()), off);
    QCOMPARE(f->trayText(), turnOn);
    QVERIFY(f->mainMessage().isEmpty());

    // What was still on its way changes nothing.
    QVERIFY(f->settled());
    f->ras.waitIdle();
    QVERIFY(f->settled());
    QCOMPARE(describe(f->connectDisplay()), off);
    QCOMPARE(f->trayText(), turnOn);
    const int expectedDials = dials + (waitingFor == QLatin1String("advice") ? 1 : 0);
    QCOMPARE(f->ras.dials().size(), expectedDials);
    QCOMPARE(f->ras.liveConnections(), 0);

    emit f->app->mainWindow->connectClicked(true);
    waitConnected();
    QCOMPARE(f->ras.dials().size(), expectedDials + 1);
}

// A certificate going into the store (held up here by another program's
// lock) does not hold up a turn-on: the windows keep answering, and the dial
// follows once the store is free.
void TestVpnSession::turnOnWaitsForTheStoreWithoutBlocking()
{
    signIn(false);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QVERIFY(f->settled());

    QLockFile storeLock(platform::HostCertStore::folder() + QStringLiteral("/.lock"));
    QVERIFY(storeLock.lock());
    f->app->certificateInstaller->install(f->deviceCertificate(f->candidate()), Deployment::current().serviceDomain);
    QVERIFY(f->app->certificateInstaller->busy());

    std::atomic<bool> unlocked{false};
    std::thread unlocker([&storeLock, &unlocked] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        unlocked = true;
        storeLock.unlock();
    });
    emit f->app->mainWindow->connectClicked(true);
    const bool returnedBeforeTheStore = !unlocked;
    unlocker.join();
    QVERIFY2(returnedBeforeTheStore, "the turn-on waited for the certificate store");
    QCOMPARE(describe(f->connectDisplay()), describe({true, turningOn, QString()}));
    waitConnected();
    QCOMPARE(f->ras.dials().size(), 1);
}

void TestVpnSession::failedTurnOnStepOffersTurnOnAgain_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("status");
    QTest::newRow("advice: HTTP 500") << "portableapi/rasdialerror" << 500;
    QTest::newRow("advice: dropped") << "portableapi/rasdialerror" << 0;
    QTest::newRow("token: HTTP 500") << "portableapi/gen_token" << 500;
    QTest::newRow("certificate: dropped") << "portableapi/getcert" << 0;
}

// A turn-on that needs the backend (its advice after a failed dial, or a
// certificate) and does not get it ends there: the control offers to turn on
// again with the start-refused text, instead of turning on for ever.
void TestVpnSession::failedTurnOnStepOffersTurnOnAgain()
{
    QFETCH(QString, endpoint);
    QFETCH(int, status);
    signIn(false);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QVERIFY(f->settled());
    TestServer::Response failure;
    if (status)
        failure.status = status;
    else
        failure.breakAfter = 0, failure.body = "{}";
    f->backend.answer(endpoint, failure);
    if (endpoint == QLatin1String("portableapi/rasdialerror"))
        f->ras.queueOutcome({720});
    else
        Utility::removePersonalCerts(Deployment::current().serviceDomain);

    emit f->app->mainWindow->connectClicked(true);
    QTRY_COMPARE_WITH_TIMEOUT(f->mainMessage(), QStringLiteral("<font color=\"red\">Failed to start. Please try again later</font>"), 10000);
    QVERIFY(f->settled());
    QCOMPARE(describe(f->connectDisplay()), describe({false, turnOn, QString()}));
    QCOMPARE(f->trayText(), turnOn);
    QVERIFY(!f->app->vpnControl->isActive());
}

// Offline, the control shows "Turn ON" while the tray keeps saying a start
// is under way. When that start's advice then fails, both end at "Turn ON",
// also once the network is back.
void TestVpnSession::failedAdviceWhileOfflineLeavesTrayAndControlAgreeing()
{
    signIn(false);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    QVERIFY(f->settled());
    TestServer::Response failure;
    failure.status = 500;
    failure.body = "{}";
    failure.delay = 300;
    f->backend.answer(QStringLiteral("portableapi/rasdialerror"), failure);
    f->ras.queueOutcome({720});
    emit f->app->mainWindow->connectClicked(true);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/rasdialerror")), 1, 10000);
    emit f->app->serverApi->onlineStateChanged(false);
    QCOMPARE(f->trayText(), turningOn);
    QVERIFY(f->settled());
    emit f->app->serverApi->onlineStateChanged(true);
    QCOMPARE(describe(f->connectDisplay()), describe({false, turnOn, QString()}));
    QCOMPARE(f->trayText(), turnOn);
}

QTEST_APPLESS_MAIN(TestVpnSession)
#include "tst_vpnsession.moc"
