// The tray icon and its menu, the settings window's actions, the server
// choice, the server list's lifetime and the usage counters.

#include "app/counters.h"
#include "appfixture.h"
#include "common/deployment.h"
#include "common/trafficframe.h"
#include "vpn/vpncontrol.h"
#include "windows/downloadwindow.h"
#include "windows/mainwindow.h"
#include "windows/settingswindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

// Drives a signed-in client from the tray and the settings window, and judges it by the tray text,
// the dials recorded by the RAS layer, the requests the backend received and the dialogs that were
// shown. Most tests start with signIn, which leaves the VPN up, so one dial is already on record
// and a dial count of 1 later means that nothing was redialled.
class TestTray : public QObject
{
    Q_OBJECT

private slots:
    // Each test, and each data row, gets a fixture of its own and so an application object of its
    // own. Counts of requests, dials and dialogs therefore start afresh.
    void init() { f.reset(new AppFixture); }
    void cleanup() { f.reset(); }

    void monthDays_data();
    void monthDays();

    void menu();
    void doubleClickShowsOnlyWhenShowIsEnabled();
    void links();
    void exitLeavesTheVpnDown();
    void counterTexts();
    void unchangedTotalWhileConnected();
    void choosingTheCurrentServerSendsNothing();
    void rejectedChoiceIsPutBack();
    void serverChangeWhileConnected();
    void replacedServerListsAreFreed();
    void settingsOptions();
    void settingsSupportAndLogout();
    void signOutDuringTheGraphMessage();
    void noSwitchLeavesTheTrayAtTurnOff_data();
    void noSwitchLeavesTheTrayAtTurnOff();
    void choiceOutlivesItsWindow();
    void supportClosesTheSettingsWindow();

    void programNameWithAmpersand();

private:
    void signIn();
    SettingsWindow *openSettings();

    QScopedPointer<AppFixture> f;
};

// The rows set the number of values against the length of the month. With 31 values February 2026
// keeps 28 and February 2028 keeps 29. The March row has today on the 2nd and still expects 30
// days, so days after today are kept as well.
void TestTray::monthDays_data()
{
    QTest::addColumn<int>("values");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("days");
    QTest::newRow("30 in a 30-day month") << 30 << QDate(2026, 4, 17) << 30;
    QTest::newRow("30 in a 31-day month") << 30 << QDate(2026, 3, 2) << 30;
    QTest::newRow("31 in a 30-day month") << 31 << QDate(2026, 4, 30) << 30;
    QTest::newRow("31 in February") << 31 << QDate(2026, 2, 1) << 28;
    QTest::newRow("31 in a leap February") << 31 << QDate(2028, 2, 29) << 29;
    QTest::newRow("none") << 0 << QDate(2026, 1, 1) << 0;
}

// Value i (from 1) is day i of today's month; what has no day is dropped.
void TestTray::monthDays()
{
    QFETCH(int, values);
    QFETCH(QDate, today);
    QFETCH(int, days);
    QList<qulonglong> totals;
    // Each total encodes its own day: the 17th value is 17000 and must end up under day 17, so a
    // shift by one day shows in the loop below.
    for (int i = 1; i <= values; ++i)
        totals.append(qulonglong(i) * 1000);
    // The leading :: is needed because the test method of the same name hides the free function
    // here.
    const QMap<QDate, qulonglong> map = ::monthDays(totals, today);
    // The size has to be checked on its own, since the loop below would pass on an empty map.
    QCOMPARE(map.size(), days);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QCOMPARE(it.key().year(), today.year());
        QCOMPARE(it.key().month(), today.month());
        QCOMPARE(it.value(), qulonglong(it.key().day()) * 1000);
    }
}

// Brings the client to the state the tests build on: account and certificate in place, signed in,
// connected and with nothing pending. Backend answers that the sign-in itself should receive must
// be set before this call, later ones after it.
void TestTray::signIn()
{
    f->saveAccount();
    f->installCertificate();
    QVERIFY(f->startSignedIn());
    f->app->vpnControl->setMonitorInterval(50);
    // "Turn OFF" is the tray's sign that the connection is up. Settling afterwards keeps late
    // sign-in requests out of the counts a test takes next.
    QTRY_COMPARE_WITH_TIMEOUT(f->trayText(), QStringLiteral("Turn OFF"), 10000);
    QVERIFY(f->settled());
}

// Opens the settings window the way a user does, through the tray menu, and returns the last
// visible one. The result is null when none appeared.
SettingsWindow *TestTray::openSettings()
{
    const QList<QAction *> actions = f->app->trayIcon->contextMenu()->actions();
    // Index 3 is "Settings" in the order that menu() checks (Show, Turn OFF, Update, Settings). An
    // entry inserted before it would make this helper trigger something else.
    actions.at(3)->trigger();
    const QList<SettingsWindow *> windows = f->visible<SettingsWindow>();
    return windows.isEmpty() ? nullptr : windows.last();
}

void TestTray::menu()
{
    signIn();
    QVERIFY(f->app->trayIcon->isVisible());
    QCOMPARE(f->app->trayIcon->toolTip(), QStringLiteral("Norvane Razad 3.0.9"));
    QVERIFY(!f->app->trayIcon->icon().isNull());
    QStringList texts;
    const QList<QAction *> actions = f->app->trayIcon->contextMenu()->actions();
    // Separators have no text of their own to compare, so a dash marks their place and the
    // comparison covers their position too.
    for (QAction *action : actions)
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, (QStringList{"Show", "Turn OFF", "Update", "Settings", "My Account", "Help", "About", "-",
                                 "Exit Norvane Razad"}));
    // The main window is already on screen after the sign-in, so there is nothing for "Show" to
    // do.
    QVERIFY(!f->app->showAction->isEnabled());
    QVERIFY(!f->app->updateAction->isEnabled());

    // About: the device id, over the main window.
    actions.at(6)->trigger();
    // Compared without waiting: the dialog must be on record by the time trigger() returns.
    QCOMPARE(f->dialogs.seen.size(), 1);
    QCOMPARE(f->dialogs.seen.first().kind, QStringLiteral("AboutWindow"));
    QCOMPARE(f->dialogs.seen.first().message, QStringLiteral("Installation# : ") + AppFixture::deviceId());
    QCOMPARE(f->dialogs.seen.first().parent.data(), static_cast<QWidget *>(f->app->mainWindow));

    // The title-bar buttons of the main phase's windows.
    emit f->app->supportWindow->informationButtonClicked();
    QCOMPARE(f->dialogs.seen.size(), 2);
    QCOMPARE(f->dialogs.seen.last().message, QStringLiteral("Installation# : ") + AppFixture::deviceId());
    // The same About dialog now belongs to the support window. The parent follows the window whose
    // button was pressed and is not fixed to the main window.
    QCOMPARE(f->dialogs.seen.last().parent.data(), static_cast<QWidget *>(f->app->supportWindow));
    emit f->app->downloadWindow->settingsButtonClicked();
    const QList<SettingsWindow *> settings = f->visible<SettingsWindow>();
    QCOMPARE(settings.size(), 1);
    // Opened from the download window, the settings window is its child. Opened from the tray it
    // is a child of the main window, as choosingTheCurrentServerSendsNothing checks.
    QCOMPARE(settings.first()->parentWidget(), static_cast<QWidget *>(f->app->downloadWindow));
}

void TestTray::doubleClickShowsOnlyWhenShowIsEnabled()
{
    signIn();
    QVERIFY(f->app->mainWindow->isVisible());
    // The tray icon's signal is emitted directly, so no real click on the desktop's tray is
    // needed. With the window already visible the double click must change nothing.
    emit f->app->trayIcon->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!f->app->showAction->isEnabled());
    QVERIFY(f->app->mainWindow->isVisible());

    // Closing the main window leaves the client in the tray.
    QSignalSpy quitting(f->app.get(), &QCoreApplication::aboutToQuit);
    f->app->mainWindow->close();
    QVERIFY(!f->app->mainWindow->isVisible());
    QVERIFY(f->app->showAction->isEnabled());
    // Qt's default would end the event loop when the last window closes, and with it the client
    // that should stay in the tray.
    QVERIFY(!QApplication::quitOnLastWindowClosed());

    // A single click arrives as Trigger and must not bring the window back; only the double click
    // below does.
    emit f->app->trayIcon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!f->app->mainWindow->isVisible());
    emit f->app->trayIcon->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(f->app->mainWindow->isVisible());
    QVERIFY(!f->app->showAction->isEnabled());
    QCOMPARE(quitting.count(), 0);
}

void TestTray::links()
{
    signIn();
    // The recorder has to exist before the entries are triggered, since the addresses they open
    // are read from it afterwards.
    UrlRecorder recorder;
    const QList<QAction *> actions = f->app->trayIcon->contextMenu()->actions();
    actions.at(4)->trigger(); // My Account
    actions.at(5)->trigger(); // Help
    emit f->app->mainWindow->questionButtonClicked();
    QCOMPARE(recorder.urls, (QList<QUrl>{QUrl(QStringLiteral("https://www.example.org/customer/")),
                                         QUrl(QStringLiteral("https://www.example.org/support")),
                                         QUrl(QStringLiteral("https://www.example.org/support"))}));
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/populateservers")), 1); // nothing else sent
}

// Exit ends the event loop; the end of the program takes the VPN and its
// phone-book entry down.
void TestTray::exitLeavesTheVpnDown()
{
    signIn();
    // These two checks give the final ones their meaning: there is a live connection and a
    // phone-book entry to take down.
    QVERIFY(f->ras.liveConnections() > 0);
    QVERIFY(!f->ras.entries().isEmpty());
    QAction *exitAction = f->app->trayIcon->contextMenu()->actions().last();
    // The zero timer fires once exec() is running. Triggered before that, the exit would have no
    // event loop to end.
    QTimer::singleShot(0, exitAction, &QAction::trigger);
    // If the exit entry does not end the loop, this ends it after five seconds with code 99, so
    // the test fails on the comparison instead of hanging.
    QTimer::singleShot(5000, f->app.get(), [] { QCoreApplication::exit(99); });
    QCOMPARE(f->app->exec(), 0);
    // The VPN is taken down by the end of the program, not by leaving the event loop, so the
    // checks come only after this call.
    f->stop();
    QVERIFY(!VpnControl::current());
    QCOMPARE(f->ras.liveConnections(), 0);
    QVERIFY(f->ras.entries().isEmpty());
}

// The counters reach the traffic display.
void TestTray::counterTexts()
{
    QList<qulonglong> days;
    // The days hold 1 to 30 units of 2^20 bytes each. Their sum is 30 * 31 / 2 = 465 units, which
    // is the total given in the reply below.
    for (int i = 1; i <= 30; ++i)
        days.append(qulonglong(i) << 20);
    f->backend.answer(QStringLiteral("portableapi/getdesktopdevicehistoricalusage"),
                      AppFixture::countersReply(days, qulonglong(465) << 20, qulonglong(7) << 20));
    signIn();
    QTRY_COMPARE(f->app->mainWindow->property("month_total").value<qulonglong>(), qulonglong(465) << 20);
    // A second frame fed with the same numbers supplies the expected texts, so the test does not
    // depend on how the frame words or rounds them.
    TrafficFrame expected;
    expected.setMonthSavings(qulonglong(465) << 20);
    expected.setHourlySavings(qulonglong(7) << 20);
    auto text = [](QWidget *frame, const char *name) { return frame->findChild<QLabel *>(QLatin1String(name))->text(); };
    QCOMPARE(text(f->app->mainWindow->trafficFrame, "month_label"), text(&expected, "month_label"));
    QCOMPARE(text(f->app->mainWindow->trafficFrame, "hourly_label"), text(&expected, "hourly_label"));
    // The first counters after a sign-in are not a user's request, so the message about the graph
    // must not appear even though the VPN is up.
    QCOMPARE(f->dialogs.seen.size(), 0);
}

// Asking for fresh counters while connected, when the total has not moved,
// explains that the graph follows connection sessions.
void TestTray::unchangedTotalWhileConnected()
{
    signIn();
    QCOMPARE(f->app->mainWindow->property("month_total").value<qulonglong>(), qulonglong(6));
    QCOMPARE(f->dialogs.seen.size(), 0);
    // The sign-in has fetched the counters already, so the click is measured as one request more
    // than before.
    const int before = f->backend.count(QStringLiteral("portableapi/getdesktopdevicehistoricalusage"));
    QTest::mouseClick(f->app->mainWindow->trafficFrame, Qt::LeftButton);
    QTRY_COMPARE(f->backend.count(QStringLiteral("portableapi/getdesktopdevicehistoricalusage")), before + 1);
    QTRY_COMPARE(f->dialogs.seen.size(), 1);
    QCOMPARE(f->dialogs.seen.first().message, QStringLiteral("Graph will get updated after every connection session"));
    QCOMPARE(f->dialogs.seen.first().parent.data(), static_cast<QWidget *>(f->app->mainWindow));

    // A changed total shows nothing.
    f->backend.answer(QStringLiteral("portableapi/getdesktopdevicehistoricalusage"), AppFixture::countersReply({1, 2, 4}, 7));
    QTest::mouseClick(f->app->mainWindow->trafficFrame, Qt::LeftButton);
    QTRY_COMPARE(f->app->mainWindow->property("month_total").value<qulonglong>(), qulonglong(7));
    // The total went from 6 to 7, so the one dialog on record is still the one from the first
    // click.
    QCOMPARE(f->dialogs.seen.size(), 1);
}

void TestTray::choosingTheCurrentServerSendsNothing()
{
    signIn();
    SettingsWindow *window = openSettings();
    QVERIFY(window);
    QVERIFY(window->isModal());
    QCOMPARE(window->windowModality(), Qt::ApplicationModal);
    QCOMPARE(window->parentWidget(), static_cast<QWidget *>(f->app->mainWindow));
    // Emitted directly, because a combo box set to the index it already shows reports no change.
    emit window->serverSelected(f->app->servers.at(0)); // the device's own server
    // Settling first gives a wrongly sent request time to arrive. Without it the zero below could
    // simply be too early.
    QVERIFY(f->settled());
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/setudidserver")), 0);
    QCOMPARE(f->trayText(), QStringLiteral("Turn OFF"));
}

void TestTray::rejectedChoiceIsPutBack()
{
    f->backend.answer(QStringLiteral("portableapi/setudidserver"), QByteArray(R"({"Status":{"result":"Failed"}})"));
    signIn();
    SettingsWindow *window = openSettings();
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("serverCombo"));
    QCOMPARE(combo->currentText(), QStringLiteral("UK Server"));
    combo->setCurrentIndex(1);
    QTRY_COMPARE(f->backend.count(QStringLiteral("portableapi/setudidserver")), 1);
    const TestServer::Request request = f->backend.last(QStringLiteral("portableapi/setudidserver"));
    // The whole query is compared, so the order of its parameters counts as well as their values.
    QCOMPARE(request.query, QStringLiteral("api=setudidserver&ApiID=%1&udid=%2&client=norvanedesktop&server=127.0.0.3")
                                .arg(Deployment::current().ApiId, f->candidate())
                                .toUtf8());
    // The refused server stays selected only until the answer is in; then the window shows the
    // device's server again.
    QTRY_COMPARE(combo->currentText(), QStringLiteral("UK Server"));
    QVERIFY(f->settled());
    QCOMPARE(f->backend.count(QStringLiteral("getdevice.json")), 0);
    // Putting the old server back changes the combo box once more. That change must not be taken
    // for a new choice, so there is still just one request, and a refusal leads to no device
    // request either.
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/setudidserver")), 1);
    // The VPN was not touched.
    QCOMPARE(f->ras.dials().size(), 1);
}

// Another server while connected: "Switching connection" until the new
// connection is up, then "Turn OFF".
void TestTray::serverChangeWhileConnected()
{
    signIn();
    // The dial goes to the server named in the device's data, not straight to the one picked in
    // the window. This answer therefore has to name the new server for a switch to happen.
    f->backend.answer(QStringLiteral("getdevice.json"),
                      AppFixture::deviceReply(AppFixture::deviceObject(AppFixture::deviceId(), f->candidate(),
                                                                       QStringLiteral("127.0.0.3"))));
    // Slows the dial steps down, so that the tray text can still be seen between the second dial
    // and the finished connection.
    f->ras.setStepDelay(40);
    SettingsWindow *window = openSettings();
    window->findChild<QComboBox *>(QStringLiteral("serverCombo"))->setCurrentIndex(1);
    // Compared without waiting: the text must change within the selection itself, before any
    // backend answer.
    QCOMPARE(f->trayText(), QStringLiteral("Switching connection"));
    QTRY_COMPARE(f->backend.count(QStringLiteral("getdevice.json")), 1);
    const TestServer::Request refresh = f->backend.last(QStringLiteral("getdevice.json"));
    QCOMPARE(refresh.queryValue(QStringLiteral("udid")), f->candidate());
    QTRY_COMPARE(f->ras.dials().size(), 2);
    QCOMPARE(f->trayText(), QStringLiteral("Switching connection"));
    QCOMPARE(f->ras.dials().last().szPhoneNumber, QStringLiteral("127.0.0.3"));
    QTRY_COMPARE_WITH_TIMEOUT(f->trayText(), QStringLiteral("Turn OFF"), 10000);
    QVERIFY(!f->app->switchingServer);
    QCOMPARE(f->app->currentUser.devices.at(f->app->currentUser.currentDevice).proxyServer, QStringLiteral("127.0.0.3"));
}

// A replaced list lives while a settings window may show it.
void TestTray::replacedServerListsAreFreed()
{
    signIn();
    QCOMPARE(f->app->servers.size(), 2);
    // A QPointer turns null when its object is deleted, which lets the test see the moment a
    // server is freed.
    QPointer<Server> first = f->app->servers.first();
    SettingsWindow *window = openSettings();

    auto *newer = new Server;
    newer->server = QStringLiteral("127.0.0.4");
    // Stands for a backend answer with a new list. The client takes over the servers in it, which
    // is why this one is freed by the next replacement below.
    emit f->app->serverApi->populateServersAnswer({newer});
    QCOMPARE(f->app->servers, QList<Server *>{newer});
    QVERIFY(first); // still shown
    window->close();
    // Here the deletion may come some time after the close, so the test waits. In the case without
    // a window further down it checks at once.
    QTRY_VERIFY(!first);

    // With no window open a replaced list goes at once.
    QPointer<Server> second = newer;
    emit f->app->serverApi->populateServersAnswer({new Server});
    QVERIFY(!second);
}

void TestTray::settingsOptions()
{
    signIn();
    SettingsWindow *window = openSettings();
    auto *autoStart = window->findChild<QAbstractButton *>(QStringLiteral("autoStartupCheck"));
    auto *autoConnect = window->findChild<QAbstractButton *>(QStringLiteral("autoConnectCheck"));
    // Both options start opposite to what the test sets: log-on start off and automatic connection
    // on. Each click is thus a real change.
    QVERIFY(!autoStart->isChecked());
    QVERIFY(autoConnect->isChecked());
    autoConnect->click();
    autoStart->click();
    // Read while the window is still open, so the click itself must have stored the choice and not
    // the closing of the window.
    QCOMPARE(QSettings(f->environment.dataFolder() + QStringLiteral("/settings.cfg"), QSettings::IniFormat)
                 .value(QStringLiteral("auto_connect"))
                 .toBool(),
             false);
    window->close();

    // The next window shows what was chosen, the log-on start as the
    // scheduler reports it.
    window = openSettings();
    QVERIFY(window->findChild<QAbstractButton *>(QStringLiteral("autoStartupCheck"))->isChecked());
    QVERIFY(!window->findChild<QAbstractButton *>(QStringLiteral("autoConnectCheck"))->isChecked());
}

void TestTray::settingsSupportAndLogout()
{
    signIn();
    SettingsWindow *window = openSettings();
    emit window->supportClicked();
    QVERIFY(f->app->supportWindow->isVisible());
    QVERIFY(!window->isVisible());
    QVERIFY(!f->app->mainWindow->isVisible());
    window->close();

    // The main window is hidden by now, but the tray menu must still open the settings.
    window = openSettings();
    window->findChild<QAbstractButton *>(QStringLiteral("logoutButton"))->click();
    QTRY_VERIFY(f->app->welcomeWindow && f->app->welcomeWindow->isVisible());
    QVERIFY(!QFile::exists(f->userFilePath()));
    // The control may go later than the welcome window appears, so this waits. The phone book is
    // looked at only after it has gone.
    QTRY_VERIFY(!VpnControl::current());
    QVERIFY(f->ras.entries().isEmpty());
}

// A sign-out while the counters' message is open (the periodic account
// check can end the session at any time) takes the main window away under
// the message.
void TestTray::signOutDuringTheGraphMessage()
{
    signIn();
    // Keeps the message open until hold(false), so that the sign-out can happen underneath it.
    f->dialogs.hold(true);
    // Signs out from inside the message's own event loop, as a backend
    // answer would, once the message is there.
    QString shown;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [this, &shown] {
        QDialog *dialog = f->dialogs.openDialog();
        // The sign-out clears mainWindow, so later ticks of the timer return here and logout()
        // runs only once.
        if (!dialog || !f->app->mainWindow)
            return;
        // The text has to be read first, since the sign-out takes away the window this dialog
        // belongs to.
        shown = dialog->findChild<QLabel *>(QStringLiteral("message_label"))->text();
        f->app->logout();
        f->dialogs.hold(false);
    });
    watcher.start(5);
    QTest::mouseClick(f->app->mainWindow->trafficFrame, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f->app->welcomeWindow && f->app->welcomeWindow->isVisible(), 10000);
    watcher.stop();
    QCOMPARE(shown, QStringLiteral("Graph will get updated after every connection session"));
    QVERIFY(!f->app->mainWindow);
    QVERIFY(f->settled());
    // Neither the message nor any window of the signed-in phase may be left over beside the
    // welcome window.
    QTRY_VERIFY(!f->dialogs.openDialog());
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("WelcomeWindow")});
}

// Three ways to end without a switch: a refusal in a normal reply, an accepted choice after which
// the device's data still names the old server, and a server error. Only the refusal and the error
// put the combo box back, which is what the last column says.
void TestTray::noSwitchLeavesTheTrayAtTurnOff_data()
{
    QTest::addColumn<QByteArray>("selectAnswer");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("choiceUndone"); // the window shows the server that stays
    QTest::newRow("choice refused") << QByteArray(R"({"Status":{"result":"Failed"}})") << 200 << true;
    QTest::newRow("choice taken, server kept") << QByteArray(R"({"Status":{"result":"Successful"}})") << 200 << false;
    QTest::newRow("choice failed") << QByteArray("{}") << 500 << true;
}

// The tray says "Switching connection" as soon as another server is chosen
// while connected; when no switch follows, it must say "Turn OFF" again.
void TestTray::noSwitchLeavesTheTrayAtTurnOff()
{
    QFETCH(QByteArray, selectAnswer);
    QFETCH(int, status);
    QFETCH(bool, choiceUndone);
    f->backend.answer(QStringLiteral("portableapi/setudidserver"), selectAnswer, status);
    signIn();
    SettingsWindow *window = openSettings();
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("serverCombo"));
    const QString kept = combo->currentText();
    combo->setCurrentIndex(1);
    QCOMPARE(f->trayText(), QStringLiteral("Switching connection"));
    QTRY_COMPARE(f->backend.count(QStringLiteral("portableapi/setudidserver")), 1);
    // The three cases end after different numbers of requests, so the test waits for quiet rather
    // than for a particular request before it reads the tray.
    QVERIFY(f->settled());
    QCOMPARE(f->trayText(), QStringLiteral("Turn OFF"));
    if (choiceUndone)
        QCOMPARE(combo->currentText(), kept);
    // The only dial is the one from the sign-in, and that connection is still up.
    QCOMPARE(f->ras.dials().size(), 1);
    QVERIFY(f->app->vpnControl->isConnected());
}

// A choice whose settings window the user closes (by "Contact support")
// before the backend answers still switches the server.
void TestTray::choiceOutlivesItsWindow()
{
    TestServer::Response taken;
    taken.body = R"({"Status":{"result":"Successful"}})";
    // Holds the answer back long enough for the settings window to be closed while the choice is
    // still pending.
    taken.delay = 300;
    f->backend.answer(QStringLiteral("portableapi/setudidserver"), taken);
    signIn();
    const QString other = QStringLiteral("127.0.0.3");
    f->backend.answer(QStringLiteral("getdevice.json"),
                      AppFixture::deviceReply(AppFixture::deviceObject(AppFixture::deviceId(), f->candidate(), other)));
    SettingsWindow *window = openSettings();
    window->findChild<QComboBox *>(QStringLiteral("serverCombo"))->setCurrentIndex(1);
    emit window->supportClicked();
    // The first dial belongs to the sign-in. A second one proves that the late answer was still
    // acted on without the window.
    QTRY_COMPARE_WITH_TIMEOUT(f->ras.dials().size(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(f->app->vpnControl->isConnected(), 10000);
    QVERIFY(f->settled());
    QCOMPARE(f->app->currentUser.devices.at(f->app->currentUser.currentDevice).proxyServer, other);
    QCOMPARE(f->trayText(), QStringLiteral("Turn OFF"));
}

// "Contact support" closes the settings window: a hidden one would live on
// and answer every later server choice with a device request of its own.
void TestTray::supportClosesTheSettingsWindow()
{
    signIn();
    // Only deletion makes this pointer null, so a window that was merely hidden would fail the
    // check below.
    QPointer<SettingsWindow> first = openSettings();
    emit first->supportClicked();
    QTRY_VERIFY(!first);
    f->app->supportWindow->close();

    SettingsWindow *second = openSettings();
    second->findChild<QComboBox *>(QStringLiteral("serverCombo"))->setCurrentIndex(1);
    QTRY_COMPARE(f->backend.count(QStringLiteral("portableapi/setudidserver")), 1);
    QVERIFY(f->settled());
    // Each living settings window would ask for the device after the choice, so a leftover first
    // window would make this 2.
    QCOMPARE(f->backend.count(QStringLiteral("getdevice.json")), 1);
}

// A program name holding "&" reads as written in the menu, with no
// shortcut letter.
void TestTray::programNameWithAmpersand()
{
    f->saveAccount();
    f->installCertificate();
    f->create();
    // Set after create(), when the application object exists, and before the sign-in, which brings
    // up the tray icon and its menu.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Norvane & Razad"));
    f->app->startSignIn();
    QTRY_VERIFY_WITH_TIMEOUT(f->app->trayIcon, 10000);
    // The action's own text would show any escaping of the "&". The accessible name is the entry
    // as a user reads it, and the accelerator tells whether a letter was taken as a shortcut.
    QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(f->app->trayIcon->contextMenu());
    QVERIFY(menu && menu->childCount() > 0);
    QAccessibleInterface *exitEntry = menu->child(menu->childCount() - 1);
    QCOMPARE(exitEntry->text(QAccessible::Name), QStringLiteral("Exit Norvane & Razad"));
    QVERIFY2(!exitEntry->text(QAccessible::Accelerator).contains(QLatin1String("Alt")),
             qPrintable(exitEntry->text(QAccessible::Accelerator)));
    QVERIFY(f->settled());
}

// The macro creates no application object, because each fixture brings its own and Qt allows only
// one at a time.
QTEST_APPLESS_MAIN(TestTray)
#include "tst_tray.moc"
