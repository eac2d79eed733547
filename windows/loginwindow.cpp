/*
 * Collects an address and a password and passes them on by signal. Every text change decides anew
 * whether the login button is enabled; pressing it, or Enter, locks the form and emits
 * loginClicked. The form then stays locked until enableForm is called, so whoever handles the
 * signal must call it after a failure. Messages for the user arrive through showInfoMessage and
 * appear in infoLabel.
 */
#include "windows/loginwindow.h"

#include "common/button.h"
#include "common/identity.h"
#include "common/lineedit.h"
#include "windows/branding.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

LoginWindow::LoginWindow(QWidget *parent)
    : TavloWindow(parent)
    , emailEdit(new LineEdit(this))
    , passwordEdit(new LineEdit(this))
    , loginButton(makeButton(QStringLiteral("Login"), QColor(90, 80, 249), this))
    , infoLabel(new QLabel(this))
    , signUpLabel(new QLabel(this))
{
    hideSettingsButton();

    emailEdit->setObjectName(QStringLiteral("emailEdit"));
    emailEdit->setPlaceholderText(QStringLiteral("EMAIL"));
    emailEdit->setFont(makeFont(QStringLiteral("Arial"), 12, false));
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setPlaceholderText(QStringLiteral("PASSWORD"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setFont(makeFont(QStringLiteral("Arial"), 12, false));

    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setIcon(QIcon(QStringLiteral(":/resources/small_lock_icon_button.png")));
    // Both fields start empty; updateLoginButton enables the button once each holds some text.
    loginButton->setEnabled(false);

    auto *quitButton = makeButton(QStringLiteral("Quit"), QColor(137, 155, 31), this);
    quitButton->setObjectName(QStringLiteral("quitButton"));
    quitButton->setIcon(QIcon(QStringLiteral(":/resources/quit_icon_button.png")));
    quitButton->setIconAlignment(Qt::AlignRight);

    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setAlignment(Qt::AlignCenter);
    infoLabel->setFont(makeFont(10, false));

    auto *forgotPasswordLabel = new QLabel(QStringLiteral("Forgot password?"), this);
    forgotPasswordLabel->setObjectName(QStringLiteral("forgot_password"));
    forgotPasswordLabel->setAlignment(Qt::AlignCenter);
    forgotPasswordLabel->setFont(makeFont(10, false));
    forgotPasswordLabel->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so eventFilter watches for the mouse press and recognises the
    // label by its object name.
    forgotPasswordLabel->installEventFilter(this);

    signUpLabel->setObjectName(QStringLiteral("signUpLabel"));
    // The link target is a mere placeholder: the label does not open links itself, and
    // linkActivated is passed on as signUpClicked.
    signUpLabel->setText(QStringLiteral(
        "Don't have account? <a href=\"no-link\"><font color=\"black\">SIGN UP NOW</font></a>"));
    signUpLabel->setAlignment(Qt::AlignCenter);
    signUpLabel->setFont(makeFont(10, false));
    // The link keeps its colour while the form waits for the controller.
    signUpLabel->setStyleSheet(QStringLiteral("QLabel:disabled { color: black; }"));

    auto *logoRow = new QHBoxLayout;
    logoRow->setSpacing(6);
    logoRow->setAlignment(Qt::AlignCenter);
    auto *logoLabel = makeIconLabel(60, this);
    logoLabel->setObjectName(QStringLiteral("logoLabel"));
    logoRow->addWidget(logoLabel);

    auto *fields = new QVBoxLayout;
    fields->setSpacing(25);
    fields->setContentsMargins(52, 0, 52, 0);
    fields->addWidget(emailEdit);
    fields->addWidget(passwordEdit);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(14);
    buttonRow->setAlignment(Qt::AlignCenter);
    buttonRow->addWidget(loginButton);
    buttonRow->addWidget(quitButton);

    auto *layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->addLayout(logoRow);
    // The two expanding spacers divide the spare height equally above and below the fields, so
    // these stay centred between logo and buttons.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(fields);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(buttonRow);
    layout->addSpacing(5);
    layout->addWidget(infoLabel);
    layout->addSpacing(2);
    layout->addWidget(forgotPasswordLabel);
    layout->addSpacing(8);
    layout->addWidget(signUpLabel);
    setMainLayout(layout);

    connect(emailEdit, &LineEdit::textChanged, this, &LoginWindow::updateLoginButton);
    connect(passwordEdit, &LineEdit::textChanged, this, &LoginWindow::updateLoginButton);
    connect(loginButton, &Button::clicked, this, &LoginWindow::loginButtonClicked);
    connect(quitButton, &Button::clicked, this, &LoginWindow::close);
    connect(signUpLabel, &QLabel::linkActivated, this, &LoginWindow::signUpClicked);
}

void LoginWindow::enableForm()
{
    // Enabling comes first, because a disabled field cannot take the focus.
    setFormEnabled(true);
    // The form comes back after a refused or failed sign-in: what the user
    // types next is the password again, replacing the one sent.
    passwordEdit->setFocus();
    passwordEdit->selectAll();
}

// Changing the text this way emits textChanged as typing does, so the login button is reconsidered
// without a further call.
void LoginWindow::setLogin(const QString &login)
{
    emailEdit->setText(login);
}

void LoginWindow::showInfoMessage(const QString &text)
{
    infoLabel->setText(text);
}

void LoginWindow::showInfoMessage()
{
    infoLabel->clear();
}

void LoginWindow::hideInfoMessage()
{
    infoLabel->clear();
}

// The event type is tested before the cast, since only a mouse event may be read as QMouseEvent.
// The press is then handed to the base class in any case, which decides whether it goes on to the
// label.
bool LoginWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress
        && watched->objectName() == QLatin1String("forgot_password")
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        emit forgotPasswordClicked();
    }
    return TavloWindow::eventFilter(watched, event);
}

void LoginWindow::keyPressEvent(QKeyEvent *event)
{
    // A disabled button ignores click(), so Enter does nothing while a
    // field is empty or while the form waits.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        loginButton->click();
    TavloWindow::keyPressEvent(event);
}

// The form is locked before the signal goes out. A directly connected receiver may call enableForm
// while the signal is still being emitted; locking afterwards would undo that and leave the form
// dead.
void LoginWindow::loginButtonClicked()
{
    setFormEnabled(false);
    emit loginClicked(emailEdit->text(), passwordEdit->text());
}

// Covers the parts that could start a second request or change the one sent. The quit button and
// the "Forgot password?" label are left out, so they keep working while the form waits.
void LoginWindow::setFormEnabled(bool enabled)
{
    emailEdit->setEnabled(enabled);
    passwordEdit->setEnabled(enabled);
    loginButton->setEnabled(enabled);
    signUpLabel->setEnabled(enabled);
}

// Checks only that something was typed, not its form: a single space counts as filled, and judging
// the address is left to the receiver of loginClicked.
void LoginWindow::updateLoginButton()
{
    loginButton->setEnabled(!emailEdit->text().isEmpty() && !passwordEdit->text().isEmpty());
}
