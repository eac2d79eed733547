/*
 * Checks the main window's connection toggle, update arrow and closing, and the separate starting
 * window. The main window only reports presses through signals; what the toggle shows changes when
 * setConnectState() is called, so the tests play the controller that answers. init() makes a new
 * window for each test function and data row, while the identity is set once for the whole
 * program.
 */
#include "common/button.h"
#include "common/identity.h"
#include "common/imagebutton.h"
#include "common/imagelabel.h"
#include "windows/mainwindow.h"
#include "windows/startingwindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void togglePresses_data();
    void togglePresses();
    void toggleFollowsTheController();
    void updateArrow();
    void closeEmitsClosedOncePerClose();
    void startingAndError();

private:
    MainWindow *window = nullptr;
    ImageLabel *toggle = nullptr;
};

void MainWindowTest::initTestCase()
{
    setApplicationIdentity();
}

void MainWindowTest::init()
{
    window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    toggle = window->findChild<ImageLabel *>(QStringLiteral("connectToggle"));
    QVERIFY(toggle);
}

void MainWindowTest::cleanup()
{
    // The toggle goes with the window; init() finds the new one before the next test uses it.
    delete window;
    window = nullptr;
}

void MainWindowTest::togglePresses_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("presses");
    // The argument expected of each connectClicked signal, in order; the length of the list is the
    // number of signals expected.
    QTest::addColumn<QList<bool>>("asked");

    // A press asks for the opposite of what is shown: off asks for true, on asks for false.
    QTest::newRow("left on off") << false << int(Qt::LeftButton) << 1 << QList<bool>{true};
    QTest::newRow("left on on") << true << int(Qt::LeftButton) << 1 << QList<bool>{false};
    // The window does not debounce: the controller gets every press.
    QTest::newRow("two quick presses") << false << int(Qt::LeftButton) << 2 << QList<bool>{true, true};
    // An empty list means that the press must emit nothing.
    QTest::newRow("right") << false << int(Qt::RightButton) << 1 << QList<bool>();
    QTest::newRow("middle") << true << int(Qt::MiddleButton) << 1 << QList<bool>();
}

void MainWindowTest::togglePresses()
{
    QFETCH(bool, shown);
    QFETCH(int, button);
    QFETCH(int, presses);
    QFETCH(QList<bool>, asked);

    window->setConnectState(shown, QStringLiteral("Turn"));
    // Created after the state is set, so it records only what the presses cause. Its name hides
    // QObject::connect() in this function.
    QSignalSpy connect(window, &MainWindow::connectClicked);
    // Users press the picture, which passes the press on to the toggle.
    QWidget *picture = toggle->childAt(toggle->width() / 2, 10);
    // childAt() gives null when no child covers that point, and the loop below needs a widget to
    // click.
    QVERIFY(picture);
    for (int i = 0; i < presses; ++i)
        QTest::mouseClick(picture, Qt::MouseButton(button));

    // The sizes are compared first: a mismatch ends the test here, before the loop could read past
    // the end of the recorded signals. With two presses on a toggle showing off, both entries are
    // true, because the first press has not changed the state.
    QCOMPARE(connect.count(), asked.size());
    for (int i = 0; i < asked.size(); ++i)
        QCOMPARE(connect.at(i).at(0).toBool(), asked.at(i));
    // A press never changes what the toggle shows.
    QCOMPARE(window->connectState(), shown);
}

void MainWindowTest::toggleFollowsTheController()
{
    QVERIFY(!window->connectState());
    QCOMPARE(toggle->toolTip(), QStringLiteral("Disconnected. Click to connect"));

    window->setConnectState(true, QStringLiteral("Turn OFF"), QStringLiteral("Connected"));
    QVERIFY(window->connectState());
    QCOMPARE(toggle->toolTip(), QStringLiteral("Connected"));
    QVERIFY(window->findChild<QLabel *>() != nullptr);
    // The caption is looked for by its text among all labels inside the toggle, so the test does
    // not depend on where it sits.
    bool captionFound = false;
    for (QLabel *label : toggle->findChildren<QLabel *>())
        captionFound |= label->text() == QLatin1String("Turn OFF");
    QVERIFY(captionFound);

    // The short form clears an earlier tool tip.
    window->setConnectState(false, QStringLiteral("Turn ON"));
    QVERIFY(!window->connectState());
    QVERIFY(toggle->toolTip().isEmpty());
}

void MainWindowTest::updateArrow()
{
    auto *arrow = window->findChild<ImageButton *>(QStringLiteral("updateButton"));
    QVERIFY(arrow);
    QVERIFY(!arrow->isVisible());

    // The argument says whether the program is up to date, judging by its effect: false shows the
    // arrow and true hides it again.
    window->setUpdateState(false);
    QVERIFY(arrow->isVisible());
    // At the top right of the header, left of the toggle.
    QVERIFY(arrow->mapTo(window, QPoint()).x() > window->width() / 2);
    // Both corners are mapped to the window's coordinates, since positions relative to different
    // parents could not be compared.
    QVERIFY(arrow->mapTo(window, QPoint()).x() < toggle->mapTo(window, QPoint()).x());

    QSignalSpy update(window, &MainWindow::updateClicked);
    QTest::mouseClick(arrow, Qt::RightButton);
    QCOMPARE(update.count(), 0);
    QTest::mouseClick(arrow, Qt::LeftButton);
    QCOMPARE(update.count(), 1);

    window->setUpdateState(true);
    QVERIFY(!arrow->isVisible());
}

void MainWindowTest::closeEmitsClosedOncePerClose()
{
    QSignalSpy closed(window, &MainWindow::closed);
    QTest::mouseClick(window->findChild<Button *>(QStringLiteral("closeButton")), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!window->isVisible());

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The spy counts on from the button's close, so 2 means one signal for each way of closing.
    // Showing the window again works because closing hides it without deleting it.
    window->close();
    QCOMPARE(closed.count(), 2);
}

void MainWindowTest::startingAndError()
{
    // Independent of the main window, which init() has made for this test too. It lives on the
    // stack and ends with the function.
    StartingWindow starting;
    starting.show();
    QVERIFY(QTest::qWaitForWindowExposed(&starting));
    auto *status = starting.findChild<QLabel *>(QStringLiteral("statusLabel"));
    auto *tryAgain = starting.findChild<Button *>(QStringLiteral("tryAgainButton"));
    QVERIFY(status && tryAgain);

    // Only the beginning is compared, so text may follow it. The name is read from the application
    // so that the check follows the identity in use.
    QVERIFY(status->text().startsWith(QGuiApplication::applicationDisplayName() + QStringLiteral(" is starting up...")));
    QVERIFY(!tryAgain->isVisible());

    starting.showConnectionError(QStringLiteral("<font color=\"red\">No connection</font>"));
    QCOMPARE(status->text(), QStringLiteral("<font color=\"red\">No connection</font>"));
    QVERIFY(tryAgain->isVisible());
    QSignalSpy again(&starting, &StartingWindow::tryAgainClicked);
    QTest::mouseClick(tryAgain, Qt::LeftButton);
    QCOMPARE(again.count(), 1);

    // Going back to the starting state must withdraw the button that the error brought up.
    starting.showStarting();
    QVERIFY(!tryAgain->isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
