#include "appfixture.h"
#include "clientview.h"
#include "sandboxprocess.h"
#include "testenvironment.h"

#include "common/deployment.h"
#include "platform/certstore.h"
#include "platform/host/hostadapters.h"
#include "system/deviceidentity.h"
#include "vpn/vpncontrol.h"
#include "windows/downloadwindow.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <cstdio>

// One user's session from sign-up to an update: the client in-process (its
// screens driven as a user would) and once as the real program, against the
// real sandbox process and the host's stand-in dialer. The cases run in order
// and share the session; each waits on what it can see, with time-outs meant
// for a loaded two-core machine.
class E2eSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void signUpEnrolsThisComputer();
    void turnOnAndOff();
    void dropReconnects();
    void dialErrorReimportsTheCertificate();
    void dialErrorFallsBackToL2tp();
    void supportRequestReachesTheHelpDesk();
    void silentRestartOfTheProgramConnects();
    void silentRestartSignsInAndConnects();
    void tamperedUpdateIsRefused();
    void offeredUpdateRunsTheUpdater();
    void logHoldsNoSecret();
    void sandboxRefusedNothing();

private:
    // Creates the in-process client with these arguments and starts it.
    void startClient(const QStringList &arguments = {});
    void stopClient();
    QString connectText() const;
    bool connectState() const { return app->mainWindow && app->mainWindow->connectState(); }
    QString mainMessage() const;
    QString udid() const;
    QList<platform::StoredCertificate> certificates() const;
    QStringList certificateNames() const;
    // The dialer stand-in's control file, as a user would write it.
    void writeDialerControl(const QByteArray &text);
    QString dialerControl() const;
    QJsonObject phoneBookEntry() const;
    // The log file's lines as "Level: message".
    QStringList logLines() const;
    // The sandbox's request log lines ("GET /getuser.json 200") so far.
    QStringList sandboxRequests();
    QJsonArray dialErrors() const;
    void setAdvice(int code, const QString &action);
    // Waits until every backend request of the client has been answered
    // and handled, as a user waits for the window to be ready.
    void settle();
    void turnOn();
    void turnOff();

    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<SandboxProcess> sandbox;
    FakeAdapters adapters;
    std::unique_ptr<platform::Override<platform::Adapters>> adaptersOverride;
    DialogAnswerer dialogs;
    ClientArguments clientArguments;
    std::unique_ptr<TestApp> app;
    int quits = 0;

    const QString email = QStringLiteral("e2e.user@example.org");
    const QString password = QStringLiteral("E2e&pass+word");
    // Generous: the machine is shared and has two cores.
    static constexpr int slow = 60000;
};

void E2eSession::initTestCase()
{
    environment = std::make_unique<TestEnvironment>();
    // No charon answers here: the stand-in dialer is used.
    qputenv("NORVANE_VICI_SOCKET", QFile::encodeName(environment->path() + QStringLiteral("/no-charon.vici")));
    sandbox = std::make_unique<SandboxProcess>(NORVANE_SANDBOX_PATH);
    QVERIFY2(sandbox->start(environment->path() + QStringLiteral("/sandbox")), qPrintable(sandbox->errorText()));
    qputenv("NORVANE_DEPLOYMENT", QFile::encodeName(sandbox->deploymentPath()));
    // This machine may have no PCI network adapter: a made-up computer has two.
    adaptersOverride = std::make_unique<platform::Override<platform::Adapters>>(adapters);

    // Connections are made by hand until the silent restart turns it back on.
    QDir().mkpath(environment->dataFolder());
    QSettings(environment->dataFolder() + QStringLiteral("/settings.cfg"), QSettings::IniFormat)
        .setValue(QStringLiteral("auto_connect"), false);
    startClient();
    QCOMPARE(Deployment::current().BackendBaseUrl, sandbox->baseUrl());
}

void E2eSession::cleanupTestCase()
{
    stopClient();
    if (sandbox)
        QCOMPARE(sandbox->stop(), 0);
}

void E2eSession::cleanup()
{
    // What the client and the sandbox did, for a failure seen on CI only.
    if (!QTest::currentTestFailed())
        return;
    const QStringList lines = logLines();
    if (app && app->vpnControl)
        std::fprintf(stderr, "--- online %d, active %d, control \"%s\", message \"%s\"\n", int(app->vpnControl->online),
                     int(app->vpnControl->isActive()), qPrintable(connectText()), qPrintable(mainMessage()));
    std::fprintf(stderr, "--- the end of log.txt:\n%s\n--- the sandbox's requests:\n%s\n",
                 qPrintable(lines.mid(qMax(0, lines.size() - 60)).join(QLatin1Char('\n'))),
                 qPrintable(sandboxRequests().mid(qMax(0, sandboxRequests().size() - 30)).join(QLatin1Char('\n'))));
}

void E2eSession::startClient(const QStringList &arguments)
{
    app = TestApp::create(clientArguments, dialogs, arguments);
    // The echo tests of a support request reach loopback only; their
    // pauses are shortened.
    app->setPingTimings(5, 500);
    // A started updater ends the client; here it is counted instead.
    app->serverApi->setQuitFunction([this] { ++quits; });
    app->setQuitFunction([this] { ++quits; });
    app->startSignIn();
}

void E2eSession::stopClient()
{
    TestApp::destroy(app, dialogs);
}

QString E2eSession::connectText() const
{
    return ClientView::connectText(app.get());
}

QString E2eSession::mainMessage() const
{
    return ClientView::mainMessage(app.get());
}

QString E2eSession::udid() const
{
    return ClientView::udid(app.get());
}

QList<platform::StoredCertificate> E2eSession::certificates() const
{
    QList<platform::StoredCertificate> list;
    platform::certStore().certificates(&list);
    return list;
}

QStringList E2eSession::certificateNames() const
{
    QStringList names;
    for (const platform::StoredCertificate &certificate : certificates())
        names.append(certificate.friendlyName);
    return names;
}

void E2eSession::writeDialerControl(const QByteArray &text)
{
    QSaveFile file(environment->stateFolder() + QStringLiteral("/dialer-control.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    QVERIFY(file.commit());
}

QString E2eSession::dialerControl() const
{
    QFile file(environment->stateFolder() + QStringLiteral("/dialer-control.ini"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

QJsonObject E2eSession::phoneBookEntry() const
{
    QFile file(environment->stateFolder() + QStringLiteral("/phonebook.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject book = QJsonDocument::fromJson(file.readAll()).object();
    return book.isEmpty() ? QJsonObject() : book.begin().value().toObject();
}

QStringList E2eSession::logLines() const
{
    return ClientView::logLines(environment->dataFolder());
}

QStringList E2eSession::sandboxRequests()
{
    return QString::fromUtf8(sandbox->log()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QJsonArray E2eSession::dialErrors() const
{
    return sandbox->control(QStringLiteral("control/dial-errors")).json[QStringLiteral("dial_errors")].toArray();
}

void E2eSession::setAdvice(int code, const QString &action)
{
    const auto reply = sandbox->control(QStringLiteral("control/advice"),
                                        SandboxProcess::query({{"code", QString::number(code)}, {"action", action}}).toUtf8());
    QCOMPARE(reply.status, 200);
}

void E2eSession::settle()
{
    // Without auto_connect the main phase starts by fetching a fresh
    // certificate; a dial while it replaces the old one finds none in the
    // store and fails with 13806.
    QTRY_COMPARE_WITH_TIMEOUT(app->serverApi->findChildren<QNetworkReply *>().size(), 0, slow);
}

void E2eSession::turnOn()
{
    QVERIFY(app->mainWindow);
    settle();
    emit app->mainWindow->connectClicked(true);
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn OFF"), slow);
    QVERIFY(connectState());
    QCOMPARE(app->turnOnAction->text(), QStringLiteral("Turn OFF"));
}

void E2eSession::turnOff()
{
    QVERIFY(app->mainWindow);
    emit app->mainWindow->connectClicked(false);
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn ON"), slow);
    QVERIFY(!connectState());
}

void E2eSession::signUpEnrolsThisComputer()
{
    QTRY_VERIFY_WITH_TIMEOUT(app->welcomeWindow && app->welcomeWindow->isVisible(), slow);
    app->welcomeWindow->findChild<QAbstractButton *>(QStringLiteral("signUpButton"))->click();
    QTRY_VERIFY(app->registerWindow && app->registerWindow->isVisible());
    RegisterWindow *form = app->registerWindow;
    form->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Erin Example"));
    form->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->setText(email);
    form->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
    form->findChild<QLineEdit *>(QStringLiteral("confirmPasswordEdit"))->setText(password);
    // The form's first step checks the address with the backend, then
    // shows the phone step.
    QAbstractButton *next = form->findChild<QAbstractButton *>(QStringLiteral("nextButton"));
    next->click();
    QTRY_VERIFY_WITH_TIMEOUT(form->findChild<QWidget *>(QStringLiteral("stepTwoFrame"))->isVisible(), slow);
    form->findChild<QLineEdit *>(QStringLiteral("countryCodeEdit"))->setText(QStringLiteral("44"));
    form->findChild<QLineEdit *>(QStringLiteral("areaCodeEdit"))->setText(QStringLiteral("20"));
    form->findChild<QLineEdit *>(QStringLiteral("numberEdit"))->setText(QStringLiteral("79460000"));
    next->click();

    QTRY_VERIFY_WITH_TIMEOUT(app->mainWindow && app->mainWindow->isVisible(), slow);
    // The sandbox has the account and this computer as its device.
    const auto account = sandbox->control("control/account?" + SandboxProcess::query({{"user", email}}));
    QCOMPARE(account.status, 200);
    QCOMPARE(account.json["name"].toString(), "Erin Example");
    const QJsonArray devices = account.json["devices"].toArray();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].toObject()["udid"].toString(), udid());
    QCOMPARE(udid(), Utility::deviceIdentifiers({adapters.addresses.first()}, email).first());
    QCOMPARE(devices[0].toObject()["apn"].toString(), "desktop");
    // Its certificate is in the host store under the device's name.
    const QString name = udid() + "." + sandbox->deployment("client/serviceDomain");
    QTRY_VERIFY(certificateNames().contains(name));
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn ON"), slow);
    // The sandbox signed in the account with the password that was typed.
    const auto signIn = sandbox->get("getuser.json?"
                                     + SandboxProcess::query({{"user", email},
                                                              {"check", password}}));
    QCOMPARE(signIn.json["status"].toObject()["error"].toBool(), false);
}

void E2eSession::turnOnAndOff()
{
    turnOn();
    turnOff();
}

// A connection that drops is reported and dialled again by itself.
void E2eSession::dropReconnects()
{
    turnOn();
    QSignalSpy reconnecting(app->vpnControl, &VpnControl::reconnecting);
    writeDialerControl("[connection]\ndrop=true\n");
    // The monitor finds the drop at its next look (every few seconds).
    QVERIFY(reconnecting.wait(slow));
    // The controller's handler ran before the spy's.
    QCOMPARE(mainMessage(), QStringLiteral("Establishing a connection. Please wait"));
    QCOMPARE(connectText(), QStringLiteral("Turning ON"));
    QVERIFY(!dialerControl().contains(QLatin1String("drop")));
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn OFF"), slow);
    QVERIFY(connectState());
    QCOMPARE(mainMessage(), QString());
    turnOff();
}

// The dialer cannot use the certificate: the sandbox advises a new one, the
// client fetches it and is ready to be turned on again.
void E2eSession::dialErrorReimportsTheCertificate()
{
    const QString name = udid() + "." + sandbox->deployment("client/serviceDomain");
    QByteArray before;
    for (const platform::StoredCertificate &certificate : certificates()) {
        if (certificate.friendlyName == name)
            before = certificate.fingerprint;
    }
    QVERIFY(!before.isEmpty());
    const int reported = dialErrors().size();

    settle();
    writeDialerControl("[next]\nerror=13806\n");
    emit app->mainWindow->connectClicked(true);

    // The report reached the sandbox with this device and got its advice.
    QTRY_COMPARE_WITH_TIMEOUT(dialErrors().size(), reported + 1, slow);
    const QJsonObject report = dialErrors().last().toObject();
    QCOMPARE(report["udid"].toString(), udid());
    QCOMPARE(report["code"].toInt(), 13806);
    QCOMPARE(report["action"].toString(), QStringLiteral("re-import-user-cert"));
    // A new certificate replaced the old one under the same name.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto list = certificates();
            return list.size() == 1 && list.first().friendlyName == name && list.first().fingerprint != before;
        }(),
        slow);
    QVERIFY(logLines().contains(QStringLiteral("Info: VPN Connection error code: 13806")));
    QVERIFY(logLines().contains(QStringLiteral("Info: RasDialErrorAction: re-import-user-cert")));
    // Without auto_connect the control is idle again, and the new
    // certificate connects.
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn ON"), slow);
    QVERIFY(!connectState());
    turnOn();
    QCOMPARE(phoneBookEntry()["properties"].toObject()["dwVpnStrategy"].toInt(), 7);
    turnOff();
}

// An error the sandbox answers with the L2TP/IPsec fallback: the client dials
// the alternate server that way.
void E2eSession::dialErrorFallsBackToL2tp()
{
    setAdvice(720, QStringLiteral("L2TP.noupdate"));
    const int reported = dialErrors().size();
    settle();
    writeDialerControl("[next]\nerror=720\n");
    emit app->mainWindow->connectClicked(true);

    QTRY_COMPARE_WITH_TIMEOUT(dialErrors().size(), reported + 1, slow);
    const QJsonObject report = dialErrors().last().toObject();
    QCOMPARE(report["udid"].toString(), udid());
    QCOMPARE(report["code"].toInt(), 720);
    QCOMPARE(report["action"].toString(), QStringLiteral("L2TP.noupdate"));

    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn OFF"), slow);
    QVERIFY(connectState());
    QVERIFY(logLines().contains(QStringLiteral("Info: RasDialErrorAction: L2TP.noupdate")));
    // The phone book entry is the L2TP/IPsec one, with its pre-shared key set.
    const QJsonObject entry = phoneBookEntry();
    QCOMPARE(entry["properties"].toObject()["dwVpnStrategy"].toInt(), 3);
    QVERIFY(entry["presharedKeySet"].toBool());
    turnOff();
    setAdvice(720, QStringLiteral("resetnetwork"));
}

// The support window's request goes to the help desk with the log and the
// block of echo-test results.
void E2eSession::supportRequestReachesTheHelpDesk()
{
    QVERIFY(app->supportWindow);
    SupportWindow *support = app->supportWindow;
    support->show();
    const QString text = QStringLiteral("The VPN drops & \"comes back\"");
    support->findChild<QTextEdit *>(QStringLiteral("problemEdit"))->setPlainText(text);
    const int dialogsBefore = dialogs.seen.size();
    support->findChild<QAbstractButton *>(QStringLiteral("sendButton"))->click();

    QTRY_COMPARE_WITH_TIMEOUT(dialogs.seen.size(), dialogsBefore + 1, slow);
    QCOMPARE(dialogs.seen.last().message,
             QStringLiteral("Support ticket was created, Expect a reply within the next 24 hours"));
    QTRY_VERIFY(support->isEnabled());

    const QJsonArray tickets = sandbox->control(QStringLiteral("control/tickets")).json["tickets"].toArray();
    QCOMPARE(tickets.size(), 1);
    const QJsonObject ticket = tickets.first().toObject();
    QCOMPARE(ticket["subject"].toString(), QStringLiteral("Support request from desktop app"));
    QCOMPARE(ticket["requester"].toObject()["email"].toString(), email);
    const QString body = ticket["body"].toString();
    const QRegularExpression block(
        QRegularExpression::anchoredPattern(
            QRegularExpression::escape(text + "\n\n######################################\nInstallationID: "
                                       + app->currentUser.devices.at(app->currentUser.currentDevice).id)
            + "\nGoogle Test: [^\n]+\nServer1 Test: [^\n]+\nServer2 Test: [^\n]+\nLatency: [^\n]+\n"
            + QRegularExpression::escape("######################################")));
    QVERIFY2(block.match(body).hasMatch(), qPrintable(body));

    const QJsonArray attachments = ticket["attachments"].toArray();
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(attachments.first().toObject()["file_name"].toString(), QStringLiteral("log.txt"));
    const QByteArray attached = QByteArray::fromBase64(attachments.first().toObject()["content_base64"].toString().toLatin1());
    QVERIFY(attached.contains("RasDialErrorAction: L2TP.noupdate"));
    QVERIFY(!attached.contains(password.toUtf8()));
    support->close();
}

// The real program, started silently with the saved account, signs in
// without a window and connects: the dialer's control file sees an
// established connection (its drop is used up by one).
void E2eSession::silentRestartOfTheProgramConnects()
{
    // The program identifies this computer by its own adapters.
    QStringList addresses;
    for (const platform::NetworkAdapter &adapter : platform::HostAdapters().enumerate().adapters) {
        if (adapter.pnpDeviceId.startsWith(QLatin1String("PCI")) && !adapter.macAddress.isEmpty())
            addresses.append(adapter.macAddress);
    }
    stopClient();
    // The requests to the sandbox need an application object meanwhile.
    QCoreApplication between(clientArguments.count(), clientArguments.values());
    QSettings(environment->dataFolder() + QStringLiteral("/settings.cfg"), QSettings::IniFormat)
        .setValue(QStringLiteral("auto_connect"), true);
    if (addresses.isEmpty())
        QSKIP("this machine has no PCI network adapter for the program to identify it by");

    writeDialerControl("[connection]\ndrop=true\n");
    const int signIns = sandboxRequests().filter(QStringLiteral("/getuser.json 200")).size();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No display is needed: a silent start shows nothing.
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(variables);
    program.start(QStringLiteral(NORVANE_PROGRAM_PATH), {QStringLiteral("-s")});
    QVERIFY(program.waitForStarted());
    const bool connected = QTest::qWaitFor([this] { return !dialerControl().contains(QLatin1String("drop")); }, slow);
    const bool running = program.state() == QProcess::Running;
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
    }
    QVERIFY2(running, "the program ended");
    QVERIFY2(connected, "no connection was established");
    QCOMPARE(sandboxRequests().filter(QStringLiteral("/getuser.json 200")).size(), signIns + 1);
    // The sandbox now knows this computer by the program's identifier.
    const auto account = sandbox->control("control/account?" + SandboxProcess::query({{"user", email}}));
    QCOMPARE(account.json["devices"].toArray().first().toObject()["udid"].toString(),
             Utility::deviceIdentifiers({addresses.first()}, email).first());
}

// The in-process client, restarted silently: no window, the tray, and a
// connection because auto_connect is set.
void E2eSession::silentRestartSignsInAndConnects()
{
    stopClient();
    QSettings(environment->dataFolder() + QStringLiteral("/settings.cfg"), QSettings::IniFormat)
        .setValue(QStringLiteral("auto_connect"), true);
    writeDialerControl({});
    const int signIns = sandboxRequests().filter(QStringLiteral("/getuser.json 200")).size();
    startClient({QStringLiteral("-s")});

    QTRY_VERIFY_WITH_TIMEOUT(app->mainWindow != nullptr, slow);
    QTRY_COMPARE_WITH_TIMEOUT(app->turnOnAction->text(), QStringLiteral("Turn OFF"), slow);
    QCOMPARE(connectText(), QStringLiteral("Turn OFF"));
    QVERIFY(app->trayIcon);
    QVERIFY(app->showAction->isEnabled());
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
    QCOMPARE(udid(), Utility::deviceIdentifiers({adapters.addresses.first()}, email).first());
    QCOMPARE(sandboxRequests().filter(QStringLiteral("/getuser.json 200")).size(), signIns + 1);
    turnOff();
}

// An update archive whose updater was changed after signing is refused and
// nothing runs.
void E2eSession::tamperedUpdateIsRefused()
{
    const QString marker = sandbox->dataDir() + QStringLiteral("/markers/updater-ran");
    QVERIFY(!QFile::exists(marker));
    auto published = sandbox->control(QStringLiteral("control/update"), "version=99.0.1&tampered=true");
    QCOMPARE(published.status, 200);
    app->serverApi->checkNewVersion();
    QTRY_VERIFY_WITH_TIMEOUT(app->updateAction->isEnabled(), slow);
    QCOMPARE(app->updateAction->property("version").toString(), QStringLiteral("99.0.1"));

    dialogs.queue(true);
    emit app->mainWindow->updateClicked();
    QTRY_VERIFY_WITH_TIMEOUT(logLines().contains(QStringLiteral("Critical: ServerApi::updateReply - unable to start Updater")),
                             slow);
    // The signature is checked before anything is started.
    QVERIFY(!logLines().filter(QRegularExpression(QStringLiteral(
                                   "^Critical: ServerApi::updateReply - the publisher's signature does not verify: .*Updater\\.exe")))
                 .isEmpty());
    QVERIFY(app->downloadWindow->isVisible());
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(quits, 0);
    // The user gives up on it.
    emit app->downloadWindow->closed();
    app->downloadWindow->hide();
}

// A signed update is downloaded, checked, its updater started with "-u",
// and the client quits.
void E2eSession::offeredUpdateRunsTheUpdater()
{
    const QString marker = sandbox->dataDir() + QStringLiteral("/markers/updater-ran");
    auto published = sandbox->control(QStringLiteral("control/update"), "version=99.0.2&tampered=false");
    QCOMPARE(published.status, 200);
    app->serverApi->checkNewVersion();
    QTRY_COMPARE_WITH_TIMEOUT(app->updateAction->property("version").toString(), QStringLiteral("99.0.2"), slow);

    dialogs.queue(true);
    emit app->mainWindow->updateClicked();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), slow);
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, slow);
    QFile file(marker);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ran = file.readAll();
    QVERIFY2(ran.startsWith("arguments: -u\n"), ran.constData());
}

void E2eSession::logHoldsNoSecret()
{
    stopClient();
    QFile log(environment->dataFolder() + QStringLiteral("/log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.size() > 100);
    QStringList secrets{password, sandbox->controlKey()};
    for (const char *key : {"service/ApiId", "service/AccountCheckCode", "service/SignUpCheckCode",
                            "service/HelpDeskCredentials", "client/vpnPassword", "client/vpnPresharedKey",
                            "client/userFileKey", "client/userFileIv", "client/certificatePassword"})
        secrets << sandbox->deployment(QLatin1String(key));
    for (const QString &secret : qAsConst(secrets)) {
        QVERIFY(!secret.isEmpty());
        QVERIFY2(!text.contains(secret.toUtf8()), "a secret is in log.txt");
        QVERIFY2(!text.contains(QUrl::toPercentEncoding(secret)), "an encoded secret is in log.txt");
    }
    // The help-desk credentials travel Base64-encoded.
    QVERIFY(!text.contains(sandbox->deployment("service/HelpDeskCredentials").toUtf8().toBase64()));
}

// The sandbox checks every request strictly: a refusal anywhere in the run
// is a request the client got wrong.
void E2eSession::sandboxRefusedNothing()
{
    const QStringList requests = sandboxRequests().filter(QRegularExpression(QStringLiteral("^(GET|POST) ")));
    QVERIFY(requests.size() > 30);
    const QRegularExpression refused(QStringLiteral("^(GET|POST) \\S+ [45]\\d\\d$"));
    QCOMPARE(requests.filter(refused), QStringList());
}

QTEST_APPLESS_MAIN(E2eSession)
#include "tst_e2esession.moc"
