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
#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

#include <algorithm>
#include <cstdio>

namespace {

// A timer due every millisecond: the longest pause between two of its
// ticks, less the millisecond, is the longest time the loop could not serve
// it. It covers work done in nested loops (modal windows) as well.
class BlockMeter
{
public:
    void attach()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
        clock.start();
    }
    void reset()
    {
        longest = 0;
        clock.restart();
    }
    double longestMs() const { return std::max<qint64>(0, longest - 1000000) / 1e6; }

private:
    void tick()
    {
        longest = std::max(longest, clock.nsecsElapsed());
        clock.restart();
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 longest = 0;
};

bool waitFor(const std::function<bool()> &condition)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

void idleFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Round
{
    double signIn = 0;
    double connect = 0;
    double disconnect = 0;
    double settings = 0;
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
    if (!waitFor([&] { return f.app->vpnControl->isConnected() && f.pendingRequests() == 0; }))
        return false;
    round->signIn = meter.longestMs();

    // Idle for a while: the baseline.
    meter.reset();
    idleFor(300);
    round->idle = meter.longestMs();

    // Disconnect and connect again from the main window.
    meter.reset();
    emit f.app->mainWindow->connectClicked(false);
    if (!waitFor([&] { return !f.app->vpnControl->isActive() && f.pendingRequests() == 0; }))
        return false;
    round->disconnect = meter.longestMs();

    meter.reset();
    emit f.app->mainWindow->connectClicked(true);
    if (!waitFor([&] { return f.app->vpnControl->isConnected(); }))
        return false;
    round->connect = meter.longestMs();

    // Open the settings window (it waits for the scheduler's answer about
    // the log-on start, a wait the client is meant to make), then sign out
    // there; the VPN goes down with it.
    meter.reset();
    f.app->trayIcon->contextMenu()->actions().at(3)->trigger();
    const QList<SettingsWindow *> settings = f.visible<SettingsWindow>();
    if (settings.isEmpty())
        return false;
    idleFor(50);
    round->settings = meter.longestMs();
    meter.reset();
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
    std::printf("%-6s %9s %9s %11s %9s %9s %9s\n", "round", "sign-in", "connect", "disconnect", "settings", "sign-out",
                "idle");
    double worst = 0;
    double worstWarm = 0;
    double idle = 0;
    for (int i = 0; i < results.size(); ++i) {
        const Round &r = results.at(i);
        std::printf("%-6d %9.1f %9.1f %11.1f %9.1f %9.1f %9.1f\n", i + 1, r.signIn, r.connect, r.disconnect, r.settings,
                    r.signOut, r.idle);
        worst = std::max(worst, r.worst());
        if (i > 0)
            worstWarm = std::max(worstWarm, r.worst());
        idle = std::max(idle, r.idle);
    }
    std::printf("longest block: %.1f ms (after the first round: %.1f ms); target 50 ms; ratio to target %.2f\n", worst,
                worstWarm, worst / 50.0);
    std::printf("idle baseline: %.1f ms; ratio longest/idle %.1f\n", idle, idle > 0 ? worst / idle : 0.0);
    // On a loaded machine one round can catch the scheduler's worst moment;
    // the median shows what a sign-in usually costs.
    QList<double> signIns, signOuts;
    for (int i = 1; i < results.size(); ++i) {
        signIns.append(results.at(i).signIn);
        signOuts.append(results.at(i).signOut);
    }
    std::sort(signIns.begin(), signIns.end());
    std::sort(signOuts.begin(), signOuts.end());
    if (!signIns.isEmpty())
        std::printf("median after the first round: sign-in %.1f ms, sign-out %.1f ms\n", signIns.at(signIns.size() / 2),
                    signOuts.at(signOuts.size() / 2));
    return 0;
}
