/*
 * Clicks each of two buttons in a shown WelcomeWindow and checks its text, its size and that only
 * its own signal is emitted. buttons_data() gives one row per button, and buttons() builds a new
 * window for each row, so clicks never add up across rows.
 */
#include "common/button.h"
#include "windows/welcomewindow.h"

#include <QSignalSpy>
#include <QtTest>

class WelcomeWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void buttons_data();
    void buttons();
};

void WelcomeWindowTest::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("signIn");
    QTest::addColumn<int>("signUp");

    // The numbers are the expected counts of signInClicked and signUpClicked, in that order.
    QTest::newRow("sign in") << "signInButton" << "SIGN IN" << 1 << 0;
    QTest::newRow("sign up") << "signUpButton" << "SIGN UP" << 0 << 1;
}

void WelcomeWindowTest::buttons()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(int, signIn);
    QFETCH(int, signUp);

    WelcomeWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy signInSpy(&window, &WelcomeWindow::signInClicked);
    QSignalSpy signUpSpy(&window, &WelcomeWindow::signUpClicked);

    auto *target = window.findChild<Button *>(button);
    QVERIFY(target);
    QCOMPARE(target->text(), text);
    // Both rows expect the same size, whatever the text.
    QCOMPARE(target->size(), QSize(135, 36));
    QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(signInSpy.count(), signIn);
    QCOMPARE(signUpSpy.count(), signUp);
    // The window itself stays: what comes next is the controller's choice.
    QVERIFY(window.isVisible());
}

QTEST_MAIN(WelcomeWindowTest)
#include "tst_welcomewindow.moc"
