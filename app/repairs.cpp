#include "app/app.h"

#include "app/windowsversion.h"

#include "common/deployment.h"
#include "platform/sysinfo.h"
#include "system/systemactions.h"
#include "vpn/vpncontrol.h"
#include "windows/mainwindow.h"
#include "windows/supportwindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QThread>

// What the controller does for each repair the backend prescribes after a
// failed first dial, and the two-step network repair. The backend decides;
// the client only asks the user and starts the system's tools.

namespace {

const QString restartQuestion = QStringLiteral("Please restart your system");

} // namespace

void App::rasDialErrorAction(const QString &action, const QString &code)
{
    Q_UNUSED(code)
    qDebug("rasDialErrorAction");
    qInfo().noquote() << QStringLiteral("RasDialErrorAction: ") + action;

    // An answer that arrives after a sign-out has no window to act on.
    if (!mainWindow || !vpnControl)
        return;

    showIdleDisplay();

    // The names are the backend's and compared exactly: another spelling is
    // an action the client does not know.
    if (action == QLatin1String("L2TP.update")) {
        const int accepted = askQuestion(QStringLiteral("You may need to update your Windows\n"
                                                        "Including optional updates if available\n\n"
                                                        "If you see this message again,\n"
                                                        "restart your Internet router"),
                                         QStringLiteral("Update Now"), QStringLiteral("Later"), mainWindow);
        if (!mainWindow)
            return;
        if (accepted) {
            mainWindow->hideInfoMessage();
            mainWindow->close();
            Utility::openWindowsUpdate();
            return;
        }
        startFallback(switchingServer ? QStringLiteral("Switching connection") : QStringLiteral("Turning ON"));
    } else if (action == QLatin1String("L2TP.noupdate")) {
        startFallback(switchingServer ? QStringLiteral("Switching connection") : QStringLiteral("Turning ON"));
    } else if (action == QLatin1String("Restart")) {
        const int accepted = askQuestion(restartQuestion, QStringLiteral("Restart Now"), QStringLiteral("Later"),
                                         mainWindow);
        if (accepted) {
            Utility::reboot();
            quitApplication();
        } else if (mainWindow) {
            mainWindow->hideInfoMessage();
        }
    } else if (action == QLatin1String("Reinstall")) {
        const int accepted = askQuestion(QStringLiteral("Please reinstall ") + QGuiApplication::applicationDisplayName(),
                                         QStringLiteral("Reinstall Now"), QStringLiteral("Later"), mainWindow);
        if (!mainWindow)
            return;
        mainWindow->hideInfoMessage();
        if (accepted)
            downloadInstaller();
    } else if (action == QLatin1String("re-import-user-cert")) {
        // A ladder of two steps that alternates: a new certificate first; if
        // the backend still blames the certificate, L2TP/IPsec, which does
        // not use it.
        if (!certReimportTried) {
            certReimportTried = true;
            serverApi->getToken();
        } else {
            certReimportTried = false;
            startFallback(QStringLiteral("Turning ON"));
        }
    } else if (action == QLatin1String("resetnetwork")) {
        resetNetwork();
    } else {
        showStartRefusedDisplay();
    }
}

void App::startFallback(const QString &trayText)
{
    vpnControl->setServerAddress(Deployment::current().AlternateVpnServer);
    if (vpnControl->start(true)) {
        showConnectingDisplay();
        turnOnAction->setText(trayText);
    } else {
        showStartRefusedDisplay();
    }
}

void App::resetNetwork()
{
    const QString version = windowsProductVersion(platform::sysInfo().osVersion());
    qInfo("Reset network action");
    qInfo().noquote() << QStringLiteral("WINDOWS ") + version;

    if (!silentResetTried && version != QLatin1String("7")) {
        qInfo("Silent reset");
        silentResetTried = true;
        Utility::silentResetNetwork();
        // The rescan that the reset started needs a moment before the
        // miniports can be dialled again.
        QThread::msleep(ulong(qMax(0, retryPause)));
        if (vpnControl)
            vpnToggleConnection(true, true);
        return;
    }

    // The silent reset did not help (or cannot, on Windows 7): only a full
    // reset with a restart is left, and that needs the user's consent.
    qInfo("Silent reset did not help");
    qInfo("Attempt to hard reset");
    const int accepted = askQuestion(QStringLiteral("System Network issues found! To fix these issues a system REBOOT "
                                                    "is required and WIFI password should be provided after system "
                                                    "reboot"),
                                     QStringLiteral("FIX & REBOOT"), QStringLiteral("Cancel"), mainWindow);
    if (accepted) {
        qInfo("User accepted hard reset");
        Utility::hardResetNetwork();
        Utility::reboot();
        quitApplication();
        return;
    }
    qInfo("User cancelled hard reset");
    if (mainWindow)
        mainWindow->hideInfoMessage();
    // The problem check disabled the support window for its test connection,
    // which will not come now.
    if (supportWindow) {
        supportWindow->setEnabled(true);
        supportWindow->hideInfoMessage();
    }
    silentResetTried = false;
}

void App::resetAndRestartAction()
{
    Utility::resetWinsock();
    const int accepted = askQuestion(restartQuestion, QStringLiteral("Restart Now"), QStringLiteral("Later"), mainWindow);
    if (accepted) {
        Utility::reboot();
        quitApplication();
    } else if (mainWindow) {
        mainWindow->hideInfoMessage();
    }
}
