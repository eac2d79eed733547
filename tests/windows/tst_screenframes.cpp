/*
 * Checks the frame shared by the application's screens: which title bar and tool bar parts are
 * visible, whether a drag that starts on a label moves the window, and whether links still get
 * their clicks. Data rows name a screen, and makeScreen turns that name into a window whose
 * message, where it has one, is already set. The drag test sends its events through the window
 * system instead of to a widget, so that Qt itself chooses the receiver.
 */
#include "api/user.h"
#include "common/fonts.h"
#include "windows/downloadwindow.h"
#include "windows/loginwindow.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/settingswindow.h"
#include "windows/startingwindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"
#include "linkclick.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

// A user with one device, which currentDevice selects by its index in the list. The settings
// screen is built from it.
User signedInUser()
{
    User user;
    user.id = QStringLiteral("A-1024");
    User::Device device(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("ann@example.org"));
    device.proxyServer = QStringLiteral("vpn-uk");
    user.devices << device;
    user.currentDevice = 0;
    return user;
}

// Each screen as the controller builds it, showing what the row needs.
std::unique_ptr<TavloWindow> makeScreen(const QString &screen)
{
    // Maps a row's screen name to a new window owned by the caller, and gives null for an unknown
    // name. Deleting through the base pointer works because QWidget's destructor is virtual.
    if (screen == QLatin1String("welcome"))
        return std::make_unique<WelcomeWindow>();
    if (screen == QLatin1String("login")) {
        auto window = std::make_unique<LoginWindow>();
        // The message gives the label a text, and so an area that the drag test can press on.
        window->showInfoMessage(QStringLiteral("<font color=\"red\">Wrong e-mail or password</font>"));
        return window;
    }
    if (screen == QLatin1String("register")) {
        auto window = std::make_unique<RegisterWindow>();
        window->showInfoMessage(QStringLiteral("<font color=\"red\">Sign-up failed</font>"));
        return window;
    }
    if (screen == QLatin1String("starting"))
        return std::make_unique<StartingWindow>();
    if (screen == QLatin1String("main")) {
        auto window = std::make_unique<MainWindow>();
        window->showInfoMessage(QStringLiteral("<font color=\"red\">Failed to start. Please try again later</font>"));
        return window;
    }
    // An empty server list is enough, since the frame and not the content is under test.
    if (screen == QLatin1String("settings"))
        return std::make_unique<SettingsWindow>(signedInUser(), false, true, QList<Server *>());
    if (screen == QLatin1String("support")) {
        auto window = std::make_unique<SupportWindow>();
        window->showInfoMessage(QStringLiteral("<font color=\"red\">Sending failed. Please try again later</font>"));
        return window;
    }
    if (screen == QLatin1String("download")) {
        auto window = std::make_unique<DownloadWindow>();
        window->showError();
        return window;
    }
    return nullptr;
}

// A press, one move and a release through the window system, as a user's
// drag arrives: the widget under the press gets the moves.
void dragThroughTheWindowSystem(QWidget *window, QPoint from, QPoint delta)
{
    // The native handle exists only once the window has been created, so the window must be shown
    // before this is called.
    QWindow *handle = window->windowHandle();
    // Taken before the window moves. Afterwards the same global point maps back to "from" if the
    // window followed the drag, and to "from + delta" if it did not.
    const QPoint cursor = window->mapToGlobal(from + delta);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(handle, from + delta);
    // The cursor stays where it is; a window that followed it has it at
    // another point of its own.
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(cursor));
}

// A point on the drawn text of a one-line centred label, in window coordinates.
QPoint onTheText(QWidget *window, QLabel *label)
{
    return label->mapTo(window, label->rect().center());
}

} // namespace

class ScreenFramesTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the screens are all laid out with the substituted fonts.
    void initTestCase() { substituteFonts(); }
    void frameParts_data();
    void frameParts();
    void labelsPassTheDrag_data();
    void labelsPassTheDrag();
    void linksKeepTheirClicks();
};

void ScreenFramesTest::frameParts_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("titleBar"); // with the close button
    QTest::addColumn<bool>("settings");
    QTest::addColumn<bool>("question");
    QTest::addColumn<bool>("information");

    // The main and settings screens have no title bar, and therefore no close button. The settings
    // button is on the main screen alone, and the starting and download screens show neither
    // question nor information.
    QTest::newRow("welcome") << "welcome" << true << false << true << true;
    QTest::newRow("login") << "login" << true << false << true << true;
    QTest::newRow("register") << "register" << true << false << true << true;
    QTest::newRow("starting") << "starting" << true << false << false << false;
    QTest::newRow("main") << "main" << false << true << true << true;
    QTest::newRow("settings") << "settings" << false << false << true << true;
    QTest::newRow("support") << "support" << true << false << true << true;
    QTest::newRow("download") << "download" << true << false << false << false;
}

void ScreenFramesTest::frameParts()
{
    QFETCH(QString, screen);
    QFETCH(bool, titleBar);
    QFETCH(bool, settings);
    QFETCH(bool, question);
    QFETCH(bool, information);

    const std::unique_ptr<TavloWindow> window = makeScreen(screen);
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The size is the same with and without a title bar.
    QCOMPARE(window->size(), QSize(402, 302));

    // Tells a hidden part from a missing one: each screen must contain every part, and a missing
    // one aborts the run. QVERIFY cannot be used inside the lambda, because it returns without a
    // value.
    auto visible = [&](const char *name) {
        QWidget *part = window->findChild<QWidget *>(QLatin1String(name));
        if (!part)
            qFatal("no %s", name);
        return part->isVisible();
    };
    QCOMPARE(visible("title_bar"), titleBar);
    QCOMPARE(visible("close_window_button"), titleBar);
    QCOMPARE(visible("settings_button"), settings);
    QCOMPARE(visible("question_button"), question);
    QCOMPARE(visible("information_button"), information);
    // The tool bar itself, with its rights notice, is on every screen.
    QVERIFY(visible("tool_bar"));
    QVERIFY(visible("tool_bar_label"));

    // The close button closes the window.
    if (titleBar) {
        // The window may hide on close but must not delete itself, since the unique_ptr still owns
        // it and it is read on the next line.
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("close_window_button")), Qt::LeftButton);
        QVERIFY(!window->isVisible());
    }
}

void ScreenFramesTest::labelsPassTheDrag_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("label");

    // Rich text (red messages, the starting text with its small print) and plain text.
    QTest::newRow("starting: status") << "starting" << "statusLabel";
    QTest::newRow("download: error") << "download" << "statusLabel";
    QTest::newRow("main: red message") << "main" << "infoLabel";
    QTest::newRow("login: red message") << "login" << "infoLabel";
    QTest::newRow("register: red message") << "register" << "infoLabel";
    QTest::newRow("support: red message") << "support" << "infoLabel";
    QTest::newRow("any screen: rights notice") << "welcome" << "tool_bar_label";
}

void ScreenFramesTest::labelsPassTheDrag()
{
    QFETCH(QString, screen);
    QFETCH(QString, label);

    const std::unique_ptr<TavloWindow> window = makeScreen(screen);
    // Set together with the position before show, so that the window starts at (200, 150), from
    // which the expected end point is worked out.
    window->setIgnoreLastPosition(true);
    window->move(200, 150);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *target = window->findChild<QLabel *>(label);
    QVERIFY(target);
    QVERIFY(target->isVisible());
    const QPoint from = onTheText(window.get(), target);
    // Makes sure that the press will land on the label. If another widget covered it, the drag
    // could succeed without testing the label.
    QCOMPARE(window->childAt(from), target);

    dragThroughTheWindowSystem(window.get(), from, QPoint(30, 12));
    // The start (200, 150) plus the drag of (30, 12) gives (230, 162), so a single move must carry
    // the window the full distance.
    QCOMPARE(window->pos(), QPoint(230, 162));
}

void ScreenFramesTest::linksKeepTheirClicks()
{
    LoginWindow window;
    window.setIgnoreLastPosition(true);
    window.move(200, 150);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *signUp = window.findChild<QLabel *>(QStringLiteral("signUpLabel"));
    QVERIFY(signUp);
    // The counterpart of the drag test: a label that lets drags through must still react to a
    // click on its link.
    QSignalSpy clicked(&window, &LoginWindow::signUpClicked);

    clickTrailingLink(signUp);
    QCOMPARE(clicked.count(), 1);
    // A click without movement leaves the window where it was.
    QCOMPARE(window.pos(), QPoint(200, 150));
}

QTEST_MAIN(ScreenFramesTest)
#include "tst_screenframes.moc"
