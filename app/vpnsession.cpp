#include "app/app.h"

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

void App::vpnToggleConnection(bool state, bool checkConnection)
{
    if (!vpnControl || !vpnControl->online)
        return;

    if (!state) {
        vpnControl->stop();
        mainWindow->hideInfoMessage();
        switchingServer = false;
        return;
    }

    if (vpnControl->isActive())
        return;
    if (checkConnection)
        showConnectingDisplay();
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
    if (problemCheckPending) {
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
    if (const User::Device *device = currentDevice())
        serverApi->checkRasDialError(*device, errorCode);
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
    if (!status && autoConnect())
        vpnToggleConnection(true, false);
    else
        serverApi->getToken();
}

void App::showConnectingDisplay()
{
    mainWindow->setConnectState(true, QStringLiteral("Turning ON"), QString());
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
