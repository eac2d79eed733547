#pragma once

#include "common/tavlowindow.h"

#include <QPointer>

class Button;
class LineEdit;
class QFrame;
class QLabel;
class QLineEdit;

// The sign-up form in two steps shown in the same place: name, e-mail and
// password first, then the password again and the mobile number. Between the
// steps the controller says whether the address is still free.
class RegisterWindow : public TavloWindow
{
    Q_OBJECT

public:
    explicit RegisterWindow(QWidget *parent = nullptr);
    ~RegisterWindow() override;

signals:
    void checkEmail(const QString &email);
    void registerClicked(const QString &name, const QString &email, const QString &password,
                         const QString &phone);
    void cancelClicked();
    void signInClicked();
    void termAndConditionsClicked();

public slots:
    void showInfoMessage(const QString &text);
    void showInfoMessage();
    void hideInfoMessage();
    void enableForm();
    // status true: the address is already taken.
    void emailChecked(const QString &email, bool status);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void checkCredentials();
    void nextClicked();

private:
    bool onStepTwo() const;
    void applyStepTexts(bool stepTwo);
    void updateNextButton();
    void setFormEnabled(bool enabled);
    void cancelOrBack();
    void linkActivated();
    // Puts the typing into field, its text selected to be typed over.
    void focusField(QLineEdit *field);

    QFrame *stepOneFrame;
    QFrame *stepTwoFrame;
    LineEdit *nameEdit;
    LineEdit *emailEdit;
    LineEdit *passwordEdit;
    LineEdit *confirmPasswordEdit;
    QLineEdit *countryCodeEdit;
    QLineEdit *areaCodeEdit;
    QLineEdit *numberEdit;
    Button *nextButton;
    Button *cancelButton;
    QLabel *infoLabel;
    QLabel *signInLabel;
    // Where the user typed when the form started waiting for the controller.
    QPointer<QWidget> waitingFocus;
};
