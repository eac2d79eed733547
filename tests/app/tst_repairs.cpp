// What the client does after a failed first dial: it asks the backend, and
// carries out the repair the backend names. Checked at the backend (which
// requests go out, with which values), in the host's journal of Windows-only
// programs, at the dialer and in the dialogs the user sees.

#include "appfixture.h"
#include "common/deployment.h"
#include "platform/host/hostjournal.h"
#include "system/systemactions.h"
#include "vpn/vpncontrol.h"
#include "windows/downloadwindow.h"
#include "windows/loginwindow.h"
#include "windows/mainwindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

const QString hardResetQuestion = QStringLiteral("System Network issues found! To fix these issues a system REBOOT is "
                                                 "required and WIFI password should be provided after system reboot");
const QString startRefused = QStringLiteral("<font color=\"red\">Failed to start. Please try again later</font>");
const QString ipv6Unbind = QStringLiteral("powershell.exe Disable-NetAdapterBinding -Name \"*\" -ComponentID \"ms_tcpip6\"");
const QString alternateServer = QStringLiteral("127.0.0.2");

QByteArray actionReply(const QString &action)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("rasdialerror"),
                                      QJsonObject{{QStringLiteral("Action"), action}, {QStringLiteral("error"), "720"}}}})
        .toJson(QJsonDocument::Compact);
}

QString labelText(QWidget *window, const char *name)
{
    auto *label = window ? window->findChild<QLabel *>(QLatin1String(name)) : nullptr;
    return label ? label->text() : QStringLiteral("<no label>");
}

} // namespace

class TestRepairs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void resetNetworkTwiceAsksForTheHardReset();
    void windowsSevenAsksAtOnceAndRestarts();
    void decliningTheHardResetEnablesTheSupportWindow();
    void certificateLadderAlternates();
    void newCertificateWithoutAutoConnectEndsIdle();
    void windowsUpdateQuestion_data();
    void windowsUpdateQuestion();
    void windowsUpdateWhileAnotherQuestionIsOpen();
    void restartDeclined();
    void resetAndRestart_data();
    void resetAndRestart();
    void reinstallAccepted();
    void unknownActions_data();
    void unknownActions();
    void turnOffBeforeTheAdviceDropsTheRepair_data();
    void turnOffBeforeTheAdviceDropsTheRepair();
    void repairsInARowAreCapped_data();
    void repairsInARowAreCapped();
    void problemCheckEndsWithARepairThatDoesNotDial_data();
    void problemCheckEndsWithARepairThatDoesNotDial();
    void problemCheckFollowsItsRepair_data();
    void problemCheckFollowsItsRepair();

private:
    // Signs in with a saved account and an installed certificate; the first
    // dial fails with 720 unless dialFails is false. With autoConnect false the
    // VPN stays off until the test turns it on.
    void startMain(const QString &action, bool dialFails = true, bool autoConnect = true,
                   platform::OsVersion windowsVersion = {10, 0, 19045});
    void waitForRequests(const QString &endpoint, int count);
    // The programs in the journal, as "program parameters", without the IPv6
    // unbinding that precedes every IKEv2 start.
    QStringList repairJournal() const;
    // The restarts in the journal.
    int restarts() const;
    QStringList dialledServers() const;
    void verifyDialErrorRequest(const TestServer::Request &request) const;

    QScopedPointer<AppFixture> f;
    int quits = 0;
};

void TestRepairs::init()
{
    f.reset(new AppFixture);
    quits = 0;
    Utility::setNetworkResetPause(1);
}

void TestRepairs::cleanup()
{
    f.reset();
    Utility::setNetworkResetPause(2000);
}

void TestRepairs::startMain(const QString &action, bool dialFails, bool autoConnect,
                            platform::OsVersion windowsVersion)
{
    f->backend.answer(QStringLiteral("portableapi/rasdialerror"), actionReply(action));
    if (!autoConnect)
        f->saveAutoConnect(false);
    if (dialFails)
        f->ras.queueOutcome({720, platform::Ras::ConnectDevice});
    f->saveAccount();
    f->installCertificate();
    f->create();
    f->sysInfo.version = windowsVersion;
    f->app->setQuitFunction([this] { ++quits; });
    f->app->startSignIn();
    QVERIFY(QTest::qWaitFor([this] { return f->app->mainWindow != nullptr; }, 10000));
}

void TestRepairs::waitForRequests(const QString &endpoint, int count)
{
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(endpoint), count, 10000);
}

QStringList TestRepairs::repairJournal() const
{
    QStringList list;
    for (const QJsonObject &entry : platform::journalEntries()) {
        const QString program = entry.value(QStringLiteral("program")).toString();
        const QString text = program + QLatin1Char(' ') + entry.value(QStringLiteral("parameters")).toString();
        if (!program.isEmpty() && text != ipv6Unbind)
            list.append(text);
    }
    return list;
}

int TestRepairs::restarts() const
{
    int count = 0;
    for (const QJsonObject &entry : platform::journalEntries()) {
        if (entry.value(QStringLiteral("action")).toString() == QLatin1String("reboot"))
            ++count;
    }
    return count;
}

QStringList TestRepairs::dialledServers() const
{
    QStringList list;
    const QList<platform::RasDialParams> dials = f->ras.dials();
    for (const platform::RasDialParams &dial : dials)
        list.append(dial.szPhoneNumber);
    return list;
}

void TestRepairs::verifyDialErrorRequest(const TestServer::Request &request) const
{
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray("/portableapi/"));
    QCOMPARE(request.queryKeys(), (QStringList{"api", "ApiID", "errorcode", "udid"}));
    QCOMPARE(request.queryValue(QStringLiteral("api")), QStringLiteral("rasdialerror"));
    QCOMPARE(request.queryValue(QStringLiteral("ApiID")), Deployment::current().ApiId);
    QCOMPARE(request.queryValue(QStringLiteral("errorcode")), QStringLiteral("720"));
    QCOMPARE(request.queryValue(QStringLiteral("udid")), f->candidate());
}

// The first "resetnetwork" resets silently and dials again; when that dial
// fails too, the second asks for the hard reset. Declining it changes nothing
// on the computer and puts the ladder back to its first step.
void TestRepairs::resetNetworkTwiceAsksForTheHardReset()
{
    f->ras.queueOutcome({720, platform::Ras::ConnectDevice}); // the retry after the silent reset
    startMain(QStringLiteral("resetnetwork"));
    f->markLog();

    waitForRequests(QStringLiteral("portableapi/rasdialerror"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.seen.size(), 1, 10000);
    QTRY_VERIFY(!f->app->silentResetTried);

    const QList<TestServer::Request> reports = f->backend.requestsTo(QStringLiteral("portableapi/rasdialerror"));
    for (const TestServer::Request &request : reports)
        verifyDialErrorRequest(request);

    const DialogAnswerer::Seen question = f->dialogs.seen.first();
    QCOMPARE(question.message, hardResetQuestion);
    QCOMPARE(question.buttons, (QStringList{"FIX & REBOOT", "Cancel"}));
    QCOMPARE(question.parent.data(), static_cast<QWidget *>(f->app->mainWindow));

    // The silent reset, once, in its order; nothing of the hard reset.
    QCOMPARE(repairJournal(), (QStringList{"devcon\\devcon_x64 remove ms_agilevpnminiport",
                                           "devcon\\devcon_x64 remove ms_l2tpminiport",
                                           "devcon\\devcon_x64 remove ms_ndiswanip", "netsh winsock reset",
                                           "devcon\\devcon_x64 rescan"}));
    // The retry was an IKEv2 start like any other: IPv6 unbound before it.
    QCOMPARE(f->journal().count(ipv6Unbind), 2);
    QCOMPARE(dialledServers(), (QStringList{AppFixture::vpnServer(), AppFixture::vpnServer()}));
    QCOMPARE(restarts(), 0);
    QCOMPARE(quits, 0);

    const QStringList log = f->newLogLines();
    const QStringList expected{"Info: RasDialErrorAction: resetnetwork", "Info: Reset network action",
                               "Info: WINDOWS 10", "Info: Silent reset"};
    const QStringList second{"Info: RasDialErrorAction: resetnetwork", "Info: Reset network action",
                             "Info: WINDOWS 10", "Info: Silent reset did not help", "Info: Attempt to hard reset",
                             "Info: User cancelled hard reset"};
    auto position = [&log](const QStringList &lines, int from) {
        int at = log.indexOf(lines.first(), from);
        for (int i = 1; at >= 0 && i < lines.size(); ++i) {
            if (log.value(at + i) != lines.at(i))
                return -1;
        }
        return at;
    };
    const int first = position(expected, 0);
    QVERIFY2(first >= 0, qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY2(position(second, first + 1) > first, qPrintable(log.join(QLatin1Char('\n'))));

    // Idle again, nothing left on the message line.
    QCOMPARE(f->app->turnOnAction->text(), QStringLiteral("Turn ON"));
    QCOMPARE(labelText(f->app->mainWindow, "infoLabel"), QString());
    QVERIFY(!f->app->vpnControl->isActive());
}

// On Windows 7 a silent reset does not help: the question comes at once, and
// accepting it resets everything and restarts the computer.
void TestRepairs::windowsSevenAsksAtOnceAndRestarts()
{
    f->dialogs.queue(true);
    startMain(QStringLiteral("resetnetwork"), true, true, {6, 1, 7601});

    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
    QCOMPARE(f->dialogs.messages(), QStringList{hardResetQuestion});
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/rasdialerror")), 1);
    // The interpreter's path keeps the blank it is written with, so the
    // journal shows two between program and parameters.
    QCOMPARE(repairJournal(), (QStringList{"C:\\Windows\\Sysnative\\cmd.exe  /k netcfg /d",
                                           "netsh int ip reset reset.log", "netsh winsock reset",
                                           "devcon\\devcon_x64 rescan"}));
    QCOMPARE(restarts(), 1);
    const QJsonObject reboot = platform::journalEntries().last();
    QCOMPARE(reboot.value(QStringLiteral("action")).toString(), QStringLiteral("reboot"));
    QCOMPARE(reboot.value(QStringLiteral("reason")).toString(), QStringLiteral("0x00040002"));
    // No second dial: the computer restarts instead.
    QCOMPARE(f->ras.dials().size(), 1);
    const QStringList log = f->newLogLines();
    QVERIFY(log.contains(QStringLiteral("Info: WINDOWS 7")));
    QVERIFY(log.contains(QStringLiteral("Info: User accepted hard reset")));
}

// The problem check disables the support window for its test connection; when
// that dial fails and the user declines the hard reset, the window is usable
// again.
void TestRepairs::decliningTheHardResetEnablesTheSupportWindow()
{
    startMain(QStringLiteral("resetnetwork"), true, false, {6, 1, 7601});
    // Without automatic connection the certificate is fetched anyway; the VPN
    // stays off.
    waitForRequests(QStringLiteral("portableapi/getcert"), 1);
    QCOMPARE(f->ras.dials().size(), 0);

    SupportWindow *support = f->app->supportWindow;
    support->show();
    support->findChild<QAbstractButton *>(QStringLiteral("detectButton"))->click();

    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.seen.size(), 1, 10000);
    QCOMPARE(f->dialogs.seen.first().message, hardResetQuestion);
    QTRY_VERIFY(support->isEnabled());
    QCOMPARE(labelText(support, "infoLabel"), QString());
    QCOMPARE(f->ras.dials().size(), 1);
    QVERIFY(!f->app->silentResetTried);
}

// "re-import-user-cert" alternates: a new certificate, then L2TP/IPsec
// towards the alternate server, then a new certificate again.
void TestRepairs::certificateLadderAlternates()
{
    f->ras.queueOutcome({720, platform::Ras::ConnectDevice}); // IKEv2 with the new certificate
    f->ras.queueOutcome({720, platform::Ras::ConnectDevice}); // L2TP/IPsec
    startMain(QStringLiteral("re-import-user-cert"));

    waitForRequests(QStringLiteral("portableapi/rasdialerror"), 3);
    // The third new certificate connects.
    QTRY_COMPARE_WITH_TIMEOUT(f->app->turnOnAction->text(), QStringLiteral("Turn OFF"), 10000);

    QStringList flow;
    for (const QString &endpoint : f->backend.endpoints()) {
        if (endpoint == QLatin1String("portableapi/rasdialerror") || endpoint == QLatin1String("portableapi/gen_token")
            || endpoint == QLatin1String("portableapi/getcert"))
            flow.append(endpoint.mid(12));
    }
    QCOMPARE(flow, (QStringList{"rasdialerror", "gen_token", "getcert", "rasdialerror", "rasdialerror", "gen_token",
                                "getcert"}));
    for (const TestServer::Request &request : f->backend.requestsTo(QStringLiteral("portableapi/gen_token"))) {
        QCOMPARE(request.queryKeys(), (QStringList{"api", "ApiID"}));
        QCOMPARE(request.queryValue(QStringLiteral("ApiID")), Deployment::current().ApiId);
    }

    QCOMPARE(dialledServers(), (QStringList{AppFixture::vpnServer(), AppFixture::vpnServer(), alternateServer,
                                            AppFixture::vpnServer()}));
    const QList<platform::RasDialParams> dials = f->ras.dials();
    // Only the L2TP/IPsec dial carries the account of the deployment.
    QCOMPARE(dials.at(2).szUserName, Deployment::current().vpnUser);
    QCOMPARE(dials.at(3).szUserName, QString());
    QVERIFY(f->app->certReimportTried);
    QCOMPARE(f->certificateNames().filter(Deployment::current().serviceDomain),
             QStringList{f->certificateName(f->candidate())});
    QVERIFY(f->dialogs.seen.isEmpty());
}

// Without "auto_connect" the new certificate of the first
// "re-import-user-cert" is only installed: the VPN stays off and the connect
// control offers to turn it on again.
void TestRepairs::newCertificateWithoutAutoConnectEndsIdle()
{
    startMain(QStringLiteral("re-import-user-cert"), false, false);
    QVERIFY(f->settled());
    // Without "auto_connect" the main phase fetched a certificate already.
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/getcert")), 1);
    f->backend.clear();
    f->ras.queueOutcome({13806, platform::Ras::ConnectDevice});

    emit f->app->mainWindow->connectClicked(true);
    waitForRequests(QStringLiteral("portableapi/rasdialerror"), 1);
    waitForRequests(QStringLiteral("portableapi/getcert"), 1);
    QVERIFY(f->settled());

    QCOMPARE(f->backend.requestsTo(QStringLiteral("portableapi/rasdialerror")).first().queryValue(QStringLiteral("errorcode")),
             QStringLiteral("13806"));
    const AppFixture::ConnectDisplay idle{false, QStringLiteral("Turn ON"), QString()};
    QCOMPARE(f->connectDisplay(), idle);
    QCOMPARE(f->trayText(), QStringLiteral("Turn ON"));
    QCOMPARE(f->ras.dials().size(), 1);
    QCOMPARE(f->certificateNames().filter(Deployment::current().serviceDomain),
             QStringList{f->certificateName(f->candidate())});
}

void TestRepairs::windowsUpdateQuestion_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted: Windows Update") << true;
    QTest::newRow("declined: L2TP/IPsec") << false;
}

// "L2TP.update" asks; accepting opens Windows Update and closes the main
// window, declining still tries L2TP/IPsec.
void TestRepairs::windowsUpdateQuestion()
{
    QFETCH(bool, accept);
    f->dialogs.queue(accept);
    startMain(QStringLiteral("L2TP.update"));
    f->app->mainWindow->show();

    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.seen.size(), 1, 10000);
    const DialogAnswerer::Seen question = f->dialogs.seen.first();
    QCOMPARE(question.message, QStringLiteral("You may need to update your Windows\n"
                                              "Including optional updates if available\n\n"
                                              "If you see this message again,\n"
                                              "restart your Internet router"));
    QCOMPARE(question.buttons, (QStringList{"Update Now", "Later"}));

    const QString windowsUpdate =
        QStringLiteral("cmd.exe /C \"%SystemRoot%\\System32\\control.exe /name Microsoft.WindowsUpdate\"");
    if (accept) {
        QTRY_COMPARE(repairJournal(), QStringList{windowsUpdate});
        QVERIFY(!f->app->mainWindow->isVisible());
        QCOMPARE(f->ras.dials().size(), 1);
        QCOMPARE(f->app->turnOnAction->text(), QStringLiteral("Turn ON"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(f->app->turnOnAction->text(), QStringLiteral("Turn OFF"), 10000);
        QCOMPARE(dialledServers(), (QStringList{AppFixture::vpnServer(), alternateServer}));
        QVERIFY(repairJournal().isEmpty());
        QVERIFY(f->app->mainWindow->isVisible());
    }
}

// A repair question while another question is open counts as declined: the
// L2TP/IPsec fallback starts at once, and the user sees only the first one.
void TestRepairs::windowsUpdateWhileAnotherQuestionIsOpen()
{
    startMain(QStringLiteral("L2TP.update"), false, false);
    waitForRequests(QStringLiteral("portableapi/getcert"), 1);
    f->ras.queueOutcome({720, platform::Ras::ConnectDevice});

    f->dialogs.hold(true);
    int heldAnswer = -1;
    TestApp *app = f->app.get();
    // Opens a question and, while it runs, turns the VPN on: the failed dial
    // and the backend's answer arrive inside the question's event loop.
    QTimer::singleShot(0, app, [app, &heldAnswer] {
        QTimer::singleShot(0, app, [app] { emit app->mainWindow->connectClicked(true); });
        heldAnswer = app->askQuestion(QStringLiteral("Held"), QStringLiteral("Yes"), QStringLiteral("No"),
                                      app->mainWindow);
    });
    // Lets the held question go once the fallback is connected.
    QTimer release;
    connect(&release, &QTimer::timeout, this, [this] {
        if (f->app->turnOnAction->text() == QLatin1String("Turn OFF"))
            f->dialogs.hold(false);
    });
    release.start(5);

    QTRY_COMPARE_WITH_TIMEOUT(heldAnswer, 0, 10000);
    QCOMPARE(f->dialogs.messages(), QStringList{"Held"});
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/rasdialerror")), 1);
    QCOMPARE(dialledServers(), (QStringList{AppFixture::vpnServer(), alternateServer}));
    QVERIFY(repairJournal().isEmpty());
}

void TestRepairs::restartDeclined()
{
    startMain(QStringLiteral("Restart"));
    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.seen.size(), 1, 10000);
    QCOMPARE(f->dialogs.seen.first().message, QStringLiteral("Please restart your system"));
    QCOMPARE(f->dialogs.seen.first().buttons, (QStringList{"Restart Now", "Later"}));
    QTRY_COMPARE(f->app->turnOnAction->text(), QStringLiteral("Turn ON"));
    QCOMPARE(labelText(f->app->mainWindow, "infoLabel"), QString());
    QVERIFY(repairJournal().isEmpty());
    QCOMPARE(f->ras.dials().size(), 1);
    QCOMPARE(quits, 0);
}

void TestRepairs::resetAndRestart_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted: restart") << true;
    QTest::newRow("declined: message line cleared") << false;
}

// The Winsock reset runs first, whatever the answer; only an accepted
// question restarts the computer and ends the client.
void TestRepairs::resetAndRestart()
{
    QFETCH(bool, accept);
    startMain(QStringLiteral("unused"), false, false);
    QVERIFY(f->settled());
    f->app->mainWindow->showInfoMessage(QStringLiteral("something"));
    f->dialogs.queue(accept);

    f->app->resetAndRestartAction();

    QCOMPARE(f->dialogs.messages(), QStringList{QStringLiteral("Please restart your system")});
    QCOMPARE(f->dialogs.seen.first().buttons, (QStringList{"Restart Now", "Later"}));
    QCOMPARE(f->dialogs.seen.first().parent.data(), static_cast<QWidget *>(f->app->mainWindow));
    QCOMPARE(repairJournal(), QStringList{QStringLiteral("netsh winsock reset")});
    QCOMPARE(restarts(), accept ? 1 : 0);
    QCOMPARE(quits, accept ? 1 : 0);
    if (!accept)
        QCOMPARE(labelText(f->app->mainWindow, "infoLabel"), QString());
    QCOMPARE(f->ras.dials().size(), 0);
}

// Accepting the reinstall hides the main window, disables Show and downloads
// the installer with the download window at 0 %.
void TestRepairs::reinstallAccepted()
{
    TestServer::Response held;
    held.contentType = "application/octet-stream";
    held.body = QByteArray(4096, 'x');
    held.holdAfter = 0;
    f->backend.answer(QStringLiteral("download/NorvaneSetup.exe"), held);
    f->dialogs.queue(true);
    startMain(QStringLiteral("Reinstall"));
    f->app->mainWindow->show();

    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.seen.size(), 1, 10000);
    QCOMPARE(f->dialogs.seen.first().message, QStringLiteral("Please reinstall ") + QGuiApplication::applicationDisplayName());
    QCOMPARE(f->dialogs.seen.first().buttons, (QStringList{"Reinstall Now", "Later"}));
    waitForRequests(QStringLiteral("download/NorvaneSetup.exe"), 1);
    QCOMPARE(f->backend.last(QStringLiteral("download/NorvaneSetup.exe")).method, QByteArray("GET"));

    QVERIFY(!f->app->mainWindow->isVisible());
    QVERIFY(!f->app->showAction->isEnabled());
    QVERIFY(f->app->downloadWindow->isVisible());
    QCOMPARE(f->app->downloadWindow->property("operation").toString(), QStringLiteral("download"));
    QCOMPARE(f->app->downloadWindow->findChild<QAbstractButton *>(QStringLiteral("progressButton"))->text(),
             QStringLiteral("0%"));
    QCOMPARE(labelText(f->app->mainWindow, "infoLabel"), QString());
    f->backend.server.release();
}

void TestRepairs::unknownActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("resetnetwork, capital R") << "Resetnetwork";
    QTest::newRow("L2TP.noupdate in lower case") << "l2tp.noupdate";
    QTest::newRow("Restart in lower case") << "restart";
    QTest::newRow("Reinstall in upper case") << "REINSTALL";
    QTest::newRow("re-import-user-cert, capital R") << "Re-import-user-cert";
    QTest::newRow("empty") << "";
    QTest::newRow("trailing blank") << "resetnetwork ";
}

// An action the client does not know, also one that differs from a known one
// only in letter case: the start-refused text and nothing else.
void TestRepairs::unknownActions()
{
    QFETCH(QString, action);
    startMain(action);
    f->app->mainWindow->show();

    QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->mainWindow, "infoLabel"), startRefused, 10000);
    QCOMPARE(f->app->turnOnAction->text(), QStringLiteral("Turn ON"));
    // The text is the handler's last step: whatever else it did is done.
    QVERIFY(f->dialogs.seen.isEmpty());
    for (const QString &line : f->logLines())
        QVERIFY2(!line.contains(QLatin1String("ServerApi::getToken")), qPrintable(line));
    QVERIFY(repairJournal().isEmpty());
    QCOMPARE(f->ras.dials().size(), 1);
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/gen_token")), 0);
    QCOMPARE(f->backend.count(QStringLiteral("download/NorvaneSetup.exe")), 0);
    QVERIFY(f->app->mainWindow->isVisible());
    QCOMPARE(quits, 0);
}

void TestRepairs::turnOffBeforeTheAdviceDropsTheRepair_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("L2TP/IPsec fallback") << "L2TP.noupdate";
    QTest::newRow("new certificate") << "re-import-user-cert";
    QTest::newRow("silent network reset") << "resetnetwork";
}

// The user turns the VPN off while the backend's advice for a failed dial is
// on its way: the advice arrives for a connection nobody wants any more and
// must neither dial nor change the computer.
void TestRepairs::turnOffBeforeTheAdviceDropsTheRepair()
{
    QFETCH(QString, action);
    TestServer::Response late;
    late.body = actionReply(action);
    late.delay = 400;
    f->backend.answer(QStringLiteral("portableapi/rasdialerror"), late);
    f->ras.queueOutcome({720, platform::Ras::ConnectDevice});
    f->saveAccount();
    f->installCertificate();
    QVERIFY(f->startSignedIn());
    f->app->setRetryPause(1);
    waitForRequests(QStringLiteral("portableapi/rasdialerror"), 1);

    emit f->app->mainWindow->connectClicked(false);
    QVERIFY(f->settled());
    QVERIFY(f->settled());
    QCOMPARE(f->ras.dials().size(), 1);
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/gen_token")), 0);
    QVERIFY(repairJournal().isEmpty());
    QCOMPARE(f->connectDisplay(), (AppFixture::ConnectDisplay{false, QStringLiteral("Turn ON"),
                                                              QStringLiteral("Turned off. Click to turn on")}));
    QCOMPARE(f->trayText(), QStringLiteral("Turn ON"));
    QVERIFY(f->dialogs.seen.isEmpty());
}

void TestRepairs::repairsInARowAreCapped_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("L2TP/IPsec fallback") << "L2TP.noupdate";
    QTest::newRow("alternating certificate ladder") << "re-import-user-cert";
}

// A backend that prescribes the same repair after every failed dial would
// make the client dial, fail and ask for ever: three repairs in a row, then
// the start-refused text and the off control. The user's next turn-on is a
// fresh start.
void TestRepairs::repairsInARowAreCapped()
{
    QFETCH(QString, action);
    f->ras.setRandomFailures(1.0, {720}, 1);
    startMain(action);
    f->markLog();

    waitForRequests(QStringLiteral("portableapi/rasdialerror"), 4);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->mainWindow, "infoLabel"), startRefused, 10000);
    QVERIFY(f->settled());
    f->ras.waitIdle();
    QVERIFY(f->settled());
    QCOMPARE(f->ras.dials().size(), 4);
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/rasdialerror")), 4);
    QCOMPARE(f->connectDisplay(), (AppFixture::ConnectDisplay{false, QStringLiteral("Turn ON"), QString()}));
    QCOMPARE(f->trayText(), QStringLiteral("Turn ON"));
    QVERIFY2(f->newLogLines().contains(
                 QStringLiteral("Warning: App::rasDialErrorAction - 3 repairs in a row did not connect: no further repair")),
             qPrintable(f->newLogLines().join(QLatin1Char('\n'))));

    emit f->app->mainWindow->connectClicked(true);
    waitForRequests(QStringLiteral("portableapi/rasdialerror"), 8);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->mainWindow, "infoLabel"), startRefused, 10000);
    QVERIFY(f->settled());
    f->ras.waitIdle();
    QVERIFY(f->settled());
    QCOMPARE(f->ras.dials().size(), 8);
}

void TestRepairs::problemCheckEndsWithARepairThatDoesNotDial_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("signOutBetween");
    QTest::newRow("restart declined") << "Restart" << false;
    QTest::newRow("restart declined, then a new session") << "Restart" << true;
    QTest::newRow("unknown advice") << "unknown" << false;
}

// A problem check whose test dial fails and whose repair does not dial again
// is over: the support window is usable, and the next ordinary connection
// (in this session or the next) stays up without a problem-check message.
void TestRepairs::problemCheckEndsWithARepairThatDoesNotDial()
{
    QFETCH(QString, action);
    QFETCH(bool, signOutBetween);
    startMain(action, true, false);
    f->app->setRetryPause(1);
    waitForRequests(QStringLiteral("portableapi/getcert"), 1);
    QVERIFY(f->settled());

    SupportWindow *support = f->app->supportWindow;
    support->show();
    support->findChild<QAbstractButton *>(QStringLiteral("detectButton"))->click();
    waitForRequests(QStringLiteral("portableapi/rasdialerror"), 1);
    QVERIFY(f->settled());
    QTRY_VERIFY(f->app->supportWindow->isEnabled());
    QVERIFY(!f->app->problemCheckPending);
    QCOMPARE(f->ras.dials().size(), 1);

    if (signOutBetween) {
        f->app->logout();
        QTRY_VERIFY(f->app->loginWindow && f->app->welcomeWindow->isVisible());
        emit f->app->welcomeWindow->signInClicked();
        f->app->loginWindow->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->setText(AppFixture::userName());
        f->app->loginWindow->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(AppFixture::password());
        f->app->loginWindow->findChild<QAbstractButton *>(QStringLiteral("loginButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(f->app->mainWindow, 10000);
        QVERIFY(f->settled());
    }
    const int messages = f->dialogs.seen.size();
    emit f->app->mainWindow->connectClicked(true);
    QTRY_COMPARE_WITH_TIMEOUT(f->app->turnOnAction->text(), QStringLiteral("Turn OFF"), 10000);
    QVERIFY(f->settled());
    QCOMPARE(f->app->turnOnAction->text(), QStringLiteral("Turn OFF"));
    QVERIFY(f->app->vpnControl->isConnected());
    QCOMPARE(f->dialogs.seen.size(), messages);
}

void TestRepairs::problemCheckFollowsItsRepair_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("autoConnect");
    QTest::newRow("silent reset, after a turn-off") << "resetnetwork" << true;
    QTest::newRow("new certificate, after a turn-off") << "re-import-user-cert" << true;
    QTest::newRow("fallback, after a turn-off") << "L2TP.update" << true;
    QTest::newRow("new certificate, without automatic connection") << "re-import-user-cert" << false;
}

// "Detect & Fix Problems" is the user asking for a connection: its repair
// dials again whatever the user did with the VPN before, and the check ends
// on that connection, with its report and the window usable again.
void TestRepairs::problemCheckFollowsItsRepair()
{
    QFETCH(QString, action);
    QFETCH(bool, autoConnect);
    startMain(action, false, autoConnect);
    f->app->setRetryPause(1);
    if (autoConnect) {
        QTRY_VERIFY_WITH_TIMEOUT(f->app->vpnControl && f->app->vpnControl->isConnected(), 10000);
        emit f->app->mainWindow->connectClicked(false);
        QTRY_COMPARE(f->connectDisplay().text, QStringLiteral("Turn ON"));
    }
    QVERIFY(f->settled());
    const int dialsBefore = f->ras.dials().size();
    f->ras.queueOutcome({720, platform::Ras::ConnectDevice});

    SupportWindow *support = f->app->supportWindow;
    support->show();
    support->findChild<QAbstractButton *>(QStringLiteral("detectButton"))->click();
    waitForRequests(QStringLiteral("portableapi/rasdialerror"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!f->app->problemCheckPending, 10000);
    QVERIFY(f->settled());
    QVERIFY(f->app->supportWindow->isEnabled());
    // The failed test dial and the repair's, which connected.
    QCOMPARE(f->ras.dials().size(), dialsBefore + 2);
    QVERIFY(f->dialogs.messages().contains(QStringLiteral("Errors fixed")));
    QCOMPARE(f->connectDisplay().text, QStringLiteral("Turn ON"));
}

QTEST_APPLESS_MAIN(TestRepairs)
#include "tst_repairs.moc"
