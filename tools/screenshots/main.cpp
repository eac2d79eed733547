// Renders every screen of the client and the uninstaller in its main states into PNG files, so
// that the look can be reviewed without clicking through a running client.
//
//   norvane-screenshots [output folder]     (default: screenshots)

#include "api/server.h"
#include "api/user.h"
#include "common/dialog.h"
#include "common/fonts.h"
#include "common/identity.h"
#include "common/lineedit.h"
#include "common/plot.h"
#include "common/trafficframe.h"
#include "uninstaller/uninstallerwindow.h"
#include "windows/aboutwindow.h"
#include "windows/downloadwindow.h"
#include "windows/loginwindow.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/settingswindow.h"
#include "windows/startingwindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTextEdit>
#include <QTextStream>
#include <QWindow>

#include <memory>

namespace {

// Set once by main() before the first picture; save() builds every path from it.
QDir outputFolder;
// Pictures that could not be written. save() counts and carries on, so one bad file does not cost
// the rest, and main() turns the count into the exit code.
int failures = 0;

// Runs the event loop by hand, since this program never calls exec(). It waits until the window
// system has exposed the widget, for about three seconds at most; after that the picture is taken
// anyway.
void settle(QWidget *widget)
{
    QElapsedTimer timer;
    timer.start();
    // windowHandle() is null as long as the widget has no native window, so it is tested before
    // isExposed().
    while (timer.elapsed() < 3000 && !(widget->windowHandle() && widget->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Layouts and style sheets settle over a few more passes.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

void save(const QPixmap &picture, const QString &name)
{
    // The suffix also decides the format, as QPixmap::save() is given none.
    const QString path = outputFolder.filePath(name + QStringLiteral(".png"));
    if (picture.isNull() || !picture.save(path)) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        ++failures;
        return;
    }
    QTextStream(stdout) << path << '\n';
}

// Can be called again for each new state of one window: show() does nothing when it is already
// visible, and settle() lets the latest changes be laid out before the grab.
void shoot(QWidget *window, const QString &name)
{
    window->show();
    settle(window);
    save(window->grab(), name);
}

// A top-level widget drawn over another, as the window system would show
// both (pop-ups and dialogs are windows of their own).
void shootOver(QWidget *below, QWidget *above, const QString &name)
{
    // The caller must have shown both widgets already; their positions are read only after this
    // wait.
    settle(above);
    // Geometry is in screen coordinates, and subtracting the top left corner of the union turns it
    // into canvas coordinates. A 400x300 window at (100, 100) and a 200x100 dialog at (50, 150)
    // give a 450x300 canvas with its corner at (50, 100): the window is drawn at (50, 0), the
    // dialog at (0, 50).
    const QRect bounds = below->geometry().united(above->geometry());
    QPixmap canvas(bounds.size());
    // A new pixmap has undefined content, and the corners that neither widget covers would show
    // it.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawPixmap(below->geometry().topLeft() - bounds.topLeft(), below->grab());
    // Drawn second so that it covers the widget below.
    painter.drawPixmap(above->geometry().topLeft() - bounds.topLeft(), above->grab());
    // Painting has to end before the pixmap is saved.
    painter.end();
    save(canvas, name);
}

// The name must belong to a child of type T: findChild() gives null otherwise, and the callers use
// the result directly.
template <typename T> T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    // Replaces the whole text at once and emits textChanged, but not textEdited as real typing
    // would.
    edit->setText(text);
}

// Gives one entry per day of the month of first, in bytes. The figures come from the day number
// alone, without random values, so each run draws the same plot.
QMap<QDate, qulonglong> monthOfTraffic(const QDate &first)
{
    // A plausible month: light weekends, a few heavy days, one day off.
    QMap<QDate, qulonglong> data;
    const int days = first.daysInMonth();
    for (int day = 1; day <= days; ++day) {
        const QDate date(first.year(), first.month(), day);
        // Spreads the days between 180 and 319 megabytes: day 4 gives 180 + 148 % 140 = 188.
        qulonglong megabytes = 180 + (day * 37) % 140;
        if (date.dayOfWeek() >= 6)
            megabytes /= 3;
        // Days 4, 13, 22 and 31. This comes after the weekend division, so the extra is added in
        // full: Sunday 22 March 2026 gives 294 / 3 + 420 = 518.
        if (day % 9 == 4)
            megabytes += 420;
        // Stands last so that it overrides whatever the steps above gave.
        if (day == 17)
            megabytes = 0;
        data.insert(date, megabytes * 1024 * 1024);
    }
    return data;
}

// Each block owns one window and takes it through its states in order; a later picture builds on
// the input and clicks before it.
void shootSignIn()
{
    {
        WelcomeWindow window;
        shoot(&window, QStringLiteral("welcome"));
    }
    {
        LoginWindow window;
        shoot(&window, QStringLiteral("login-empty"));
        type(child<LineEdit>(&window, "emailEdit"), QStringLiteral("ann.oneil@example.org"));
        type(child<LineEdit>(&window, "passwordEdit"), QStringLiteral("correct horse"));
        shoot(&window, QStringLiteral("login-filled"));
        // Nothing is connected to answer the login, so the window stays in its waiting state until
        // the calls below play the answer.
        child<QAbstractButton>(&window, "loginButton")->click();
        shoot(&window, QStringLiteral("login-waiting"));
        window.enableForm();
        window.showInfoMessage(QStringLiteral("<font color=\"red\">Wrong e-mail or password</font>"));
        shoot(&window, QStringLiteral("login-error"));
    }
    {
        RegisterWindow window;
        shoot(&window, QStringLiteral("register-empty"));
        type(child<LineEdit>(&window, "nameEdit"), QStringLiteral("Ann O'Neil"));
        type(child<LineEdit>(&window, "emailEdit"), QStringLiteral("ann.oneil@example.org"));
        type(child<LineEdit>(&window, "passwordEdit"), QStringLiteral("correct horse"));
        shoot(&window, QStringLiteral("register-filled"));
        child<QAbstractButton>(&window, "nextButton")->click();
        // Plays the server's answer to the click: true leads to the picture of the taken address,
        // false further down to the second step.
        window.emailChecked(QStringLiteral("ann.oneil@example.org"), true);
        shoot(&window, QStringLiteral("register-email-taken"));
        child<QAbstractButton>(&window, "nextButton")->click();
        window.emailChecked(QStringLiteral("ann.oneil@example.org"), false);
        shoot(&window, QStringLiteral("register-step2-empty"));
        // One letter short of the password entered above, which the last click needs to bring up
        // the mismatch.
        type(child<LineEdit>(&window, "confirmPasswordEdit"), QStringLiteral("correct hors"));
        type(child<QLineEdit>(&window, "countryCodeEdit"), QStringLiteral("+44"));
        type(child<QLineEdit>(&window, "areaCodeEdit"), QStringLiteral("20"));
        type(child<QLineEdit>(&window, "numberEdit"), QStringLiteral("7946000"));
        shoot(&window, QStringLiteral("register-step2-filled"));
        child<QAbstractButton>(&window, "nextButton")->click();
        shoot(&window, QStringLiteral("register-password-mismatch"));
    }
    {
        StartingWindow window;
        shoot(&window, QStringLiteral("starting"));
        window.showConnectionError(
            QStringLiteral("<font color=\"red\">Can't reach the server.<br />Check your Internet connection</font>"));
        shoot(&window, QStringLiteral("starting-error"));
    }
}

void shootMain()
{
    // A fixed month, so the plot does not depend on the day the program runs.
    const QMap<QDate, qulonglong> month = monthOfTraffic(QDate(2026, 3, 1));
    qulonglong total = 0;
    for (qulonglong day : month)
        total += day;

    MainWindow window;
    window.trafficFrame->plot->setData(month);
    window.trafficFrame->setMonthSavings(total);
    // Average per hour over the whole month, rounded down: March has 31 * 24 = 744 hours. The map
    // holds every day of the month, so the divisor is never zero.
    window.trafficFrame->setHourlySavings(total / (month.size() * 24));
    window.setConnectState(false, QStringLiteral("Turn ON"), QStringLiteral("Disconnected. Click to connect"));
    shoot(&window, QStringLiteral("main-disconnected"));

    window.setConnectState(true, QStringLiteral("Turn OFF"), QStringLiteral("Connected. Click to disconnect"));
    window.showInfoMessage(QStringLiteral("Connected to USA Server"));
    window.setUpdateState(false);
    shoot(&window, QStringLiteral("main-connected-update"));

    // A second window that is given no data; the first one stays as it is for the dialogs below.
    MainWindow empty;
    shoot(&empty, QStringLiteral("main-no-data"));

    // This and the later dialogs have the window as parent but live on the stack. Declared after
    // it, they are destroyed first and leave its child list, so the parent never deletes them.
    Dialog question(QStringLiteral("A new version 3.1.0 is available. Do you want to update now?"),
                    QStringLiteral("Update"), QStringLiteral("Cancel"), &window);
    // show() returns at once, where exec() would block before the picture could be taken.
    question.show();
    shootOver(&window, &question, QStringLiteral("dialog-question"));
    question.hide();

    // The longest question: the panel must hold all five lines.
    Dialog update(QStringLiteral("You may need to update your Windows\nIncluding optional updates if available\n\n"
                                 "If you see this message again,\nrestart your Internet router"),
                  QStringLiteral("Update Now"), QStringLiteral("Later"), &window);
    update.show();
    shootOver(&window, &update, QStringLiteral("dialog-windows-update"));
    update.hide();

    Dialog message(QStringLiteral("Support ticket was created, Expect a reply within the next 24 hours"), &window);
    message.show();
    shootOver(&window, &message, QStringLiteral("dialog-message"));
    message.hide();

    AboutWindow about(QStringLiteral("5f3a9c1e-7d42-4b8e-a1f0-93c6d2e4b870"), &window);
    about.show();
    shootOver(&window, &about, QStringLiteral("about"));
    about.hide();
}

void shootSettings()
{
    // Owned by this function. The windows get the same pointers, so the servers are deleted only
    // after both blocks have ended.
    QList<Server *> servers;
    for (const auto &entry : {qMakePair(QStringLiteral("US"), QStringLiteral("us1.vpn.example.org")),
                              qMakePair(QStringLiteral("UK"), QStringLiteral("uk1.vpn.example.org"))}) {
        auto *server = new Server;
        server->name = entry.first;
        server->server = entry.second;
        server->label = entry.first == QLatin1String("US") ? QStringLiteral("USA Server") : QStringLiteral("UK Server");
        server->icon = entry.first == QLatin1String("US") ? QStringLiteral(":/resources/us_icon.png")
                                                          : QStringLiteral(":/resources/uk_icon.png");
        servers << server;
    }
    User user;
    user.id = QStringLiteral("40917352");
    User::Device device(QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), QStringLiteral("ann.oneil@example.org"));
    // Points the device at the first server in the list, the US one.
    device.proxyServer = servers.at(0)->server;
    user.devices << device;
    // An index into devices, which holds just the one added above.
    user.currentDevice = 0;

    {
        // The two flags are swapped in the second block, so the two windows together cover both
        // values of each.
        SettingsWindow window(user, true, false, servers);
        shoot(&window, QStringLiteral("settings-two-servers"));
        auto *combo = child<QComboBox>(&window, "serverCombo");
        combo->showPopup();
        // The open list is a top-level window of its own, reached through the view; a grab of the
        // settings window alone would not contain it.
        shootOver(&window, combo->view()->window(), QStringLiteral("settings-server-popup"));
        combo->hidePopup();
    }
    {
        SettingsWindow window(user, false, true, {});
        shoot(&window, QStringLiteral("settings-no-servers"));
    }
    qDeleteAll(servers);
}

void shootSupportAndDownload()
{
    {
        SupportWindow window;
        shoot(&window, QStringLiteral("support-empty"));
        auto *problem = child<QTextEdit>(&window, "problemEdit");
        problem->setPlainText(QStringLiteral("The connection drops every few minutes since yesterday."));
        shoot(&window, QStringLiteral("support-filled"));
        // The click makes the window disable itself, and nothing here answers the request.
        child<QAbstractButton>(&window, "sendButton")->click();
        shoot(&window, QStringLiteral("support-busy"));
        // Ends the busy state by hand, or the error would be pictured in a disabled window.
        window.setEnabled(true);
        window.showInfoMessage(QStringLiteral("<font color=\"red\">The request could not be sent</font>"));
        shoot(&window, QStringLiteral("support-error"));
    }
    {
        DownloadWindow window;
        // No download runs; progress and error are set directly.
        window.setProgress(42);
        shoot(&window, QStringLiteral("download-progress"));
        window.showError();
        shoot(&window, QStringLiteral("download-error"));
    }
}

void shootUninstaller()
{
    UninstallerWindow window;
    // Chooses the state to picture. shoot() calls the plain show() through a QWidget pointer,
    // which cannot choose one.
    window.show(UninstallerWindow::Confirm);
    shoot(&window, QStringLiteral("uninstall-confirm"));

    // The wait text, as the window shows it while the removal runs.
    QObject::connect(&window, &UninstallerWindow::uninstall, &window,
                     [&window] { save(window.grab(), QStringLiteral("uninstall-working")); });
    // The lambda above runs directly when uninstall is emitted. It grabs without settle(), which
    // would run the event loop in the middle of the emission.
    child<QAbstractButton>(&window, "actionButton")->click();

    window.show(UninstallerWindow::Finished);
    // Set after show(), in the same order as the uninstaller itself does it.
    window.setInfoMessage(QStringLiteral("Please reboot the computer in order to complete the uninstallation"));
    shoot(&window, QStringLiteral("uninstall-finished"));

    window.show(UninstallerWindow::ClientRunning);
    window.setInfoMessage(QStringLiteral("Please close ") + QGuiApplication::applicationDisplayName()
                          + QStringLiteral(" before removing"));
    shoot(&window, QStringLiteral("uninstall-client-running"));
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the first widget or pixmap is made.
    QApplication app(argc, argv);
    setApplicationIdentity();
    // Comes before any window, so that all pictures are drawn with the same fonts.
    substituteFonts();

    const QStringList arguments = QCoreApplication::arguments();
    // Argument 0 is the program itself. A relative folder is taken from the current directory.
    outputFolder = QDir(arguments.size() > 1 ? arguments.at(1) : QStringLiteral("screenshots"));
    // Creates the folder with its missing parents and also succeeds when it is already there.
    if (!outputFolder.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot create " << outputFolder.path() << '\n';
        return 1;
    }

    shootSignIn();
    shootMain();
    shootSettings();
    shootSupportAndDownload();
    shootUninstaller();
    // 0 only when every picture was written.
    return failures == 0 ? 0 : 1;
}
