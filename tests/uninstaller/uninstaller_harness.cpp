// The uninstaller as a real program for the process tests: the real App,
// driven through standard input and describing its window on standard
// output.
//
// Commands, one a line: "remove" and "reboot" click the action button,
// "close" the Cancel/Close button, "frame-close" the frame's own close
// button. After the start and after each command the harness prints
//   state=<option> enabled=<0|1> action=<shown|hidden>:<text> close=<text> info=<text>
// and "exit=<code>" when the event loop has ended.

#include "common/button.h"
#include "common/imagebutton.h"
#include "uninstaller/app.h"
#include "uninstaller/uninstallerwindow.h"

#include <QLabel>
#include <QMetaEnum>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class HarnessApp final : public App
{
public:
    using App::App;

    void prepare()
    {
        // Runs once the event loop does, after the start's check.
        QTimer::singleShot(0, this, [this] {
            describe();
            input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
            connect(input, &QSocketNotifier::activated, this, [this] { readCommands(); });
        });
    }

private:
    void describe()
    {
        const auto *action = window->findChild<Button *>(QStringLiteral("actionButton"));
        const auto *close = window->findChild<Button *>(QStringLiteral("closeButton"));
        const auto *info = window->findChild<QLabel *>(QStringLiteral("infoLabel"));
        say(QStringLiteral("state=%1 enabled=%2 action=%3:%4 close=%5 info=%6")
                .arg(QString::fromLatin1(
                    QMetaEnum::fromType<UninstallerWindow::ShowOptions>().valueToKey(window->currentOption())))
                .arg(window->isEnabled() ? 1 : 0)
                .arg(action->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))
                .arg(action->text(), close->text(), info->text()));
    }

    void readCommands()
    {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input->setEnabled(false);
            return;
        }
        pending += QByteArray(buffer, int(got));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            perform(command);
        }
    }

    void perform(const QByteArray &command)
    {
        if (command == "remove" || command == "reboot")
            window->findChild<Button *>(QStringLiteral("actionButton"))->click();
        else if (command == "close")
            window->findChild<Button *>(QStringLiteral("closeButton"))->click();
        else if (command == "frame-close")
            window->findChild<ImageButton *>(QStringLiteral("close_window_button"))->click();
        describe();
    }

    QSocketNotifier *input = nullptr;
    QByteArray pending;
};

} // namespace

int main(int argc, char **argv)
{
    HarnessApp app(argc, argv);
    app.prepare();
    const int code = app.run();
    say(QStringLiteral("exit=%1").arg(code));
    return code;
}
