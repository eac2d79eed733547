#pragma once

#include "common/tavlowindow.h"

// The greeting of a user who is not signed in: the logo, the three features
// and the way to sign in or to sign up.
class WelcomeWindow : public TavloWindow
{
    Q_OBJECT

public:
    explicit WelcomeWindow(QWidget *parent = nullptr);

signals:
    void signInClicked();
    void signUpClicked();
};
