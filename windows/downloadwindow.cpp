/*
 * Shows the state of a download that runs elsewhere and reports the user's wishes by signals. The
 * text of progressButton is the state itself: a percentage while the download runs, the retry text
 * after showError. A click on it counts only in the second case, and the next setProgress returns
 * to the first.
 */
#include "windows/downloadwindow.h"

#include "common/button.h"
#include "common/identity.h"
#include "common/imagelabel.h"
#include "windows/branding.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Both showError and the click handler use this constant; the comparison in the handler works only
// while they share the same text.
const char retryText[] = "Retry";

} // namespace

DownloadWindow::DownloadWindow(QWidget *parent)
    : TavloWindow(parent)
    , statusLabel(new QLabel(this))
    , progressButton(makeButton(QStringLiteral("0%"), QColor(90, 80, 249), this, 160, 36))
{
    hideToolBarButtons();

    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setFont(makeFont(10, false));
    progressButton->setObjectName(QStringLiteral("progressButton"));
    auto *cancelButton = makeButton(QStringLiteral("Cancel"), QColor(90, 80, 249), this, 125, 36);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(5);
    buttonRow->setAlignment(Qt::AlignCenter);
    buttonRow->addWidget(progressButton);
    buttonRow->addWidget(cancelButton);

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignCenter);
    layout->addSpacing(5);
    layout->addWidget(makeLogoImageLabel(this), 0, Qt::AlignCenter);
    // This expanding spacer and the one after the feature row share the spare height, which keeps
    // the row between logo and status line.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(makeFeatureRow(this));
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(statusLabel);
    layout->addSpacing(5);
    layout->addLayout(buttonRow);
    layout->addSpacing(5);
    setMainLayout(layout);

    // The click leaves the text as it is, so further clicks emit retry again until setProgress
    // replaces it.
    connect(progressButton, &Button::clicked, this, [this] {
        if (progressButton->text() == QLatin1String(retryText))
            emit retry();
    });
    connect(cancelButton, &Button::clicked, this, &DownloadWindow::close);
}

// Also ends the error state: the message goes and a percentage takes the place of the retry text.
// A progress of 130 is shown as "100%".
void DownloadWindow::setProgress(uint progress)
{
    statusLabel->clear();
    progressButton->setText(QStringLiteral("%1%").arg(qMin(progress, 100u)));
}

void DownloadWindow::showError()
{
    statusLabel->setText(QStringLiteral("<font color=\"red\">An error occured during the downloading</font>"));
    progressButton->setText(QLatin1String(retryText));
}

// Cancel ends up here too, since it calls close(). The signal goes out before the base class
// handles the event.
void DownloadWindow::closeEvent(QCloseEvent *event)
{
    emit closed();
    TavloWindow::closeEvent(event);
}
