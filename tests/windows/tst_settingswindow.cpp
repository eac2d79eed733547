/*
 * Checks the settings window: how the server list shows the current server, which signals a choice
 * or a toggle sends, and which buttons close the window. Tests describe servers as short
 * "name:host" strings, and open builds the Server objects and a visible window from them. The
 * fixture owns the servers while the window gets plain pointers. The window is local to its test
 * and is destroyed when the test returns, before cleanup deletes the servers.
 */
#include "api/server.h"
#include "api/user.h"
#include "common/button.h"
#include "common/checkbox.h"
#include "common/combobox.h"
#include "common/comboview.h"
#include "windows/settingswindow.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Servers as the backend lists them: "name:host" each.
QList<Server *> makeServers(const QStringList &entries)
{
    QList<Server *> servers;
    for (const QString &entry : entries) {
        auto *server = new Server;
        // Splits at the first colon: "US:vpn-us" gives the name "US" and the host "vpn-us". A name
        // other than "US" gets the UK label and icon, so two UK entries look alike in the list and
        // differ by host.
        server->name = entry.section(QLatin1Char(':'), 0, 0);
        server->server = entry.section(QLatin1Char(':'), 1);
        server->label = server->name == QLatin1String("US") ? QStringLiteral("USA Server")
                                                             : QStringLiteral("UK Server");
        server->icon = server->name == QLatin1String("US") ? QStringLiteral(":/resources/us_icon.png")
                                                            : QStringLiteral(":/resources/uk_icon.png");
        servers << server;
    }
    return servers;
}

// The device's proxyServer is the host that the window compares with the servers to find the
// current one.
User makeUser(const QString &proxyServer)
{
    User user;
    user.id = QStringLiteral("A-1024");
    User::Device device(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("ann@example.org"));
    device.proxyServer = proxyServer;
    user.devices << device;
    user.currentDevice = 0;
    return user;
}

} // namespace

class SettingsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void serverList_data();
    void serverList();
    void noCurrentDeviceLeavesTheFirstServer();
    void equalLabelsAreNoChoice();
    void choosingAServerEmitsIt();
    void optionsReportToggles();
    void logoutClosesSupportStays_data();
    void logoutClosesSupportStays();

private:
    std::unique_ptr<SettingsWindow> open(const User &user, const QStringList &servers, bool autoStartup = false,
                                         bool autoConnect = false);

    // Owned here and filled by open. The tests compare the pointers in the signals with these.
    QList<Server *> servers;
};

void SettingsWindowTest::cleanup()
{
    qDeleteAll(servers);
    // Without clearing, the next cleanup would delete the same servers again, because a test need
    // not refill the list.
    servers.clear();
}

std::unique_ptr<SettingsWindow> SettingsWindowTest::open(const User &user, const QStringList &entries,
                                                         bool autoStartup, bool autoConnect)
{
    // Replaces the list without deleting the old one, so call open once per test.
    servers = makeServers(entries);
    auto window = std::make_unique<SettingsWindow>(user, autoStartup, autoConnect, servers);
    window->show();
    // A null result means the window did not appear, and callers check for it before going on.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

void SettingsWindowTest::serverList_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("proxyServer");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("currentText");
    QTest::addColumn<QList<bool>>("hiddenRows");

    // The row of the current server is hidden in the pop-up, as picking it again would change
    // nothing. With one server the box is shown but disabled. When no host matches, the first
    // server is displayed and no row is hidden.
    QTest::newRow("none") << QStringList() << "vpn-us" << false << true << "" << QList<bool>();
    QTest::newRow("one") << QStringList{"US:vpn-us"} << "vpn-us" << true << false << "USA Server"
                         << QList<bool>{true};
    QTest::newRow("two, second current") << QStringList{"US:vpn-us", "UK:vpn-uk"} << "vpn-uk" << true << true
                                         << "UK Server" << QList<bool>{false, true};
    QTest::newRow("three, first current") << QStringList{"US:vpn-us", "UK:vpn-uk", "UK:vpn-uk2"} << "vpn-us"
                                          << true << true << "USA Server" << QList<bool>{true, false, false};
    QTest::newRow("no match") << QStringList{"UK:vpn-uk", "US:vpn-us"} << "vpn-elsewhere" << true << true
                              << "UK Server" << QList<bool>{false, false};
}

void SettingsWindowTest::serverList()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, proxyServer);
    QFETCH(bool, shown);
    QFETCH(bool, enabled);
    QFETCH(QString, currentText);
    QFETCH(QList<bool>, hiddenRows);

    auto window = open(makeUser(proxyServer), entries);
    QVERIFY(window);
    auto *combo = window->findChild<Combobox *>(QStringLiteral("serverCombo"));
    QVERIFY(combo);
    QCOMPARE(combo->isVisible(), shown);
    // With no servers the box is hidden, so the remaining columns of that row are placeholders
    // that are not compared.
    if (!shown)
        return;

    QCOMPARE(combo->isEnabled(), enabled);
    QCOMPARE(combo->count(), entries.size());
    QCOMPARE(combo->currentText(), currentText);
    // The tool tip is stored on the item, not on the box.
    QCOMPARE(combo->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("Select server"));
    QVERIFY(!combo->itemIcon(0).isNull());
    // The hidden state of a row belongs to the pop-up's view, since the model still holds every
    // server.
    auto *view = qobject_cast<ComboView *>(combo->view());
    QVERIFY(view);
    for (int row = 0; row < hiddenRows.size(); ++row)
        QCOMPARE(view->isRowHidden(row), hiddenRows.at(row));
}

void SettingsWindowTest::noCurrentDeviceLeavesTheFirstServer()
{
    User user = makeUser(QStringLiteral("vpn-uk"));
    // An index equal to the list's size is one past the end and stands for no current device. The
    // device's host "vpn-uk" must then be ignored, or the second row would be chosen.
    user.currentDevice = user.devices.size();
    auto window = open(user, {QStringLiteral("US:vpn-us"), QStringLiteral("UK:vpn-uk")});
    QVERIFY(window);
    auto *combo = window->findChild<Combobox *>(QStringLiteral("serverCombo"));
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(!qobject_cast<QListView *>(combo->view())->isRowHidden(0));
    QVERIFY(!qobject_cast<QListView *>(combo->view())->isRowHidden(1));
}

void SettingsWindowTest::equalLabelsAreNoChoice()
{
    auto window = open(makeUser(QStringLiteral("vpn-uk")), {QStringLiteral("UK:vpn-uk"), QStringLiteral("UK:vpn-uk2")});
    QVERIFY(window);
    auto *combo = window->findChild<Combobox *>(QStringLiteral("serverCombo"));
    QSignalSpy selected(window.get(), &SettingsWindow::serverSelected);

    // Both servers show "UK Server", so the host decides: the index goes from 0 to 1, and the
    // hidden row moves with it.
    window->setCurrentServer(QStringLiteral("vpn-uk2"));
    QCOMPARE(combo->currentIndex(), 1);
    QVERIFY(!qobject_cast<QListView *>(combo->view())->isRowHidden(0));
    QVERIFY(qobject_cast<QListView *>(combo->view())->isRowHidden(1));
    combo->setCurrentIndex(0);
    // The index changed twice but the displayed text stayed the same, and serverSelected follows
    // the text.
    QCOMPARE(selected.count(), 0);
}

void SettingsWindowTest::choosingAServerEmitsIt()
{
    auto window = open(makeUser(QStringLiteral("vpn-us")), {QStringLiteral("US:vpn-us"), QStringLiteral("UK:vpn-uk")});
    QVERIFY(window);
    auto *combo = window->findChild<Combobox *>(QStringLiteral("serverCombo"));
    QSignalSpy selected(window.get(), &SettingsWindow::serverSelected);

    // The user picks the other row of the pop-up.
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    // Row 0 holds the current server and is hidden, so row 1 is the one on offer. visualRect is in
    // viewport coordinates, which is why the click goes to the viewport.
    const QRect row = combo->view()->visualRect(combo->model()->index(1, 0));
    QTest::mouseClick(combo->view()->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    QTRY_COMPARE(selected.count(), 1);
    // Compares addresses: the signal hands on the very Server object given to the window, so those
    // objects must outlive it.
    QCOMPARE(selected.at(0).at(0).value<const Server *>(), servers.at(1));
    QCOMPARE(combo->currentText(), QStringLiteral("UK Server"));

    // A refused choice is put back, which is a change of the shown text too.
    window->setCurrentServer(QStringLiteral("vpn-us"));
    QCOMPARE(selected.count(), 2);
    QCOMPARE(selected.at(1).at(0).value<const Server *>(), servers.at(0));
    QVERIFY(qobject_cast<QListView *>(combo->view())->isRowHidden(0));
    // The hidden row has switched back as well, and the UK server can be chosen again.
    QVERIFY(!qobject_cast<QListView *>(combo->view())->isRowHidden(1));
}

void SettingsWindowTest::optionsReportToggles()
{
    // The two options start out different, so swapped constructor arguments would show up at once.
    auto window = open(makeUser(QStringLiteral("vpn-us")), {}, true, false);
    QVERIFY(window);
    auto *autoStartup = window->findChild<CheckBox *>(QStringLiteral("autoStartupCheck"));
    auto *autoConnect = window->findChild<CheckBox *>(QStringLiteral("autoConnectCheck"));
    QVERIFY(autoStartup && autoConnect);
    QVERIFY(autoStartup->isChecked());
    QVERIFY(!autoConnect->isChecked());

    // The spies are attached after construction, so setting the initial states is not counted.
    QSignalSpy startup(window.get(), &SettingsWindow::autoStartupChanged);
    QSignalSpy connect(window.get(), &SettingsWindow::autoConnectChanged);
    autoStartup->click();
    autoConnect->click();
    QCOMPARE(startup.count(), 1);
    // The signal carries the new state: the box was checked, so one click reports false.
    QCOMPARE(startup.at(0).at(0).toBool(), false);
    QCOMPARE(connect.count(), 1);
    QCOMPARE(connect.at(0).at(0).toBool(), true);
    // Set by code counts too.
    autoConnect->setChecked(false);
    QCOMPARE(connect.count(), 2);
}

void SettingsWindowTest::logoutClosesSupportStays_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("logouts");
    QTest::addColumn<int>("supports");
    QTest::addColumn<bool>("staysOpen");

    // Contacting support keeps the window open. Logout sends its signal and closes, and the close
    // button closes without sending either signal.
    QTest::newRow("contact support") << "contactSupportButton" << 0 << 1 << true;
    QTest::newRow("logout") << "logoutButton" << 1 << 0 << false;
    QTest::newRow("close") << "closeButton" << 0 << 0 << false;
}

void SettingsWindowTest::logoutClosesSupportStays()
{
    QFETCH(QString, button);
    QFETCH(int, logouts);
    QFETCH(int, supports);
    QFETCH(bool, staysOpen);

    auto window = open(makeUser(QStringLiteral("vpn-us")), {});
    QVERIFY(window);
    QSignalSpy logout(window.get(), &SettingsWindow::logoutClicked);
    QSignalSpy support(window.get(), &SettingsWindow::supportClicked);

    // The row gives the button's object name, so the three buttons share one test body.
    QTest::mouseClick(window->findChild<Button *>(button), Qt::LeftButton);
    QCOMPARE(logout.count(), logouts);
    QCOMPARE(support.count(), supports);
    // Closing hides the window but must not delete it, because the unique_ptr still owns it.
    QCOMPARE(window->isVisible(), staysOpen);
}

QTEST_MAIN(SettingsWindowTest)
#include "tst_settingswindow.moc"
