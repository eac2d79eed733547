/*
 * Lays out the logo, the feature row and two buttons, and forwards each button's click as a
 * signal. The window keeps no state and does not close itself on a click; what happens next is up
 * to the receiver of signInClicked or signUpClicked.
 */
#include "windows/welcomewindow.h"

#include "common/button.h"
#include "common/imagelabel.h"
#include "windows/branding.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

WelcomeWindow::WelcomeWindow(QWidget *parent)
    : TavloWindow(parent)
{
    hideSettingsButton();

    auto *signInButton = makeButton(QStringLiteral("SIGN IN"), QColor(90, 80, 249), this);
    signInButton->setObjectName(QStringLiteral("signInButton"));
    auto *signUpButton = makeButton(QStringLiteral("SIGN UP"), QColor(137, 155, 31), this);
    signUpButton->setObjectName(QStringLiteral("signUpButton"));

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(14);
    buttonRow->setAlignment(Qt::AlignCenter);
    buttonRow->addWidget(signInButton);
    buttonRow->addWidget(signUpButton);

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignCenter);
    layout->addSpacing(5);
    layout->addWidget(makeLogoImageLabel(this), 0, Qt::AlignCenter);
    // This spacer and the one after the feature row split the spare height, which keeps that row
    // midway between the logo at the top and the buttons at the bottom.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(makeFeatureRow(this));
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(buttonRow);
    layout->addSpacing(5);
    setMainLayout(layout);

    connect(signInButton, &Button::clicked, this, &WelcomeWindow::signInClicked);
    connect(signUpButton, &Button::clicked, this, &WelcomeWindow::signUpClicked);
}
