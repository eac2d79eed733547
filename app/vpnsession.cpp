/*
 * Turns the VPN on or off through vpnControl and mirrors its state in the main window and the
 * turnOnAction text. User toggles, returning internet access and certificate answers can all lead
 * to vpnToggleConnection, which hangs up or prepares and starts a dial. The handlers for
 * connection events then update the display and pass errors and disconnections on to serverApi.
 * Flags such as userTurnedOff and problemCheckPending carry decisions between these separate
 * calls.
 */
#include "app/app.h"

#include "app/certificateinstaller.h"

#include "system/systemactions.h"
#include "vpn/vpncontrol.h"
#include "windows/mainwindow.h"
#include "windows/supportwindow.h"

#include <QAction>
#include <QDebug>
#include <QSettings>

// Turning the VPN on and off, and showing what the driver reports.

void App::vpnToggleConnection(bool state)
{
    vpnToggleConnection(state, true);
}

void App::userToggledConnection(bool state)
{
    if (!vpnControl || !vpnControl->online)
        return;
    // Deferred turn-ons in vpnToggleConnection and checkNewCertStatus read this flag later and
    // give up once the user has chosen off.
    userTurnedOff = !state;
    automaticRepairs = 0;
    vpnToggleConnection(state, true);
}

void App::vpnToggleConnection(bool state, bool checkConnection)
{
    if (!vpnControl || !vpnControl->online)
        return;

    if (!state) {
        // A dial or a connection is hung up and reported as "disconnected";
        // anything short of that (a refused start, a certificate or an advice
        // still awaited, a reconnection between two dials) has nothing to
        // report, so the off display comes from here.
        const bool dialling = vpnControl->isActive();
        // The state is read before this call, because afterwards isActive may no longer tell
        // whether there was a dial to hang up.
        vpnControl->stop();
        mainWindow->hideInfoMessage();
        switchingServer = false;
        repairPending = false;
        endProblemCheck();
        if (!dialling)
            showDisconnectedDisplay();
        return;
    }

    if (vpnControl->isActive())
        return;
    // Resumed and automatic turn-ons pass false and leave the display alone until the outcome of
    // the steps below is known.
    if (checkConnection)
        showConnectingDisplay();
    if (certificateInstaller->busy()) {
        // A certificate is going in or out of the store: the turn-on goes
        // on once that is done, and the windows keep answering meanwhile.
        const quint64 turnOnPhase = phase;
        // If the phase has changed by the end of the wait, the callback does nothing. Otherwise
        // the repeated call runs every check again, and waits again if the installer is busy once
        // more.
        withSettledCertificates([this, turnOnPhase] {
            if (phase == turnOnPhase && vpnControl && !userTurnedOff)
                vpnToggleConnection(true, false);
        });
        return;
    }
    // When this check fails the turn-on ends here, and it takes a later call, such as the one from
    // checkNewCertStatus, to dial.
    if (!checkCert()) {
        showFetchingCertificateDisplay();
        return;
    }
    const User::Device *device = currentDevice();
    vpnControl->setServerAddress(device ? device->proxyServer : QString());
    Utility::disableIpv6();
    if (vpnControl->start(false))
        showConnectingDisplay();
    else
        showStartRefusedDisplay();
}

void App::vpnConnected()
{
    showConnectedDisplay();
    switchingServer = false;
    silentResetTried = false;
    // A working connection ends the run of repairs, so the next failure counts from zero.
    automaticRepairs = 0;
    if (problemCheckPending) {
        // A problem check needs the connection only as proof, so it is hung up at once.
        // dialErrorSeen is reset only after the message has read it: a failed dial before this
        // success gives "Errors fixed".
        problemCheckPending = false;
        vpnToggleConnection(false, false);
        showMessage(dialErrorSeen ? QStringLiteral("Errors fixed") : QStringLiteral("No errors were detected"),
                    supportWindow);
    }
    dialErrorSeen = false;
    if (supportWindow) {
        supportWindow->setEnabled(true);
        supportWindow->hideInfoMessage();
    }
}

void App::vpnConnectError(int errorCode)
{
    qDebug() << "vpnConnectError";
    qInfo().noquote() << "VPN Connection error code:" << errorCode;
    showConnectingDisplay();
    if (const User::Device *device = currentDevice()) {
        repairPending = true;
        serverApi->checkRasDialError(*device, errorCode);
    }
    dialErrorSeen = true;
}

void App::vpnDisconnected()
{
    showDisconnectedDisplay();
    if (const User::Device *device = currentDevice())
        serverApi->getDeviceCounters(*device);
}

void App::vpnReconnecting()
{
    qDebug() << "vpnReconnecting";
    showReconnectingDisplay();
}

void App::onlineStateChanged(bool isOnline)
{
    if (!vpnControl)
        return;
    // Set before the turn-on below, which vpnToggleConnection would drop while online is still
    // false.
    vpnControl->online = isOnline;
    if (!isOnline) {
        showOfflineDisplay();
        qDebug() << "VPN DISCONNECTED";
        return;
    }
    mainWindow->hideInfoMessage();
    if (vpnControl->offlineStopped) {
        vpnControl->offlineStopped = false;
        vpnToggleConnection(true, false);
    }
}

void App::checkNewCertStatus(bool status)
{
    // The answer of a main phase that has ended.
    if (!mainWindow)
        return;
    if (!status && autoConnect()) {
        // Unless the user has turned the VPN off before this answer came.
        if (!userTurnedOff)
            vpnToggleConnection(true, false);
    } else {
        serverApi->getToken();
    }
}

void App::showConnectingDisplay()
{
    mainWindow->setConnectState(true, QStringLiteral("Turning ON"), QString());
    // A turn-off or a successful connection clears switchingServer, so the switching text survives
    // failed dials in between.
    turnOnAction->setText(switchingServer ? QStringLiteral("Switching connection") : QStringLiteral("Turning ON"));
}

void App::showFetchingCertificateDisplay()
{
    mainWindow->setConnectState(true, QStringLiteral("Turning ON"), QString());
    turnOnAction->setText(QStringLiteral("Turning ON"));
}

void App::showStartRefusedDisplay()
{
    mainWindow->showInfoMessage(QStringLiteral("<font color=\"red\">Failed to start. Please try again later</font>"));
}

void App::showConnectedDisplay()
{
    mainWindow->setConnectState(true, QStringLiteral("Turn OFF"), QStringLiteral("Turned on. Click to turn off"));
    turnOnAction->setText(QStringLiteral("Turn OFF"));
    // Takes down the message that showReconnectingDisplay put up.
    mainWindow->hideInfoMessage();
}

void App::showDisconnectedDisplay()
{
    mainWindow->setConnectState(false, QStringLiteral("Turn ON"), QStringLiteral("Turned off. Click to turn on"));
    turnOnAction->setText(QStringLiteral("Turn ON"));
}

void App::showReconnectingDisplay()
{
    mainWindow->setConnectState(true, QStringLiteral("Turning ON"), QString());
    turnOnAction->setText(QStringLiteral("Turning ON"));
    mainWindow->showInfoMessage(QStringLiteral("Establishing a connection. Please wait"));
}

void App::showOfflineDisplay()
{
    mainWindow->setConnectState(false, QStringLiteral("Turn ON"), QString());
    mainWindow->showInfoMessage(QStringLiteral("<font color=\"red\">Not connected to internet</font>"));
}

void App::showIdleDisplay()
{
    mainWindow->setConnectState(false, QStringLiteral("Turn ON"), QString());
    turnOnAction->setText(QStringLiteral("Turn ON"));
}
