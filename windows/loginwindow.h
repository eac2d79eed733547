#pragma once

#include "common/tavlowindow.h"

class Button;
class LineEdit;
class QLabel;

// The sign-in form. It only collects the e-mail address and the password;
// the controller decides what happens and writes messages back.
class LoginWindow : public TavloWindow
{
    Q_OBJECT

public:
    explicit LoginWindow(QWidget *parent = nullptr);

signals:
    void forgotPasswordClicked();
    void signUpClicked();
    void loginClicked(const QString &login, const QString &password);

public slots:
    // Leaves the waiting state after a failed sign-in, with the password
    // field ready for typing.
    void enableForm();
    void setLogin(const QString &login);
    void showInfoMessage(const QString &text);
    void showInfoMessage();
    void hideInfoMessage();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void loginButtonClicked();

private:
    void setFormEnabled(bool enabled);
    void updateLoginButton();

    LineEdit *emailEdit;
    LineEdit *passwordEdit;
    Button *loginButton;
    QLabel *infoLabel;
    QLabel *signUpLabel;
};
