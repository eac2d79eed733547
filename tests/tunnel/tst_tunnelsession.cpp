#include "appfixture.h"
#include "clientview.h"
#include "charondaemon.h"
#include "testnamespace.h"
#include "sandboxprocess.h"
#include "testenvironment.h"

#include "platform/certstore.h"
#include "platform/host/strongswanras.h"
#include "platform/host/viciclient.h"
#include "platform/ras.h"
#include "vpn/vpncontrol.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/settingswindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

#include <cstdio>

using platform::ViciClient;
using platform::ViciMessage;

namespace {

// What norvane-sandbox --vpn puts on its side of the link.
const QString usServer = QStringLiteral("10.77.0.2");
const QString ukServer = QStringLiteral("10.77.0.3");
const QString behindServer = QStringLiteral("10.77.200.1");
const QString pool = QStringLiteral("10.77.100.");

TestNamespace *lab = nullptr;

bool ping()
{
    QProcess process;
    process.start(QStringLiteral("ping"), {QStringLiteral("-c1"), QStringLiteral("-W2"), behindServer});
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// What the client's charon holds.
struct CharonState
{
    QStringList connections;
    QStringList keys;
    // Per IKE SA: "name|remote-host|local-vip|state/child-state".
    QStringList sas;
    // The subjects of the certificates it holds, and of those whose private
    // key it holds too.
    QStringList certificates;
    QStringList keyedCertificates;
    bool answered = false;

    bool empty() const { return connections.isEmpty() && keys.isEmpty() && sas.isEmpty(); }
    QString describe() const
    {
        return QStringLiteral("connections [%1] keys [%2] SAs [%3] certificates [%4] with their key [%5]")
            .arg(connections.join(QLatin1String(", ")), keys.join(QLatin1String(", ")), sas.join(QLatin1String(", ")),
                 certificates.join(QLatin1String(", ")), keyedCertificates.join(QLatin1String(", ")));
    }
};

} // namespace

// One user's session over a real IKEv2 tunnel: the client in-process, with
// the strongSwan dialer chosen because a charon answers on its socket,
// against norvane-sandbox --vpn. Sign-up, the certificate into the host
// store and into charon, a tunnel that carries a ping, a server outage, a
// change of server, turning off, signing out and the uninstaller's removal.
// The cases run in order and share the session.
class TunnelSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void signUpEnrolsThisComputer();
    void turnOnMakesATunnel();
    void serverOutageIsShownAndOvercome();
    void serverChangeMovesTheTunnel();
    void turnOffRemovesTheTunnel();
    void signOutUnloadsTheKey();
    void uninstallLeavesNothingInCharon();
    void replacedAndWithdrawnCertificatesAreRefused();

private:
    void startClient();
    void stopClient();
    QString connectText() const;
    QString mainMessage() const;
    QString udid() const;
    QStringList certificateNames() const;
    void settle();
    void clickConnect(bool on);
    SettingsWindow *openSettings();
    void setResponder(const QString &state);
    CharonState charonState() const;
    // The IKE SA of the client's connection with an installed child, as
    // "remote-host local-vip"; empty when there is none.
    QString tunnel() const;
    QStringList logLines() const;
    void takeScreenshot(const QString &path);
    // A device certificate of the signed-up account from getcert.
    QByteArray fetchCertificate();
    // Dials the US server with the certificate of p12 straight through the
    // computer's charon and hangs up again; true when the tunnel came up.
    bool tunnelWith(const QByteArray &p12);

    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<SandboxProcess> sandbox;
    std::unique_ptr<CharonDaemon> charon;
    FakeAdapters adapters;
    std::unique_ptr<platform::Override<platform::Adapters>> adaptersOverride;
    DialogAnswerer dialogs;
    ClientArguments clientArguments;
    std::unique_ptr<TestApp> app;
    QStringList figures;
    QString enrolledUdid;

    const QString email = QStringLiteral("tunnel.user@example.org");
    const QString password = QStringLiteral("Tunnel&pass+word");
    // Generous: the machine is shared and has two cores.
    static constexpr int slow = 60000;
    // Long enough for dead-peer detection (10 s) and charon's retransmits.
    static constexpr int outage = 90000;
};

void TunnelSession::initTestCase()
{
    if (!lab->skip.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the session over a real tunnel is skipped: ") + lab->skip));
    QVERIFY2(lab->failure.isEmpty(), qPrintable(lab->failure));
    const QString reason = CharonDaemon::unavailableReason();
    QVERIFY2(reason.isEmpty(), qPrintable(reason));

    environment = std::make_unique<TestEnvironment>();
    sandbox = std::make_unique<SandboxProcess>(NORVANE_SANDBOX_PATH);
    QVERIFY2(sandbox->start(environment->path() + QStringLiteral("/sandbox"), {QStringLiteral("--vpn")}),
             qPrintable(sandbox->errorText()));
    qputenv("NORVANE_DEPLOYMENT", QFile::encodeName(sandbox->deploymentPath()));
    QCOMPARE(sandbox->deployment(QStringLiteral("service/DefaultVpnServer")), usServer);

    // The computer's charon: how long it retransmits before it gives up on
    // a server is its own setting, shortened here as an administrator could.
    charon = std::make_unique<CharonDaemon>(environment->path() + QStringLiteral("/charon"), lab->namespaceName());
    charon->setUserSpaceEsp(!lab->kernelEsp);
    charon->setExtraSettings("  retransmit_timeout = 1.0\n  retransmit_tries = 2\n  retransmit_base = 1.4\n");
    // The service's CA is one the computer trusts, as an administrator
    // installs it: the device certificate comes without it.
    QVERIFY(QFile::copy(sandbox->dataDir() + QStringLiteral("/ca.pem"),
                        charon->folder() + QStringLiteral("/swanctl/x509ca/service-ca.pem")));
    QVERIFY2(charon->start(), qPrintable(charon->error()));
    QByteArray output;
    QVERIFY2(charon->swanctl({QStringLiteral("--load-creds"), QStringLiteral("--noprompt")}, &output), output.constData());
    qputenv("NORVANE_VICI_SOCKET", QFile::encodeName(charon->socketPath()));

    // This machine may have no PCI network adapter: a made-up computer has two.
    adaptersOverride = std::make_unique<platform::Override<platform::Adapters>>(adapters);
    // Connections are made by hand.
    QDir().mkpath(environment->dataFolder());
    QSettings(environment->dataFolder() + QStringLiteral("/settings.cfg"), QSettings::IniFormat)
        .setValue(QStringLiteral("auto_connect"), false);
    startClient();
    // The dialer was chosen because charon answers on the socket.
    QVERIFY(dynamic_cast<platform::StrongSwanRas *>(&platform::ras()));
    // The daemon's version is whatever this machine has.
    const QRegularExpression dialerLine(QStringLiteral("^Info: Dialer: strongSwan \\(charon [^)]+\\) over ")
                                        + QRegularExpression::escape(charon->socketPath()) + QLatin1Char('$'));
    QCOMPARE(logLines().filter(dialerLine).size(), 1);
    QVERIFY(!ping());
}

void TunnelSession::cleanupTestCase()
{
    stopClient();
    if (sandbox)
        QCOMPARE(sandbox->stop(), 0);
    charon.reset();
    // Plain output: the client's logger may still hold the message handler.
    for (const QString &line : qAsConst(figures))
        std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void TunnelSession::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    const QStringList lines = logLines();
    std::fprintf(stderr, "--- control \"%s\", message \"%s\"\n--- charon: %s\n--- the end of log.txt:\n%s\n",
                 qPrintable(connectText()), qPrintable(mainMessage()), qPrintable(charonState().describe()),
                 qPrintable(lines.mid(qMax(0, lines.size() - 40)).join(QLatin1Char('\n'))));
    for (const QString &path : {charon->logPath(), sandbox->dataDir() + QStringLiteral("/vpn/charon.log")}) {
        QFile log(path);
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "--- %s (tail):\n%s\n", qPrintable(path), log.readAll().right(5000).constData());
    }
    std::fprintf(stderr, "--- the sandbox:\n%s\n", sandbox->log().right(3000).constData());
}

void TunnelSession::startClient()
{
    app = TestApp::create(clientArguments, dialogs);
    app->setPingTimings(5, 500);
    app->startSignIn();
}

void TunnelSession::stopClient()
{
    TestApp::destroy(app, dialogs);
}

QString TunnelSession::connectText() const
{
    return ClientView::connectText(app.get());
}

QString TunnelSession::mainMessage() const
{
    return ClientView::mainMessage(app.get());
}

QString TunnelSession::udid() const
{
    return ClientView::udid(app.get());
}

QStringList TunnelSession::certificateNames() const
{
    return ClientView::certificateNames();
}

void TunnelSession::settle()
{
    QTRY_COMPARE_WITH_TIMEOUT(app->serverApi->findChildren<QNetworkReply *>().size(), 0, slow);
}

void TunnelSession::clickConnect(bool on)
{
    QVERIFY(app->mainWindow);
    emit app->mainWindow->connectClicked(on);
}

SettingsWindow *TunnelSession::openSettings()
{
    const QList<QAction *> actions = app->trayIcon->contextMenu()->actions();
    for (QAction *action : actions) {
        if (action->text() == QLatin1String("Settings"))
            action->trigger();
    }
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<SettingsWindow *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

void TunnelSession::setResponder(const QString &state)
{
    const auto reply = sandbox->control(QStringLiteral("control/vpn"), "responder=" + state.toUtf8());
    QVERIFY2(reply.status == 200, reply.body.constData());
    QCOMPARE(reply.json[QStringLiteral("responder")].toString(), state);
}

CharonState TunnelSession::charonState() const
{
    CharonState state;
    ViciClient vici(charon->socketPath());
    ViciMessage reply;
    if (!vici.open() || !vici.request("get-conns", {}, &reply, 5000))
        return state;
    for (const QByteArray &name : reply.list("conns"))
        state.connections << QString::fromUtf8(name);
    if (!vici.request("get-keys", {}, &reply, 5000))
        return state;
    for (const QByteArray &key : reply.list("keys"))
        state.keys << QString::fromUtf8(key);
    QList<ViciMessage> events;
    if (!vici.streamedRequest("list-sas", "list-sa", {}, &events, &reply, 5000))
        return state;
    for (const ViciMessage &event : qAsConst(events)) {
        for (const QByteArray &name : event.sectionNames()) {
            const ViciMessage ike = event.section(name);
            QByteArray children;
            const ViciMessage childSas = ike.section("child-sas");
            for (const QByteArray &child : childSas.sectionNames())
                children += '/' + childSas.section(child).value("state");
            state.sas << QString::fromUtf8(name + '|' + ike.value("remote-host") + '|'
                                           + ike.list("local-vips").value(0) + '|' + ike.value("state") + children);
        }
    }
    if (!vici.streamedRequest("list-certs", "list-cert", {}, &events, &reply, 5000))
        return state;
    for (const ViciMessage &event : qAsConst(events)) {
        const QByteArray der = event.value("data");
        const QList<QSslCertificate> parsed = QSslCertificate::fromData(der, QSsl::Der);
        const QString subject = parsed.isEmpty() ? QStringLiteral("?")
                                                 : parsed.first().subjectInfo(QSslCertificate::CommonName).join(' ');
        state.certificates << subject;
        if (event.value("has_privkey") == "yes")
            state.keyedCertificates << subject;
    }
    state.answered = true;
    return state;
}

QString TunnelSession::tunnel() const
{
    for (const QString &sa : charonState().sas) {
        const QStringList parts = sa.split(QLatin1Char('|'));
        if (parts.size() == 4 && parts.at(3) == QLatin1String("ESTABLISHED/INSTALLED"))
            return parts.at(1) + QLatin1Char(' ') + parts.at(2);
    }
    return {};
}

QByteArray TunnelSession::fetchCertificate()
{
    const QString apiId = sandbox->deployment(QStringLiteral("service/ApiId"));
    const auto token = sandbox->get("portableapi/?" + SandboxProcess::query({{"ApiID", apiId}, {"api", "gen_token"}}));
    const QString name = token.json[QStringLiteral("token")].toObject()[QStringLiteral("name")].toString();
    const auto certificate = sandbox->get("portableapi/?"
                                          + SandboxProcess::query({{"ApiID", apiId},
                                                                   {"api", "getcert"},
                                                                   {"token", name},
                                                                   {"crt_type", "p12"},
                                                                   {"Userid", email},
                                                                   {"password", password},
                                                                   {"Deviceudid", enrolledUdid}}));
    return certificate.status == 200 ? certificate.body : QByteArray();
}

bool TunnelSession::tunnelWith(const QByteArray &p12)
{
    QList<platform::Pkcs12Item> items;
    if (!platform::certStore().readPkcs12(p12, sandbox->deployment(QStringLiteral("client/certificatePassword")), &items)
        || items.isEmpty() || items.first().privateKeyDer.isEmpty())
        return false;
    const QByteArray entry = "certificate check";
    platform::StrongSwanRas::ConnectionSettings settings;
    settings.server = usServer;
    settings.address = QHostAddress(usServer);
    settings.certificate = items.first().certificateDer;
    ViciClient vici(charon->socketPath());
    ViciMessage key;
    ViciMessage reply;
    if (!vici.open() || !vici.request("load-key", ViciMessage().set("type", "any").set("data", items.first().privateKeyDer), &key, 5000)
        || !vici.request("load-conn", platform::StrongSwanRas::connectionMessage(QString::fromUtf8(entry), settings), &reply, 5000))
        return false;
    const bool up = vici.request("initiate", ViciMessage().set("child", entry).set("ike", entry).set("timeout", "20000"),
                                 &reply, 25000)
        && reply.value("success") == "yes" && !tunnel().isEmpty();
    vici.request("terminate", ViciMessage().set("ike", entry).set("force", "yes").set("timeout", "1000"), &reply, 6000);
    vici.request("unload-conn", ViciMessage().set("name", entry), &reply, 5000);
    vici.request("unload-key", ViciMessage().set("id", key.value("id")), &reply, 5000);
    return up;
}

QStringList TunnelSession::logLines() const
{
    return ClientView::logLines(environment->dataFolder());
}

// Sign-up through the registration window: the sandbox gives the device its
// VPN server, and the device certificate from getcert goes into the host
// store.
void TunnelSession::signUpEnrolsThisComputer()
{
    QTRY_VERIFY_WITH_TIMEOUT(app->welcomeWindow && app->welcomeWindow->isVisible(), slow);
    app->welcomeWindow->findChild<QAbstractButton *>(QStringLiteral("signUpButton"))->click();
    QTRY_VERIFY(app->registerWindow && app->registerWindow->isVisible());
    RegisterWindow *form = app->registerWindow;
    form->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Tess Tunnel"));
    form->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->setText(email);
    form->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
    form->findChild<QLineEdit *>(QStringLiteral("confirmPasswordEdit"))->setText(password);
    QAbstractButton *next = form->findChild<QAbstractButton *>(QStringLiteral("nextButton"));
    next->click();
    QTRY_VERIFY_WITH_TIMEOUT(form->findChild<QWidget *>(QStringLiteral("stepTwoFrame"))->isVisible(), slow);
    form->findChild<QLineEdit *>(QStringLiteral("countryCodeEdit"))->setText(QStringLiteral("44"));
    form->findChild<QLineEdit *>(QStringLiteral("areaCodeEdit"))->setText(QStringLiteral("20"));
    form->findChild<QLineEdit *>(QStringLiteral("numberEdit"))->setText(QStringLiteral("79460001"));
    next->click();

    QTRY_VERIFY_WITH_TIMEOUT(app->mainWindow && app->mainWindow->isVisible(), slow);
    const auto account = sandbox->control("control/account?" + SandboxProcess::query({{"user", email}}));
    QCOMPARE(account.status, 200);
    const QJsonArray devices = account.json["devices"].toArray();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].toObject()["udid"].toString(), udid());
    enrolledUdid = udid();
    // The device's server is the sandbox's responder.
    QCOMPARE(devices[0].toObject()["proxyServer"].toString(), usServer);
    const QString name = udid() + "." + sandbox->deployment("client/serviceDomain");
    QTRY_VERIFY_WITH_TIMEOUT(certificateNames().contains(name), slow);
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn ON"), slow);
    // Nothing of the client is in charon before the first turn-on.
    QVERIFY(charonState().answered);
    QVERIFY2(charonState().empty(), qPrintable(charonState().describe()));
}

// The click brings up a tunnel to the device's server, authenticated with
// the certificate from the host store, and the address behind the server
// answers through it.
void TunnelSession::turnOnMakesATunnel()
{
    settle();
    QElapsedTimer clock;
    clock.start();
    clickConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn OFF"), slow);
    const qint64 upMs = clock.elapsed();
    QVERIFY(tunnel().startsWith(usServer + QLatin1Char(' ') + pool));
    const CharonState state = charonState();
    QCOMPARE(state.keys.size(), 1);
    QCOMPARE(state.connections.size(), 1);
    // The certificate charon authenticates with, key and all, is the
    // device's from the host store.
    QCOMPARE(state.keyedCertificates, QStringList{udid()});
    QVERIFY(ping());
    figures << QStringLiteral("click on turn-on to tunnel up: %1 ms").arg(upMs);
    if (const QString picture = qEnvironmentVariable("NORVANE_TUNNEL_SCREENSHOT"); !picture.isEmpty())
        takeScreenshot(picture);
}

// The picture of the README (scripts/tunnel-screenshot.sh): the connected
// client beside a terminal whose ping goes through the tunnel, on a virtual
// display.
void TunnelSession::takeScreenshot(const QString &path)
{
    app->mainWindow->move(40, 80);
    QProcess terminal;
    terminal.start(QStringLiteral("xterm"),
                   {QStringLiteral("-geometry"), QStringLiteral("64x22+470+80"), QStringLiteral("-fa"),
                    QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"), QStringLiteral("10"), QStringLiteral("-e"),
                    QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("echo '# ip route get %1'; ip route get %1; echo; echo '# ping %1'; ping -c 30 %1")
                        .arg(behindServer)});
    QVERIFY2(terminal.waitForStarted(), "xterm did not start");
    // A few answers on the screen: the picture waits for them.
    QTest::qWait(6000);
    QVERIFY(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) == 0);
    terminal.kill();
    terminal.waitForFinished();
}

// The server goes away: the client shows the loss and, once the server is
// back, connects again by itself.
void TunnelSession::serverOutageIsShownAndOvercome()
{
    QSignalSpy reconnecting(app->vpnControl, &VpnControl::reconnecting);
    QSignalSpy failed(app->vpnControl, &VpnControl::connectionError);
    QElapsedTimer clock;
    clock.start();
    setResponder(QStringLiteral("stopped"));
    QVERIFY(!ping());
    QVERIFY(reconnecting.wait(outage));
    const qint64 noticedMs = clock.elapsed();
    QElapsedTimer lost;
    lost.start();
    QCOMPARE(mainMessage(), QStringLiteral("Establishing a connection. Please wait"));
    QCOMPARE(connectText(), QStringLiteral("Turning ON"));
    QVERIFY(tunnel().isEmpty());
    // It stays away through a redial that fails unseen.
    QVERIFY(reconnecting.wait(outage));
    QCOMPARE(connectText(), QStringLiteral("Turning ON"));

    clock.restart();
    setResponder(QStringLiteral("running"));
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn OFF"), outage);
    const qint64 backMs = clock.elapsed();
    const qint64 lossMs = lost.elapsed();
    QCOMPARE(mainMessage(), QString());
    QVERIFY(tunnel().startsWith(usServer + QLatin1Char(' ')));
    QVERIFY(ping());
    QCOMPARE(failed.count(), 0);
    figures << QStringLiteral("server stopped to loss shown: %1 ms (dead-peer detection every 10 s)").arg(noticedMs)
            << QStringLiteral("server back to reconnected: %1 ms").arg(backMs)
            << QStringLiteral("loss shown to reconnected: %1 ms (the server away through one more failed redial)")
                   .arg(lossMs);
}

// Another server chosen in the settings: the tunnel moves there.
void TunnelSession::serverChangeMovesTheTunnel()
{
    settle();
    SettingsWindow *window = openSettings();
    QVERIFY(window);
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("serverCombo"));
    QVERIFY(combo);
    int uk = -1;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).contains(QLatin1String("UK")))
            uk = i;
    }
    QVERIFY2(uk >= 0, "no UK server in the settings");
    QElapsedTimer clock;
    clock.start();
    combo->setCurrentIndex(uk);
    QTRY_VERIFY_WITH_TIMEOUT(tunnel().startsWith(ukServer + QLatin1Char(' ')), slow);
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn OFF"), slow);
    const qint64 switchMs = clock.elapsed();
    QVERIFY(ping());
    QCOMPARE(charonState().connections.size(), 1);
    const auto account = sandbox->control("control/account?" + SandboxProcess::query({{"user", email}}));
    QCOMPARE(account.json["devices"].toArray().first().toObject()["proxyServer"].toString(), ukServer);
    window->close();
    figures << QStringLiteral("server change to tunnel up at the second server: %1 ms").arg(switchMs);
}

// Turning off ends the tunnel, and the device's connection and key leave
// charon.
void TunnelSession::turnOffRemovesTheTunnel()
{
    clickConnect(false);
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn ON"), slow);
    QVERIFY(!ping());
    const CharonState state = charonState();
    QVERIFY(state.answered);
    QVERIFY2(state.sas.isEmpty() && state.connections.isEmpty(), qPrintable(state.describe()));
}

// A sign-out while connected: the tunnel ends and the key leaves charon.
void TunnelSession::signOutUnloadsTheKey()
{
    settle();
    clickConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn OFF"), slow);
    QVERIFY(ping());
    QCOMPARE(charonState().keys.size(), 1);

    SettingsWindow *window = openSettings();
    QVERIFY(window);
    QElapsedTimer clock;
    clock.start();
    window->findChild<QAbstractButton *>(QStringLiteral("logoutButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(charonState().answered && charonState().keys.isEmpty(), slow);
    const qint64 unloadedMs = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(app->welcomeWindow && app->welcomeWindow->isVisible(), slow);
    const CharonState state = charonState();
    QVERIFY2(state.empty() && state.keyedCertificates.isEmpty(), qPrintable(state.describe()));
    QVERIFY(!ping());
    figures << QStringLiteral("sign-out to key unloaded: %1 ms").arg(unloadedMs);
}

// The uninstaller's removal, with the client ended, leaves nothing of the
// client in charon.
void TunnelSession::uninstallLeavesNothingInCharon()
{
    stopClient();
    QProcess uninstaller;
    uninstaller.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    uninstaller.setProcessEnvironment(variables);
    uninstaller.start(QStringLiteral(UNINSTALLER_HARNESS), QStringList());
    QVERIFY(uninstaller.waitForStarted());
    QVERIFY(uninstaller.waitForReadyRead(slow));
    QVERIFY2(uninstaller.readLine().startsWith("state=Confirm"), "the uninstaller did not offer the removal");
    uninstaller.write("remove\n");
    QTRY_VERIFY_WITH_TIMEOUT(uninstaller.canReadLine() || uninstaller.waitForReadyRead(100), slow);
    const QByteArray after = uninstaller.readLine();
    QVERIFY2(after.startsWith("state=Finished"), after.constData());
    uninstaller.write("close\n");
    if (!uninstaller.waitForFinished(10000))
        uninstaller.kill();

    const CharonState state = charonState();
    QVERIFY(state.answered);
    QVERIFY2(state.empty(), qPrintable(state.describe()));
    // charon keeps the public certificates it was given until it restarts
    // (no control command removes one); none of them has its key there.
    QVERIFY2(state.keyedCertificates.isEmpty(), qPrintable(state.describe()));
    QVERIFY(certificateNames().filter(sandbox->deployment("client/serviceDomain")).isEmpty());
}

// The responder takes the device certificates the sandbox issues, but not
// one it has replaced by a newer one, nor one whose device it removed.
void TunnelSession::replacedAndWithdrawnCertificatesAreRefused()
{
    QCoreApplication between(clientArguments.count(), clientArguments.values());
    const QByteArray first = fetchCertificate();
    QVERIFY(!first.isEmpty());
    QVERIFY(tunnelWith(first));
    const QByteArray second = fetchCertificate();
    QVERIFY(!second.isEmpty());
    QVERIFY2(!tunnelWith(first), "a replaced certificate was accepted");
    QVERIFY(tunnelWith(second));
    const auto removed = sandbox->control(QStringLiteral("control/delete-device"), "udid=" + enrolledUdid.toUtf8());
    QCOMPARE(removed.status, 200);
    QVERIFY2(!tunnelWith(second), "the certificate of a removed device was accepted");
    QVERIFY2(charonState().empty(), qPrintable(charonState().describe()));
}

int main(int argc, char *argv[])
{
    // The namespace is joined before Qt starts a thread: a namespace switch
    // applies to the calling thread and to threads it starts later.
    TestNamespace theLab(QStringLiteral("norvane-tunnel-"), QStringLiteral("tst_tunnelsession"));
    lab = &theLab;
    TunnelSession test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tunnelsession.moc"
