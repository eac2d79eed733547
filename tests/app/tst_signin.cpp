// Start-up, sign-in, sign-up and the enrolment of this computer, against the
// loopback backend: what the user sees, and what reaches the backend.

#include "appfixture.h"
#include "common/deployment.h"
#include "system/certificates.h"
#include "vpn/vpncontrol.h"
#include "windows/loginwindow.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/startingwindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <atomic>

namespace {

// Records every window that is shown.
class ShowWatcher final : public QObject
{
public:
    // Keeps class names in the order of showing. A window that is hidden again stays listed, so a
    // brief flash is caught that a look at the visible windows at the end would miss.
    QStringList shown;

protected:
    // Works for all windows when it is installed on the application object, which sees the events
    // of every object in its thread before the receiver does. Returning false passes each event
    // on, so watching changes nothing for the client.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            // The cast gives null for receivers that are not widgets, such as the native window
            // behind a widget, so one showing is not counted twice. isWindow() drops buttons,
            // labels and other children, which get Show events of their own.
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->isWindow())
                shown.append(QString::fromLatin1(widget->metaObject()->className()));
        }
        return false;
    }
};

// A missing label gives a marker text instead of a null access, so the comparison in the test
// fails with a readable value. The window itself must exist.
QString labelText(QWidget *window, const char *name)
{
    auto *label = window->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label>");
}

// Types the account into the login window and presses its button.
void typeLogin(LoginWindow *window, const QString &login, const QString &password)
{
    // The fields and the button are found by object name and used without a check, so renaming
    // them in the form breaks every test that signs in here. click() runs the connected slots
    // before it returns, but does nothing on a disabled button; callers can therefore test right
    // afterwards what the slot did directly.
    window->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->setText(login);
    window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
    window->findChild<QAbstractButton *>(QStringLiteral("loginButton"))->click();
}

const QStringList mainPhaseRequests{
    QStringLiteral("portableapi/populateservers"),
    QStringLiteral("portableapi/checkcertregenerate"),
    QStringLiteral("portableapi/getdesktopdevicehistoricalusage"),
    QStringLiteral("v3/nv/checkupdates/"),
};

} // namespace

// Each test scripts the backend, prepares saved state, starts the client and then compares
// windows, requests and stored files. QtTest runs the private slots, pairing a slot with the one
// of the same name ending in _data, which supplies its rows. The two verify helpers are plain
// members and so are not run as tests. A failed check inside a helper returns from the helper
// only; the failure is recorded, but the calling test goes on.
class TestSignIn : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test and before each data row, so no row sees the account
    // file, certificates or requests recorded by the fixture object of another.
    void init() { f.reset(new AppFixture); }
    // Runs after a failed test too, so the client is torn down before the next init() builds a new
    // one.
    void cleanup() { f.reset(); }

    void silentStartWithSavedAccount();
    void silentStartWithoutAccount();
    void networkFailureOfTheAutomaticSignIn();
    void interactiveSignInEnrolsThisComputer();
    void signUp();
    void secondOfTwoDevicesMatches();
    void savedIdWithoutMatchChangesTheId();
    void automaticSignInWithoutMatchAddsNothing();
    void portableDeviceIsChangedOnce();
    void importLeavesOneCertificate();
    void otherTenantIsRefused_data();
    void otherTenantIsRefused();
    void noAdapter();
    void loginErrors_data();
    void loginErrors();
    void registrationErrors_data();
    void registrationErrors();
    void certificateErrorAtLogin();
    void accountGoneSignsOut();
    void lateDeviceAnswerAfterSignOut_data();
    void lateDeviceAnswerAfterSignOut();
    void unknownDeviceSignsOut();
    void logoutReturnsToSignIn();
    void signInWindowsNavigate();
    void answersOfTheLastSessionDoNotSignIn();
    void startingWindowIsDrawnBeforeTheFirstRequest();

private:
    // An empty udid stands for the first candidate of this computer; a test whose device matched
    // another candidate must pass that one.
    void verifyMainPhaseRequests(const QString &udid = QString());
    void verifySignedOut();

    // Owns the fixture, and with it the client under test. It is null outside the span from init()
    // to cleanup().
    QScopedPointer<AppFixture> f;
};

// Once in the main phase the client asks for the servers, the certificate
// flag, the counters and the version, each once, in any order.
void TestSignIn::verifyMainPhaseRequests(const QString &udid)
{
    // The counts are polled together because the requests are independent. Each must be exactly
    // one: a repeated request that comes in before the others keeps the condition false until the
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(f->backend.count(QStringLiteral("v3/nv/checkupdates/")) == 1
                                 && f->backend.count(QStringLiteral("portableapi/populateservers")) == 1
                                 && f->backend.count(QStringLiteral("portableapi/checkcertregenerate")) == 1,
                             10000);
    // The count was just found to be one, so the last request is also the first, and there is no
    // doubt which one is examined.
    const TestServer::Request flag = f->backend.last(QStringLiteral("portableapi/checkcertregenerate"));
    // Comparing whole lists fixes the number and the order of the parameters as well as their
    // names, so an added parameter fails here.
    QCOMPARE(flag.queryKeys(), (QStringList{"api", "ApiID", "udid"}));
    QCOMPARE(flag.queryValue(QStringLiteral("udid")), udid.isEmpty() ? f->candidate() : udid);
    QCOMPARE(flag.queryValue(QStringLiteral("ApiID")), Deployment::current().ApiId);
    const TestServer::Request version = f->backend.last(QStringLiteral("v3/nv/checkupdates/"));
    QCOMPARE(version.method, QByteArray("GET"));
    // The raw query is compared, so raising the client's version number means changing this line
    // too.
    QCOMPARE(version.query, QByteArray("version=3.0.9&os=win"));
}

// Sign-out: the welcome window, the login window with the previous name, no
// user file, no certificate and no VPN.
void TestSignIn::verifySignedOut()
{
    // The sign-in windows are made anew at sign-out, which may start from a timer or an answer.
    // The pointer is therefore tested before the window, and both are polled until the event loop
    // has done the work.
    QTRY_VERIFY(f->app->welcomeWindow && f->app->welcomeWindow->isVisible());
    QVERIFY(!f->app->mainWindow);
    // Expects the fixture's default user name, so this helper does not fit a session signed in
    // under another name.
    QCOMPARE(f->app->loginWindow->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->text(), AppFixture::userName());
    QVERIFY(!QFile::exists(f->userFilePath()));
    QVERIFY(!f->certificateNames().contains(f->certificateName(f->candidate())));
    // The VPN control may go later than the windows change, so it is waited for. The connection
    // and entry counts after it are read once, which is right only when the control is gone.
    QTRY_VERIFY(!VpnControl::current());
    QCOMPARE(f->ras.liveConnections(), 0);
    QVERIFY(f->ras.entries().isEmpty());
    // Comparing the full list also proves that the login window, though it exists and is filled
    // in, is hidden.
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("WelcomeWindow")});
}

// Log-on start with a saved account and an installed certificate: no window
// at any time, the client ends in the tray with Show enabled.
void TestSignIn::silentStartWithSavedAccount()
{
    // The account and the certificate are laid down before the client is created, as they would be
    // on a real log-on start. create() and startSignIn() are called apart here so that the watcher
    // can be put in between: it needs the application object and must be in place before the first
    // window could show.
    f->saveAccount();
    f->installCertificate();
    f->create({QStringLiteral("-s")});
    ShowWatcher watcher;
    f->app->installEventFilter(&watcher);
    f->app->startSignIn();

    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow, 10000);
    verifyMainPhaseRequests();
    // auto_connect is on and the certificate needs no renewal: the VPN comes up.
    QTRY_COMPARE_WITH_TIMEOUT(f->app->turnOnAction->text(), QStringLiteral("Turn OFF"), 10000);
    // Read only after the VPN is up, so it covers the whole way from the start through sign-in to
    // the connection.
    QVERIFY2(watcher.shown.isEmpty(), qPrintable(watcher.shown.join(QLatin1Char(' '))));
    // The main window exists but has not been shown, so this tray entry is the user's way to it.
    QVERIFY(f->app->showAction->isEnabled());
    QCOMPARE(f->app->property("silent_start").toBool(), false);

    const QList<TestServer::Request> signIn = f->backend.requestsTo(QStringLiteral("getuser.json"));
    QCOMPARE(signIn.size(), 1);
    QCOMPARE(signIn.first().method, QByteArray("GET"));
    QCOMPARE(signIn.first().queryKeys(), (QStringList{"user", "check"}));
    QCOMPARE(signIn.first().queryValue(QStringLiteral("user")), AppFixture::userName());
    // In this request "check" carries the account's password. In adddevice.json and
    // checkUserAccount.json the parameter of the same name carries a fixed code of the deployment.
    QCOMPARE(signIn.first().queryValue(QStringLiteral("check")), AppFixture::password());
    QCOMPARE(f->backend.endpoints().first(), QStringLiteral("getuser.json"));
    // The device was known and its certificate installed: nothing else.
    for (const char *endpoint : {"adddevice.json", "v3/nv/encp/", "portableapi/gen_token", "portableapi/getcert"})
        QCOMPARE(f->backend.count(QLatin1String(endpoint)), 0);
    // The file is rewritten with the device of this run.
    QVERIFY(QFile::exists(f->userFilePath()));
}

void TestSignIn::silentStartWithoutAccount()
{
    // The long spelling of the option that other tests give as "-s". With no account to sign in
    // with, a silent start still has to show a window, or the user would have nothing to act on.
    f->start({QStringLiteral("--silent")});
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("WelcomeWindow")});
    QCOMPARE(f->app->property("silent_start").toBool(), false);
    // Waiting until the client has settled comes before the count; a count of zero taken at once
    // would miss a request that leaves a little later.
    QVERIFY(f->settled());
    QCOMPARE(f->backend.requests().size(), 0);
}

// A network failure of the automatic sign-in shows the starting window with
// its text; trying again signs in.
void TestSignIn::networkFailureOfTheAutomaticSignIn()
{
    f->saveAccount();
    f->installCertificate();
    // The body is valid JSON, so it is the status that makes this a network failure and not an
    // unreadable answer.
    f->backend.answer(QStringLiteral("getuser.json"), QByteArray("{}"), 503);
    f->start();
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("StartingWindow")});
    QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->startingWindow, "statusLabel"),
                              QStringLiteral("No active Internet connection. Please try again later"), 10000);
    QVERIFY(f->app->startingWindow->isVisible());
    QVERIFY(f->app->startingWindow->findChild<QAbstractButton *>(QStringLiteral("tryAgainButton"))->isVisible());
    // A network failure is not a sign-out: the saved account has to survive it, since trying again
    // signs in without asking for the password.
    QVERIFY(QFile::exists(f->userFilePath()));

    // The good answer replaces the failing one before the button is pressed, as the click may send
    // the request at once.
    f->backend.answer(QStringLiteral("getuser.json"), AppFixture::userReply({AppFixture::deviceObject(AppFixture::deviceId(), f->candidate())}));
    f->app->startingWindow->findChild<QAbstractButton *>(QStringLiteral("tryAgainButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow && f->app->mainWindow->isVisible(), 10000);
    // One failed request and one from the button: the client does not retry by itself in between.
    QCOMPARE(f->backend.count(QStringLiteral("getuser.json")), 2);
}

// A new computer signing in at the login window is enrolled, gets its
// certificate and enters the main phase.
void TestSignIn::interactiveSignInEnrolsThisComputer()
{
    // The account's one device has the udid "0123", which is no candidate of this computer, and no
    // device id was saved. With neither way to match, the login window's sign-in has to add a
    // device.
    f->backend.answer(QStringLiteral("getuser.json"),
                      AppFixture::userReply({AppFixture::deviceObject(QStringLiteral("d-other"), QStringLiteral("0123"))}));
    // The backend's answer carries the first candidate as udid, so the added device is this
    // computer and the certificate can be asked for in its name.
    f->backend.answer(QStringLiteral("adddevice.json"),
                      AppFixture::deviceReply(AppFixture::deviceObject(QStringLiteral("d-new"), f->candidate())));
    f->start();
    // Presses the real button, which also tests its connection to the window's signal; many other
    // tests emit the signal directly.
    f->app->welcomeWindow->findChild<QAbstractButton *>(QStringLiteral("signInButton"))->click();
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("LoginWindow")});
    typeLogin(f->app->loginWindow, AppFixture::userName(), AppFixture::password());

    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow && f->app->mainWindow->isVisible(), 10000);
    // Only the first four are compared, because the main-phase requests that follow may come in
    // any order. These four build on each other: the account, then the device, then the token,
    // then the certificate that is asked for with that token.
    const QStringList order = f->backend.endpoints().mid(0, 4);
    QCOMPARE(order, (QStringList{"getuser.json", "adddevice.json", "portableapi/gen_token", "portableapi/getcert"}));

    const TestServer::Request add = f->backend.last(QStringLiteral("adddevice.json"));
    QCOMPARE(add.queryKeys(), (QStringList{"check", "udid", "user", "apn", "nickName", "systemVersion", "imageProfile",
                                           "videoProfile", "compression", "blockAdvert", "blockTracking", "systemName",
                                           "proxyServer", "proxyPort"}));
    QCOMPARE(add.queryValue(QStringLiteral("check")), Deployment::current().AccountCheckCode);
    // A new device is registered under the first candidate, the one that stems from the first
    // adapter address.
    QCOMPARE(add.queryValue(QStringLiteral("udid")), f->candidate(0));
    QCOMPARE(add.queryValue(QStringLiteral("user")), AppFixture::userName());
    QCOMPARE(add.queryValue(QStringLiteral("nickName")), QStringLiteral("DESK-42"));

    const TestServer::Request cert = f->backend.last(QStringLiteral("portableapi/getcert"));
    QCOMPARE(cert.queryKeys(), (QStringList{"api", "ApiID", "password", "Deviceudid", "Userid", "token", "crt_type"}));
    // The decoded value alone could hide an encoding that only happens to decode well, so the raw
    // query is tested too. The per cent sign is the hard case: "%41" in the password must travel
    // as "%2541", as sent bare it would arrive as "A". Likewise a bare "+" could be read as a
    // blank, so it travels as "%2B".
    QCOMPARE(cert.queryValue(QStringLiteral("password")), AppFixture::password());
    // The password's "&", "=", ";", blank and "%" travel encoded.
    QVERIFY2(cert.query.contains("&password=pa%26ss%2Bw%3Drd%20%2541%23%3F&"), cert.query.constData());
    QCOMPARE(cert.queryValue(QStringLiteral("Deviceudid")), f->candidate(0));
    QCOMPARE(cert.queryValue(QStringLiteral("Userid")), AppFixture::userName());
    QCOMPARE(cert.queryValue(QStringLiteral("token")), QStringLiteral("t0k3n"));

    QVERIFY(f->certificateNames().contains(f->certificateName(f->candidate())));
    // currentDevice is an index into devices, not an id, so the two must change together.
    QCOMPARE(f->app->currentUser.devices.at(f->app->currentUser.currentDevice).id, QStringLiteral("d-new"));
    QCOMPARE(f->app->currentUser.devices.at(f->app->currentUser.currentDevice).macAddress, f->adapters.addresses.first());
    verifyMainPhaseRequests();
    // The next start finds the account and this device.
    QVERIFY(QFile::exists(f->userFilePath()));
    // Filled in by readUserFile() through references. lastId is what a later sign-in falls back on
    // when no udid matches.
    QString user, password, lastId;
    QVERIFY(f->app->readUserFile(user, password, lastId));
    QCOMPARE(lastId, QStringLiteral("d-new"));
}

// Emits the form's signals in place of typing into it, first the e-mail check and then the
// registration. The main window comes up only after the whole chain of account, device and
// certificate, so all requests can be examined once it exists.
void TestSignIn::signUp()
{
    // The reply has an empty device list, which is what sends the client on to adddevice.json.
    f->backend.answer(QStringLiteral("adduser.json"), AppFixture::userReply({}));
    f->start();
    f->app->welcomeWindow->findChild<QAbstractButton *>(QStringLiteral("signUpButton"))->click();
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("RegisterWindow")});
    // The e-mail check of the form's first step.
    emit f->app->registerWindow->checkEmail(QStringLiteral("new@example.org"));
    QTRY_COMPARE(f->backend.count(QStringLiteral("checkUserAccount.json")), 1);
    const TestServer::Request check = f->backend.last(QStringLiteral("checkUserAccount.json"));
    QCOMPARE(check.queryKeys(), (QStringList{"check", "user"}));
    QCOMPARE(check.queryValue(QStringLiteral("user")), QStringLiteral("new@example.org"));

    // The password holds "&" and the number holds "+" and a blank. Sent bare, the "&" would end
    // the password at "n3w" and add a key "pw", which the key list below would show.
    emit f->app->registerWindow->registerClicked(QStringLiteral("Alice A"), AppFixture::userName(),
                                                 QStringLiteral("n3w&pw"), QStringLiteral("+1 555"));
    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow, 10000);
    const TestServer::Request add = f->backend.last(QStringLiteral("adduser.json"));
    QCOMPARE(add.queryKeys(), (QStringList{"check", "creationDate", "user", "password", "name", "email", "phoneNumber", "company"}));
    // Sign-up has a check code of its own, apart from the one used for the account check and for
    // adding a device.
    QCOMPARE(add.queryValue(QStringLiteral("check")), Deployment::current().SignUpCheckCode);
    QCOMPARE(add.queryValue(QStringLiteral("password")), QStringLiteral("n3w&pw"));
    QCOMPARE(add.queryValue(QStringLiteral("phoneNumber")), QStringLiteral("+1 555"));
    QCOMPARE(add.queryValue(QStringLiteral("company")), QStringLiteral("nv"));
    // The new account has no device: this computer is enrolled.
    QCOMPARE(f->backend.count(QStringLiteral("adddevice.json")), 1);
}

// Of two devices, the one whose udid is a candidate of this computer is used.
void TestSignIn::secondOfTwoDevicesMatches()
{
    // The saved id belongs to neither device of the reply, so the udid alone can decide.
    f->saveAccount(AppFixture::userName(), AppFixture::password(), QStringLiteral("d-elsewhere"));
    // "feed" matches no adapter and the second udid is candidate 1, so the search has to go past
    // both the first device and the first candidate.
    f->backend.answer(QStringLiteral("getuser.json"),
                      AppFixture::userReply({AppFixture::deviceObject(QStringLiteral("d-a"), QStringLiteral("feed")),
                                             AppFixture::deviceObject(QStringLiteral("d-b"), f->candidate(1))}));
    // The certificate is issued for the candidate that matches, not for the first one.
    f->installCertificate(f->candidate(1));
    QVERIFY(f->startSignedIn());
    const User &user = f->app->currentUser;
    // Counted from zero: index 1 is the second device, d-b.
    QCOMPARE(user.currentDevice, 1);
    QCOMPARE(user.devices.size(), 2);
    QCOMPARE(user.devices.at(1).id, QStringLiteral("d-b"));
    // The address itself is kept, not its digest.
    QCOMPARE(user.devices.at(1).macAddress, f->adapters.addresses.at(1));
    // The address is filled in for the matching device only; the backend's reply does not bring
    // one for the others.
    QVERIFY(user.devices.at(0).macAddress.isEmpty());
    // The default would expect candidate 0, while here the device is known under candidate 1 and
    // must go on using it.
    verifyMainPhaseRequests(f->candidate(1));
    QCOMPARE(f->backend.count(QStringLiteral("v3/nv/encp/")), 0);
    QCOMPARE(f->backend.count(QStringLiteral("adddevice.json")), 0);
}

// The saved device id without an udid match: the adapters changed, the
// device gets the first candidate as its new id.
void TestSignIn::savedIdWithoutMatchChangesTheId()
{
    f->saveAccount();
    // The id equals the saved one, but the udid "stale" comes from no adapter of this computer.
    f->backend.answer(QStringLiteral("getuser.json"),
                      AppFixture::userReply({AppFixture::deviceObject(AppFixture::deviceId(), QStringLiteral("stale"))}));
    f->installCertificate();
    QVERIFY(f->startSignedIn());
    const QList<TestServer::Request> changes = f->backend.requestsTo(QStringLiteral("v3/nv/encp/"));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().method, QByteArray("POST"));
    QCOMPARE(changes.first().formKeys(), (QStringList{"APIID", "OPTION", "UDID", "UDIDMD5"}));
    QCOMPARE(changes.first().formValue(QStringLiteral("APIID")), Deployment::current().ApiId);
    QCOMPARE(changes.first().formValue(QStringLiteral("OPTION")), QStringLiteral("ON"));
    // UDID names the device by the id the backend still knows, and UDIDMD5 brings the one to
    // replace it. Swapped, the backend would look for a device it has never seen.
    QCOMPARE(changes.first().formValue(QStringLiteral("UDID")), QStringLiteral("stale"));
    QCOMPARE(changes.first().formValue(QStringLiteral("UDIDMD5")), f->candidate(0));
    QCOMPARE(f->backend.count(QStringLiteral("adddevice.json")), 0);
    // The changed device takes the place of the old entry; it is not appended as a second one.
    QCOMPARE(f->app->currentUser.devices.size(), 1);
}

// The automatic sign-in does not enrol a computer: without a match and without
// a saved id, the welcome window is shown.
void TestSignIn::automaticSignInWithoutMatchAddsNothing()
{
    // The empty id closes the second way to match, and the udid in the reply closes the first.
    f->saveAccount(AppFixture::userName(), AppFixture::password(), QString());
    f->backend.answer(QStringLiteral("getuser.json"),
                      AppFixture::userReply({AppFixture::deviceObject(AppFixture::deviceId(), QStringLiteral("elsewhere"))}));
    f->start({QStringLiteral("-s")});
    // Started silently, but the user now has to decide, so the window is shown and the silent
    // state ends.
    QTRY_VERIFY_WITH_TIMEOUT(f->app->welcomeWindow->isVisible(), 10000);
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("WelcomeWindow")});
    QCOMPARE(f->app->property("silent_start").toBool(), false);
    QVERIFY(f->settled());
    // The whole list is compared, so neither a device nor a certificate request may have followed
    // the sign-in.
    QCOMPARE(f->backend.endpoints(), QStringList{QStringLiteral("getuser.json")});
}

// The device already matches by udid, yet its "portable" mark calls for one change request. Unlike
// the request for a new id, this one has OPTION set to OFF and no UDIDMD5: the device keeps its
// udid.
void TestSignIn::portableDeviceIsChangedOnce()
{
    const QJsonObject portable = AppFixture::deviceObject(AppFixture::deviceId(), f->candidate(), AppFixture::vpnServer(),
                                                          QStringLiteral("portable"));
    f->backend.answer(QStringLiteral("getuser.json"), AppFixture::userReply({portable}));
    // The answer describes the same device without the mark, and the sign-in goes on from there.
    f->backend.answer(QStringLiteral("v3/nv/encp/"),
                      AppFixture::deviceReply(AppFixture::deviceObject(AppFixture::deviceId(), f->candidate())));
    f->installCertificate();
    f->start();
    emit f->app->welcomeWindow->signInClicked();
    typeLogin(f->app->loginWindow, AppFixture::userName(), AppFixture::password());
    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow, 10000);
    const QList<TestServer::Request> changes = f->backend.requestsTo(QStringLiteral("v3/nv/encp/"));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().formKeys(), (QStringList{"APIID", "OPTION", "UDID"}));
    QCOMPARE(changes.first().formValue(QStringLiteral("OPTION")), QStringLiteral("OFF"));
    QCOMPARE(changes.first().formValue(QStringLiteral("UDID")), f->candidate());
}

// Certificates of earlier devices of this service go; others stay.
void TestSignIn::importLeavesOneCertificate()
{
    // Two certificates of this service under the names of other devices. None is installed for
    // this computer, so the client has to fetch one, which is what leads to the clearing up.
    f->installCertificate(QStringLiteral("old-device"));
    f->installCertificate(QStringLiteral("older-device"));
    // A certificate of another service.
    const QString unrelated = QStringLiteral("someone.else.example.com");
    Utility::importPersonalCert(f->certificateFile(unrelated));
    f->saveAccount();
    QVERIFY(f->startSignedIn());
    QStringList ours;
    const QStringList names = f->certificateNames();
    // The list is const so that the loop does not detach and copy it.
    for (const QString &name : names) {
        if (name.contains(Deployment::current().serviceDomain))
            ours.append(name);
    }
    // Compares the list, not just membership, so both a leftover certificate and a second copy of
    // the right one fail.
    QCOMPARE(ours, QStringList{f->certificateName(f->candidate())});
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/getcert")), 1);
    QVERIFY(names.contains(unrelated));
}

// The same refused account comes in by both ways, since each has to end differently.
void TestSignIn::otherTenantIsRefused_data()
{
    QTest::addColumn<bool>("interactive");
    QTest::newRow("login window") << true;
    QTest::newRow("saved account") << false;
}

void TestSignIn::otherTenantIsRefused()
{
    QFETCH(bool, interactive);
    // The device matches this computer, so "zz" in place of the expected tenant is the only ground
    // for a refusal.
    f->backend.answer(QStringLiteral("getuser.json"),
                      AppFixture::userReply({AppFixture::deviceObject(AppFixture::deviceId(), f->candidate())},
                                            QStringLiteral("zz")));
    if (interactive) {
        f->start();
        emit f->app->welcomeWindow->signInClicked();
        typeLogin(f->app->loginWindow, AppFixture::userName(), AppFixture::password());
        QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->loginWindow, "infoLabel"),
                                  QStringLiteral("<font color=\"red\">This user cannot be used in Norvane Razad</font>"),
                                  10000);
        // After the refusal the field can be edited again, so that another account can be tried
        // without leaving the window.
        QVERIFY(f->app->loginWindow->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->isEnabled());
    } else {
        // The account must be on disk before the start, or the welcome window would show merely
        // because there is nothing to sign in with.
        f->saveAccount();
        f->start();
        QTRY_VERIFY_WITH_TIMEOUT(f->app->welcomeWindow->isVisible(), 10000);
        QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("WelcomeWindow")});
    }
    QVERIFY(f->settled());
    // The refusal comes before anything is changed at the backend: no device is added and no
    // certificate is asked for.
    QCOMPARE(f->backend.endpoints(), QStringList{QStringLiteral("getuser.json")});
    QVERIFY(!f->app->mainWindow);
}

// Without a physical adapter nothing is sent.
void TestSignIn::noAdapter()
{
    // The candidates are made from these addresses; without one the client has nothing to identify
    // this computer by.
    f->adapters.addresses.clear();
    f->start();
    emit f->app->welcomeWindow->signInClicked();
    // Sets the point from which newLogLines() reports, leaving out what the start has logged.
    f->markLog();
    typeLogin(f->app->loginWindow, AppFixture::userName(), AppFixture::password());
    // Compared without waiting: the client looks for an adapter inside the click, before any
    // request, so the text is there when typeLogin() returns.
    QCOMPARE(labelText(f->app->loginWindow, "infoLabel"),
             QStringLiteral("<font color=\"red\">Please enable an ethernet card and try again</font>"));
    QVERIFY(f->app->loginWindow->findChild<QAbstractButton *>(QStringLiteral("loginButton"))->isEnabled());
    QCOMPARE(f->newLogLines(),
             QStringList{QStringLiteral("Critical: LoginWindow::loginClicked - unable to find a physical network address")});

    // The register window makes the same check on its own and logs under its own name, so it is
    // tested apart.
    emit f->app->loginWindow->signUpClicked();
    f->markLog();
    emit f->app->registerWindow->registerClicked(QStringLiteral("A"), QStringLiteral("a@example.org"),
                                                 QStringLiteral("pw"), QStringLiteral("1"));
    QCOMPARE(labelText(f->app->registerWindow, "infoLabel"),
             QStringLiteral("<font color=\"red\">Please enable an ethernet card and try again</font>"));
    QCOMPARE(f->newLogLines(),
             QStringList{QStringLiteral("Critical: RegisterWindow::registerClicked - unable to find a physical network address")});
    QVERIFY(f->settled());
    QCOMPARE(f->backend.requests().size(), 0);
}

// The number after "serverApiError -" tells the kind of failure: 1 for the network, 2 for an
// unreadable answer, 3 for an error the backend reports, followed in that case by its code and
// name. So errorReply(2, "unknownUser") ends in "3 getUser 2 unknownUser".
void TestSignIn::loginErrors_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    const QString invalid = QStringLiteral("<font color=\"red\">Invalid login or password</font>");
    const QString unknown = QStringLiteral("<font color=\"red\">Uknown error</font>");
    QTest::newRow("unknownUser") << AppFixture::errorReply(2, QStringLiteral("unknownUser")) << 200 << invalid
                                 << QStringLiteral("Critical: App::serverApiError - 3 getUser 2 unknownUser");
    QTest::newRow("invalidPassword") << AppFixture::errorReply(3, QStringLiteral("invalidPassword")) << 200 << invalid
                                     << QStringLiteral("Critical: App::serverApiError - 3 getUser 3 invalidPassword");
    QTest::newRow("other name") << AppFixture::errorReply(9, QStringLiteral("accountLocked")) << 200 << unknown
                                << QStringLiteral("Critical: App::serverApiError - 3 getUser 9 accountLocked");
    // The status is 200, so the transfer succeeded and only the parsing can fail.
    QTest::newRow("not JSON") << QByteArray("<html>") << 200 << unknown
                              << QStringLiteral("Critical: App::serverApiError - 2 getUser");
    // The reverse case: the body would parse, but the status already makes it a connection error.
    QTest::newRow("network") << QByteArray("{}") << 502
                             << QStringLiteral("<font color=\"red\">Connection error. Please try again later</font>")
                             << QStringLiteral("Critical: App::serverApiError - 1 getUser");
}

void TestSignIn::loginErrors()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, logged);
    f->backend.answer(QStringLiteral("getuser.json"), body, status);
    f->start();
    emit f->app->welcomeWindow->signInClicked();
    f->markLog();
    typeLogin(f->app->loginWindow, AppFixture::userName(), QStringLiteral("wrong"));
    // Tested straight after the click, before the event loop can have handled the answer. The
    // button stays disabled while the request is under way, which keeps a second click from
    // sending another.
    QVERIFY(!f->app->loginWindow->findChild<QAbstractButton *>(QStringLiteral("loginButton"))->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->loginWindow, "infoLabel"), text, 10000);
    QVERIFY(f->app->loginWindow->findChild<QAbstractButton *>(QStringLiteral("loginButton"))->isEnabled());
    const QStringList lines = f->newLogLines();
    // One failure gives one log line; a second report of the same error further up would show
    // here.
    QCOMPARE(lines.size(), 1);
    // Only the start is compared, as the client may add details after it.
    QVERIFY2(lines.first().startsWith(logged), qPrintable(lines.first()));
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("LoginWindow")});
}

void TestSignIn::registrationErrors_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    // The backend's reason does not reach the user: an existing account gets the same general text
    // as any unexpected error.
    QTest::newRow("backend") << AppFixture::errorReply(4, QStringLiteral("userExists")) << 200
                             << QStringLiteral("<font color=\"red\">Uknown error</font>");
    QTest::newRow("network") << QByteArray("{}") << 500
                             << QStringLiteral("<font color=\"red\">Connection error. Please try again later</font>");
}

void TestSignIn::registrationErrors()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, text);
    f->backend.answer(QStringLiteral("adduser.json"), body, status);
    f->start();
    emit f->app->welcomeWindow->signUpClicked();
    // The signal is emitted without the form's e-mail check, so adduser.json is the first request
    // of this run.
    emit f->app->registerWindow->registerClicked(QStringLiteral("A"), QStringLiteral("a@example.org"),
                                                 QStringLiteral("pw"), QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->registerWindow, "infoLabel"), text, 10000);
    // A failed registration ends there; no device is added for an account that was not made.
    QCOMPARE(f->backend.endpoints(), QStringList{QStringLiteral("adduser.json")});
}

// A certificate that cannot be installed: the login window says so and the
// certificate is not kept.
void TestSignIn::certificateErrorAtLogin()
{
    // Account, device and token succeed with the prepared answers, so the sign-in gets as far as
    // its last step and fails there.
    f->backend.answer(QStringLiteral("portableapi/getcert"), QByteArray("not a certificate"));
    f->start();
    emit f->app->welcomeWindow->signInClicked();
    f->markLog();
    typeLogin(f->app->loginWindow, AppFixture::userName(), AppFixture::password());
    QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->loginWindow, "infoLabel"),
                              QStringLiteral("<font color=\"red\">Certificate error</font>"), 10000);
    QVERIFY(!f->app->mainWindow);
    const QStringList lines = f->newLogLines();
    // Filtered instead of compared, because other lines may be logged on the way to this step.
    QVERIFY2(!lines.filter(QStringLiteral("Critical: App::importCert - unable to export the certificate:")).isEmpty(),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(!f->certificateNames().contains(f->certificateName(f->candidate())));
}

// The periodic check finding the account deleted signs out like logout.
void TestSignIn::accountGoneSignsOut()
{
    f->saveAccount();
    f->installCertificate();
    // create() and startSignIn() replace start() because the interval has to be set between them,
    // before the sign-in can start the timers.
    f->create();
    // Only the interval of the account and device check is shortened; the counters and the version
    // check keep theirs.
    f->app->setCheckIntervals(App::defaultCounterInterval, 200, App::defaultVersionCheckInterval);
    f->app->startSignIn();
    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f->app->turnOnAction->text(), QStringLiteral("Turn OFF"), 10000);
    // Makes sure that there is a connection to lose; otherwise the later count of zero would prove
    // nothing.
    QVERIFY(f->ras.liveConnections() > 0);

    // The two requests of a check go out together and may arrive in either order.
    QTRY_VERIFY_WITH_TIMEOUT(f->backend.count(QStringLiteral("checkUserAccount.json")) >= 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(f->backend.count(QStringLiteral("getdevice.json")) >= 1, 5000);
    const TestServer::Request check = f->backend.last(QStringLiteral("checkUserAccount.json"));
    QCOMPARE(check.queryKeys(), (QStringList{"check", "user"}));
    QCOMPARE(check.queryValue(QStringLiteral("check")), Deployment::current().AccountCheckCode);
    QCOMPARE(check.queryValue(QStringLiteral("user")), AppFixture::userName());
    const TestServer::Request device = f->backend.last(QStringLiteral("getdevice.json"));
    QCOMPARE(device.queryKeys(), (QStringList{"check", "udid"}));
    // The device request sends the account's password as "check", while the account request sent
    // with it carries the deployment's code.
    QCOMPARE(device.queryValue(QStringLiteral("check")), AppFixture::password());
    QCOMPARE(device.queryValue(QStringLiteral("udid")), f->candidate());

    // Changed only now, so the checks so far found a valid account. The next one finds it gone,
    // and nothing else has to start the sign-out.
    f->backend.answer(QStringLiteral("checkUserAccount.json"), AppFixture::errorReply(1, QStringLiteral("unknownUser")));
    verifySignedOut();
}

void TestSignIn::lateDeviceAnswerAfterSignOut_data()
{
    // Both answers reach a client that has already signed out: the first could wrongly bring the
    // main phase back, the second could sign out again.
    QTest::addColumn<bool>("deviceKnown"); // the late answer: the device, or a second sign-out reason
    QTest::newRow("the device") << true;
    QTest::newRow("a second sign-out reason") << false;
}

// The periodic check asks for the account and the device at once; when the
// account is gone, the device's answer that comes after the sign-out neither
// enters the main phase again nor signs out a second time, and a second
// sign-out that does reach the client (as from a late answer that was not
// withdrawn) is ignored: the sign-in phase has one set of windows, and the
// next sign-in works.
void TestSignIn::lateDeviceAnswerAfterSignOut()
{
    QFETCH(bool, deviceKnown);
    f->saveAccount();
    f->installCertificate();
    f->create();
    // Short enough for a check to come soon after the answers are changed below.
    f->app->setCheckIntervals(App::defaultCounterInterval, 300, App::defaultVersionCheckInterval);
    f->app->startSignIn();
    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow, 10000);
    // Lets the requests of the main phase finish first, so the answers set next are met by a
    // periodic check.
    QVERIFY(f->settled());
    TestServer::Response late;
    late.body = deviceKnown
                    ? AppFixture::deviceReply(AppFixture::deviceObject(AppFixture::deviceId(), f->candidate()))
                    : AppFixture::errorReply(4, QStringLiteral("unknownDevice"));
    // The account's answer has no delay. Of two requests sent together, it comes at about 0 and
    // signs out; the device's answer comes at about 400, when the session is over.
    late.delay = 400;
    f->backend.answer(QStringLiteral("getdevice.json"), late);
    f->backend.answer(QStringLiteral("checkUserAccount.json"), AppFixture::errorReply(1, QStringLiteral("unknownUser")));
    verifySignedOut();
    // The device's answer was still on its way; it is handled once it is in.
    QVERIFY(f->settled());
    // Stands for the second sign-out reaching the client. It must return without building another
    // set of windows.
    f->app->logout();
    // Objects released with deleteLater() go only when the event loop handles them. This deletes
    // them now, so the count below does not include windows that are already given up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!f->app->mainWindow);
    // The sign-out removed the certificate, so a late answer that resumed the sign-in would have
    // had to ask for a token again.
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/gen_token")), 0);

    auto count = [](const char *className) {
        int n = 0;
        // Hidden windows are top-level widgets as well, so a second set is found even if it was
        // never shown. inherits() goes by class name and also counts subclasses.
        for (QWidget *widget : QApplication::topLevelWidgets())
            n += widget->inherits(className) ? 1 : 0;
        return n;
    };
    QCOMPARE(count("WelcomeWindow"), 1);
    QCOMPARE(count("LoginWindow"), 1);
    QCOMPARE(count("RegisterWindow"), 1);
    QCOMPARE(count("StartingWindow"), 1);
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("WelcomeWindow")});

    // Puts back a device answer without delay or error for the session that starts next.
    f->backend.answer(QStringLiteral("getdevice.json"),
                      AppFixture::deviceReply(AppFixture::deviceObject(AppFixture::deviceId(), f->candidate())));
    emit f->app->welcomeWindow->signInClicked();
    typeLogin(f->app->loginWindow, AppFixture::userName(), AppFixture::password());
    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow && f->app->mainWindow->isVisible(), 10000);
}

void TestSignIn::unknownDeviceSignsOut()
{
    f->saveAccount();
    f->installCertificate();
    f->backend.answer(QStringLiteral("portableapi/checkcertregenerate"), QByteArray(R"({"Status":{"regenerate":false}})"));
    f->create();
    f->app->setCheckIntervals(App::defaultCounterInterval, 200, App::defaultVersionCheckInterval);
    f->app->startSignIn();
    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow, 10000);
    // The account still exists here; the device's error alone is enough to sign out.
    f->backend.answer(QStringLiteral("getdevice.json"), AppFixture::errorReply(4, QStringLiteral("unknownDevice")));
    verifySignedOut();
}

void TestSignIn::logoutReturnsToSignIn()
{
    f->saveAccount();
    f->installCertificate();
    QVERIFY(f->startSignedIn());
    // Waits for the VPN, so that the sign-out has a live connection to take down.
    QTRY_COMPARE_WITH_TIMEOUT(f->app->turnOnAction->text(), QStringLiteral("Turn OFF"), 10000);
    // Becomes null when the window is destroyed. The client's own pointer could be reset while the
    // window lives on, so that alone would not prove the deletion.
    QPointer<MainWindow> oldMain = f->app->mainWindow;
    f->app->logout();
    verifySignedOut();
    QVERIFY(!oldMain);
    // Starts the record afresh, so the certificate count at the end belongs to the second session.
    f->backend.clear();

    // The new sign-in windows are wired: sign in again at the login window.
    emit f->app->welcomeWindow->signInClicked();
    QVERIFY(f->app->loginWindow->isVisible());
    typeLogin(f->app->loginWindow, AppFixture::userName(), AppFixture::password());
    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow && f->app->mainWindow->isVisible(), 10000);
    // The certificate was removed at sign-out and is fetched again.
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/getcert")), 1);
}

// The signals are handled while they are emitted, so each step is compared without waiting. Each
// comparison names one window, which proves that the previous one was hidden and not just covered.
void TestSignIn::signInWindowsNavigate()
{
    f->start();
    auto visibleNow = [this] { return f->visibleWindows(); };
    emit f->app->welcomeWindow->signUpClicked();
    QCOMPARE(visibleNow(), QStringList{QStringLiteral("RegisterWindow")});
    emit f->app->registerWindow->signInClicked();
    QCOMPARE(visibleNow(), QStringList{QStringLiteral("LoginWindow")});
    emit f->app->loginWindow->signUpClicked();
    QCOMPARE(visibleNow(), QStringList{QStringLiteral("RegisterWindow")});
    emit f->app->registerWindow->cancelClicked();
    QCOMPARE(visibleNow(), QStringList{QStringLiteral("WelcomeWindow")});

    // The information button opens the about box with an empty id before a
    // device is known.
    emit f->app->welcomeWindow->informationButtonClicked();
    QCOMPARE(f->dialogs.seen.size(), 1);
    QCOMPARE(f->dialogs.seen.first().kind, QStringLiteral("AboutWindow"));
    QCOMPARE(f->dialogs.seen.first().message, QStringLiteral("Installation# : "));
    // The cast gives both sides the same type, which QCOMPARE needs. The parent has to be the
    // window whose button was used.
    QCOMPARE(f->dialogs.seen.first().parent.data(), static_cast<QWidget *>(f->app->welcomeWindow));

    // Closing the last window of the sign-in phase ends the event loop.
    QVERIFY(QApplication::quitOnLastWindowClosed());
    // Queued, because the close has to happen while exec() is running; closing earlier would leave
    // the loop with no last window to wait for.
    QTimer::singleShot(0, f->app->welcomeWindow, [this] { f->app->welcomeWindow->close(); });
    // Keeps a client that does not quit from hanging the run: the loop then ends with 99, and the
    // comparison with 0 fails.
    QTimer::singleShot(5000, f->app.get(), [] { QCoreApplication::exit(99); });
    QCOMPARE(f->app->exec(), 0);
}

// A sign-out, then a sign-in as another account, while a certificate asked
// for by the first session is still on its way: the first account's answer
// must not enter the main phase, and the user file holds the account that
// signed in.
void TestSignIn::answersOfTheLastSessionDoNotSignIn()
{
    const QString other = QStringLiteral("bob@example.org");
    const QString otherPassword = QStringLiteral("b0b's password");
    // The udid depends on the account as well as on the adapter. The same computer therefore has a
    // different id, and a certificate of a different name, for each of the two users.
    const QString otherUdid = f->candidate(0, other);
    f->saveAccount();
    f->installCertificate();
    f->saveAutoConnect(false);

    // The first session's certificate comes late; so does the second
    // account, so that the late certificate arrives during its sign-in.
    std::atomic<int> certificates{0};
    f->backend.answer(QStringLiteral("portableapi/getcert"), [this, &certificates](const TestServer::Request &request) {
        TestServer::Response response;
        response.contentType = "application/x-pkcs12";
        response.body = f->deviceCertificate(request.queryValue(QStringLiteral("Deviceudid")));
        // The increment gives the old value, so the first request sees 0 and waits 600, and later
        // ones are answered at once.
        response.delay = certificates++ == 0 ? 600 : 0;
        return response;
    });
    const QByteArray firstAccount = AppFixture::userReply({AppFixture::deviceObject(AppFixture::deviceId(), f->candidate())});
    const QByteArray secondAccount =
        AppFixture::userReply({AppFixture::deviceObject(QStringLiteral("d-2"), otherUdid)}, QStringLiteral("nv"), other);
    f->backend.answer(QStringLiteral("getuser.json"), [&](const TestServer::Request &request) {
        TestServer::Response response;
        const bool second = request.queryValue(QStringLiteral("user")) == other;
        response.body = second ? secondAccount : firstAccount;
        // Example: the first certificate is asked for at 0 and arrives at 600. If the second
        // account signs in at 100, its answer comes at 1600, so the certificate falls between
        // request and answer, when a sign-in is under way that it could be mistaken for.
        response.delay = second ? 1500 : 0;
        return response;
    });
    f->backend.answer(QStringLiteral("getdevice.json"),
                      AppFixture::deviceReply(AppFixture::deviceObject(QStringLiteral("d-2"), otherUdid)));

    QVERIFY(f->startSignedIn());
    // The sign-out must not come before this request has reached the backend, or there would be no
    // late answer to test.
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
    f->app->logout();
    QTRY_VERIFY(f->app->welcomeWindow && f->app->welcomeWindow->isVisible());
    emit f->app->welcomeWindow->signInClicked();
    typeLogin(f->app->loginWindow, other, otherPassword);

    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow, 10000);
    QVERIFY(f->settled());
    QCOMPARE(f->app->currentUser.user, other);
    QString user, password, lastId;
    QVERIFY(f->app->readUserFile(user, password, lastId));
    QCOMPARE(user, other);
    QCOMPARE(lastId, QStringLiteral("d-2"));
    // The first account's certificate went at sign-out. Finding it here would mean that the late
    // answer had been imported after all.
    QVERIFY(!f->certificateNames().contains(f->certificateName(f->candidate())));
}

// The first request prepares the secure connections, which may take a
// while (reading the system's trust anchors): the starting window is drawn
// before it leaves.
void TestSignIn::startingWindowIsDrawnBeforeTheFirstRequest()
{
    f->saveAccount();
    f->installCertificate();
    f->create();
    // The requests sent or answered when the window is first painted.
    struct PaintWatch : QObject
    {
        AppFixture *fixture = nullptr;
        // -1 means not painted yet, which keeps a window that was never drawn apart from one drawn
        // with no request out.
        int requestsAtPaint = -1;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Takes the first paint only. Requests still pending and those that have reached the
            // backend are added up, because a request could be in either state; one counted twice
            // does no harm, as the test wants zero.
            if (event->type() == QEvent::Paint && requestsAtPaint < 0)
                requestsAtPaint = fixture->pendingRequests() + fixture->backend.count(QStringLiteral("getuser.json"));
            return false;
        }
    } watch;
    watch.fixture = f.data();
    f->app->startSignIn();
    QVERIFY(f->app->startingWindow->isVisible());
    // Showing a window only schedules its painting, so the filter is still in time here, before
    // the event loop runs again.
    f->app->startingWindow->installEventFilter(&watch);
    QCOMPARE(f->pendingRequests(), 0);
    QTRY_COMPARE(f->backend.count(QStringLiteral("getuser.json")), 1);
    // Read after the request has arrived: 0 proves that the window was painted and that nothing
    // had left by then.
    QCOMPARE(watch.requestsAtPaint, 0);
    QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow && f->app->mainWindow->isVisible(), 10000);
}

// Makes a main() without an application object, because each fixture creates the client's own and
// Qt allows one at a time. cleanup() therefore has to destroy it before the next init().
QTEST_APPLESS_MAIN(TestSignIn)
#include "tst_signin.moc"
