// How long the client's event loop is kept from waiting during a whole
// session against the loopback backend: sign in at the login window (account,
// enrolment, certificate download and import, main windows), connect through
// the fake dialer, disconnect, and sign out from the settings window.
//
// The loop is busy from the moment it wakes until it is about to block again;
// the longest such stretch is the longest time the user interface could not
// react. Baseline: the same measurement while the client sits idle in its
// main phase for the same time. Target: below 50 ms.

#include "appfixture.h"
#include "vpn/vpncontrol.h"
#include "windows/loginwindow.h"
#include "windows/mainwindow.h"
#include "windows/settingswindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

#include <algorithm>
#include <cstdio>

namespace {

// The longest stretch between the dispatcher waking and going back to sleep.
class BlockMeter
{
public:
    void attach()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] {
            if (!busy) {
                busy = true;
                clock.start();
            }
        });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (busy) {
                busy = false;
                longest = std::max(longest, clock.nsecsElapsed());
            }
        });
    }
    void reset() { longest = 0; }
    double longestMs() const { return longest / 1e6; }

private:
    QElapsedTimer clock;
    bool busy = false;
    qint64 longest = 0;
};

bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 20000);
}

struct Round
{
    double signIn = 0;
    double connect = 0;
    double disconnect = 0;
    double signOut = 0;
    double idle = 0;
    double worst() const { return std::max({signIn, connect, disconnect, signOut}); }
};

bool runRound(Round *round)
{
    AppFixture f;
    f.create();
    BlockMeter meter;
    meter.attach();
    f.app->startSignIn();

    // Sign in: the welcome window, the login window, enrolment of this
    // computer, the certificate, the main phase.
    meter.reset();
    f.app->welcomeWindow->findChild<QAbstractButton *>(QStringLiteral("signInButton"))->click();
    f.app->loginWindow->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->setText(AppFixture::userName());
    f.app->loginWindow->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(AppFixture::password());
    f.app->loginWindow->findChild<QAbstractButton *>(QStringLiteral("loginButton"))->click();
    if (!waitFor([&] { return f.app->mainWindow && f.app->mainWindow->isVisible() && f.app->vpnControl; }))
        return false;
    // The first connection starts by itself (automatic connection).
    if (!waitFor([&] { return f.app->vpnControl->isConnected() && f.settled(); }))
        return false;
    round->signIn = meter.longestMs();

    // Idle for a while: the baseline.
    meter.reset();
    QTest::qWait(300);
    round->idle = meter.longestMs();

    // Disconnect and connect again from the main window.
    meter.reset();
    emit f.app->mainWindow->connectClicked(false);
    if (!waitFor([&] { return !f.app->vpnControl->isActive() && f.settled(); }))
        return false;
    round->disconnect = meter.longestMs();

    meter.reset();
    emit f.app->mainWindow->connectClicked(true);
    if (!waitFor([&] { return f.app->vpnControl->isConnected(); }))
        return false;
    round->connect = meter.longestMs();

    // Sign out from the settings window; the VPN goes down with it.
    meter.reset();
    f.app->trayIcon->contextMenu()->actions().at(3)->trigger();
    const QList<SettingsWindow *> settings = f.visible<SettingsWindow>();
    if (settings.isEmpty())
        return false;
    settings.last()->findChild<QAbstractButton *>(QStringLiteral("logoutButton"))->click();
    if (!waitFor([&] { return !VpnControl::current() && f.app->welcomeWindow && f.app->welcomeWindow->isVisible(); }))
        return false;
    round->signOut = meter.longestMs();
    return true;
}

} // namespace

int main()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    constexpr int rounds = 5;
    QList<Round> results;
    for (int i = 0; i < rounds; ++i) {
        Round round;
        if (!runRound(&round)) {
            std::fprintf(stderr, "round %d did not complete\n", i + 1);
            return 1;
        }
        results.append(round);
    }

    std::printf("Longest event-loop block per step (ms), %d rounds; the first round includes loading fonts and pictures\n",
                rounds);
    std::printf("%-6s %9s %9s %11s %9s %9s\n", "round", "sign-in", "connect", "disconnect", "sign-out", "idle");
    double worst = 0;
    double worstWarm = 0;
    double idle = 0;
    for (int i = 0; i < results.size(); ++i) {
        const Round &r = results.at(i);
        std::printf("%-6d %9.1f %9.1f %11.1f %9.1f %9.1f\n", i + 1, r.signIn, r.connect, r.disconnect, r.signOut, r.idle);
        worst = std::max(worst, r.worst());
        if (i > 0)
            worstWarm = std::max(worstWarm, r.worst());
        idle = std::max(idle, r.idle);
    }
    std::printf("longest block: %.1f ms (after the first round: %.1f ms); target 50 ms; ratio to target %.2f\n", worst,
                worstWarm, worst / 50.0);
    std::printf("idle baseline: %.1f ms; ratio longest/idle %.1f\n", idle, idle > 0 ? worst / idle : 0.0);
    return 0;
}
