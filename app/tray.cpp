/*
 * Builds the tray icon with its menu, opens settings windows, and applies server choices, server
 * lists and month totals to the windows. A choice made in a settings window goes to the backend;
 * its answer either fetches the device again or puts the windows back on the device's server.
 * Server objects are shared with the settings windows, so a replaced list is set aside and deleted
 * once no settings window is left. The main window can be gone after a sign-out, which is why
 * slots check their pointers first.
 */
#include "app/app.h"

#include "app/counters.h"
#include "common/mnemonics.h"
#include "common/plot.h"
#include "common/trafficframe.h"
#include "system/systemactions.h"
#include "vpn/vpncontrol.h"
#include "windows/mainwindow.h"
#include "windows/settingswindow.h"
#include "windows/supportwindow.h"

#include <QAction>
#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>

// The tray icon and its menu, the settings window's actions, the server list
// and the usage counters.

void App::createTrayIcon()
{
    // The main window owns the menu and the icon, and the menu owns its actions, so deleting the
    // window deletes them all.
    auto *menu = new QMenu(mainWindow);

    showAction = new QAction(QStringLiteral("Show"), menu);
    // Show starts disabled; the main window's closed signal enables it, and using it disables it
    // again.
    showAction->setEnabled(false);
    connect(showAction, &QAction::triggered, this, [this] {
        mainWindow->show();
        showAction->setEnabled(false);
    });

    turnOnAction = new QAction(QStringLiteral("Turn ON"), menu);
    // The state is read at the click, not here, so the request is the opposite of what the window
    // reports at that moment.
    connect(turnOnAction, &QAction::triggered, this,
            [this] { userToggledConnection(!mainWindow->connectState()); });

    updateAction = new QAction(QStringLiteral("Update"), menu);
    // Stays disabled until versionReceived has stored an offer in this action's properties, from
    // which update reads the version and the address.
    updateAction->setEnabled(false);
    connect(updateAction, &QAction::triggered, this, &App::update);

    auto *settingsAction = new QAction(QStringLiteral("Settings"), menu);
    connect(settingsAction, &QAction::triggered, this, [this] { showSettings(mainWindow); });

    auto *accountAction = new QAction(QStringLiteral("My Account"), menu);
    connect(accountAction, &QAction::triggered, this,
            [this] { QDesktopServices::openUrl(serverApi->getManageAccountUrl(currentUser)); });

    auto *helpAction = new QAction(QStringLiteral("Help"), menu);
    connect(helpAction, &QAction::triggered, this, [this] { openLink("help_link"); });

    auto *aboutAction = new QAction(QStringLiteral("About"), menu);
    connect(aboutAction, &QAction::triggered, this, [this] { showAbout(mainWindow); });

    auto *exitAction = new QAction(escapeMnemonics(QStringLiteral("Exit ") + QGuiApplication::applicationDisplayName()), menu);
    connect(exitAction, &QAction::triggered, this, &QCoreApplication::quit);

    menu->addAction(showAction);
    menu->addAction(turnOnAction);
    menu->addAction(updateAction);
    menu->addAction(settingsAction);
    menu->addAction(accountAction);
    menu->addAction(helpAction);
    menu->addAction(aboutAction);
    menu->addSeparator();
    menu->addAction(exitAction);

    // With showAction as the context, the connection ends when the action is deleted, so the
    // lambda cannot run on a dead action.
    connect(mainWindow, &MainWindow::closed, showAction, [this] { showAction->setEnabled(true); });

    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/resources/app_icon.png")), mainWindow);
    trayIcon->setContextMenu(menu);
    trayIcon->setToolTip(QStringLiteral("%1 %2").arg(QGuiApplication::applicationDisplayName(),
                                                     QCoreApplication::applicationVersion()));
    trayIcon->setVisible(true);
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Going through the action makes a double-click do nothing while Show is disabled, and
        // otherwise does the same as the menu entry.
        if (reason == QSystemTrayIcon::DoubleClick && showAction->isEnabled())
            showAction->trigger();
    });
}

void App::showSettings()
{
    // Without a parent, nothing but its own close deletes the window.
    showSettings(nullptr);
}

void App::showSettings(QWidget *parent)
{
    const bool autoConnectState = autoConnect();
    const bool autoStartState = Utility::isAutoStartEnabled();

    auto *window = new SettingsWindow(currentUser, autoStartState, autoConnectState, servers, parent);
    // Closing deletes the window, and its destroyed signal then drops it from settingsWindows and
    // may free old server lists.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    settingsWindows.append(window);
    connect(window, &QObject::destroyed, this, [this](QObject *object) {
        // A widget may still be seen by its guards while it reports its end.
        for (int i = settingsWindows.size() - 1; i >= 0; --i) {
            // Guards that are already null go too. Running from the back keeps the indexes still
            // to be visited valid after a removal.
            if (!settingsWindows.at(i) || static_cast<QObject *>(settingsWindows.at(i).data()) == object)
                settingsWindows.removeAt(i);
        }
        // Must follow the removal: a guard that still points to the dying window would make
        // releaseRetiredServers return without freeing anything.
        releaseRetiredServers();
    });
    window->show();

    connect(window, &SettingsWindow::supportClicked, this, [this, window] {
        if (supportWindow)
            supportWindow->show();
        // Closed, not hidden: a hidden one would still follow the server
        // choices of later windows with requests of its own.
        window->close();
        if (mainWindow)
            mainWindow->hide();
    });
    connect(window, &SettingsWindow::logoutClicked, this, &App::logout);
    connect(window, &SettingsWindow::autoStartupChanged, this, [](bool state) { Utility::setAutoStart(state); });
    connect(window, &SettingsWindow::autoConnectChanged, this,
            [this](bool state) { settings->setValue(QStringLiteral("auto_connect"), state); });
    connect(window, &SettingsWindow::questionButtonClicked, this, [this] { openLink("help_link"); });
    connect(window, &SettingsWindow::informationButtonClicked, this, [this, window] { showAbout(window); });
    connect(window, &SettingsWindow::serverSelected, this, &App::serverSelected);
}

void App::serverSelected(const Server *server)
{
    const User::Device *device = currentDevice();
    // Choosing the server the device already uses sends no request and leaves the tray text alone.
    if (!server || !device || server->server == device->proxyServer)
        return;
    // A passing text: endServerChoice sets it back to Turn OFF if the VPN is still connected and
    // no switch is running.
    if (vpnControl && vpnControl->isConnected())
        turnOnAction->setText(QStringLiteral("Switching connection"));
    serverApi->selectServer(*device, *server);
}

void App::selectServerAnswered(bool status)
{
    // Looked up again rather than kept from the request, since the device may be gone by the time
    // the answer comes.
    const User::Device *device = currentDevice();
    if (!device)
        return;
    if (status) {
        serverApi->getDevice(currentUser, device->udid, false);
        return;
    }
    // After a refusal the device still has its old server, so the windows return to that one.
    endServerChoice();
}

void App::endServerChoice()
{
    const User::Device *device = currentDevice();
    if (!device)
        return;
    // Each open window is set, not just the one where the choice was made. A null guard fails the
    // cast and is skipped.
    for (const QPointer<QWidget> &widget : qAsConst(settingsWindows)) {
        if (auto *window = qobject_cast<SettingsWindow *>(widget.data()))
            window->setCurrentServer(device->proxyServer);
    }
    // The tray says what the connection is doing.
    if (turnOnAction && !switchingServer && vpnControl && vpnControl->isConnected())
        turnOnAction->setText(QStringLiteral("Turn OFF"));
}

void App::serversReceived(const QList<Server *> &list)
{
    for (const Server *server : list)
        qDebug().noquote() << "App::serversReceived -" << server->name << server->server << server->label;
    // This compares pointers, not the servers' contents. The same objects must not be retired, as
    // they would be deleted while still in use; equal servers in new objects count as a new list.
    if (list == servers)
        return;
    // The old list is retired before servers is overwritten, or its objects would be lost. With no
    // settings window open they are deleted right away.
    retiredServers.append(servers);
    servers = list;
    releaseRetiredServers();
}

void App::releaseRetiredServers()
{
    // The windows hold the lists they were opened with; the objects may go
    // only when no window is left that can show them.
    for (const QPointer<QWidget> &window : qAsConst(settingsWindows)) {
        if (window)
            return;
    }
    // qDeleteAll leaves the dead pointers in the lists, so the clear below is needed to keep the
    // next call from deleting them again.
    for (const QList<Server *> &list : qAsConst(retiredServers))
        qDeleteAll(list);
    retiredServers.clear();
}

void App::monthCounterUpdated(const QList<qulonglong> &daysTotals, qulonglong total)
{
    if (!mainWindow)
        return;
    mainWindow->trafficFrame->setMonthSavings(total);
    mainWindow->trafficFrame->plot->setData(monthDays(daysTotals, QDate::currentDate()));
    // The message appears when a connected user gets the same total as last time. The isValid test
    // covers a window's first update: an unset property reads as 0, so a first total of 0 would
    // otherwise pass as unchanged.
    if (vpnControl && vpnControl->isConnected()
        && mainWindow->property("month_total").value<qulonglong>() == total
        && mainWindow->property("month_total").isValid())
        showMessage(QStringLiteral("Graph will get updated after every connection session"), mainWindow);
    // A sign-out while the message was open took the window.
    if (mainWindow)
        mainWindow->setProperty("month_total", total);
}
