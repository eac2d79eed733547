#include "app/app.h"

#include "app/certificateinstaller.h"
#include "app/firstdrawing.h"

#include "common/deployment.h"
#include "common/trafficframe.h"
#include "system/certificates.h"
#include "system/deviceidentity.h"
#include "vpn/vpncontrol.h"
#include "windows/downloadwindow.h"
#include "windows/loginwindow.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/startingwindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"

#include <QAction>
#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include <exception>
#include <initializer_list>
#include <memory>

// Sign-in, sign-up, the identification and enrolment of this computer, the
// device certificate, and the passage between the two phases.

namespace {

const QString adapterMessage =
    QStringLiteral("<font color=\"red\">Please enable an ethernet card and try again</font>");
const QString connectionErrorText = QStringLiteral("<font color=\"red\">Connection error. Please try again later</font>");
const QString unknownErrorText = QStringLiteral("<font color=\"red\">Uknown error</font>");

// The company value that the sign-up request sends: accounts of other
// tenants are refused.
const QString tenantCode = QStringLiteral("nv");

} // namespace

void App::checkLogin()
{
    QString user, password, lastId;
    if (readUserFile(user, password, lastId)) {
        setProperty("lastId", lastId);
        signInRunning = true;
        if (silentStart()) {
            serverApi->getUser(user, password);
            return;
        }
        startingWindow->show();
        // The first request prepares the secure connections, which takes
        // a moment: the window the user waits for comes first.
        const quint64 signIn = phase;
        afterFirstDrawing(startingWindow, this, [this, signIn, user, password] {
            if (phase == signIn && signInRunning)
                serverApi->getUser(user, password);
        });
        return;
    }
    setProperty("silent_start", false);
    welcomeWindow->show();
}

void App::signInRequested(const QString &login, const QString &password)
{
    if (Utility::getDeviceIds().isEmpty()) {
        qCritical() << "LoginWindow::loginClicked - unable to find a physical network address";
        loginWindow->showInfoMessage(adapterMessage);
        loginWindow->enableForm();
        return;
    }
    signInRunning = true;
    serverApi->getUser(login, password);
}

void App::signUpRequested(const QString &name, const QString &email, const QString &password, const QString &phone)
{
    if (Utility::getDeviceIds().isEmpty()) {
        qCritical() << "RegisterWindow::registerClicked - unable to find a physical network address";
        registerWindow->showInfoMessage(adapterMessage);
        registerWindow->enableForm();
        return;
    }
    signInRunning = true;
    serverApi->addUser(name, email, password, phone);
}

void App::userChanged(const User &user)
{
    if (!loginWindow)
        return;

    // Back to the welcome window after a failed sign-in from the saved file.
    auto backToWelcome = [this] {
        setProperty("silent_start", false);
        welcomeWindow->show();
        startingWindow->close();
    };

    if (user.company != tenantCode) {
        setProperty("silent_start", false);
        if (loginWindow->isVisible()) {
            loginWindow->showInfoMessage(QStringLiteral("<font color=\"red\">This user cannot be used in ")
                                         + QGuiApplication::applicationDisplayName() + QStringLiteral("</font>"));
            loginWindow->enableForm();
        } else {
            welcomeWindow->show();
            startingWindow->close();
        }
        return;
    }

    const QString lastId = property("lastId").toString();
    const QStringList candidates = candidateIds(user.user);
    if (candidates.isEmpty()) {
        qCritical() << "App::userChanged - unable to find a physical network address";
        backToWelcome();
        return;
    }

    currentUser = user;

    for (const User::Device &device : user.devices) {
        if (candidates.contains(device.udid)) {
            deviceChagned(device, false);
            return;
        }
        if (!lastId.isEmpty() && lastId == device.id) {
            serverApi->changeDeviceId(device, candidates.first());
            return;
        }
    }

    if (loginWindow->isVisible() || registerWindow->isVisible())
        serverApi->addDevice(user, candidates.first());
    else
        backToWelcome();
}

void App::deviceReceived(const User::Device &device, bool fullUpdate)
{
    // In the sign-in phase only the sign-in that is under way takes a device:
    // the refresh of a main phase that has just ended would otherwise pick
    // the device and enter the main phase again without anyone signing in.
    if (loginWindow && !signInRunning)
        return;
    deviceChagned(device, fullUpdate);
}

void App::deviceChagned(const User::Device &device)
{
    deviceChagned(device, false);
}

void App::deviceChagned(const User::Device &device, bool fullUpdate)
{
    if (!loginWindow) {
        // Main phase: a refreshed device.
        User::Device *current = currentDevice();
        if (!current)
            return;
        const QString previousServer = current->proxyServer;
        *current = device;
        if (fullUpdate) {
            mainWindow->show();
            vpnToggleConnection(true, false);
        } else if (previousServer != device.proxyServer && vpnControl && vpnControl->isConnected()) {
            switchingServer = true;
            vpnControl->stop();
            vpnToggleConnection(true, true);
        } else if (turnOnAction && !switchingServer && vpnControl && vpnControl->isConnected()) {
            // The server stayed (a choice the backend did not take): the
            // tray's "Switching connection" is not followed by a switch.
            turnOnAction->setText(QStringLiteral("Turn OFF"));
        }
        return;
    }

    // Sign-in phase: the device of this computer.
    if (device.apn == User::Device::Portable) {
        serverApi->changeDeviceApn(device, User::Device::Desktop);
        return;
    }

    int position = -1;
    for (int i = 0; i < currentUser.devices.size(); ++i) {
        if (currentUser.devices.at(i).id == device.id) {
            position = i;
            break;
        }
    }
    if (position < 0) {
        currentUser.devices.append(device);
        position = currentUser.devices.size() - 1;
    } else {
        currentUser.devices[position] = device;
    }
    currentUser.currentDevice = position;

    QStringList addresses;
    const QStringList candidates = candidateIds(currentUser.user, &addresses);
    const int match = candidates.indexOf(currentUser.devices.at(position).udid);
    if (match >= 0)
        currentUser.devices[position].macAddress = addresses.at(match);

    // A removal or installation still under way decides whether the
    // certificate is there.
    const quint64 signIn = phase;
    withSettledCertificates([this, signIn] {
        if (phase == signIn && loginWindow && checkCert())
            startMain();
    });
}

void App::withSettledCertificates(std::function<void()> step)
{
    if (!certificateInstaller->busy()) {
        step();
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(certificateInstaller, &CertificateInstaller::idle, this, [once, step] {
        disconnect(*once);
        step();
    });
}

bool App::checkCert()
{
    // The controller asks only once the store is settled; anyone else waits
    // for the change under way, which decides the answer.
    certificateInstaller->finish();
    try {
        if (Utility::hasPersonalCert(certificateName()))
            return true;
    } catch (const std::exception &exception) {
        qCritical().noquote() << "App::checkCert - unable to check the certificate:" << exception.what();
        certError();
        return false;
    }
    serverApi->getToken();
    return false;
}

void App::certificateRequested(const QString &token)
{
    const User::Device *device = currentDevice();
    if (!device)
        return;
    serverApi->getCert(currentUser, *device, token);
}

void App::importCert(const QByteArray &data)
{
    // A certificate that a main phase asked for before its sign-out.
    if (loginWindow && !signInRunning)
        return;
    // Reading the file and replacing the store's entries would freeze the
    // windows; the installer does it on its thread and certificateInstalled
    // carries on.
    certificateImport = certificateInstaller->install(data, Deployment::current().serviceDomain);
}

void App::certificateInstalled(quint64 job, const QString &failure)
{
    // Another certificate has been asked for since, or the phase that asked
    // has ended: the later request decides what follows.
    if (job != certificateImport)
        return;
    certificateImport = 0;
    if (!failure.isEmpty()) {
        qCritical().noquote() << "App::importCert - unable to export the certificate:" << failure;
        certError();
        return;
    }
    if (loginWindow)
        startMain();
    else if ((autoConnect() || problemCheckPending) && !userTurnedOff)
        // A problem check's repair goes on to its second dial.
        vpnToggleConnection(true, false);
    else if (vpnControl && !vpnControl->isActive() && mainWindow->connectState())
        // A turn-on was waiting for this certificate. Without automatic
        // connection the user turns on again, so the control must offer it
        // rather than show a start that will never come.
        showIdleDisplay();
}

void App::certError()
{
    if (startingWindow && (startingWindow->isVisible() || silentStart())) {
        setProperty("silent_start", false);
        welcomeWindow->show();
        startingWindow->close();
    } else if (loginWindow && loginWindow->isVisible()) {
        loginWindow->showInfoMessage(QStringLiteral("<font color=\"red\">Certificate error</font>"));
        loginWindow->enableForm();
    } else if (registerWindow && registerWindow->isVisible()) {
        registerWindow->showInfoMessage(QStringLiteral("<font color=\"red\">Certificate error</font>"));
        registerWindow->enableForm();
    } else if (mainWindow && userTurnedOff) {
        // The certificate was for a turn-on the user has taken back.
        showDisconnectedDisplay();
    } else if (mainWindow) {
        vpnDisconnected();
        vpnConnectError(0);
    }
    if (currentUser.hasCurrentDevice())
        certificateInstaller->remove(certificateName());
}

void App::startMain()
{
    ++phase;
    signInRunning = false;
    userTurnedOff = false;
    writeUserFile();
    QApplication::setQuitOnLastWindowClosed(false);

    // Taking the sign-in windows apart is left to the next turns of the
    // event loop: building the main phase is enough for this one.
    for (QWidget *window : std::initializer_list<QWidget *>{startingWindow, welcomeWindow, loginWindow, registerWindow}) {
        if (window) {
            window->hide();
            window->deleteLater();
        }
    }
    startingWindow = nullptr;
    welcomeWindow = nullptr;
    loginWindow = nullptr;
    registerWindow = nullptr;

    const Deployment &deployment = Deployment::current();
    vpnControl = new VpnControl(QGuiApplication::applicationDisplayName() + QStringLiteral(" Tunnel"));
    vpnControl->setUser(deployment.vpnUser);
    vpnControl->setPassword(deployment.vpnPassword);
    vpnControl->setPasskey(deployment.vpnPresharedKey);
    connect(vpnControl, &VpnControl::connected, this, &App::vpnConnected);
    connect(vpnControl, &VpnControl::connectionError, this, &App::vpnConnectError);
    connect(vpnControl, &VpnControl::disconnected, this, &App::vpnDisconnected);
    connect(vpnControl, &VpnControl::reconnecting, this, &App::vpnReconnecting);

    createMainWindows();
    createTrayIcon();

    auto *counterTimer = new QTimer(mainWindow);
    counterTimer->setObjectName(QStringLiteral("counterTimer"));
    counterTimer->setInterval(counterInterval);
    // The timers go with the main window, later than the sign-out that ends
    // the phase: their handlers are part of the phase's connections.
    mainPhaseConnections.append(connect(counterTimer, &QTimer::timeout, this, [this] {
        if (!vpnControl->isConnected()) {
            if (const User::Device *device = currentDevice())
                serverApi->getDeviceCounters(*device);
        }
    }));
    auto *accountTimer = new QTimer(mainWindow);
    accountTimer->setObjectName(QStringLiteral("accountTimer"));
    accountTimer->setInterval(accountCheckInterval);
    mainPhaseConnections.append(connect(accountTimer, &QTimer::timeout, this, [this] {
        serverApi->userExists(currentUser.user);
        if (const User::Device *device = currentDevice())
            serverApi->getDevice(currentUser, device->udid, false);
    }));
    auto *versionTimer = new QTimer(mainWindow);
    versionTimer->setObjectName(QStringLiteral("versionTimer"));
    versionTimer->setInterval(versionCheckInterval);
    mainPhaseConnections.append(connect(versionTimer, &QTimer::timeout, serverApi, &ServerApi::checkNewVersion));
    counterTimer->start();
    accountTimer->start();
    versionTimer->start();

    checkDeviceStatus();
    setProperty("silent_start", false);

    mainPhaseConnections.append(connect(serverApi, &ServerApi::populateServersAnswer, this, &App::serversReceived));
    // Answered here, not by the settings window that chose: the user may
    // close it before the answer comes.
    mainPhaseConnections.append(connect(serverApi, &ServerApi::selectServerAnswer, this, &App::selectServerAnswered));
    serverApi->populateServers();
    const User::Device *device = currentDevice();
    if (device) {
        serverApi->checkNewCert(device->udid);
        serverApi->getDeviceCounters(*device);
    }
    serverApi->checkNewVersion();
    mainPhaseConnections.append(connect(serverApi, &ServerApi::onlineStateChanged, this, &App::onlineStateChanged));
}

void App::createMainWindows()
{
    mainWindow = new MainWindow;
    supportWindow = new SupportWindow;
    downloadWindow = new DownloadWindow;

    connect(mainWindow, &MainWindow::connectClicked, this, &App::userToggledConnection);
    connect(mainWindow, &MainWindow::updateClicked, this, &App::update);
    connect(mainWindow->trafficFrame, &TrafficFrame::updateClicked, this, [this] {
        if (const User::Device *device = currentDevice())
            serverApi->getDeviceCounters(*device);
    });
    connect(supportWindow, &SupportWindow::checkProblemsClicked, this, &App::checkProblems);
    connect(supportWindow, &SupportWindow::sendTicketClicked, this, &App::sendSupportTicket);
    connect(supportWindow, &SupportWindow::closed, this, [this] {
        mainWindow->show();
        supportWindow->close();
    });
    // The answers that end in a main-phase window go with the phase.
    connect(serverApi, &ServerApi::supportTicketSent, supportWindow, [this] { supportTicketSent(); });
    connect(downloadWindow, &DownloadWindow::closed, this, &App::cancelDownload);
    connect(downloadWindow, &DownloadWindow::retry, this, &App::retryDownload);
    connect(serverApi, &ServerApi::downloadProgress, downloadWindow,
            [this](qlonglong received, qlonglong total) { downloadProgressed(received, total); });
    connect(serverApi, &ServerApi::counterHourlyAverageAnswer, mainWindow->trafficFrame,
            &TrafficFrame::setHourlySavings);

    connectTitleButtons();
}

void App::checkDeviceStatus()
{
    if (silentStart()) {
        if (showAction)
            showAction->setEnabled(true);
    } else {
        mainWindow->show();
    }
}

void App::logout()
{
    // Only the main phase is left by a sign-out: a second one (the device
    // check's "unknownDevice" after the account check's "unknownUser") would
    // build the sign-in windows again over those of the first.
    if (!mainWindow)
        return;
    // Answers of this session's requests would act on the next one: a
    // certificate or a device of this account entering the next sign-in.
    serverApi->abandonRequests();
    // Echo tests of a support request still running send nothing now.
    const QList<PingThread *> pings = findChildren<PingThread *>(QStringLiteral("Ping"), Qt::FindDirectChildrenOnly);
    for (PingThread *ping : pings) {
        disconnect(ping, nullptr, this, nullptr);
        ping->setObjectName(QStringLiteral("NotPing"));
    }
    // The repairs and the problem check belonged to this session.
    problemCheckPending = false;
    repairPending = false;
    automaticRepairs = 0;
    silentResetTried = false;
    certReimportTried = false;
    dialErrorSeen = false;
    switchingServer = false;

    // After any installation still under way, whose end no longer matters.
    certificateImport = 0;
    if (currentUser.hasCurrentDevice())
        certificateInstaller->remove(certificateName());

    // No handler of this main phase may run once it has ended.
    for (const QMetaObject::Connection &connection : qAsConst(mainPhaseConnections))
        disconnect(connection);
    mainPhaseConnections.clear();

    if (vpnControl) {
        // Reports already queued by the dialer reach the driver until it is
        // deleted; the windows they would update are going.
        vpnControl->disconnect(this);
        vpnControl->deleteLater();
    }
    if (mainWindow) {
        mainWindow->hide();
        mainWindow->deleteLater();
    }
    if (supportWindow) {
        supportWindow->hide();
        supportWindow->deleteLater();
    }
    if (downloadWindow) {
        downloadWindow->hide();
        downloadWindow->deleteLater();
    }
    vpnControl = nullptr;
    mainWindow = nullptr;
    supportWindow = nullptr;
    downloadWindow = nullptr;
    trayIcon = nullptr;
    showAction = nullptr;
    turnOnAction = nullptr;
    updateAction = nullptr;

    QFile::remove(userFilePath());

    startSignIn();
    loginWindow->setLogin(currentUser.user);
}

void App::userExistsReceived(const QString &user, bool status)
{
    if (registerWindow) {
        registerWindow->emailChecked(user, status);
        return;
    }
    if (mainWindow && !status)
        logout();
}

void App::serverApiError(const ServerApi::Error &error)
{
    qCritical().noquote() << "App::serverApiError -" << error.type << error.request << error.code << error.message;

    if (startingWindow && (startingWindow->isVisible() || silentStart())) {
        setProperty("silent_start", false);
        if (error.type == ServerApi::Error::Network) {
            startingWindow->showConnectionError(QStringLiteral("No active Internet connection. Please try again later"));
            startingWindow->show();
        } else {
            welcomeWindow->show();
            startingWindow->close();
        }
        return;
    }

    if (loginWindow && loginWindow->isVisible()) {
        if (error.type == ServerApi::Error::Network)
            loginWindow->showInfoMessage(connectionErrorText);
        else if (error.type == ServerApi::Error::Backend
                 && (error.message == QLatin1String("unknownUser") || error.message == QLatin1String("invalidPassword")))
            loginWindow->showInfoMessage(QStringLiteral("<font color=\"red\">Invalid login or password</font>"));
        else
            loginWindow->showInfoMessage(unknownErrorText);
        loginWindow->enableForm();
        return;
    }

    if (registerWindow && registerWindow->isVisible()) {
        registerWindow->showInfoMessage(error.type == ServerApi::Error::Network ? connectionErrorText : unknownErrorText);
        registerWindow->enableForm();
        return;
    }

    if (error.request == QLatin1String("getDevice") && error.message == QLatin1String("unknownDevice")) {
        logout();
        return;
    }

    if (error.request == QLatin1String("selectServer")) {
        endServerChoice();
        return;
    }

    // A turn-on waiting for the backend's advice or for a certificate will
    // not get it: the control offers to turn on again, rather than show a
    // start that never comes.
    const bool turnOnStep = error.request == QLatin1String("checkRasDialError")
        || error.request == QLatin1String("getToken") || error.request == QLatin1String("getCert");
    if (turnOnStep && mainWindow && vpnControl && !vpnControl->isActive()) {
        if (error.request == QLatin1String("checkRasDialError"))
            repairPending = false;
        // Offline, the control shows "Turn ON" while the tray still says a
        // start is under way: either one showing the start is enough.
        const QString trayText = turnOnAction ? turnOnAction->text() : QString();
        const bool startShown = mainWindow->connectState()
            || (!trayText.isEmpty() && trayText != QLatin1String("Turn ON") && trayText != QLatin1String("Turn OFF"));
        if (startShown) {
            showIdleDisplay();
            showStartRefusedDisplay();
        }
        endProblemCheck();
        return;
    }

    if (supportWindow && supportWindow->isVisible()) {
        supportWindow->showInfoMessage(QStringLiteral("<font color=\"red\">Sending failed. Please try again later</font>"));
        supportWindow->setEnabled(true);
        return;
    }

    if (downloadWindow && downloadWindow->isVisible())
        downloadWindow->showError();
}
