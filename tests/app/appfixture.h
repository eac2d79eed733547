#pragma once

#include "app/app.h"
#include "fakeras.h"
#include "fakesysinfo.h"
#include "platform/adapters.h"
#include "programjournal.h"
#include "testenvironment.h"
#include "testserver.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

class QDialog;
class ClientArguments;
class DialogAnswerer;

// The controller with its state in reach of the tests.
class TestApp final : public App
{
public:
    using App::App;

    // A client in the test's process, from its command line, with its
    // dialogs answered and its retry pause shortened; the test starts it.
    static std::unique_ptr<TestApp> create(ClientArguments &arguments, DialogAnswerer &dialogs,
                                           const QStringList &values = {});
    // Ends it once the deferred deletions of its last phase have run.
    static void destroy(std::unique_ptr<TestApp> &app, DialogAnswerer &dialogs);

    using App::startingWindow;
    using App::welcomeWindow;
    using App::loginWindow;
    using App::registerWindow;
    using App::mainWindow;
    using App::supportWindow;
    using App::downloadWindow;
    using App::serverApi;
    using App::vpnControl;
    using App::trayIcon;
    using App::showAction;
    using App::turnOnAction;
    using App::updateAction;
    using App::currentUser;
    using App::servers;
    using App::settings;
    using App::silentResetTried;
    using App::problemCheckPending;
    using App::dialErrorSeen;
    using App::certReimportTried;
    using App::switchingServer;
    using App::settingsWindows;
    using App::retiredServers;
    using App::onlineStateChanged;
    using App::certificateInstaller;
};

// Takes the "https" links the client asks the desktop to open, for its
// lifetime, instead of starting a browser.
class UrlRecorder final : public QObject
{
    Q_OBJECT

public:
    UrlRecorder();
    ~UrlRecorder() override;
    Q_DISABLE_COPY_MOVE(UrlRecorder)

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// The network adapters of a made-up computer.
class FakeAdapters final : public platform::Adapters
{
public:
    platform::AdapterEnumeration enumerate() const override;
    // The addresses of the PCI adapters, in enumeration order.
    QStringList addresses{QStringLiteral("02:FC:00:00:00:01"), QStringLiteral("02:FC:00:00:00:02")};
};

// The backend on a loopback HTTP server: a scripted answer per endpoint and
// every request as it arrived. An endpoint is the path below the base URL
// ("getuser.json", "v3/nv/encp/"), and for the service API the path with the
// value of "api" ("portableapi/gen_token").
class ScriptedBackend final
{
public:
    ScriptedBackend();
    Q_DISABLE_COPY_MOVE(ScriptedBackend)

    QString baseUrl() const { return server.baseUrl(); }

    void answer(const QString &endpoint, const QByteArray &json, int status = 200);
    void answer(const QString &endpoint, const TestServer::Response &response);
    // Answers from a function of the request (replaces a fixed answer).
    void answer(const QString &endpoint, std::function<TestServer::Response(const TestServer::Request &)> handler);

    static QString endpointOf(const TestServer::Request &request);

    QList<TestServer::Request> requests() const { return server.requests(); }
    // The endpoints of every request so far, in arrival order.
    QStringList endpoints() const;
    int count(const QString &endpoint) const;
    QList<TestServer::Request> requestsTo(const QString &endpoint) const;
    TestServer::Request last(const QString &endpoint) const;
    void clear() { server.clearRequests(); }

    TestServer server;

private:
    TestServer::Response respond(const TestServer::Request &request);

    mutable std::mutex lock;
    QMap<QString, std::function<TestServer::Response(const TestServer::Request &)>> handlers;
};

// Answers the modal dialogs of the controller (message boxes and the about
// box) while they run: each one that appears is recorded and then closed with
// the next queued answer (true: accept), or with its close button when none
// is queued.
class DialogAnswerer final
{
public:
    struct Seen
    {
        QString kind;    // "Dialog" or "AboutWindow"
        QString message; // a message box's text, the about box's installation line
        
        QStringList buttons;
        QPointer<QWidget> parent;
        bool accepted = false;
    };

    // Watching needs the application object: from start to stop.
    void attach();
    void detach();
    void queue(bool accept) { answers.append(accept); }
    // Leaves the dialogs open until release() (to test what happens while
    // one is open).
    void hold(bool on) { holding = on; }
    QList<Seen> seen;
    QStringList messages() const;
    // The dialog currently held open, if any.
    QDialog *openDialog() const;

private:
    void look();
    std::unique_ptr<QTimer> timer;
    QList<bool> answers;
    bool holding = false;
};

// One client process inside the test: its own folders, the loopback backend,
// a made-up computer with two PCI adapters, the fake dialer, and the real App
// (created by start()).
//
//     AppFixture f;
//     f.saveAccount();                 // a user file from an earlier run
//     f.installCertificate();
//     f.start({"-s"});
//     QTRY_VERIFY(f.app->mainWindow);
// The command line of an in-process client ("Norvane" and the arguments
// given). The application object keeps references to it, so it must live as
// long as the client does.
class ClientArguments final
{
public:
    void set(const QStringList &arguments);
    int &count() { return argc; }
    char **values() { return argv.data(); }

private:
    int argc = 0;
    QList<QByteArray> storage;
    QVector<char *> argv;
};

class AppFixture final
{
public:
    AppFixture();
    ~AppFixture();
    Q_DISABLE_COPY_MOVE(AppFixture)

    // The account the backend knows by default.
    static QString userName() { return QStringLiteral("alice@example.org"); }
    // Every character a query or form could misread (no ";": the user file
    // does not escape it).
    static QString password() { return QStringLiteral("pa&ss+w=rd %41#?"); }
    static QString accountId() { return QStringLiteral("u-1"); }
    static QString deviceId() { return QStringLiteral("d-1"); }
    static QString vpnServer() { return QStringLiteral("127.0.0.1"); }

    // The candidate device id of adapter index for account user.
    QString candidate(int index = 0, const QString &user = userName()) const;

    // JSON pieces of the backend's answers.
    static QJsonObject deviceObject(const QString &id, const QString &udid, const QString &server = vpnServer(),
                                    const QString &apn = QStringLiteral("desktop"));
    static QByteArray userReply(const QList<QJsonObject> &devices, const QString &company = QStringLiteral("nv"),
                                const QString &user = userName());
    static QByteArray deviceReply(const QJsonObject &device);
    static QByteArray errorReply(int code, const QString &name);
    // Names "US" and others ("UK") are shown as "USA Server" and "UK Server".
    static QByteArray serversReply(const QList<QPair<QString, QString>> &namesAndHosts);
    // One entry per day from the 1st of this month, each with this hourly average.
    static QByteArray countersReply(const QList<qulonglong> &days, qulonglong total, qulonglong average = 0);

    // The device certificate as the backend hands it out, named after udid.
    QByteArray deviceCertificate(const QString &udid) const;
    // A PKCS#12 file of a client certificate with this friendly name.
    QByteArray certificateFile(const QString &friendlyName) const;
    // Installs the device certificate in the host store, as an earlier run did.
    void installCertificate(const QString &udid);
    void installCertificate() { installCertificate(candidate()); }
    // The friendly names in the host store.
    QStringList certificateNames() const;
    QString certificateName(const QString &udid) const;

    // Writes the user file of an earlier run.
    void saveAccount(const QString &user = userName(), const QString &password = AppFixture::password(),
                     const QString &lastId = deviceId());
    QString userFilePath() const;
    // Writes the automatic-connection choice of an earlier run.
    void saveAutoConnect(bool on);

    // Changes one value of the deployment file (before create()).
    void setDeploymentValue(const QString &key, const QString &value);
    // The program bytes signed by the publisher that the deployment names
    // (made on first use), as a downloaded program must be to be started.
    QByteArray signedProgram(const QByteArray &bytes);

    // Creates the App with these arguments, without entering a phase.
    void create(const QStringList &arguments = {});
    // Creates the App with these arguments and enters the sign-in phase.
    void start(const QStringList &arguments = {});
    // Starts and waits for the main phase; false when it was not reached.
    bool startSignedIn(const QStringList &arguments = {});
    // Ends the App as the process end would.
    void stop();

    // Waits until no backend request is outstanding and its answer has been
    // handled; false after ten seconds.
    bool settled() const;
    // Backend requests whose answers have not been handled yet.
    int pendingRequests() const;

    // The log file's lines from the start of the App, as "Level: message".
    QStringList logLines() const;
    // Lines logged since the last call of markLog.
    void markLog();
    QStringList newLogLines() const;

    // The programs the client started that exist only on Windows, as
    // "program parameters" (see ProgramJournal).
    QStringList journal() const;

    // What the main window's connect control shows.
    struct ConnectDisplay
    {
        bool state = false;
        QString text;
        QString toolTip;
        bool operator==(const ConnectDisplay &o) const
        {
            return state == o.state && text == o.text && toolTip == o.toolTip;
        }
    };
    ConnectDisplay connectDisplay() const;
    // The main window's message line.
    QString mainMessage() const;
    // The tray's second entry.
    QString trayText() const;

    // Top-level widgets of a class that are visible.
    template <class Window>
    QList<Window *> visible() const;
    // Every visible top-level widget's class name.
    QStringList visibleWindows() const;

    TestEnvironment environment;
    FakeSysInfo sysInfo;
    platform::Override<platform::SysInfo> sysInfoOverride{sysInfo};
    FakeAdapters adapters;
    platform::Override<platform::Adapters> adaptersOverride{adapters};
    FakeRas ras;
    platform::Override<platform::Ras> rasOverride{ras};
    ProgramJournal programs;
    ScriptedBackend backend;
    DialogAnswerer dialogs;
    std::unique_ptr<TestApp> app;

private:
    // The computer's certificate store outlives a test on Windows (the host
    // backend keeps its store in the test's state folder): certificates of
    // the test deployment's service domain are removed before and after.
    void removeTestCertificates();

    QMap<QString, QString> deployment;
    QByteArray publisherPrivatePem;
    QByteArray certificatePem;
    ClientArguments arguments;
    int logMark = 0;
};

template <class Window>
QList<Window *> AppFixture::visible() const
{
    QList<Window *> found;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *window = qobject_cast<Window *>(widget); window && window->isVisible())
            found.append(window);
    }
    return found;
}
