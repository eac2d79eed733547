#include "app/app.h"

#include "app/certificateinstaller.h"
#include "common/deployment.h"
#include "common/dialog.h"
#include "common/identity.h"
#include "common/logger.h"
#include "platform/termination.h"
#include "system/deviceidentity.h"
#include "vpn/vpncontrol.h"
#include "windows/aboutwindow.h"
#include "windows/downloadwindow.h"
#include "windows/loginwindow.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/settingswindow.h"
#include "windows/startingwindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"

#include <QAction>
#include <QDebug>
#include <QDesktopServices>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <cstring>

App::App(int &argc, char **argv)
    : QApplication(argc, argv)
    , sharedMemory(QString::fromLatin1(sharedMemoryKey))
{
    // The links of the identity are built on the deployment's web-site
    // address, so the deployment is read first; a failure is reported once
    // the log exists.
    Deployment deployment;
    if (deployment.load(Deployment::locate(), &deploymentError))
        Deployment::setCurrent(deployment);

    setApplicationIdentity();
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    Logger::setup(dataFolder + QStringLiteral("/log.txt"));

    if (!deploymentError.isEmpty()) {
        qCritical().noquote() << "App::App -" << deploymentError;
        std::fprintf(stderr, "Norvane: %s\n", qPrintable(deploymentError));
        return;
    }

    instanceTimer = new QTimer;
    serverApi = new ServerApi;
    certificateInstaller = new CertificateInstaller;
    // The backend client quits once the updater or the installer runs: one
    // way out for the whole client.
    serverApi->setQuitFunction([this] { quitApplication(); });
    // The connection handle of the dialer and the echo results travel in
    // queued signals.
    qRegisterMetaType<qintptr>("qintptr");
    qRegisterMetaType<PingResultList>("PingResultList");

    settings = new QSettings(dataFolder + QStringLiteral("/settings.cfg"), QSettings::IniFormat);
    if (!settings->contains(QStringLiteral("auto_connect"))) {
        settings->setValue(QStringLiteral("auto_connect"), true);
        settings->sync();
    }

    instanceTimer->setInterval(3000);

    connect(serverApi, &ServerApi::error, this, &App::serverApiError);
    connect(serverApi, &ServerApi::userAnswer, this, &App::userChanged);
    connect(serverApi, &ServerApi::userExistsAnswer, this, &App::userExistsReceived);
    connect(serverApi, &ServerApi::deviceAnswer, this, &App::deviceReceived);
    // Direct: the certificate is asked for inside the token's emission.
    connect(serverApi, &ServerApi::getTokenAnswer, this, &App::certificateRequested, Qt::DirectConnection);
    connect(serverApi, &ServerApi::getCertAnswer, this, &App::importCert);
    connect(certificateInstaller, &CertificateInstaller::installed, this, &App::certificateInstalled);
    connect(serverApi, &ServerApi::checkNewCertAnswer, this, &App::checkNewCertStatus);
    connect(serverApi, &ServerApi::checkRasDialErrorAnswer, this, &App::rasDialErrorAction);
    connect(serverApi, &ServerApi::monthCounterAnswer, this, &App::monthCounterUpdated);
    connect(serverApi, &ServerApi::versionAnswer, this, &App::versionReceived);

    connect(this, &QCoreApplication::aboutToQuit, this, [this] { sharedMemory.detach(); });
    connect(instanceTimer, &QTimer::timeout, this, &App::watchInstances);

    const QStringList arguments = QCoreApplication::arguments();
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("-s") || argument == QLatin1String("--silent"))
            setProperty("silent_start", true);
    }
}

App::~App()
{
    // A request to end that arrives while the windows are torn down (on
    // Windows, inside a call that waits for another program's answer, such
    // as removing the tray icon) finds nothing half destroyed to call.
    if (watchingTermination)
        platform::termination().watch({});
    sharedMemory.detach();
    delete instanceTimer;
    delete serverApi;
    // Store changes still queued (a sign-out's removal) are done first.
    delete certificateInstaller;
    // The VPN goes down with its driver: hang-up and entry removal.
    delete vpnControl;
    vpnControl = nullptr;
    delete startingWindow;
    delete welcomeWindow;
    delete loginWindow;
    delete registerWindow;
    // Settings windows that are children of the main window go with it.
    delete mainWindow;
    delete supportWindow;
    delete downloadWindow;
    for (const QPointer<QWidget> &window : qAsConst(settingsWindows))
        delete window.data();
    qDeleteAll(servers);
    for (const QList<Server *> &list : qAsConst(retiredServers))
        qDeleteAll(list);
    delete settings;
}

int App::run()
{
    if (!deploymentError.isEmpty())
        return deploymentFailure;

    if (!createInstanceSegment()) {
        signalRunningInstance();
        return 1;
    }
    instanceTimer->start();
    platform::termination().watch([this] { endSession(); });
    watchingTermination = true;
    startSignIn();
    return exec();
}

void App::endSession()
{
    qInfo("App::endSession - the program is being ended from outside");
    // The VPN goes down here and not in the destructor: on Windows the
    // process is ended as soon as the end of the session has been answered.
    if (vpnControl)
        vpnControl->stop();
    // Nothing still on its way (a question's answer, a repair's advice, a
    // certificate) may dial again on the way out.
    userTurnedOff = true;
    repairPending = false;
    // Every event loop returns, a modal question's included, and the
    // destructor removes what is left.
    QCoreApplication::exit(0);
}

bool App::createInstanceSegment()
{
    if (sharedMemory.create(1, QSharedMemory::ReadWrite))
        return true;
    if (sharedMemory.error() != QSharedMemory::AlreadyExists)
        return false;

    // On Linux the segment of a client that crashed or was killed outlives
    // it, and would refuse every later start. Attaching and detaching a
    // throw-away handle removes a segment that nobody else is attached to;
    // a live instance stays attached, so the second create fails again.
    QSharedMemory probe(sharedMemory.key());
    if (probe.attach(QSharedMemory::ReadOnly))
        probe.detach();
    return sharedMemory.create(1, QSharedMemory::ReadWrite);
}

void App::signalRunningInstance()
{
    sharedMemory.attach(QSharedMemory::ReadWrite);
    sharedMemory.lock();
    if (void *data = sharedMemory.data())
        std::memset(data, 1, size_t(sharedMemory.size()));
    sharedMemory.unlock();
}

void App::watchInstances()
{
    sharedMemory.lock();
    char *data = static_cast<char *>(sharedMemory.data());
    const char mark = data ? data[0] : 0;
    if (data)
        std::memset(data, 0, size_t(sharedMemory.size()));
    sharedMemory.unlock();
    if (mark == 0)
        return;

    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->isVisible()) {
            widget->activateWindow();
            return;
        }
    }
    if (showAction)
        showAction->trigger();
}

void App::setCheckIntervals(int counterMs, int accountCheckMs, int versionCheckMs)
{
    counterInterval = counterMs;
    accountCheckInterval = accountCheckMs;
    versionCheckInterval = versionCheckMs;
}

void App::startSignIn()
{
    ++phase;
    QApplication::setQuitOnLastWindowClosed(true);
    signInRunning = false;

    startingWindow = new StartingWindow;
    welcomeWindow = new WelcomeWindow;
    loginWindow = new LoginWindow;
    registerWindow = new RegisterWindow;

    connect(startingWindow, &StartingWindow::tryAgainClicked, this, [this] {
        checkLogin();
        // The sign-in may have failed at once and taken the window away.
        if (startingWindow)
            startingWindow->showStarting();
    });
    connect(welcomeWindow, &WelcomeWindow::signInClicked, this, [this] {
        loginWindow->show();
        welcomeWindow->close();
    });
    connect(welcomeWindow, &WelcomeWindow::signUpClicked, this, [this] {
        registerWindow->show();
        welcomeWindow->close();
    });
    connect(loginWindow, &LoginWindow::loginClicked, this, &App::signInRequested);
    connect(loginWindow, &LoginWindow::forgotPasswordClicked, this,
            [this] { openLink("forgot_password_link"); });
    connect(loginWindow, &LoginWindow::signUpClicked, this, [this] {
        registerWindow->show();
        loginWindow->close();
    });
    connect(registerWindow, &RegisterWindow::checkEmail, serverApi, &ServerApi::userExists);
    connect(registerWindow, &RegisterWindow::registerClicked, this, &App::signUpRequested);
    connect(registerWindow, &RegisterWindow::cancelClicked, this, [this] {
        welcomeWindow->show();
        registerWindow->close();
    });
    connect(registerWindow, &RegisterWindow::signInClicked, this, [this] {
        loginWindow->show();
        registerWindow->close();
    });
    connect(registerWindow, &RegisterWindow::termAndConditionsClicked, this, [this] { openLink("terms_link"); });

    connectTitleButtons();
    checkLogin();
}

void App::connectTitleButtons()
{
    const QList<TavloWindow *> windows{welcomeWindow, loginWindow,   registerWindow,
                                       mainWindow,    supportWindow, downloadWindow};
    for (TavloWindow *window : windows) {
        if (!window)
            continue;
        connect(window, &TavloWindow::settingsButtonClicked, this, [this, window] { showSettings(window); });
        connect(window, &TavloWindow::questionButtonClicked, this, [this] { openLink("help_link"); });
        connect(window, &TavloWindow::informationButtonClicked, this, [this, window] { showAbout(window); });
    }
}

int App::askQuestion(const QString &message, const QString &acceptText, const QString &closeText,
                     QWidget *parent)
{
    if (questionOpen)
        return 0;
    questionOpen = true;
    // On the heap: a sign-out while it is open deletes its parent, and with
    // it the dialog, which then answers "declined".
    QPointer<Dialog> dialog = new Dialog(message, acceptText, closeText, parent);
    const int result = dialog->exec();
    delete dialog.data();
    questionOpen = false;
    return result;
}

int App::showMessage(const QString &message, QWidget *parent)
{
    if (messageOpen)
        return 0;
    messageOpen = true;
    QPointer<Dialog> dialog = new Dialog(message, parent);
    const int result = dialog->exec();
    delete dialog.data();
    messageOpen = false;
    return result;
}

void App::hideAllWindows()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets)
        widget->hide();
}

void App::openLink(const char *property) const
{
    QDesktopServices::openUrl(QUrl(QCoreApplication::instance()->property(property).toString()));
}

void App::showAbout(QWidget *parent)
{
    // One at a time: the tray's entry still works while one is open.
    if (aboutOpen)
        return;
    aboutOpen = true;
    QPointer<AboutWindow> about = new AboutWindow(currentDeviceId(), parent);
    about->exec();
    delete about.data();
    aboutOpen = false;
}

User::Device *App::currentDevice()
{
    return currentUser.hasCurrentDevice() ? &currentUser.devices[currentUser.currentDevice] : nullptr;
}

QString App::currentDeviceId() const
{
    return currentUser.hasCurrentDevice() ? currentUser.devices.at(currentUser.currentDevice).id : QString();
}

QString App::certificateName() const
{
    if (!currentUser.hasCurrentDevice())
        return QString();
    return currentUser.devices.at(currentUser.currentDevice).udid + QLatin1Char('.')
           + Deployment::current().serviceDomain;
}

QStringList App::candidateIds(const QString &user, QStringList *addresses) const
{
    const QStringList found = Utility::getDeviceIds();
    if (addresses)
        *addresses = found;
    return Utility::deviceIdentifiers(found, user);
}

bool App::autoConnect() const
{
    return settings->value(QStringLiteral("auto_connect"), QVariant()).toBool();
}

bool App::silentStart() const
{
    return property("silent_start").toBool();
}
