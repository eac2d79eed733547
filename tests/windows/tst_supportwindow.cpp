/*
 * Drives a shown SupportWindow with simulated keys and clicks, then checks its visible state and
 * the signals it sends. Qt Test runs init() before and cleanup() after each test and each data
 * row, so a case never inherits text or a busy state from the one before. The pointers to the
 * window and its children are the state the tests share. Children are found by object name, so
 * renaming one in the window breaks the tests here.
 */
#include "common/button.h"
#include "windows/supportwindow.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

class SupportWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendFollowsTheText_data();
    void sendFollowsTheText();
    void busyStates_data();
    void busyStates();
    void hideEndsTheBusyState();
    void sendChecksTheTextItself();
    void closeEmitsClosed();

private:
    SupportWindow *window = nullptr;
    QTextEdit *problemEdit = nullptr;
    Button *sendButton = nullptr;
    Button *detectButton = nullptr;
    QLabel *infoLabel = nullptr;
};

void SupportWindowTest::init()
{
    window = new SupportWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    problemEdit = window->findChild<QTextEdit *>(QStringLiteral("problemEdit"));
    sendButton = window->findChild<Button *>(QStringLiteral("sendButton"));
    detectButton = window->findChild<Button *>(QStringLiteral("detectButton"));
    infoLabel = window->findChild<QLabel *>(QStringLiteral("infoLabel"));
    // findChild() gives null for an unknown name or type. A failure here makes Qt Test skip the
    // test body, which would otherwise use the null pointer.
    QVERIFY(problemEdit && sendButton && detectButton && infoLabel);
}

void SupportWindowTest::cleanup()
{
    // This deletes the children too, so the other pointers are stale until the next init() fills
    // them again.
    delete window;
    window = nullptr;
}

void SupportWindowTest::sendFollowsTheText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("nothing") << "" << false;
    QTest::newRow("words") << "No connection" << true;
    // Blanks count as text: three spaces are enough to enable the button.
    QTest::newRow("only blanks") << "   " << true;
}

void SupportWindowTest::sendFollowsTheText()
{
    QFETCH(QString, typed);
    QFETCH(bool, enabled);

    // Checked before typing, so the "nothing" row, which sends no key, proves that the button
    // stays disabled.
    QVERIFY(!sendButton->isEnabled());
    QTest::keyClicks(problemEdit, typed);
    QCOMPARE(sendButton->isEnabled(), enabled);
}

void SupportWindowTest::busyStates_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("waitingText");
    QTest::addColumn<int>("tickets");
    QTest::addColumn<int>("checks");

    // The two numbers are the expected signal counts: sending gives one ticket and no check,
    // detecting the reverse.
    QTest::newRow("send") << "sendButton" << "Please wait. Sending a support request" << 1 << 0;
    QTest::newRow("detect") << "detectButton" << "Please wait. Detecting problems" << 0 << 1;
}

void SupportWindowTest::busyStates()
{
    QFETCH(QString, button);
    QFETCH(QString, waitingText);
    QFETCH(int, tickets);
    QFETCH(int, checks);

    // A spy records only what is emitted after its construction, so both must exist before the
    // click.
    QSignalSpy ticket(window, &SupportWindow::sendTicketClicked);
    QSignalSpy check(window, &SupportWindow::checkProblemsClicked);
    QTest::keyClicks(problemEdit, QStringLiteral("  slow\tpages "));
    QTest::mouseClick(window->findChild<Button *>(button), Qt::LeftButton);

    QVERIFY(!window->isEnabled());
    QCOMPARE(infoLabel->text(), waitingText);
    // The waiting text stays readable in the disabled window.
    QCOMPARE(infoLabel->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(ticket.count(), tickets);
    QCOMPARE(check.count(), checks);
    // In the detect row the spy is empty, and at(0) would be out of range.
    if (tickets)
        QCOMPARE(ticket.at(0).at(0).toString(), QStringLiteral("  slow\tpages "));
    QCOMPARE(problemEdit->toPlainText(), QStringLiteral("  slow\tpages "));
}

void SupportWindowTest::hideEndsTheBusyState()
{
    QTest::keyClicks(problemEdit, QStringLiteral("help"));
    QTest::mouseClick(sendButton, Qt::LeftButton);
    QVERIFY(!window->isEnabled());
    // After a request the controller hides "Send" until the next showing.
    window->setSendButtonVisible(false);

    // Hiding alone must enable the window and clear the message; the next showing must bring the
    // button back with the text kept.
    window->hide();
    QVERIFY(window->isEnabled());
    QVERIFY(infoLabel->text().isEmpty());

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(sendButton->isVisible());
    QCOMPARE(problemEdit->toPlainText(), QStringLiteral("help"));
}

void SupportWindowTest::sendChecksTheTextItself()
{
    QSignalSpy ticket(window, &SupportWindow::sendTicketClicked);
    // Enabled by hand, the button lets a click through although the field is empty, so the check
    // behind the button is what gets tested.
    sendButton->setEnabled(true);
    QTest::mouseClick(sendButton, Qt::LeftButton);
    QCOMPARE(ticket.count(), 0);
    QVERIFY(window->isEnabled());
    QVERIFY(infoLabel->text().isEmpty());
}

void SupportWindowTest::closeEmitsClosed()
{
    QSignalSpy closed(window, &SupportWindow::closed);
    QTest::mouseClick(window->findChild<Button *>(QStringLiteral("closeButton")), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!window->isVisible());
}

// The include below is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(SupportWindowTest)
#include "tst_supportwindow.moc"
