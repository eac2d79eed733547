/*
 * Registers a user in two steps that share one window, one pair of buttons and one link. Step one
 * takes name, address and password; "Next" emits checkEmail, and emailChecked moves on to step two
 * if the address is free. Step two takes the repeated password and the mobile number, and
 * "Register" emits registerClicked with the fields of both steps. Which step is current follows
 * from whether stepTwoFrame is hidden. The "sent" property of nextButton marks an answer as owed
 * to that button, and the form stays locked until emailChecked or enableForm releases it.
 */
#include "windows/registerwindow.h"

#include "common/button.h"
#include "common/identity.h"
#include "common/lineedit.h"
#include "windows/branding.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegExpValidator>
#include <QVBoxLayout>

namespace {

// Both link texts carry the same placeholder target, so linkActivated tells them apart by the
// current step and not by the address.
const char stepOneLink[] =
    "Already registered? <a href=\"no-link\"><font color=\"black\">SIGN IN NOW</font></a>";
const char stepTwoLink[] =
    "By submitting the register button, you agree to the service "
    "<a href=\"no-link\"><font color=\"black\">Terms & Conditions</font></a>";

// The validator is a child of the field and is deleted with it. It matches the whole text, with or
// without anchors. Text that could still become valid may stay in the field, but does not count as
// acceptable until it is complete.
void setPattern(QLineEdit *edit, const char *pattern)
{
    edit->setValidator(new QRegExpValidator(QRegExp(QLatin1String(pattern), Qt::CaseSensitive), edit));
}

bool filledAndAcceptable(const QLineEdit *edit)
{
    return !edit->text().isEmpty() && edit->hasAcceptableInput();
}

// Creating the layout with the frame as parent installs it there, so the caller only has to add
// the fields.
QVBoxLayout *stepLayout(QFrame *frame)
{
    auto *layout = new QVBoxLayout(frame);
    layout->setSpacing(20);
    layout->setAlignment(Qt::AlignCenter);
    layout->setContentsMargins(52, 0, 52, 0);
    return layout;
}

} // namespace

// The fields are children of their step's frame, so hiding or disabling a frame does the same to
// all of its fields at once.
RegisterWindow::RegisterWindow(QWidget *parent)
    : TavloWindow(parent)
    , stepOneFrame(new QFrame(this))
    , stepTwoFrame(new QFrame(this))
    , nameEdit(new LineEdit(stepOneFrame))
    , emailEdit(new LineEdit(stepOneFrame))
    , passwordEdit(new LineEdit(stepOneFrame))
    , confirmPasswordEdit(new LineEdit(stepTwoFrame))
    , countryCodeEdit(new QLineEdit(stepTwoFrame))
    , areaCodeEdit(new QLineEdit(stepTwoFrame))
    , numberEdit(new QLineEdit(stepTwoFrame))
    , nextButton(makeButton(QStringLiteral("Next"), QColor(90, 80, 249), this))
    , cancelButton(makeButton(QStringLiteral("Cancel"), QColor(137, 155, 31), this))
    , infoLabel(new QLabel(this))
    , signInLabel(new QLabel(this))
{
    hideSettingsButton();

    const QFont fieldFont = makeFont(QStringLiteral("Arial"), 12, false);
    stepOneFrame->setObjectName(QStringLiteral("stepOneFrame"));
    stepTwoFrame->setObjectName(QStringLiteral("stepTwoFrame"));

    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setPlaceholderText(QStringLiteral("NAME"));
    // A letter first, then letters, hyphens, apostrophes and white space: "Anne-Marie" passes,
    // "1Anne" does not.
    setPattern(nameEdit, "^[a-zA-Z][a-zA-Z\\-'\\s]*$");
    emailEdit->setObjectName(QStringLiteral("emailEdit"));
    emailEdit->setPlaceholderText(QStringLiteral("EMAIL"));
    setPattern(emailEdit,
               "^[_A-Za-z0-9-]+(\\.[_A-Za-z0-9-]+)*@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*(\\.[A-Za-z]{2,4})$");
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setPlaceholderText(QStringLiteral("PASSWORD"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    confirmPasswordEdit->setObjectName(QStringLiteral("confirmPasswordEdit"));
    confirmPasswordEdit->setPlaceholderText(QStringLiteral("CONFIRM PASSWORD"));
    confirmPasswordEdit->setEchoMode(QLineEdit::Password);
    for (LineEdit *edit : {nameEdit, emailEdit, passwordEdit, confirmPasswordEdit})
        edit->setFont(fieldFont);

    countryCodeEdit->setObjectName(QStringLiteral("countryCodeEdit"));
    countryCodeEdit->setText(QStringLiteral("+"));
    countryCodeEdit->setFixedWidth(44);
    // An optional plus and one to three digits that do not begin with 00: "+44" is complete, while
    // the "+" put in above is not, so the button stays disabled until digits follow.
    setPattern(countryCodeEdit, "[\\+]?(?!00)[0-9]{1,3}");
    areaCodeEdit->setObjectName(QStringLiteral("areaCodeEdit"));
    areaCodeEdit->setFixedWidth(44);
    // Two or three digits, the first of them not 0: "20" passes, "020" does not.
    setPattern(areaCodeEdit, "(?!0)[0-9]{2,3}");
    numberEdit->setObjectName(QStringLiteral("numberEdit"));
    setPattern(numberEdit, "[0-9]{6,8}");
    for (QLineEdit *edit : {countryCodeEdit, areaCodeEdit, numberEdit}) {
        edit->setFont(fieldFont);
        edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: 1px solid gray; }"));
    }

    auto *stepOne = stepLayout(stepOneFrame);
    stepOne->addWidget(nameEdit);
    stepOne->addWidget(emailEdit);
    stepOne->addWidget(passwordEdit);

    auto *mobileLabel = new QLabel(QStringLiteral("MOBILE"), stepTwoFrame);
    mobileLabel->setFont(makeFont(12, false));
    auto *mobileRow = new QHBoxLayout;
    mobileRow->setSpacing(6);
    mobileRow->setAlignment(Qt::AlignCenter);
    mobileRow->addWidget(mobileLabel);
    mobileRow->addWidget(countryCodeEdit);
    mobileRow->addWidget(areaCodeEdit);
    mobileRow->addWidget(numberEdit);
    auto *stepTwo = stepLayout(stepTwoFrame);
    stepTwo->addWidget(confirmPasswordEdit);
    stepTwo->addLayout(mobileRow);
    // Hiding this frame is what makes step one current; onStepTwo() reads it, so it has to happen
    // before the fields start to call checkCredentials.
    stepTwoFrame->hide();

    nextButton->setObjectName(QStringLiteral("nextButton"));
    nextButton->setEnabled(false);
    // True from a press of the button until the answer is handled. It tells an answer to "Next"
    // from one to a check that began when the user left the address field.
    nextButton->setProperty("sent", false);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setAlignment(Qt::AlignCenter);
    infoLabel->setFont(makeFont(10, false));
    signInLabel->setObjectName(QStringLiteral("signInLabel"));
    signInLabel->setAlignment(Qt::AlignCenter);
    signInLabel->setFont(makeFont(10, false));
    signInLabel->setStyleSheet(QStringLiteral("QLabel:disabled { color: black; }"));

    auto *logoRow = new QHBoxLayout;
    logoRow->setSpacing(6);
    logoRow->setAlignment(Qt::AlignCenter);
    logoRow->addWidget(makeIconLabel(52, this));

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(14);
    buttonRow->setAlignment(Qt::AlignCenter);
    buttonRow->addWidget(nextButton);
    buttonRow->addWidget(cancelButton);

    auto *layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setAlignment(Qt::AlignCenter);
    layout->addLayout(logoRow);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(stepOneFrame);
    layout->addWidget(stepTwoFrame);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(buttonRow);
    layout->addSpacing(5);
    layout->addWidget(infoLabel);
    layout->addSpacing(2);
    layout->addWidget(signInLabel);
    setMainLayout(layout);

    applyStepTexts(false);
    // The frames are watched for their Show events, from which eventFilter sets the button and
    // link texts.
    stepOneFrame->installEventFilter(this);
    stepTwoFrame->installEventFilter(this);

    // A braced list needs a single element type, hence the casts of the LineEdit fields to their
    // base class.
    for (QLineEdit *edit : {static_cast<QLineEdit *>(nameEdit), static_cast<QLineEdit *>(emailEdit),
                            static_cast<QLineEdit *>(passwordEdit),
                            static_cast<QLineEdit *>(confirmPasswordEdit), countryCodeEdit, areaCodeEdit,
                            numberEdit}) {
        connect(edit, &QLineEdit::textChanged, this, &RegisterWindow::checkCredentials);
    }
    // QLineEdit reports a finished edit only for acceptable input. Disabling
    // the step while "Next" is waiting also takes the focus away from the
    // field; that is not the user finishing an edit, and "Next" has asked
    // already.
    connect(emailEdit, &QLineEdit::editingFinished, this, [this] {
        if (emailEdit->isEnabled())
            emit checkEmail(emailEdit->text());
    });
    connect(nextButton, &Button::clicked, this, &RegisterWindow::nextClicked);
    connect(cancelButton, &Button::clicked, this, &RegisterWindow::cancelOrBack);
    connect(signInLabel, &QLabel::linkActivated, this, &RegisterWindow::linkActivated);
}

RegisterWindow::~RegisterWindow()
{
    // The base class takes the focus from the field it is going to delete,
    // and the field reports a finished edit: this window is gone by then.
    disconnect(emailEdit, nullptr, this, nullptr);
}

void RegisterWindow::showInfoMessage(const QString &text)
{
    infoLabel->setText(text);
}

void RegisterWindow::showInfoMessage()
{
    infoLabel->clear();
}

void RegisterWindow::hideInfoMessage()
{
    infoLabel->clear();
}

void RegisterWindow::enableForm()
{
    // The controller hands the form back after a failure: whatever was sent
    // has been answered, and a later check started by leaving the e-mail
    // field must not count as one started by "Next".
    nextButton->setProperty("sent", false);
    setFormEnabled(true);
    // Has to follow setFormEnabled, which enables the button whatever the fields hold; this call
    // takes that back if they are incomplete.
    updateNextButton();
    // Disabling the form took the focus away; it goes back where it was.
    if (waitingFocus && waitingFocus->isVisible() && waitingFocus->isEnabled())
        waitingFocus->setFocus();
}

// A true status means that the address is taken. It is reported and the step stays. With false,
// the step changes only if "Next" asked; a check started by leaving the field just releases the
// form. For example, leaving the field with a free address shows nothing new, while pressing
// "Next" with the same address opens step two.
void RegisterWindow::emailChecked(const QString &email, bool status)
{
    // An answer to an earlier address says nothing about the one now typed.
    if (email != emailEdit->text())
        return;

    // Read before the flag is cleared below, because both the step switch and the final focus
    // depend on it.
    const bool sent = nextButton->property("sent").toBool();
    if (status) {
        // The message line is rich text; an address is shown, never rendered.
        showInfoMessage(QStringLiteral("Email ") + email.toHtmlEscaped() + QStringLiteral(" is already taken"));
    } else if (sent) {
        stepOneFrame->hide();
        stepTwoFrame->show();
        applyStepTexts(true);
    }
    nextButton->setProperty("sent", false);
    setFormEnabled(true);
    // Comes after the frames were switched, since it checks the fields of the step that is now
    // current.
    updateNextButton();
    // After "Next" the user types on: in the next step's first field, or
    // another address. An answer to leaving the field moves nothing.
    if (sent)
        focusField(status ? emailEdit : static_cast<QLineEdit *>(confirmPasswordEdit));
}

bool RegisterWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The frame being shown names the step, even while the other one is
    // still visible for a moment during the switch.
    if (event->type() == QEvent::Show && (watched == stepOneFrame || watched == stepTwoFrame))
        applyStepTexts(watched == stepTwoFrame);
    return TavloWindow::eventFilter(watched, event);
}

// Enter stands for "Next" in step one and "Register" in step two, as both are the same button. A
// disabled button ignores it.
void RegisterWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        nextButton->click();
    TavloWindow::keyPressEvent(event);
}

// Runs on every change in any field of either step. The message goes because it spoke of the text
// before the change.
void RegisterWindow::checkCredentials()
{
    infoLabel->clear();
    updateNextButton();
}

// Everything that changes the form comes before the signals. A directly connected receiver may
// answer during the emit, and its answer must find "sent" set and must not be undone by a later
// lock.
void RegisterWindow::nextClicked()
{
    // Noted before anything is disabled, because disabling the frame takes the focus from the
    // field; enableForm gives it back.
    waitingFocus = focusWidget();
    infoLabel->clear();
    nextButton->setEnabled(false);
    cancelButton->setEnabled(false);
    nextButton->setProperty("sent", true);

    if (!onStepTwo()) {
        // Only the first frame needs locking, as the second one is hidden during this step.
        stepOneFrame->setEnabled(false);
        emit checkEmail(emailEdit->text());
        return;
    }

    // The first password is still in its hidden field from step one. The comparison is exact,
    // including case and spaces.
    if (passwordEdit->text() == confirmPasswordEdit->text()) {
        stepTwoFrame->setEnabled(false);
        signInLabel->setEnabled(false);
        // The number is joined without separators: "+44", "20" and "1234567" become
        // "+44201234567". A country code typed without the plus is passed on without it.
        emit registerClicked(nameEdit->text(), emailEdit->text(), passwordEdit->text(),
                             countryCodeEdit->text() + areaCodeEdit->text() + numberEdit->text());
    } else {
        // Nothing was sent: the form is the user's again.
        nextButton->setProperty("sent", false);
        nextButton->setEnabled(true);
        cancelButton->setEnabled(true);
        showInfoMessage(QStringLiteral("Password is not matching"));
        focusField(confirmPasswordEdit);
    }
}

bool RegisterWindow::onStepTwo() const
{
    // isHidden() follows the step switch also while the window itself is
    // not shown.
    return !stepTwoFrame->isHidden();
}

// Changes texts only; the frames are switched by the callers, and the step is passed in because
// during a switch both frames may be visible.
void RegisterWindow::applyStepTexts(bool second)
{
    nextButton->setText(second ? QStringLiteral("Register") : QStringLiteral("Next"));
    cancelButton->setText(second ? QStringLiteral("Back") : QStringLiteral("Cancel"));
    signInLabel->setText(QLatin1String(second ? stepTwoLink : stepOneLink));
}

// Step two asks for a repeated password but does not compare it here; a mismatch is reported by
// nextClicked after the press. In step one the password only has to be non-empty, while name and
// address must also match their patterns.
void RegisterWindow::updateNextButton()
{
    if (onStepTwo()) {
        nextButton->setEnabled(!confirmPasswordEdit->text().isEmpty() && filledAndAcceptable(countryCodeEdit)
                               && filledAndAcceptable(areaCodeEdit) && filledAndAcceptable(numberEdit));
    } else {
        nextButton->setEnabled(filledAndAcceptable(nameEdit) && filledAndAcceptable(emailEdit)
                               && !passwordEdit->text().isEmpty());
    }
}

// Enables both frames whichever step is shown, which does not make the hidden one visible. Passing
// true ignores what the fields hold, so callers run updateNextButton afterwards.
void RegisterWindow::setFormEnabled(bool enabled)
{
    stepOneFrame->setEnabled(enabled);
    stepTwoFrame->setEnabled(enabled);
    nextButton->setEnabled(enabled);
    cancelButton->setEnabled(enabled);
    signInLabel->setEnabled(enabled);
}

// In step one the wish to cancel is only reported and the window stays as it is. In step two the
// button goes back, and the fields of both steps keep what was typed.
void RegisterWindow::cancelOrBack()
{
    infoLabel->clear();
    if (!onStepTwo()) {
        emit cancelClicked();
        return;
    }
    nextButton->setProperty("sent", false);
    stepOneFrame->show();
    stepTwoFrame->hide();
    // Show events reach the frames only while the window is visible.
    applyStepTexts(false);
    // Needed after the switch because the button's state belonged to step two: complete fields in
    // step one enable it even if the mobile number was unfinished.
    updateNextButton();
    nameEdit->setFocus();
}

// Selecting the old text lets the next key replace it, as after a password mismatch or a taken
// address.
void RegisterWindow::focusField(QLineEdit *field)
{
    field->setFocus();
    field->selectAll();
}

void RegisterWindow::linkActivated()
{
    if (onStepTwo())
        emit termAndConditionsClicked();
    else
        emit signInClicked();
}
