#pragma once

#include "api/server.h"
#include "api/serverapi.h"
#include "api/user.h"
#include "system/pingthread.h"

#include <QApplication>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSharedMemory>
#include <QString>

#include <functional>

class CertificateInstaller;
class DownloadWindow;
class LoginWindow;
class MainWindow;
class QAction;
class QSettings;
class QSystemTrayIcon;
class QTimer;
class RegisterWindow;
class SettingsWindow;
class StartingWindow;
class SupportWindow;
class VpnControl;
class WelcomeWindow;

// The client's application object and controller: owns every long-lived
// object of the client, keeps one instance per session, and drives the two
// phases of its life: signing in (starting, welcome, login and registration
// windows) and the main phase (main, support and download windows, the VPN,
// the tray icon and the periodic checks).
//
// Its member functions are defined in one file per flow: app.cpp
// (construction, phases, window wiring), userfile.cpp, signin.cpp,
// vpnsession.cpp, repairs.cpp, support.cpp, updates.cpp and tray.cpp.
class App : public QApplication
{
    Q_OBJECT

public:
    static constexpr const char *sharedMemoryKey = "TAVLO_CLOUD_SHARED_MEMORY_KEY";
    // Exit code of a start whose deployment file is missing or incomplete.
    static constexpr int deploymentFailure = 2;

    // The periodic checks of the main phase.
    static constexpr int defaultCounterInterval = 900000;
    static constexpr int defaultAccountCheckInterval = 300000;
    static constexpr int defaultVersionCheckInterval = 1800000;
    // The pause of the silent repair and of the problem check before they dial.
    static constexpr int defaultRetryPause = 2000;

    App(int &argc, char **argv);
    ~App() override;
    Q_DISABLE_COPY_MOVE(App)

    // The single-instance check and the event loop: the loop's exit code,
    // 1 when another instance runs, 2 when the deployment could not be read.
    int run();

    // Enters the sign-in phase with fresh windows.
    void startSignIn();
    // Wires the title-bar buttons of every window that exists.
    void connectTitleButtons();
    // A modal question: non-zero when accepted. While one question is open a
    // further one returns 0 at once without showing anything.
    int askQuestion(const QString &message, const QString &acceptText, const QString &closeText,
                    QWidget *parent);
    // A modal message with one button, with its own one-at-a-time rule.
    int showMessage(const QString &message, QWidget *parent);
    void hideAllWindows();

    // The encrypted user file "data" in the application-data folder.
    bool readUserFile(QString &user, QString &password, QString &lastId);
    void writeUserFile();
    static QString userFilePath();

    // The intervals of the three periodic checks of the main phase and the
    // pause before a repeated dial. Tests shorten them; the product keeps
    // the defaults. They apply to the next main phase (intervals) or the
    // next pause.
    void setCheckIntervals(int counterMs, int accountCheckMs, int versionCheckMs);
    void setRetryPause(int milliseconds) { retryPause = milliseconds; }
    // Tests: the echo tests' pause and reply deadline, and what runs
    // instead of quitting once a restart has been started.
    void setPingTimings(int pauseMs, int deadlineMs) { pingPause = pauseMs; pingDeadline = deadlineMs; }
    void setQuitFunction(std::function<void()> quit) { quitFunction = std::move(quit); }

public slots:
    // Sign-in, sign-up and device enrolment (signin.cpp).
    void checkLogin();
    void userChanged(const User &user);
    void deviceChagned(const User::Device &device, bool fullUpdate);
    void deviceChagned(const User::Device &device);
    bool checkCert();
    void importCert(const QByteArray &data);
    void certError();
    void startMain();
    void logout();
    void serverApiError(const ServerApi::Error &error);
    void checkDeviceStatus();

    // The VPN session (vpnsession.cpp).
    void vpnToggleConnection(bool state, bool checkConnection);
    void vpnToggleConnection(bool state);
    void vpnConnected();
    void vpnConnectError(int errorCode);
    void vpnDisconnected();
    void vpnReconnecting();
    void checkNewCertStatus(bool status);

    // Dial-error actions and network repair (repairs.cpp).
    void rasDialErrorAction(const QString &action, const QString &code);
    void resetAndRestartAction();
    void resetNetwork();

    // Diagnostics and support requests (support.cpp).
    void checkProblems();
    void sendSupportTicket(const QString &text);
    void pingFinished(const PingResultList &result);

    // The update flow (updates.cpp).
    void update();

    // Tray icon and settings (tray.cpp).
    void monthCounterUpdated(const QList<qulonglong> &daysTotals, qulonglong total);
    void showSettings(QWidget *parent);
    void showSettings();

protected:
    // One pass of the instance watch: wakes this instance when another start
    // left its mark in the shared segment since the last pass.
    void watchInstances();

    // Sign-in phase handlers without names of their own (signin.cpp).
    void signInRequested(const QString &login, const QString &password);
    void signUpRequested(const QString &name, const QString &email, const QString &password,
                         const QString &phone);
    void userExistsReceived(const QString &user, bool status);
    // A device record from the backend, before deviceChagned.
    void deviceReceived(const User::Device &device, bool fullUpdate);
    void certificateRequested(const QString &token);
    // The end of a certificate installation that importCert started.
    void certificateInstalled(quint64 job, const QString &failure);
    // The main phase's windows and their connections.
    void createMainWindows();

    // The VPN session's handlers and displays (vpnsession.cpp).
    // The user's own turn-on or turn-off (main window, tray).
    void userToggledConnection(bool state);
    void onlineStateChanged(bool isOnline);
    void showConnectingDisplay();
    void showFetchingCertificateDisplay();
    void showStartRefusedDisplay();
    void showConnectedDisplay();
    void showDisconnectedDisplay();
    void showReconnectingDisplay();
    void showOfflineDisplay();
    void showIdleDisplay();

    // The repairs' L2TP/IPsec fallback; trayText is the tray's connecting
    // text when the start is accepted (repairs.cpp).
    void startFallback(const QString &trayText);
    // Counts a repair that dials again; false (and the user told) once the
    // backend has prescribed too many in a row.
    bool allowAutomaticRepair();
    // A problem check that will not get its test connection, if one is
    // running: the support window is given back.
    void endProblemCheck();

    // The ticket confirmation (support.cpp).
    void supportTicketSent();

    // The update flow's handlers (updates.cpp).
    void versionReceived(const QString &version, const QString &downloadUrl);
    void downloadProgressed(qlonglong bytesReceived, qlonglong bytesTotal);
    void retryDownload();
    void cancelDownload();
    // The installer download of the "Reinstall" repair.
    void downloadInstaller();

    // Tray and settings (tray.cpp).
    void createTrayIcon();
    void serversReceived(const QList<Server *> &list);
    void serverSelected(const Server *server);
    void selectServerAnswered(bool status);
    // No switch of server follows the user's choice: every settings window
    // shows the server that stays, the tray the connection as it is.
    void endServerChoice();
    // Frees replaced server lists once no settings window can show them.
    void releaseRetiredServers();

    // The current device of currentUser, or null when there is none.
    User::Device *currentDevice();
    QString currentDeviceId() const;
    // The friendly name of the current device's certificate.
    QString certificateName() const;
    // The candidate device ids of this computer for an account name.
    QStringList candidateIds(const QString &user, QStringList *addresses = nullptr) const;
    bool autoConnect() const;
    bool silentStart() const;
    void openLink(const char *property) const;
    void showAbout(QWidget *parent);

    QSharedMemory sharedMemory;
    QTimer *instanceTimer = nullptr;
    QSettings *settings = nullptr;
    StartingWindow *startingWindow = nullptr;
    WelcomeWindow *welcomeWindow = nullptr;
    LoginWindow *loginWindow = nullptr;
    RegisterWindow *registerWindow = nullptr;
    MainWindow *mainWindow = nullptr;
    SupportWindow *supportWindow = nullptr;
    DownloadWindow *downloadWindow = nullptr;
    ServerApi *serverApi = nullptr;
    VpnControl *vpnControl = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QAction *showAction = nullptr;
    QAction *turnOnAction = nullptr;
    QAction *updateAction = nullptr;
    User currentUser;
    QList<Server *> servers;
    bool silentResetTried = false;
    bool problemCheckPending = false;
    bool dialErrorSeen = false;
    bool certReimportTried = false;
    bool switchingServer = false;

    // The user's last word on the VPN: a turn-off stands until the user turns
    // on again, so no late answer (a certificate, a repair) may dial.
    bool userTurnedOff = false;
    // A failed dial has been reported to the backend and its advice is still
    // to be followed; a turn-off or a sign-out withdraws it.
    bool repairPending = false;
    // Repairs that dialled again since the last connection or the user's
    // last turn-on; a backend that keeps prescribing them is not followed for
    // ever.
    int automaticRepairs = 0;
    static constexpr int maxAutomaticRepairs = 3;

    // The one-at-a-time flags of the question, the message, the about box and
    // the ticket confirmation.
    bool questionOpen = false;
    bool messageOpen = false;
    bool aboutOpen = false;
    bool ticketConfirmationOpen = false;
    // run() asked to hear of requests to end from outside.
    bool watchingTermination = false;

    // A sign-in or sign-up of this sign-in phase is under way: device and
    // certificate answers belong to it. Answers of requests that a main phase
    // sent before its sign-out must not sign the user in again.
    bool signInRunning = false;

    // Certificate store changes run on their own thread; the installation
    // whose end importCert's caller waits for (0: none). A sign-out forgets it.
    CertificateInstaller *certificateInstaller = nullptr;
    quint64 certificateImport = 0;

    // Counts the phases entered, so that a step deferred in one phase (a
    // pause, a wait for the certificate store) does nothing in a later one.
    quint64 phase = 0;
    // Runs step once the certificate store has no change under way (at once
    // when it has none), without holding up the windows meanwhile.
    void withSettledCertificates(std::function<void()> step);

    // Connections that belong to one main phase and end with it.
    QList<QMetaObject::Connection> mainPhaseConnections;
    // Settings windows that exist, and server lists replaced while one did.
    // Guarded as plain widgets: a window reports its end from QWidget's
    // destructor, when it is no longer a SettingsWindow to cast to.
    QList<QPointer<QWidget>> settingsWindows;
    QList<QList<Server *>> retiredServers;

    int counterInterval = defaultCounterInterval;
    int accountCheckInterval = defaultAccountCheckInterval;
    int versionCheckInterval = defaultVersionCheckInterval;
    int retryPause = defaultRetryPause;
    int pingPause = PingThread::pauseMs;
    int pingDeadline = PingThread::deadlineMs;
    std::function<void()> quitFunction;
    // QCoreApplication::quit, unless a test replaced it.
    void quitApplication() { quitFunction ? quitFunction() : QCoreApplication::quit(); }

private:
    bool createInstanceSegment();
    void signalRunningInstance();
    // A signal or the end of the user's session ends the program.
    void endSession();

    QString deploymentError;
};
