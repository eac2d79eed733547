/*
 * Drives the login window as a user would, with keys and mouse clicks, and watches its signals.
 * The window emits loginClicked with the address and password, then locks its form until
 * enableForm() is called; the test plays the part of the owner that answers. Each test function
 * and data row gets a new, shown window from init(), and the member pointers refer to controls
 * inside it.
 */
#include "common/button.h"
#include "common/lineedit.h"
#include "windows/loginwindow.h"
#include "linkclick.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class LoginWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loginButtonNeedsBothFields_data();
    void loginButtonNeedsBothFields();
    void enterClicksTheEnabledLoginButton_data();
    void enterClicksTheEnabledLoginButton();
    void loginWaitsUntilEnableForm();
    void forgotPasswordCountsOnlyLeftPresses_data();
    void forgotPasswordCountsOnlyLeftPresses();
    void signUpLinkEmits();
    void messagesAreShownAndCleared();
    void typingAfterARefusalRetypesThePassword();

private:
    LoginWindow *window = nullptr;
    LineEdit *emailEdit = nullptr;
    LineEdit *passwordEdit = nullptr;
    Button *loginButton = nullptr;
};

void LoginWindowTest::init()
{
    window = new LoginWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    emailEdit = window->findChild<LineEdit *>(QStringLiteral("emailEdit"));
    passwordEdit = window->findChild<LineEdit *>(QStringLiteral("passwordEdit"));
    loginButton = window->findChild<Button *>(QStringLiteral("loginButton"));
    QVERIFY(emailEdit && passwordEdit && loginButton);
}

void LoginWindowTest::cleanup()
{
    // Deletes the fields and buttons too, as they are found inside the window; init() sets their
    // pointers again before the next test.
    delete window;
    window = nullptr;
}

void LoginWindowTest::loginButtonNeedsBothFields_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("both empty") << "" << "" << false;
    QTest::newRow("email only") << "ann@example.org" << "" << false;
    QTest::newRow("password only") << "" << "secret" << false;
    QTest::newRow("both") << "ann@example.org" << "secret" << true;
    // A single blank in each field is enough: the condition is that the text is not empty, with no
    // trimming first.
    QTest::newRow("blanks count as text") << " " << " " << true;
}

void LoginWindowTest::loginButtonNeedsBothFields()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, enabled);

    // A new window starts with the button disabled, so an enabled button below is the result of
    // the typing. An empty string sends no keys at all.
    QVERIFY(!loginButton->isEnabled());
    QTest::keyClicks(emailEdit, email);
    QTest::keyClicks(passwordEdit, password);
    QCOMPARE(loginButton->isEnabled(), enabled);

    // Emptying a field again disables it.
    passwordEdit->clear();
    // The address may still be filled in here; one empty field is enough to disable the button.
    QVERIFY(!loginButton->isEnabled());
}

void LoginWindowTest::enterClicksTheEnabledLoginButton_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("emitted");

    // The blanks inside and after the password are deliberate: the test later compares the emitted
    // password with this exact text.
    QTest::newRow("return") << "Se cret " << int(Qt::Key_Return) << 1;
    QTest::newRow("keypad enter") << "Se cret " << int(Qt::Key_Enter) << 1;
    // Without a password the login button is disabled, so Return has nothing to click and no
    // signal is expected.
    QTest::newRow("empty password") << "" << int(Qt::Key_Return) << 0;
    // In the password field a space is just another character and must not submit the form.
    QTest::newRow("other key") << "Se cret " << int(Qt::Key_Space) << 0;
}

void LoginWindowTest::enterClicksTheEnabledLoginButton()
{
    QFETCH(QString, password);
    QFETCH(int, key);
    QFETCH(int, emitted);

    QSignalSpy login(window, &LoginWindow::loginClicked);
    // The leading blank and the capital letter would both be lost if the window tidied the address
    // before emitting it.
    QTest::keyClicks(emailEdit, QStringLiteral(" Ann@Example.org"));
    QTest::keyClicks(passwordEdit, password);
    // The key goes to the focused field and travels up to the window.
    QTest::keyClick(passwordEdit, Qt::Key(key));

    QCOMPARE(login.count(), emitted);
    if (emitted) {
        // Sent exactly as typed: no trimming, no lower-casing.
        QCOMPARE(login.at(0).at(0).toString(), QStringLiteral(" Ann@Example.org"));
        QCOMPARE(login.at(0).at(1).toString(), password);
    }
}

void LoginWindowTest::loginWaitsUntilEnableForm()
{
    auto *signUpLabel = window->findChild<QLabel *>(QStringLiteral("signUpLabel"));
    auto *quitButton = window->findChild<Button *>(QStringLiteral("quitButton"));
    QVERIFY(signUpLabel && quitButton);
    QSignalSpy login(window, &LoginWindow::loginClicked);

    // The address is filled in by code and only the password is typed, yet the click must emit, so
    // text set by setLogin() counts towards enabling the button.
    window->setLogin(QStringLiteral("ann@example.org"));
    QTest::keyClicks(passwordEdit, QStringLiteral("secret"));
    QTest::mouseClick(loginButton, Qt::LeftButton);
    QCOMPARE(login.count(), 1);

    // Waiting: the form is locked, "Quit" stays usable.
    QVERIFY(!emailEdit->isEnabled());
    QVERIFY(!passwordEdit->isEnabled());
    QVERIFY(!loginButton->isEnabled());
    QVERIFY(!signUpLabel->isEnabled());
    QVERIFY(quitButton->isEnabled());
    // The link keeps its colour while disabled.
    QCOMPARE(signUpLabel->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(Qt::black));

    // Sent to the window itself because the fields are disabled. The locked button must keep
    // Return from emitting a second login, so the count stays at 1.
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(login.count(), 1);

    // enableForm unlocks even an empty form; the next edit corrects the button.
    passwordEdit->clear();
    // The password was emptied while the form was locked. The button is nevertheless enabled here,
    // because enableForm() does not look at the fields; the next typed letter makes the window
    // check them again, and the empty password disables the button.
    window->enableForm();
    QVERIFY(emailEdit->isEnabled() && passwordEdit->isEnabled() && signUpLabel->isEnabled());
    QVERIFY(loginButton->isEnabled());
    QTest::keyClicks(emailEdit, QStringLiteral("x"));
    QVERIFY(!loginButton->isEnabled());
}

void LoginWindowTest::forgotPasswordCountsOnlyLeftPresses_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("emitted");

    QTest::newRow("left") << int(Qt::LeftButton) << 1;
    QTest::newRow("right") << int(Qt::RightButton) << 0;
    QTest::newRow("middle") << int(Qt::MiddleButton) << 0;
}

void LoginWindowTest::forgotPasswordCountsOnlyLeftPresses()
{
    QFETCH(int, button);
    QFETCH(int, emitted);

    auto *label = window->findChild<QLabel *>(QStringLiteral("forgot_password"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Forgot password?"));
    QSignalSpy forgot(window, &LoginWindow::forgotPasswordClicked);
    // The count is read after both the press and the release, so the pair must give exactly one
    // signal for the left button and none for the others.
    QTest::mousePress(label, Qt::MouseButton(button));
    QTest::mouseRelease(label, Qt::MouseButton(button));
    QCOMPARE(forgot.count(), emitted);
}

void LoginWindowTest::signUpLinkEmits()
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("signUpLabel"));
    QVERIFY(label);
    QSignalSpy signUp(window, &LoginWindow::signUpClicked);
    // The helper works out the point from the label's width and the width of its text. With a
    // label 400 wide and a text of 200, the text spans 100 to 300 and the click lands at 288, just
    // inside the end of the link.
    clickTrailingLink(label);
    QCOMPARE(signUp.count(), 1);
}

void LoginWindowTest::messagesAreShownAndCleared()
{
    auto *infoLabel = window->findChild<QLabel *>(QStringLiteral("infoLabel"));
    QVERIFY(infoLabel);
    window->showInfoMessage(QStringLiteral("<font color=\"red\">Wrong password</font>"));
    QCOMPARE(infoLabel->text(), QStringLiteral("<font color=\"red\">Wrong password</font>"));
    window->hideInfoMessage();
    QVERIFY(infoLabel->text().isEmpty());
    window->showInfoMessage(QStringLiteral("x"));
    // Called without a text, showInfoMessage() clears the label just as hideInfoMessage() does.
    window->showInfoMessage();
    QVERIFY(infoLabel->text().isEmpty());
}

// After "Invalid login or password" the keys go straight into the password
// field, over the password that was refused.
void LoginWindowTest::typingAfterARefusalRetypesThePassword()
{
    // QApplication::focusWidget(), used below, gives null unless one of the program's windows is
    // active, so activation has to be complete first.
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QSignalSpy login(window, &LoginWindow::loginClicked);
    QTest::keyClicks(emailEdit, QStringLiteral("ann@example.org"));
    QTest::keyClicks(passwordEdit, QStringLiteral("wrong"));
    // Key events sent by QTest go straight to the given widget and do not move the focus, so it is
    // set by hand as a user's click or Tab would do.
    passwordEdit->setFocus();
    QTest::keyClick(passwordEdit, Qt::Key_Return);
    QCOMPARE(login.count(), 1);

    window->showInfoMessage(QStringLiteral("<font color=\"red\">Invalid login or password</font>"));
    window->enableForm();
    // Locking the form took the focus away from the password field, since a disabled widget cannot
    // hold it. The keys therefore go to whichever widget has the focus now; sending them to
    // passwordEdit directly would hide a focus that was not given back.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY2(focus, "no widget has the focus");
    QTest::keyClicks(focus, QStringLiteral("right"));
    // The refused text must be replaced and not extended: "right", not "wrongright". The address
    // stays as it was.
    QCOMPARE(passwordEdit->text(), QStringLiteral("right"));
    QCOMPARE(emailEdit->text(), QStringLiteral("ann@example.org"));
    QTest::keyClick(focus, Qt::Key_Return);
    QCOMPARE(login.count(), 2);
    QCOMPARE(login.last().at(1).toString(), QStringLiteral("right"));
}

QTEST_MAIN(LoginWindowTest)
#include "tst_loginwindow.moc"
