// The controller under random order and timing: seeded sequences of user
// actions (through the real windows, the tray and the dialogs, also while a
// dialog is open) against a backend whose every answer may come early, late,
// as an error, as HTTP 500, cut off or not at all, and a dialer that fails
// and drops. Invariants are checked after every step and once everything is
// quiet. A failure prints its seed and its steps; the same seed makes the
// same choices again.
//
// NORVANE_SEEDS=first[:count] and NORVANE_STEPS=n choose the runs;
// scripts/interleavings.sh runs many of them.

#include "appfixture.h"
#include "app/certificateinstaller.h"
#include "app/userfile.h"
#include "common/deployment.h"
#include "common/tavlowindow.h"
#include "common/trafficframe.h"
#include "fakeicmp.h"
#include "secretforms.h"
#include "system/systemactions.h"
#include "vpn/vpncontrol.h"
#include "windows/downloadwindow.h"
#include "windows/loginwindow.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/settingswindow.h"
#include "windows/startingwindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <mutex>

namespace {

// Differs from the password the backend accepts, and is itself among the texts that the log must
// not hold at the end of a run.
const QString wrongPassword = QStringLiteral("not the password");
// The backend knows two accounts, so that a session of one cannot pass for
// the other's.
const QString otherUser = QStringLiteral("bob@example.org");

// Gives the two accounts different devices, so that the user-file check in checkAlways() notices
// one account's device stored in the other's session.
QString deviceIdOf(const QString &user)
{
    return user == otherUser ? QStringLiteral("d-2") : AppFixture::deviceId();
}
// The two texts the control may show at rest; run() compares them with the real state of the
// connection.
const QString turnOn = QStringLiteral("Turn ON");
const QString turnOff = QStringLiteral("Turn OFF");
// The message that excuses the control from showing one of the two resting texts.
const QString startRefused = QStringLiteral("<font color=\"red\">Failed to start. Please try again later</font>");
const QString offline = QStringLiteral("<font color=\"red\">Not connected to internet</font>");

// A number drawn for the index-th request of an endpoint in a run: the same
// for the same seed whatever the order the requests of different endpoints
// arrive in.
quint64 draw(quint32 seed, const QString &endpoint, int index, int salt = 0)
{
    // The separators keep the parts apart: index 1 with salt 23 and index 12 with salt 3 would
    // otherwise give the same key and so the same draw.
    const QByteArray key = QByteArray::number(seed) + '|' + endpoint.toUtf8() + '|' + QByteArray::number(index) + '|'
        + QByteArray::number(salt);
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    quint64 value = 0;
    // Packs the first eight bytes of the digest, highest first, into one number: bytes ending in
    // 1, 0 give 256 in the low part.
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | quint8(digest.at(i));
    return value;
}

// The backend of one run: coherent answers (this computer's account and
// device, the server the user chose), each one early, late, an error
// envelope, HTTP 500, cut off or held back, as drawn.
class RandomBackend
{
public:
    RandomBackend(AppFixture &fixture, quint32 seed)
        : f(fixture)
        , seed(seed)
        , server(AppFixture::vpnServer())
    {
        // Every path the run may ask for goes through the same respond(), which tells them apart
        // by name. The handlers keep a pointer to this object, so it has to live as long as
        // requests may arrive.
        const QStringList endpoints{
            "getuser.json", "adduser.json", "checkUserAccount.json", "adddevice.json", "getdevice.json",
            "v3/nv/encp/", "v3/nv/deviceoption/", "portableapi/gen_token", "portableapi/getcert",
            "portableapi/checkcertregenerate", "portableapi/populateservers", "portableapi/setudidserver",
            "portableapi/getdesktopdevicehistoricalusage", "portableapi/rasdialerror", "v3/nv/checkupdates/",
            "updates/norvane-update.zip", "download/NorvaneSetup.exe", "helpdesk/api/v2/uploads.json",
            "helpdesk/api/v2/tickets.json"};
        for (const QString &endpoint : endpoints) {
            f.backend.answer(endpoint, [this, endpoint](const TestServer::Request &request) {
                return respond(endpoint, request);
            });
        }
    }

private:
    TestServer::Response respond(const QString &endpoint, const TestServer::Request &request)
    {
        // Covers the request counter and the chosen server, which all handlers share, for the
        // whole making of an answer.
        std::lock_guard<std::mutex> locked(lock);
        // The first request of an endpoint has index 0. Counting per endpoint keeps the draws
        // independent of how requests to different endpoints interleave.
        const int index = counts[endpoint]++;
        // Returns 0 to count - 1. The salt separates the decisions about one request; asking twice
        // with the same salt and count gives the same number, so a new decision needs a salt of
        // its own.
        auto pick = [&](int salt, int count) { return int(draw(seed, endpoint, index, salt) % quint64(count)); };

        TestServer::Response response;
        // The normal answer is made even when a failure replaces it below. A server choice may
        // thus take effect although the client is told it failed, as when only the answer gets
        // lost.
        response.body = normalAnswer(endpoint, request, pick);
        if (endpoint.startsWith(QLatin1String("updates/")) || endpoint.startsWith(QLatin1String("download/")))
            response.contentType = "application/octet-stream";
        if (endpoint == QLatin1String("portableapi/getcert"))
            response.contentType = "application/x-pkcs12";

        // A gone account signs the user out: rarer than other failures, so
        // that sessions last long enough to get somewhere.
        const int roll = pick(1, 100);
        // The width of the error-envelope band, which starts at 78. A roll of 82 is an envelope
        // for getuser.json, whose band is 78 to 84, but HTTP 500 for checkUserAccount.json, whose
        // band ends at 80.
        const int envelope = endpoint == QLatin1String("checkUserAccount.json") ? 3 : 7;
        if (roll < 68) {
            response.delay = pick(2, 250);
        } else if (roll < 78) {
            // Late means 600 to 1499, which stays below the 1500 that run() sets as the transfer
            // time-out, so such an answer is slow rather than lost.
            response.delay = 600 + pick(2, 900);
        } else if (roll < 78 + envelope) {
            // The error number is drawn from 0 to 4 independently of the name, so the client also
            // meets pairs that do not belong together.
            response.body = AppFixture::errorReply(pick(3, 5), errorName(endpoint, pick(4, 2)));
            response.contentType = "application/json";
        } else if (roll < 90) {
            response.status = 500;
            response.body = "{}";
        } else if (roll < 95) {
            response.breakAfter = 0;
        } else {
            // Rolls of 95 and above leave the request without an answer, and the client's own
            // time-out has to end it.
            response.holdAfter = 0;
        }
        return response;
    }

    static QString errorName(const QString &endpoint, int which)
    {
        // The sign-in request has two refusals to choose from; the other endpoints ignore the
        // draw.
        if (endpoint == QLatin1String("getuser.json"))
            return which ? QStringLiteral("unknownUser") : QStringLiteral("invalidPassword");
        if (endpoint == QLatin1String("getdevice.json"))
            return QStringLiteral("unknownDevice");
        return QStringLiteral("error");
    }

    // Gives the answer of a backend in good order. The draws come through pick, so they belong to
    // the same request index as the roll in respond(); salts 5 and 6 keep them apart from the ones
    // used there.
    QByteArray normalAnswer(const QString &endpoint, const TestServer::Request &request,
                            const std::function<int(int, int)> &pick)
    {
        // The account a request is about: named, or found by its device.
        QString user = request.queryValue(QStringLiteral("user"));
        // The identifier comes in the query or in the form, and the part that lacks it adds an
        // empty string. A device that is not the second account's counts as the first account's.
        const QString udid = request.queryValue(QStringLiteral("udid")) + request.formValue(QStringLiteral("UDID"));
        if (user.isEmpty())
            user = udid == f.candidate(0, otherUser) ? otherUser : AppFixture::userName();
        // Built with the server chosen last, so later account and device answers agree with an
        // accepted choice.
        const QJsonObject device = AppFixture::deviceObject(deviceIdOf(user), f.candidate(0, user), server);
        if (endpoint == QLatin1String("getuser.json")) {
            // A wrong password is refused here without a draw, so a session cannot begin with it.
            if (request.queryValue(QStringLiteral("check")) != AppFixture::password())
                return AppFixture::errorReply(2, QStringLiteral("invalidPassword"));
            return AppFixture::userReply({device}, QStringLiteral("nv"), user);
        }
        if (endpoint == QLatin1String("adduser.json"))
            return AppFixture::userReply({}, QStringLiteral("nv"), user);
        if (endpoint == QLatin1String("checkUserAccount.json"))
            return R"({"status":{"error":false}})";
        if (endpoint == QLatin1String("adddevice.json") || endpoint == QLatin1String("getdevice.json")
            || endpoint.startsWith(QLatin1String("v3/nv/encp")) || endpoint.startsWith(QLatin1String("v3/nv/deviceoption")))
            return AppFixture::deviceReply(device);
        if (endpoint == QLatin1String("portableapi/gen_token"))
            return R"({"token":{"name":"t0k3n"}})";
        if (endpoint == QLatin1String("portableapi/getcert"))
            return f.deviceCertificate(request.queryValue(QStringLiteral("Deviceudid")));
        // One request in four asks for a new certificate, which sends the client through its
        // installation path again.
        if (endpoint == QLatin1String("portableapi/checkcertregenerate"))
            return pick(5, 4) == 0 ? R"({"Status":{"regenerate":true}})" : R"({"Status":{"regenerate":false}})";
        if (endpoint == QLatin1String("portableapi/populateservers"))
            return AppFixture::serversReply({{QStringLiteral("UK"), AppFixture::vpnServer()},
                                             {QStringLiteral("US"), QStringLiteral("127.0.0.3")}});
        if (endpoint == QLatin1String("portableapi/setudidserver")) {
            // One choice in four is refused and leaves the stored server as it was, so the
            // following device answers still name the old one.
            if (pick(5, 4) == 0)
                return R"({"Status":{"result":"Failed"}})";
            server = request.queryValue(QStringLiteral("server"));
            return R"({"Status":{"result":"Successful"}})";
        }
        if (endpoint == QLatin1String("portableapi/getdesktopdevicehistoricalusage"))
            return AppFixture::countersReply({1, 2, 3}, pick(5, 2) ? 6 : 7);
        if (endpoint == QLatin1String("portableapi/rasdialerror")) {
            // The draw in the answer below goes up to 7, the number of entries here; the two must
            // change together. The last entry is an action the client has no rule for.
            static const char *const actions[] = {"L2TP.update", "L2TP.noupdate", "Restart", "Reinstall",
                                                  "re-import-user-cert", "resetnetwork", "unknown"};
            return QJsonDocument(QJsonObject{{QStringLiteral("rasdialerror"),
                                              QJsonObject{{QStringLiteral("Action"), QLatin1String(actions[pick(5, 7)])},
                                                          {QStringLiteral("error"), QStringLiteral("720")}}}})
                .toJson(QJsonDocument::Compact);
        }
        if (endpoint == QLatin1String("v3/nv/checkupdates/")) {
            // As text 3.0.10 sorts before 3.0.8, while by number it is the later one, so the pair
            // exercises a comparison by numeric parts. One answer in three carries no address for
            // the update.
            const QString version = pick(5, 2) ? QStringLiteral("3.0.10") : QStringLiteral("3.0.8");
            const QString url = pick(6, 3) ? f.backend.baseUrl() + QStringLiteral("updates/norvane-update.zip") : QString();
            return QJsonDocument(QJsonObject{{QStringLiteral("status"),
                                              QJsonObject{{QStringLiteral("error"), false},
                                                          {QStringLiteral("softwareversion"), version},
                                                          {QStringLiteral("name"), url}}}})
                .toJson(QJsonDocument::Compact);
        }
        // Plain text in place of a program, so the download paths run to their end without
        // anything that could be started.
        if (endpoint.startsWith(QLatin1String("updates/")) || endpoint.startsWith(QLatin1String("download/")))
            return QByteArray("not a program of the publisher");
        if (endpoint == QLatin1String("helpdesk/api/v2/uploads.json"))
            return R"({"upload":{"token":"u1"}})";
        // What remains of the registered endpoints is the support ticket, for which an empty
        // object will do.
        return "{}";
    }

    AppFixture &f;
    const quint32 seed;
    std::mutex lock;
    // Requests seen so far per endpoint; the value before counting is the request's index in
    // draw().
    QMap<QString, int> counts;
    // The server last accepted by setudidserver, one choice for both accounts.
    QString server;
};

// What the client sent, read from its own request lines: the sign-in phase
// may only ask what signing in needs.
struct RequestWatch
{
    // A Qt message handler is a plain function without a context argument, so it finds the active
    // watch through this pointer. Null means that nothing is watched.
    static RequestWatch *current;
    QtMessageHandler previous = nullptr;
    // Asked when the request line is logged, because the phase can change between two requests.
    std::function<bool()> inSignInPhase;
    QStringList violations;

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (current && type == QtDebugMsg && message.startsWith(QLatin1String("ServerApi::"))) {
            // The prefix is 11 characters long, and the name runs up to the next blank:
            // "ServerApi::getDevice 5" gives getDevice. Names are then compared whole, so
            // getDevice does not also match getDeviceCounters.
            const QString name = message.mid(11).section(QLatin1Char(' '), 0, 0);
            static const QStringList mainPhaseOnly{
                "getDeviceCounters", "checkRasDialError", "checkCert", "populateServers", "selectServer",
                "checkNewVersion", "getNewVersion", "getLastVersion", "sendSupportTicket", "getDevice"};
            if (mainPhaseOnly.contains(name) && current->inSignInPhase())
                current->violations.append(QStringLiteral("request in the sign-in phase: ") + name);
        }
        // Passing the message on keeps the earlier handler at work; without it the log searched
        // for secrets at the end would miss these lines.
        if (current && current->previous)
            current->previous(type, context, message);
    }
};
RequestWatch *RequestWatch::current = nullptr;

} // namespace

class TestInterleavings : public QObject
{
    Q_OBJECT

private slots:
    // Turns the seeds and the step count into one data row per run, so that a failing seed is
    // reported under its own name.
    void randomRuns_data();
    void randomRuns();

private:
    // One seeded run; empty when every invariant held, else what failed.
    QString run(quint32 seed, int steps);
};

namespace {

// Drives one run from the event loop, so that a step may come while a
// dialog of an earlier step is still open, as a user's click would.
class Driver : public QObject
{
public:
    // Uses the run's seed for a generator of its own. Its draws are consumed in the order of the
    // steps, and which steps are possible depends on timing.
    Driver(AppFixture &fixture, quint32 seed, int steps)
        : f(fixture)
        , random(seed)
        , stepsLeft(steps)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &Driver::tick);
    }

    // The first tick comes from the event loop, so run() can enter its wait before anything
    // happens.
    void start() { timer.start(0); }
    bool finished() const { return done; }
    // The first broken invariant, or empty; a text here ends the run at the same tick.
    QString failure;
    QStringList steps;
    // Set by the quit function that run() installs, so the client's quitting ends the sequence and
    // not the test process.
    bool quitRequested = false;

private:
    struct Action
    {
        QString name;
        // The chance of this action relative to the others that are possible at the same moment.
        int weight;
        std::function<bool()> possible;
        std::function<void()> perform;
    };

    // Shown, and within the user's reach: a modal window open above it
    // takes every click (the tray's menu stays reachable).
    template <class Window>
    static bool shown(Window *window)
    {
        if (!window || !window->isVisible())
            return false;
        const QWidget *modal = QApplication::activeModalWidget();
        return !modal || modal == window;
    }

    void tick()
    {
        // A last tick may still be due after the run has ended.
        if (done)
            return;
        // Checked before a step, so what the previous step and the answers since then left behind
        // is seen first. With 30 steps there are 31 checks, the last one after the final step.
        checkAlways();
        if (!failure.isEmpty() || quitRequested || stepsLeft <= 0) {
            done = true;
            // Dialogs still open close, so that the steps they hold return.
            f.dialogs.hold(false);
            return;
        }
        // Counted before the step runs, because ticks that come while it waits in a dialog use up
        // steps as well.
        --stepsLeft;
        // Rearmed first: a step that opens a dialog returns only when the
        // dialog is closed, and the next steps come meanwhile.
        timer.start(int(random.bounded(5, 160)));
        step();
    }

    void step()
    {
        TestApp *app = f.app.get();
        // The actions keep the app and look its windows up when they are called, since a change of
        // phase replaces the windows. A step that waits in a dialog keeps its own list, so steps
        // performed meanwhile do not disturb it.
        const QList<Action> actions{
            {"welcome: sign in", 3, [app] { return shown(app->welcomeWindow); },
             [app] { app->welcomeWindow->findChild<QAbstractButton *>(QStringLiteral("signInButton"))->click(); }},
            {"welcome: sign up", 2, [app] { return shown(app->welcomeWindow); },
             [app] { app->welcomeWindow->findChild<QAbstractButton *>(QStringLiteral("signUpButton"))->click(); }},
            {"login: right password", 4, [app] { return loginReady(app); },
             [this, app] { typeLogin(app->loginWindow, account(), AppFixture::password()); }},
            {"login: wrong password", 1, [app] { return loginReady(app); },
             [this, app] { typeLogin(app->loginWindow, account(), wrongPassword); }},
            {"login: sign up", 1,
             [app] { return shown(app->loginWindow) && app->loginWindow->findChild<QWidget *>(QStringLiteral("signUpLabel"))->isEnabled(); },
             [app] { emit app->loginWindow->signUpClicked(); }},
            {"register: next", 4, [app] { return registerReady(app); }, [this, app] { fillRegistration(app); }},
            {"register: cancel", 1, [app] { return shown(app->registerWindow); },
             [app] { app->registerWindow->findChild<QAbstractButton *>(QStringLiteral("cancelButton"))->click(); }},
            {"starting: try again", 3,
             [app] {
                 return shown(app->startingWindow)
                     && app->startingWindow->findChild<QAbstractButton *>(QStringLiteral("tryAgainButton"))->isVisible();
             },
             [app] { app->startingWindow->findChild<QAbstractButton *>(QStringLiteral("tryAgainButton"))->click(); }},
            {"main: click the control", 6, [app] { return shown(app->mainWindow); },
             [app] {
                 QTest::mouseClick(app->mainWindow->findChild<QWidget *>(QStringLiteral("connectToggle")), Qt::LeftButton);
             }},
            {"tray: turn on or off", 4, [app] { return app->turnOnAction != nullptr; },
             [app] { app->turnOnAction->trigger(); }},
            {"tray: show", 2, [app] { return app->showAction && app->showAction->isEnabled(); },
             [app] { app->showAction->trigger(); }},
            {"main: close", 1, [app] { return shown(app->mainWindow); }, [app] { app->mainWindow->close(); }},
            {"main: counters", 2, [app] { return shown(app->mainWindow); },
             [app] { QTest::mouseClick(app->mainWindow->trafficFrame, Qt::LeftButton); }},
            {"settings: choose a server", 3, [app] { return app->trayIcon != nullptr; },
             [this, app] {
                 // The window may not have appeared, and then the step does nothing. Half of the
                 // time it stays open after the choice, and later steps have to cope with it.
                 if (SettingsWindow *window = openSettings(app)) {
                     window->findChild<QComboBox *>(QStringLiteral("serverCombo"))->setCurrentIndex(int(random.bounded(2)));
                     if (random.bounded(2))
                         window->close();
                 }
             }},
            {"settings: sign out", 1, [app] { return app->trayIcon != nullptr; },
             [app] {
                 if (SettingsWindow *window = openSettings(app))
                     window->findChild<QAbstractButton *>(QStringLiteral("logoutButton"))->click();
             }},
            {"settings: contact support", 1, [app] { return app->trayIcon != nullptr; },
             [app] {
                 if (SettingsWindow *window = openSettings(app))
                     window->findChild<QAbstractButton *>(QStringLiteral("contactSupportButton"))->click();
             }},
            {"support: detect problems", 2, [app] { return supportReady(app); },
             [app] { app->supportWindow->findChild<QAbstractButton *>(QStringLiteral("detectButton"))->click(); }},
            {"support: send a ticket", 1,
             [app] {
                 return supportReady(app)
                     && app->supportWindow->findChild<QAbstractButton *>(QStringLiteral("sendButton"))->isVisible();
             },
             [app] {
                 app->supportWindow->findChild<QTextEdit *>(QStringLiteral("problemEdit"))->setPlainText(QStringLiteral("It does not connect"));
                 app->supportWindow->findChild<QAbstractButton *>(QStringLiteral("sendButton"))->click();
             }},
            {"support: close", 1, [app] { return shown(app->supportWindow); },
             [app] { app->supportWindow->findChild<QAbstractButton *>(QStringLiteral("closeButton"))->click(); }},
            {"update", 1, [app] { return app->updateAction && app->updateAction->isEnabled(); },
             [app] { app->updateAction->trigger(); }},
            {"download: cancel", 1, [app] { return shown(app->downloadWindow); },
             [app] { app->downloadWindow->findChild<QAbstractButton *>(QStringLiteral("cancelButton"))->click(); }},
            {"about", 1, [app] { return visibleTavloWindow(app) != nullptr; },
             [app] { emit visibleTavloWindow(app)->informationButtonClicked(); }},
            {"tray: about", 1, [app] { return app->trayIcon != nullptr; },
             [app] { app->trayIcon->contextMenu()->actions().at(6)->trigger(); }},
            {"dialer: drop", 2, [] { return true; }, [this] { f.ras.dropConnections(); }},
            {"network: offline", 1, [app] { return app->vpnControl && app->vpnControl->online; },
             [app] { emit app->serverApi->onlineStateChanged(false); }},
            {"network: online", 2, [app] { return app->vpnControl && !app->vpnControl->online; },
             [app] { emit app->serverApi->onlineStateChanged(true); }},
            {"dialogs: hold", 1, [] { return true; }, [this] { f.dialogs.hold(true); }},
            {"dialogs: answer", 3, [] { return true; },
             [this] {
                 // Queued before the hold is lifted, so that the answer is there when the waiting
                 // dialog goes on.
                 f.dialogs.queue(random.bounded(3) == 0);
                 f.dialogs.hold(false);
             }},
            {"wait", 3, [] { return true; }, [] {}},
        };
        // The total cannot be zero: dropping the dialer, holding dialogs, answering them and
        // waiting are possible at any time and together weigh 9. A draw below zero would have no
        // meaning.
        int total = 0;
        QList<const Action *> possible;
        for (const Action &action : actions) {
            if (action.possible()) {
                possible.append(&action);
                total += action.weight;
            }
        }
        // Walks the possible actions and takes off their weights until the roll falls below zero.
        // With just the four constant ones, weighing 2, 1, 3 and 3, a roll of 2 goes to 0 and then
        // to -1, which picks the second.
        int roll = int(random.bounded(total));
        for (const Action *action : possible) {
            roll -= action->weight;
            if (roll < 0) {
                // Written down before it is performed: typeLogin() adds the account to the last
                // entry, and steps made inside a dialog must come after the one that opened it.
                steps.append(QStringLiteral("%1. %2").arg(steps.size() + 1).arg(action->name));
                action->perform();
                return;
            }
        }
    }

    static bool loginReady(TestApp *app)
    {
        // The form is disabled while a sign-in is under way, and a user could not type into it
        // then.
        return shown(app->loginWindow) && app->loginWindow->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->isEnabled();
    }

    static bool registerReady(TestApp *app)
    {
        return shown(app->registerWindow)
            && app->registerWindow->findChild<QWidget *>(QStringLiteral("cancelButton"))->isEnabled();
    }

    static bool supportReady(TestApp *app)
    {
        return shown(app->supportWindow) && app->supportWindow->isEnabled();
    }

    static TavloWindow *visibleTavloWindow(TestApp *app)
    {
        // The order decides which window is used when more than one can be reached. Null means
        // that none is visible or that another modal window covers them.
        for (TavloWindow *window : std::initializer_list<TavloWindow *>{app->welcomeWindow, app->loginWindow,
                                                                        app->registerWindow, app->mainWindow,
                                                                        app->supportWindow}) {
            if (shown(window))
                return window;
        }
        return nullptr;
    }

    QString account()
    {
        // Two draws in three give the fixture's own account, the third the other one.
        return random.bounded(3) ? AppFixture::userName() : otherUser;
    }

    void typeLogin(LoginWindow *window, const QString &user, const QString &password)
    {
        // Remembered before the click, since the answer may open the main phase, whose account
        // checkAlways() compares with this one. A wrong password is noted as well; it opens no
        // session.
        typed = user;
        steps.last() += QStringLiteral(" as ") + user;
        window->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->setText(user);
        window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
        window->findChild<QAbstractButton *>(QStringLiteral("loginButton"))->click();
    }

    void fillRegistration(TestApp *app)
    {
        RegisterWindow *window = app->registerWindow;
        auto edit = [window](const char *name) { return window->findChild<QLineEdit *>(QLatin1String(name)); };
        // Fills the page that is on screen, so a whole registration takes at least two of these
        // steps, with other actions possibly in between.
        if (window->findChild<QWidget *>(QStringLiteral("stepOneFrame"))->isVisible()) {
            edit("nameEdit")->setText(QStringLiteral("Somebody"));
            edit("emailEdit")->setText(account());
        } else {
            // Read back from the form instead of drawn again, because the address was entered on
            // the first page by an earlier step.
            typed = edit("emailEdit")->text();
            edit("passwordEdit")->setText(AppFixture::password());
            // One time in four the confirmation differs, which covers the refusal of unequal
            // passwords.
            edit("confirmPasswordEdit")->setText(random.bounded(4) ? AppFixture::password() : wrongPassword);
            edit("countryCodeEdit")->setText(QStringLiteral("1"));
            edit("areaCodeEdit")->setText(QStringLiteral("555"));
            edit("numberEdit")->setText(QStringLiteral("0100"));
        }
        auto *next = window->findChild<QAbstractButton *>(QStringLiteral("nextButton"));
        // The button may be disabled for what was entered; a user's click would then do nothing
        // either.
        if (next->isEnabled())
            next->click();
    }

    static SettingsWindow *openSettings(TestApp *app)
    {
        // One at a time: it is application-modal, the tray opens it over an
        // open one only behind the user's back.
        for (const QPointer<QWidget> &open : qAsConst(app->settingsWindows)) {
            if (open && open->isVisible())
                return qobject_cast<SettingsWindow *>(open.data());
        }
        // The entry is found by its position in the tray menu, so a change of that menu's order
        // has to be followed here.
        app->trayIcon->contextMenu()->actions().at(3)->trigger();
        SettingsWindow *opened = nullptr;
        // The menu action returns no window, so the new one is looked up among the visible
        // top-level widgets. The result is null when none has opened.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<SettingsWindow *>(widget); window && window->isVisible())
                opened = window;
        }
        return opened;
    }

    void fail(const QString &what)
    {
        // Keeps the first failure, since those that follow are often its consequences.
        if (failure.isEmpty())
            failure = what;
    }

    // What must hold at every moment.
    void checkAlways()
    {
        TestApp *app = f.app.get();
        // The existence of the login window defines the phase for all the checks here and for the
        // request watch in run().
        const bool signIn = app->loginWindow != nullptr;
        const bool signInComplete = app->startingWindow && app->welcomeWindow && app->loginWindow && app->registerWindow;
        const bool mainAny = app->mainWindow || app->supportWindow || app->downloadWindow || app->vpnControl || app->trayIcon;
        const bool mainComplete = app->mainWindow && app->supportWindow && app->downloadWindow && app->vpnControl && app->trayIcon;
        // The two sets must be complete and separate: signing in needs its four windows and none
        // of the main objects, the main phase its five objects and none of the sign-in windows.
        if (signIn ? (!signInComplete || mainAny) : (!mainComplete || app->welcomeWindow || app->startingWindow || app->registerWindow))
            fail(QStringLiteral("the phase's objects are mixed"));

        // Counts visible top-level widgets by class name. Two may be of class Dialog, since one
        // can open over another; a second visible window of another kind is a failure.
        QMap<QString, int> visible;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible())
                ++visible[QString::fromLatin1(widget->metaObject()->className())];
        }
        for (auto it = visible.cbegin(); it != visible.cend(); ++it) {
            if (it.value() > (it.key() == QLatin1String("Dialog") ? 2 : 1))
                fail(QStringLiteral("%1 windows of kind %2 on screen").arg(it.value()).arg(it.key()));
        }
        const QStringList signInKinds{"StartingWindow", "WelcomeWindow", "LoginWindow", "RegisterWindow"};
        const QStringList mainKinds{"MainWindow", "SupportWindow", "DownloadWindow"};
        // Looks for the kinds that belong to the other phase. This goes by what is on screen, so
        // it also finds a window whose pointer has been cleared already.
        for (const QString &kind : signIn ? mainKinds : signInKinds) {
            if (visible.value(kind))
                fail(QStringLiteral("%1 on screen in the %2 phase").arg(kind, signIn ? "sign-in" : "main"));
        }
        // Compares visible windows with the one the client holds. A replaced window that was not
        // closed differs from the current pointer; with a null pointer, a visible window of that
        // kind fails at once.
        auto ownWindow = [&](QWidget *window, const char *kind) {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && widget->inherits(kind) && widget != window)
                    fail(QStringLiteral("a %1 on screen that the client no longer knows").arg(QLatin1String(kind)));
            }
        };
        ownWindow(app->startingWindow, "StartingWindow");
        ownWindow(app->welcomeWindow, "WelcomeWindow");
        ownWindow(app->loginWindow, "LoginWindow");
        ownWindow(app->registerWindow, "RegisterWindow");
        ownWindow(app->mainWindow, "MainWindow");
        ownWindow(app->supportWindow, "SupportWindow");
        ownWindow(app->downloadWindow, "DownloadWindow");

        // A main phase entered after the user typed an account is that
        // account's; after a sign-out nothing but typing one leads there.
        if (!signIn && !wasMain && (signedOut || !typed.isEmpty()) && app->currentUser.user != typed)
            fail(QStringLiteral("the session of %1 began after the user signed in as %2").arg(app->currentUser.user, typed));

        // The user file names the account of the main phase.
        if (!signIn) {
            QString user, password, lastId;
            if (!app->readUserFile(user, password, lastId))
                fail(QStringLiteral("no user file in the main phase"));
            else if (user != app->currentUser.user || lastId != app->currentUser.devices.value(app->currentUser.currentDevice).id)
                fail(QStringLiteral("the user file holds %1 / %2 in a session of %3").arg(user, lastId, app->currentUser.user));
            // Cleared after the account check above, which needs to know that this session follows
            // a sign-out.
            signedOut = false;
            wasMain = true;
        } else if (wasMain) {
            // Only the step from the main phase back to signing in counts as a sign-out. A run
            // that starts with a saved account and has not yet reached the main phase may
            // therefore keep its user file.
            signedOut = true;
            wasMain = false;
        }
        if (signIn && signedOut && QFile::exists(f.userFilePath()) && !app->mainWindow)
            fail(QStringLiteral("the user file survived the sign-out"));

        // The message handler can only collect what it sees; this turns the first entry into a
        // failure of the run.
        if (RequestWatch::current && !RequestWatch::current->violations.isEmpty())
            fail(RequestWatch::current->violations.first());
    }

    AppFixture &f;
    QRandomGenerator random;
    // Steps still to be drawn; those made while a dialog is open count too.
    int stepsLeft;
    QTimer timer;
    bool done = false;
    // Whether the last check found the main phase, so that entering and leaving it can be told
    // from staying in it.
    bool wasMain = false;
    // True from leaving the main phase until the next one begins.
    bool signedOut = false;
    // The account the user last signed in or up as.
    QString typed;
};

} // namespace

void TestInterleavings::randomRuns_data()
{
    // Without the variables the rows are seeds 1 to 6 with 30 steps each.
    quint32 first = 1;
    int count = 6;
    int steps = 30;
    // "7:3" gives seeds 7, 8 and 9, while "7" alone gives that one seed, which is the form for
    // repeating a failure.
    const QStringList seeds = qEnvironmentVariable("NORVANE_SEEDS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (!seeds.isEmpty())
        first = seeds.at(0).toUInt();
    if (seeds.size() > 1)
        count = seeds.at(1).toInt();
    else if (!seeds.isEmpty())
        count = 1;
    if (qEnvironmentVariableIsSet("NORVANE_STEPS"))
        steps = qEnvironmentVariableIntValue("NORVANE_STEPS");

    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    for (quint32 seed = first; seed < first + quint32(count); ++seed)
        QTest::addRow("seed %u", seed) << seed << steps;
}

void TestInterleavings::randomRuns()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    const QString failure = run(seed, steps);
    // Printed for passed seeds as well, so a long series shows how far it has come.
    std::fprintf(stderr, "seed %u: %s\n", seed, failure.isEmpty() ? "ok" : "FAILED");
    if (!failure.isEmpty())
        QFAIL(qPrintable(failure));
}

QString TestInterleavings::run(quint32 seed, int steps)
{
    // A generator of its own for the starting conditions, so that adding a choice here does not
    // shift the draws of the driver.
    QRandomGenerator setup(seed ^ 0x5eedu);
    // Declared first and so destroyed last, because the backend and the driver below hold
    // references to it.
    AppFixture f;
    UrlRecorder links;
    FakeIcmp icmp;
    // Declared after icmp, so it goes away while the object it refers to still exists.
    platform::Override<platform::Icmp> icmpOverride(icmp);
    RandomBackend backend(f, seed);
    // Applies to the whole process, so it is set back near the end of this function for the next
    // run.
    Utility::setNetworkResetPause(1);
    // A quarter of the dialer's steps may fail, with one of these codes; the seed makes the choice
    // repeatable.
    f.ras.setRandomFailures(0.25, {720, 809, 13806, 691}, seed);
    f.ras.setStepDelay(int(setup.bounded(1, 40)));

    // Where the run starts from: a saved account or none, the certificate
    // installed or not, automatic connection on or off, silent or not.
    const bool saved = setup.bounded(3) != 0;
    // Two runs in three start with a saved account. The files must be in place before create()
    // below, so that the client finds them on starting.
    if (saved)
        f.saveAccount();
    if (setup.bounded(2))
        f.installCertificate();
    f.saveAutoConnect(setup.bounded(3) != 0);
    // A silent start is tried with a saved account only; without one the draw is not made.
    const bool silent = saved && setup.bounded(2);
    f.create(silent ? QStringList{QStringLiteral("-s")} : QStringList{});

    Driver driver(f, seed, steps);
    // Replaces the client's real quitting, which would end the test program in the middle of its
    // rows.
    f.app->setQuitFunction([&driver] { driver.quitRequested = true; });
    f.app->setCheckIntervals(2000, 1500, 2500);
    // An answer that never comes ends as a network failure after this.
    f.app->serverApi->setTransferTimeout(1500);
    f.app->setRetryPause(50);
    f.app->setPingTimings(5, 40);

    RequestWatch watch;
    // The application is checked first, since the watch may be asked while there is none.
    watch.inSignInPhase = [&f] { return f.app && f.app->loginWindow != nullptr; };
    RequestWatch::current = &watch;
    watch.previous = qInstallMessageHandler(&RequestWatch::handler);

    // Every new driver watches quickly, as the tests' own do.
    QPointer<VpnControl> watched;
    QTimer monitorSetter;
    connect(&monitorSetter, &QTimer::timeout, this, [&f, &watched] {
        // A return to the main phase makes a new control object with the default interval, so the
        // timer keeps looking for one. The guarded pointer turns null when the old object dies,
        // and a new one at the same address is noticed all the same.
        if (f.app->vpnControl && f.app->vpnControl != watched) {
            watched = f.app->vpnControl;
            watched->setMonitorInterval(100);
        }
    });
    monitorSetter.start(10);

    f.app->startSignIn();
    driver.start();
    // Runs the event loop in which the driver's steps take place. The limit of two minutes catches
    // a client that hangs, for which the driver would not finish.
    const bool ended = QTest::qWaitFor([&driver] { return driver.finished(); }, 120000);

    // Quiet: no more actions, dialogs answered, held answers let go, the
    // network back, the periodic checks stopped; then wait until nothing
    // moves any more.
    QString failure = driver.failure;
    if (!ended)
        failure = QStringLiteral("the run did not end");
    f.dialogs.hold(false);
    if (f.app->vpnControl && !f.app->vpnControl->online)
        emit f.app->serverApi->onlineStateChanged(true);
    if (f.app->mainWindow) {
        // Stops the main window's timers whose object names end in Timer; their periodic requests
        // would change the snapshot again and again. Timers with other names or none go on.
        for (QTimer *timer : f.app->mainWindow->findChildren<QTimer *>()) {
            if (timer->objectName().endsWith(QLatin1String("Timer")))
                timer->stop();
        }
    }
    // What would change if the client were still at work: requests sent, dials made, requests
    // pending and, in the main phase, the texts it shows.
    auto snapshot = [&f] {
        QStringList state{QString::number(f.backend.requests().size()), QString::number(f.ras.dials().size()),
                          QString::number(f.pendingRequests())};
        if (f.app->mainWindow)
            state << f.connectDisplay().text << f.trayText() << f.mainMessage();
        return state;
    };
    QStringList last;
    bool quiet = false;
    // At most 40 rounds of 400 ms, plus the dialer's own time. The first round cannot count as
    // quiet, because it is compared with an empty list.
    for (int round = 0; round < 40 && !quiet; ++round) {
        QTest::qWait(400);
        f.ras.waitIdle();
        const QStringList now = snapshot();
        // Two equal snapshots are not enough, since a client that waits for an answer, an
        // installation or a dialog stands still as well.
        quiet = now == last && f.pendingRequests() == 0 && !f.app->certificateInstaller->busy()
            && !f.dialogs.openDialog();
        last = now;
    }
    if (failure.isEmpty() && !quiet)
        failure = QStringLiteral("the client did not come to rest: %1").arg(last.join(QLatin1String(" | ")));

    TestApp *app = f.app.get();
    // A client that has asked to quit is not held to these rules, as it may have closed its
    // connection and windows halfway.
    if (failure.isEmpty() && app->mainWindow && !driver.quitRequested) {
        const AppFixture::ConnectDisplay display = f.connectDisplay();
        const bool connected = app->vpnControl->isConnected();
        // Another text is accepted only along with the refused-start message. The next check then
        // takes it as not connected, so the VPN must be down.
        if (display.text != turnOn && display.text != turnOff && f.mainMessage() != startRefused)
            failure = QStringLiteral("at rest the control shows \"%1\"").arg(display.text);
        else if ((display.text == turnOff) != connected)
            failure = QStringLiteral("at rest the control shows \"%1\" with the VPN %2").arg(display.text, connected ? "up" : "down");
        else if (f.trayText() != display.text)
            failure = QStringLiteral("at rest the tray shows \"%1\" and the control \"%2\"").arg(f.trayText(), display.text);
        else if (!app->supportWindow->isEnabled())
            failure = QStringLiteral("at rest the support window is disabled");
        else if (display.text == turnOn
                 && (app->vpnControl->state().active || f.ras.liveConnections() > 0 || !f.ras.entries().isEmpty()))
            failure = QStringLiteral("at rest the control shows \"Turn ON\" with the VPN still armed or dialled");
    }
    // After a sign-out the account's connection and its phone-book entry must both be gone,
    // otherwise the next user would find them.
    if (failure.isEmpty() && app->loginWindow && (f.ras.liveConnections() > 0 || !f.ras.entries().isEmpty()))
        failure = QStringLiteral("at rest in the sign-in phase with a connection or a phone-book entry left");
    if (failure.isEmpty() && app->loginWindow) {
        // At rest the user needs a way onward: a login form that takes input, or a starting window
        // that offers another try.
        if (app->loginWindow->isVisible() && !app->loginWindow->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->isEnabled())
            failure = QStringLiteral("at rest the login form is disabled");
        else if (app->startingWindow->isVisible()
                 && !app->startingWindow->findChild<QAbstractButton *>(QStringLiteral("tryAgainButton"))->isVisible())
            failure = QStringLiteral("at rest the starting window waits for nothing");
    }

    // Nothing secret in the log, however the requests failed.
    if (failure.isEmpty()) {
        // Includes the wrong password and the token the backend hands out, which appear in
        // requests just as the deployment's values do.
        const Deployment &deployment = Deployment::current();
        const QStringList secrets{AppFixture::password(), wrongPassword, QStringLiteral("t0k3n"), deployment.ApiId,
                                  deployment.AccountCheckCode, deployment.SignUpCheckCode,
                                  deployment.HelpDeskCredentials, deployment.vpnPassword, deployment.vpnPresharedKey,
                                  deployment.certificatePassword};
        const QString found = findSecret(f.logLines().join(QLatin1Char('\n')), secrets);
        if (!found.isEmpty())
            failure = QStringLiteral("the log holds a secret: ") + found;
    }

    // Put back before watch goes out of scope, because the handler reaches it through current.
    qInstallMessageHandler(watch.previous);
    RequestWatch::current = nullptr;
    // Stopped before the fixture, because its slot uses the application that f.stop() ends.
    monitorSetter.stop();
    f.stop();
    Utility::setNetworkResetPause(2000);

    if (failure.isEmpty())
        return QString();
    // The seed fills both places marked %1. The last two texts are put in by one call, so a
    // percent sign and digit inside the failure text is not taken for a place to fill.
    return QStringLiteral("seed %1 (NORVANE_SEEDS=%1 NORVANE_STEPS=%2): %3\n  %4")
        .arg(seed)
        .arg(steps)
        .arg(failure, driver.steps.join(QLatin1String("\n  ")));
}

// This main makes no application object, which leaves it to the fixture to make one for each run.
QTEST_APPLESS_MAIN(TestInterleavings)
#include "tst_interleavings.moc"
