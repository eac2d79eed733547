// A client shell for the process tests: the real App, with a few lines on
// standard output that let the test see what it does.
//
// HARNESS_MODE selects what the first instance does once its event loop runs:
//   report  print "silent_start=<bool>" and "auto_connect=<value>", then quit
//   window  show a window that reports "activated" when it becomes active
//   tray    no window, a show action that reports "show" when triggered
//   session the client as it is, reporting "connected" once the VPN is up
//           and "question" while a modal dialog is open
// In the window and tray modes each tick of the instance watch prints "tick",
// and a line "quit" on standard input quits.

#include "app/app.h"
#include "vpn/vpncontrol.h"

#include <QAction>
#include <QEvent>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class ReportingWindow final : public QWidget
{
protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::ActivationChange)
            say(isActiveWindow() ? QStringLiteral("activated") : QStringLiteral("deactivated"));
        QWidget::changeEvent(event);
    }
};

class HarnessApp final : public App
{
public:
    using App::App;

    void prepare()
    {
        // Entering the sign-in phase clears the option when no account is
        // saved; the shell's reading of the command line is what is reported.
        silentOption = property("silent_start").toBool();
        // Runs only once the event loop does, that is only in a first instance.
        QTimer::singleShot(0, this, [this] { begin(); });
    }

private:
    void begin()
    {
        const QString mode = qEnvironmentVariable("HARNESS_MODE");
        if (mode == QLatin1String("report")) {
            say(QStringLiteral("silent_start=%1").arg(silentOption ? "true" : "false"));
            say(QStringLiteral("auto_connect=%1").arg(settings->value(QStringLiteral("auto_connect")).toString()));
            quit();
            return;
        }
        if (mode == QLatin1String("session")) {
            watchSession();
            return;
        }
        // The sign-in phase's own window would take the wake-up.
        hideAllWindows();
        connect(instanceTimer, &QTimer::timeout, this, [] { say(QStringLiteral("tick")); });
        if (mode == QLatin1String("window")) {
            window = new ReportingWindow;
            window->resize(200, 100);
            window->show();
            // The offscreen platform activates every window it shows. A
            // second window takes the activation and goes away again, so
            // that the watch has something to bring to the front.
            auto *other = new QWidget;
            other->resize(50, 50);
            other->show();
            other->activateWindow();
            QTimer::singleShot(200, this, [other] { other->hide(); other->deleteLater(); say(QStringLiteral("ready")); });
        } else if (mode == QLatin1String("tray")) {
            showAction = new QAction(this);
            connect(showAction, &QAction::triggered, this, [] { say(QStringLiteral("show")); });
        }
        input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, [this] {
            char buffer[64];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0 || QByteArray(buffer, int(got)).contains("quit"))
                quit();
        });
        say(QStringLiteral("started"));
    }

    // Looks every 20 ms (a modal dialog's loop runs the timer too); reading
    // the connection's status is all it adds to what the client does.
    void watchSession()
    {
        auto *look = new QTimer(this);
        connect(look, &QTimer::timeout, this, [this] {
            const bool connected = vpnControl && vpnControl->isConnected();
            if (connected != saidConnected)
                say(connected ? QStringLiteral("connected") : QStringLiteral("not connected"));
            saidConnected = connected;
            const bool question = activeModalWidget() != nullptr;
            if (question != saidQuestion)
                say(question ? QStringLiteral("question") : QStringLiteral("no question"));
            saidQuestion = question;
        });
        look->start(20);
        say(QStringLiteral("started"));
    }

    QWidget *window = nullptr;
    QSocketNotifier *input = nullptr;
    bool silentOption = false;
    bool saidConnected = false;
    bool saidQuestion = false;

public:
    ~HarnessApp() override { delete window; }
};

} // namespace

int main(int argc, char **argv)
{
    HarnessApp app(argc, argv);
    app.prepare();
    return app.run();
}
