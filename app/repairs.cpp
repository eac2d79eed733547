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
#include <QTimer>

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
    // The user turned the VPN off (or on again, which dials by itself) since
    // the dial failed: the advice is for a connection nobody wants now.
    if (!repairPending || vpnControl->isActive()) {
        qInfo("App::rasDialErrorAction - the failed dial has been withdrawn since: no repair");
        return;
    }
    repairPending = false;

    showIdleDisplay();

    // A question leaves the event loop running: the user may have turned the
    // VPN off or on, or signed out, before answering.
    const quint64 asked = phase;
    auto stillWanted = [this, asked] {
        return phase == asked && vpnControl && !userTurnedOff && !vpnControl->isActive();
    };
    const QString connectingText = switchingServer ? QStringLiteral("Switching connection") : QStringLiteral("Turning ON");

    // The names are the backend's and compared exactly: another spelling is
    // an action the client does not know.
    if (action == QLatin1String("L2TP.update")) {
        const int accepted = askQuestion(QStringLiteral("You may need to update your Windows\n"
                                                        "Including optional updates if available\n\n"
                                                        "If you see this message again,\n"
                                                        "restart your Internet router"),
                                         QStringLiteral("Update Now"), QStringLiteral("Later"), mainWindow);
        if (!stillWanted())
            return;
        if (accepted) {
            mainWindow->hideInfoMessage();
            mainWindow->close();
            endProblemCheck();
            Utility::openWindowsUpdate();
            return;
        }
        if (allowAutomaticRepair())
            startFallback(connectingText);
    } else if (action == QLatin1String("L2TP.noupdate")) {
        if (allowAutomaticRepair())
            startFallback(connectingText);
    } else if (action == QLatin1String("Restart")) {
        const int accepted = askQuestion(restartQuestion, QStringLiteral("Restart Now"), QStringLiteral("Later"),
                                         mainWindow);
        if (accepted) {
            Utility::reboot();
            quitApplication();
        } else if (mainWindow) {
            mainWindow->hideInfoMessage();
        }
        if (phase == asked)
            endProblemCheck();
    } else if (action == QLatin1String("Reinstall")) {
        const int accepted = askQuestion(QStringLiteral("Please reinstall ") + QGuiApplication::applicationDisplayName(),
                                         QStringLiteral("Reinstall Now"), QStringLiteral("Later"), mainWindow);
        if (!mainWindow || phase != asked)
            return;
        mainWindow->hideInfoMessage();
        endProblemCheck();
        if (accepted)
            downloadInstaller();
    } else if (action == QLatin1String("re-import-user-cert")) {
        // A ladder of two steps that alternates: a new certificate first; if
        // the backend still blames the certificate, L2TP/IPsec, which does
        // not use it.
        if (!allowAutomaticRepair())
            return;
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
        endProblemCheck();
    }
}

bool App::allowAutomaticRepair()
{
    if (automaticRepairs < maxAutomaticRepairs) {
        ++automaticRepairs;
        return true;
    }
    // The backend keeps prescribing repairs that do not connect: stop here
    // rather than dial and ask again for ever. The user's next turn-on starts
    // afresh.
    qWarning("App::rasDialErrorAction - %d repairs in a row did not connect: no further repair", maxAutomaticRepairs);
    showStartRefusedDisplay();
    endProblemCheck();
    return false;
}

void App::endProblemCheck()
{
    // The support window may be busy with something else (a ticket's echo
    // tests): only a check gives it back.
    if (!problemCheckPending)
        return;
    problemCheckPending = false;
    if (supportWindow) {
        supportWindow->setEnabled(true);
        supportWindow->hideInfoMessage();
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
        endProblemCheck();
    }
}

void App::resetNetwork()
{
    const QString version = windowsProductVersion(platform::sysInfo().osVersion());
    qInfo("Reset network action");
    qInfo().noquote() << QStringLiteral("WINDOWS ") + version;

    if (!silentResetTried && version != QLatin1String("7")) {
        if (!allowAutomaticRepair())
            return;
        qInfo("Silent reset");
        silentResetTried = true;
        Utility::silentResetNetwork();
        // The rescan that the reset started needs a moment before the
        // miniports can be dialled again. The windows keep answering
        // meanwhile, so the user may turn off or sign out before it is over.
        const quint64 resetPhase = phase;
        QTimer::singleShot(qMax(0, retryPause), this, [this, resetPhase] {
            if (phase == resetPhase && vpnControl && !userTurnedOff)
                vpnToggleConnection(true, true);
        });
        return;
    }

    // The silent reset did not help (or cannot, on Windows 7): only a full
    // reset with a restart is left, and that needs the user's consent.
    qInfo("Silent reset did not help");
    qInfo("Attempt to hard reset");
    const quint64 asked = phase;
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
    if (phase != asked)
        return;
    if (mainWindow)
        mainWindow->hideInfoMessage();
    // The problem check disabled the support window for its test connection,
    // which will not come now.
    endProblemCheck();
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
