/*
 * Switches one status label and one button between two states: starting, with the button hidden,
 * and failed, with a message and the button shown. The constructor ends in the starting state. A
 * click only emits tryAgainClicked; the window keeps showing the error until its owner calls
 * showStarting.
 */
#include "windows/startingwindow.h"

#include "common/button.h"
#include "common/identity.h"
#include "common/imagelabel.h"
#include "windows/branding.h"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

StartingWindow::StartingWindow(QWidget *parent)
    : TavloWindow(parent)
    , statusLabel(new QLabel(this))
    , tryAgainButton(makeButton(QStringLiteral("TRY AGAIN"), QColor(90, 80, 249), this))
{
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setFont(makeFont(11, false));
    tryAgainButton->setObjectName(QStringLiteral("tryAgainButton"));

    auto *layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(makeLogoImageLabel(this), 0, Qt::AlignCenter);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(statusLabel);
    layout->addSpacing(5);
    layout->addWidget(tryAgainButton, 0, Qt::AlignCenter);
    // This spacer and the one above the label share the spare height, so the status stays between
    // logo and feature row whether or not the button is hidden.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(makeFeatureRow(this));
    setMainLayout(layout);

    hideToolBarButtons();

    connect(tryAgainButton, &Button::clicked, this, &StartingWindow::tryAgainClicked);

    showStarting();
}

void StartingWindow::showStarting()
{
    // QLabel detects the tags by itself and renders them as rich text. The name is read on each
    // call and falls back to the application name when no display name is set.
    statusLabel->setText(QGuiApplication::applicationDisplayName()
                         + QStringLiteral(" is starting up...<br /><font style=\"font-size: 9px\">"
                                          "This will take few seconds</font>"));
    tryAgainButton->hide();
}

void StartingWindow::showConnectionError(const QString &message)
{
    statusLabel->setText(message);
    tryAgainButton->show();
}
