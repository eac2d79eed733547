/*
 * Drives the two-step sign-up window with simulated keys and clicks and checks its signals,
 * visible step, button texts, messages and focus. The tests play the controller's part: they
 * answer checkEmail by calling emailChecked, and registerClicked by calling showInfoMessage and
 * then enableForm. The helpers build on one another, since step two can be filled in only after
 * step one is complete, Next is clicked and a matching "free" answer has come in. A fresh window
 * is built before each test function and data row, so no typed text or pending check carries over.
 */
#include "common/button.h"
#include "common/lineedit.h"
#include "windows/registerwindow.h"
#include "linkclick.h"

#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class RegisterWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each test function and, for the data-driven ones,
    // around each row.
    void init();
    void cleanup();

    void validators_data();
    void validators();
    void countryCodeRefusesDoubleZeroWhileTyping();
    void nextNeedsAcceptableStepOne_data();
    void nextNeedsAcceptableStepOne();
    void emailAnswers_data();
    void emailAnswers();
    void leavingTheEmailFieldAsks();
    void stepTwoRegisters();
    void differentPasswordsAreRefused();
    void backKeepsTheFields();
    void cancelAndLinksFollowTheStep();
    void messageSurvivesEnableFormUntilTyping();
    void fieldCheckAfterAHandBackKeepsTheStep_data();
    void fieldCheckAfterAHandBackKeepsTheStep();
    void typingFollowsTheUser_data();
    void typingFollowsTheUser();

private:
    // Looks a widget up by object name among the window's descendants. The result is null if the
    // name is missing or the widget is not a T, so renaming a widget in the window breaks these
    // tests.
    template <typename T> T *child(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    void fillStepOne();
    void goToStepTwo();
    void fillStepTwo(const QString &confirmation);

    // The test object owns the window. The pointers below belong to the window's own children, so
    // they are valid from init until cleanup and must not be deleted here.
    RegisterWindow *window = nullptr;
    Button *nextButton = nullptr;
    Button *cancelButton = nullptr;
    QFrame *stepOneFrame = nullptr;
    QFrame *stepTwoFrame = nullptr;
    QLabel *infoLabel = nullptr;
};

void RegisterWindowTest::init()
{
    window = new RegisterWindow;
    window->show();
    // isVisible on a child is true only when its ancestors are shown too, so the frame checks in
    // the tests depend on the window being shown first.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    nextButton = child<Button>("nextButton");
    cancelButton = child<Button>("cancelButton");
    stepOneFrame = child<QFrame>("stepOneFrame");
    stepTwoFrame = child<QFrame>("stepTwoFrame");
    infoLabel = child<QLabel>("infoLabel");
    // A failure here makes Qt Test skip the test function, so the tests use these five pointers
    // without checking them again.
    QVERIFY(nextButton && cancelButton && stepOneFrame && stepTwoFrame && infoLabel);
}

void RegisterWindowTest::cleanup()
{
    delete window;
    window = nullptr;
}

void RegisterWindowTest::fillStepOne()
{
    // The keys go straight to the named widget, whichever one has the focus. They add to the text
    // already there, so calling this twice on one window would double the entries.
    QTest::keyClicks(child<LineEdit>("nameEdit"), QStringLiteral("Ann O'Neil"));
    QTest::keyClicks(child<LineEdit>("emailEdit"), QStringLiteral("ann@example.org"));
    QTest::keyClicks(child<LineEdit>("passwordEdit"), QStringLiteral("Pa55 word"));
}

void RegisterWindowTest::goToStepTwo()
{
    fillStepOne();
    QTest::mouseClick(nextButton, Qt::LeftButton);
    // The answer has to follow the click and name the address just typed: an answer that Next did
    // not ask for leaves step one in place, and so does one about another address.
    window->emailChecked(QStringLiteral("ann@example.org"), false);
    // QVERIFY returns from this helper alone. The calling test goes on after a failure, though the
    // failure is still recorded.
    QVERIFY(stepTwoFrame->isVisible());
}

void RegisterWindowTest::fillStepTwo(const QString &confirmation)
{
    QTest::keyClicks(child<LineEdit>("confirmPasswordEdit"), confirmation);
    // The country code field already holds "+", so typing 44 gives "+44". Together with 20 and
    // 7946000 this makes the phone number "+44207946000".
    QTest::keyClicks(child<QLineEdit>("countryCodeEdit"), QStringLiteral("44"));
    QTest::keyClicks(child<QLineEdit>("areaCodeEdit"), QStringLiteral("20"));
    QTest::keyClicks(child<QLineEdit>("numberEdit"), QStringLiteral("7946000"));
}

void RegisterWindowTest::validators_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("acceptable");

    // The names of the fields are object names, so one table serves all the validators. The rows
    // sit on both sides of a limit where there is one.
    QTest::newRow("name: letters") << "nameEdit" << "Ann" << true;
    QTest::newRow("name: blanks, hyphens, apostrophes") << "nameEdit" << "Mary-Ann O'Neil" << true;
    QTest::newRow("name: leading hyphen") << "nameEdit" << "-Ann" << false;
    QTest::newRow("name: leading digit") << "nameEdit" << "2Ann" << false;
    QTest::newRow("name: inner digit") << "nameEdit" << "An2n" << false;
    QTest::newRow("email: plain") << "emailEdit" << "ann@example.org" << true;
    QTest::newRow("email: dotted, dashed") << "emailEdit" << "ann_b.c-d@mail.example.info" << true;
    // The accepted rows end in labels of two, three and four letters ("uk", "org", "info"), and
    // five letters is already too long.
    QTest::newRow("email: two-letter label") << "emailEdit" << "ann@example.uk" << true;
    QTest::newRow("email: five-letter label") << "emailEdit" << "ann@example.abcde" << false;
    QTest::newRow("email: no domain dot") << "emailEdit" << "ann@example" << false;
    QTest::newRow("email: no at sign") << "emailEdit" << "ann.example.org" << false;
    QTest::newRow("email: plus sign") << "emailEdit" << "ann+vpn@example.org" << false;
    // The plus is optional but does not count as a digit: "+" alone fails, "1" and "+358" pass,
    // and a fourth digit is refused.
    QTest::newRow("country: plus alone") << "countryCodeEdit" << "+" << false;
    QTest::newRow("country: one digit") << "countryCodeEdit" << "1" << true;
    QTest::newRow("country: plus and three digits") << "countryCodeEdit" << "+358" << true;
    QTest::newRow("country: four digits") << "countryCodeEdit" << "1234" << false;
    QTest::newRow("country: double zero") << "countryCodeEdit" << "001" << false;
    QTest::newRow("country: plus double zero") << "countryCodeEdit" << "+00" << false;
    // An area code has two or three digits and does not start with zero, so "020" fails although
    // its length is right.
    QTest::newRow("area: two digits") << "areaCodeEdit" << "20" << true;
    QTest::newRow("area: three digits") << "areaCodeEdit" << "212" << true;
    QTest::newRow("area: leading zero") << "areaCodeEdit" << "020" << false;
    QTest::newRow("area: one digit") << "areaCodeEdit" << "2" << false;
    // Six to eight digits pass, and a blank between them is not skipped but makes the number
    // unacceptable.
    QTest::newRow("number: six digits") << "numberEdit" << "123456" << true;
    QTest::newRow("number: eight digits") << "numberEdit" << "12345678" << true;
    QTest::newRow("number: five digits") << "numberEdit" << "12345" << false;
    QTest::newRow("number: nine digits") << "numberEdit" << "123456789" << false;
    QTest::newRow("number: blank inside") << "numberEdit" << "123 456" << false;
}

void RegisterWindowTest::validators()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, acceptable);

    // Searching for the base class QLineEdit finds both the plain fields and the LineEdit ones.
    auto *edit = window->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    // setText stores even a text the validator would stop during typing, so the row judges the
    // whole string. It also replaces the "+" the country field starts with, which is why "1" is
    // tested without a plus.
    edit->setText(text);
    QCOMPARE(edit->hasAcceptableInput(), acceptable);
}

void RegisterWindowTest::countryCodeRefusesDoubleZeroWhileTyping()
{
    auto *edit = child<QLineEdit>("countryCodeEdit");
    QCOMPARE(edit->text(), QStringLiteral("+"));
    // Typed keys pass the validator one at a time. The first 0 gives "+0", the second would give
    // "+00" and is dropped, then 4 and 9 are added, which leaves "+049".
    QTest::keyClicks(edit, QStringLiteral("0049"));
    QCOMPARE(edit->text(), QStringLiteral("+049"));
}

void RegisterWindowTest::nextNeedsAcceptableStepOne_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");

    // After the complete row, each row spoils one field, so a wrong result points at the field
    // whose state was overlooked. An empty string types nothing.
    QTest::newRow("complete") << "Ann" << "ann@example.org" << "pw" << true;
    QTest::newRow("no password") << "Ann" << "ann@example.org" << "" << false;
    QTest::newRow("no name") << "" << "ann@example.org" << "pw" << false;
    QTest::newRow("unfinished email") << "Ann" << "ann@example" << "pw" << false;
}

void RegisterWindowTest::nextNeedsAcceptableStepOne()
{
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, enabled);

    // The empty form must start with Next disabled, or the rows that expect false would not show
    // that the button reacts to the fields.
    QVERIFY(!nextButton->isEnabled());
    QTest::keyClicks(child<LineEdit>("nameEdit"), name);
    QTest::keyClicks(child<LineEdit>("emailEdit"), email);
    QTest::keyClicks(child<LineEdit>("passwordEdit"), password);
    QCOMPARE(nextButton->isEnabled(), enabled);
}

void RegisterWindowTest::emailAnswers_data()
{
    QTest::addColumn<QString>("answeredEmail");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("stepTwo");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("formEnabled");

    // An answer that fits ends the wait whether the address is free or taken. The stale row
    // expects the form to stay locked, because the answer to the current question is still to
    // come.
    QTest::newRow("free") << "ann@example.org" << false << true << "" << true;
    QTest::newRow("taken") << "ann@example.org" << true << false
                           << "Email ann@example.org is already taken" << true;
    // An answer about an address no longer typed belongs to an older check.
    QTest::newRow("stale") << "old@example.org" << false << false << "" << false;
}

void RegisterWindowTest::emailAnswers()
{
    QFETCH(QString, answeredEmail);
    QFETCH(bool, taken);
    QFETCH(bool, stepTwo);
    QFETCH(QString, message);
    QFETCH(bool, formEnabled);

    QSignalSpy check(window, &RegisterWindow::checkEmail);
    fillStepOne();
    // Drops whatever was asked while the fields were being filled, so the count below belongs to
    // the click alone.
    check.clear();
    QTest::mouseClick(nextButton, Qt::LeftButton);

    // Waiting for the answer: one question, the step locked.
    QCOMPARE(check.count(), 1);
    // The signal's first argument is the address that the answer must repeat to be accepted.
    QCOMPARE(check.at(0).at(0).toString(), QStringLiteral("ann@example.org"));
    QVERIFY(!stepOneFrame->isEnabled());
    QVERIFY(!nextButton->isEnabled());
    QVERIFY(!cancelButton->isEnabled());
    // The dynamic property "sent" is true on the button while the answer is awaited and must be
    // false again once the form is handed back.
    QCOMPARE(nextButton->property("sent").toBool(), true);

    // Stands in for the controller's reply. It is a direct call, so its effects can be checked on
    // the next line without waiting.
    window->emailChecked(answeredEmail, taken);
    QCOMPARE(stepTwoFrame->isVisible(), stepTwo);
    // Exactly one of the two frames is visible after any answer.
    QCOMPARE(stepOneFrame->isVisible(), !stepTwo);
    QCOMPARE(infoLabel->text(), message);
    QCOMPARE(stepOneFrame->isEnabled(), formEnabled);
    QCOMPARE(cancelButton->isEnabled(), formEnabled);
    // The same two buttons serve both steps, so their texts have to change together with the
    // frame.
    QCOMPARE(nextButton->text(), stepTwo ? QStringLiteral("Register") : QStringLiteral("Next"));
    QCOMPARE(cancelButton->text(), stepTwo ? QStringLiteral("Back") : QStringLiteral("Cancel"));
    if (stepTwo)
        QVERIFY(!nextButton->isEnabled()); // step 2 is still empty
    if (formEnabled)
        QCOMPARE(nextButton->property("sent").toBool(), false);
}

void RegisterWindowTest::leavingTheEmailFieldAsks()
{
    QSignalSpy check(window, &RegisterWindow::checkEmail);
    auto *email = child<LineEdit>("emailEdit");
    auto *name = child<LineEdit>("nameEdit");
    fillStepOne();
    email->setFocus();
    // Focus may arrive with a delay, so the test polls for it. Had the field never gained the
    // focus, moving on to the name field would not count as leaving it.
    QTRY_VERIFY(email->hasFocus());
    // Cleared after the field has gained the focus, so that the one signal counted next comes from
    // leaving it.
    check.clear();
    name->setFocus();
    QTRY_COMPARE(check.count(), 1);
    QCOMPARE(check.at(0).at(0).toString(), QStringLiteral("ann@example.org"));

    // The answer to a check that "Next" did not start never changes the step.
    window->emailChecked(QStringLiteral("ann@example.org"), false);
    QVERIFY(stepOneFrame->isVisible());
    QVERIFY(!stepTwoFrame->isVisible());

    // An unacceptable address is not asked about.
    email->setFocus();
    QTRY_VERIFY(email->hasFocus());
    QTest::keyClick(email, Qt::Key_Backspace);
    QTest::keyClick(email, Qt::Key_Backspace);
    QTest::keyClick(email, Qt::Key_Backspace);
    QTest::keyClick(email, Qt::Key_Backspace);
    check.clear();
    name->setFocus();
    // Waits until the focus has really moved before looking for zero signals. Without this the
    // count could be read before the field was left, and the check would prove nothing.
    QTRY_VERIFY(name->hasFocus());
    QCOMPARE(check.count(), 0);
}

void RegisterWindowTest::stepTwoRegisters()
{
    goToStepTwo();
    // The spy is created after step two is reached, so what it records comes from the submission
    // below.
    QSignalSpy registration(window, &RegisterWindow::registerClicked);
    fillStepTwo(QStringLiteral("Pa55 word"));
    // Every field of step two is acceptable now, and the button's state follows at once.
    QVERIFY(nextButton->isEnabled());

    // Enter from a field clicks "Register".
    QTest::keyClick(child<QLineEdit>("numberEdit"), Qt::Key_Return);
    QCOMPARE(registration.count(), 1);
    // The arguments come in the order name, e-mail, password, phone, and the phone is the three
    // parts joined without separators: "+44", "20" and "7946000".
    const QList<QVariant> values = registration.at(0);
    QCOMPARE(values.at(0).toString(), QStringLiteral("Ann O'Neil"));
    QCOMPARE(values.at(1).toString(), QStringLiteral("ann@example.org"));
    QCOMPARE(values.at(2).toString(), QStringLiteral("Pa55 word"));
    QCOMPARE(values.at(3).toString(), QStringLiteral("+44207946000"));
    QVERIFY(!stepTwoFrame->isEnabled());
    QVERIFY(!nextButton->isEnabled());
    // The link label is locked along with the form, so the user cannot follow it while the
    // registration is running.
    QVERIFY(!child<QLabel>("signInLabel")->isEnabled());

    // A failure comes back as a message and enableForm.
    window->showInfoMessage(QStringLiteral("<font color=\"red\">Sign-up failed</font>"));
    // enableForm unlocks the step that was showing, and it must leave the message set just before
    // it in place.
    window->enableForm();
    QVERIFY(stepTwoFrame->isEnabled());
    QVERIFY(nextButton->isEnabled());
    QCOMPARE(infoLabel->text(), QStringLiteral("<font color=\"red\">Sign-up failed</font>"));
}

void RegisterWindowTest::differentPasswordsAreRefused()
{
    goToStepTwo();
    QSignalSpy registration(window, &RegisterWindow::registerClicked);
    // Differs from the password typed in step one by its last letter alone.
    fillStepTwo(QStringLiteral("Pa55 wort"));
    QTest::mouseClick(nextButton, Qt::LeftButton);

    // The window refuses the mismatch itself: no signal goes out, and since no answer is awaited
    // the form must be usable straight away, without enableForm.
    QCOMPARE(registration.count(), 0);
    QCOMPARE(infoLabel->text(), QStringLiteral("Password is not matching"));
    QVERIFY(stepTwoFrame->isVisible());
    QVERIFY(stepTwoFrame->isEnabled());
    QVERIFY(nextButton->isEnabled());
    QVERIFY(cancelButton->isEnabled());
}

void RegisterWindowTest::backKeepsTheFields()
{
    goToStepTwo();
    // Leaves step two half filled, so the checks below can tell which step the Next button is
    // judged by.
    QTest::keyClicks(child<LineEdit>("confirmPasswordEdit"), QStringLiteral("x"));
    QTest::mouseClick(cancelButton, Qt::LeftButton);

    QVERIFY(stepOneFrame->isVisible());
    QVERIFY(!stepTwoFrame->isVisible());
    QCOMPARE(nextButton->text(), QStringLiteral("Next"));
    QCOMPARE(cancelButton->text(), QStringLiteral("Cancel"));
    QCOMPARE(child<LineEdit>("emailEdit")->text(), QStringLiteral("ann@example.org"));
    QCOMPARE(child<LineEdit>("confirmPasswordEdit")->text(), QStringLiteral("x"));
    // Next is enabled because step one is still complete. The unfinished step two must not count
    // while it is hidden.
    QVERIFY(nextButton->isEnabled());
}

void RegisterWindowTest::cancelAndLinksFollowTheStep()
{
    auto *signInLabel = child<QLabel>("signInLabel");
    QSignalSpy cancel(window, &RegisterWindow::cancelClicked);
    QSignalSpy signIn(window, &RegisterWindow::signInClicked);
    QSignalSpy terms(window, &RegisterWindow::termAndConditionsClicked);

    // One label carries the link of both steps: signing in on step one, the terms on step two. Its
    // object name stays the same.
    QVERIFY(signInLabel->text().contains(QLatin1String("SIGN IN NOW")));
    clickTrailingLink(signInLabel);
    // Cancel reports the click but leaves the window open, and the test relies on that, going on
    // to step two in the same window.
    QTest::mouseClick(cancelButton, Qt::LeftButton);
    QCOMPARE(signIn.count(), 1);
    QCOMPARE(cancel.count(), 1);
    QCOMPARE(terms.count(), 0);

    goToStepTwo();
    QVERIFY(signInLabel->text().contains(QLatin1String("Terms & Conditions")));
    clickTrailingLink(signInLabel);
    QCOMPARE(terms.count(), 1);
    // Still 1 from the first step, so the link on step two did not also emit the old signal.
    QCOMPARE(signIn.count(), 1);
}

void RegisterWindowTest::messageSurvivesEnableFormUntilTyping()
{
    window->showInfoMessage(QStringLiteral("Try again later"));
    // The controller reports a failure as a message followed by enableForm, so enabling the form
    // must not wipe the text. The next key typed does.
    window->enableForm();
    QCOMPARE(infoLabel->text(), QStringLiteral("Try again later"));
    QTest::keyClicks(child<LineEdit>("nameEdit"), QStringLiteral("A"));
    QVERIFY(infoLabel->text().isEmpty());
}

void RegisterWindowTest::fieldCheckAfterAHandBackKeepsTheStep_data()
{
    // How the form came back to the user after a click on Next or Register.
    QTest::addColumn<QString>("handBack");
    // The row's text selects a branch in the test. The first two rows get as far as step two and
    // return by Back, the third fails while step one is still waiting.
    QTest::newRow("passwords differ") << "mismatch";
    QTest::newRow("registration failed") << "failure";
    QTest::newRow("e-mail check failed") << "check failure";
}

void RegisterWindowTest::fieldCheckAfterAHandBackKeepsTheStep()
{
    // A click on Next makes the coming answer open step two. If that expectation outlived the
    // hand-back, the answer to a later check started by leaving the field would wrongly move the
    // user on. The test takes each way back, then starts such a check.
    QFETCH(QString, handBack);
    if (handBack == QLatin1String("check failure")) {
        fillStepOne();
        QTest::mouseClick(nextButton, Qt::LeftButton);
        // The controller reports the failed request instead of an answer.
        window->showInfoMessage(QStringLiteral("<font color=\"red\">Failed. Please try again later</font>"));
        window->enableForm();
    } else {
        goToStepTwo();
        fillStepTwo(handBack == QLatin1String("mismatch") ? QStringLiteral("Pa55 wort") : QStringLiteral("Pa55 word"));
        // With "wort" the window refuses the click by itself. With "word" it locks and waits, so
        // that row has to report the failure and enable the form before Back can be clicked.
        QTest::mouseClick(nextButton, Qt::LeftButton);
        if (handBack == QLatin1String("failure")) {
            window->showInfoMessage(QStringLiteral("<font color=\"red\">Sign-up failed</font>"));
            window->enableForm();
        }
        QTest::mouseClick(cancelButton, Qt::LeftButton);
    }
    QVERIFY(stepOneFrame->isVisible());
    QVERIFY(stepOneFrame->isEnabled());

    // The user corrects the address and leaves the field.
    QSignalSpy check(window, &RegisterWindow::checkEmail);
    auto *email = child<LineEdit>("emailEdit");
    email->setFocus();
    QTRY_VERIFY(email->hasFocus());
    // Selects the old address, so that the typing replaces it instead of adding to it.
    QTest::keyClick(email, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(email, QStringLiteral("ann.b@example.org"));
    // Leaving the field, and not a click on Next, is what starts this check.
    child<LineEdit>("nameEdit")->setFocus();
    QTRY_COMPARE(check.count(), 1);
    QCOMPARE(check.at(0).at(0).toString(), QStringLiteral("ann.b@example.org"));

    // Its answer never changes the step.
    window->emailChecked(QStringLiteral("ann.b@example.org"), false);
    QVERIFY(stepOneFrame->isVisible());
    QVERIFY(!stepTwoFrame->isVisible());
    QCOMPARE(nextButton->text(), QStringLiteral("Next"));
    QVERIFY(nextButton->isEnabled());

    // Next still goes on to step 2 with that address.
    QTest::mouseClick(nextButton, Qt::LeftButton);
    // The same answer as before now opens step two, because this time Next asked the question.
    window->emailChecked(QStringLiteral("ann.b@example.org"), false);
    QVERIFY(stepTwoFrame->isVisible());
}

void RegisterWindowTest::typingFollowsTheUser_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("field"); // where the typing lands
    QTest::addColumn<QString>("text");  // the field's text afterwards

    // Where "typed" stands alone, the field was empty or its refused entry was selected and
    // overwritten. After a failed registration or Back the text is kept and the typing is added:
    // "7946000" and "1" make "79460001".
    QTest::newRow("the address is free") << "free" << "confirmPasswordEdit" << "typed";
    QTest::newRow("the address is taken") << "taken" << "emailEdit" << "typed";
    QTest::newRow("passwords differ") << "mismatch" << "confirmPasswordEdit" << "typed";
    QTest::newRow("registration failed") << "failed" << "numberEdit" << "79460001";
    QTest::newRow("back to the first step") << "back" << "nameEdit" << "Ann O'Neiltyped";
}

// After each step the keys go where the user types next, without a click:
// the next step's first field, over a refused entry, or back where the
// user was before the form waited.
void RegisterWindowTest::typingFollowsTheUser()
{
    QFETCH(QString, step);
    QFETCH(QString, field);
    QFETCH(QString, text);

    // QApplication::focusWidget returns null unless one of the application's windows is active, so
    // being exposed is not enough here.
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    fillStepOne();
    // Enter in the last field is "Next".
    QTest::keyClick(child<LineEdit>("passwordEdit"), Qt::Key_Return);
    // Just the "taken" row stays on step one. The others move to step two, and "free" and "taken"
    // need nothing more before the typing.
    window->emailChecked(QStringLiteral("ann@example.org"), step == QLatin1String("taken"));
    if (step == QLatin1String("mismatch") || step == QLatin1String("failed") || step == QLatin1String("back")) {
        fillStepTwo(step == QLatin1String("mismatch") ? QStringLiteral("Pa55 wort") : QStringLiteral("Pa55 word"));
        QLineEdit *number = child<QLineEdit>("numberEdit");
        // Puts the user in a known field. Locking the form takes the focus away from it, and in
        // the "failed" row it has to come back here.
        number->setFocus();
        if (step == QLatin1String("back")) {
            QTest::mouseClick(cancelButton, Qt::LeftButton);
        } else {
            QTest::keyClick(number, Qt::Key_Return);
            if (step == QLatin1String("failed")) {
                window->showInfoMessage(QStringLiteral("<font color=\"red\">Sign-up failed</font>"));
                window->enableForm();
            }
        }
    }

    QWidget *focus = QApplication::focusWidget();
    QVERIFY2(focus, "no widget has the focus");
    // The number field takes digits only, so the "failed" row types "1". That makes eight digits,
    // the longest number accepted.
    QTest::keyClicks(focus, step == QLatin1String("failed") ? QStringLiteral("1") : QStringLiteral("typed"));
    // Reads the expected field by name. Had the focus been elsewhere, its text would lack the
    // typing and the comparison would fail.
    QCOMPARE(child<QLineEdit>(qPrintable(field))->text(), text);
}

// Creates the QApplication and runs the slots. The moc output is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(RegisterWindowTest)
#include "tst_registerwindow.moc"
