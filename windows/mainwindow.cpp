/*
 * Shows the connection state and turns mouse presses into requests. The toggle and the update
 * arrow report presses through eventFilter, which emits a signal and changes nothing on the
 * screen. The state lives in the toggle's "checked" property, written by setConnectState together
 * with picture, text and tooltip, and read back by connectState. Closing the window emits closed,
 * whether it came from the button or from the system.
 */
#include "windows/mainwindow.h"

#include "common/button.h"
#include "common/identity.h"
#include "common/imagebutton.h"
#include "common/imagelabel.h"
#include "common/trafficframe.h"
#include "windows/branding.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

QPixmap togglePicture(bool state)
{
    return QPixmap(state ? QStringLiteral(":/resources/check_icon_active.png")
                         : QStringLiteral(":/resources/check_icon_inactive.png"));
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : TavloWindow(parent)
    , trafficFrame(new TrafficFrame(this))
    , connectToggle(new ImageLabel(togglePicture(false), QStringLiteral("Turn ON"), this))
    , updateButton(new ImageButton(QStringLiteral(":/resources/update_arrow.png"), this))
    , infoLabel(new QLabel(this))
{
    connectToggle->setObjectName(QStringLiteral("connectToggle"));
    connectToggle->setToolTip(QStringLiteral("Disconnected. Click to connect"));
    // This property is the only record of the state; it starts out false to match the inactive
    // picture and "Turn ON" above.
    connectToggle->setProperty("checked", false);
    connectToggle->setFont(makeFont(QStringLiteral("Calibri"), 14, 120, false));
    connectToggle->setSpacing(3);
    connectToggle->setCursor(Qt::PointingHandCursor);
    connectToggle->installEventFilter(this);

    updateButton->setObjectName(QStringLiteral("updateButton"));
    updateButton->setCursor(Qt::PointingHandCursor);
    // The arrow stays out of sight until setUpdateState(false) reports that a newer version
    // exists.
    updateButton->hide();
    updateButton->installEventFilter(this);

    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setAlignment(Qt::AlignCenter);
    infoLabel->setFont(makeFont(10, false));

    trafficFrame->setFixedHeight(142);

    auto *header = new QGridLayout;
    header->setSpacing(0);
    header->setHorizontalSpacing(6);
    header->setContentsMargins(0, 0, 8, 0);
    // Column 1 holds no widget; it takes the spare width and so pushes the icon to the left edge
    // and the arrow and toggle to the right.
    header->setColumnStretch(1, 1);
    header->addWidget(makeIconLabel(52, this), 0, 0, Qt::AlignLeft);
    header->addWidget(updateButton, 0, 2, Qt::AlignRight | Qt::AlignTop);
    header->addWidget(connectToggle, 0, 3, Qt::AlignRight);

    auto *closeButton = makeButton(QStringLiteral("Close"), QColor(137, 155, 31), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(14);
    buttonRow->setAlignment(Qt::AlignCenter);
    buttonRow->addWidget(closeButton);

    auto *layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(22, 0, 22, 0);
    layout->setAlignment(Qt::AlignCenter);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding));
    layout->addLayout(header);
    layout->addWidget(infoLabel);
    layout->addWidget(trafficFrame);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(buttonRow);
    layout->addSpacing(5);
    setMainLayout(layout);

    // "Close" sits at the bottom instead.
    hideTitleBar();

    connect(closeButton, &Button::clicked, this, &MainWindow::close);
}

bool MainWindow::connectState() const
{
    return connectToggle->property("checked").toBool();
}

// Picture, text, tooltip and property change together here, so the next press asks for the
// opposite of what the user sees. Setting the property elsewhere would break that.
void MainWindow::setConnectState(bool state, const QString &text, const QString &tooltipText)
{
    connectToggle->setImage(togglePicture(state));
    connectToggle->setText(text);
    connectToggle->setToolTip(tooltipText);
    connectToggle->setProperty("checked", state);
}

// Passes an empty tooltip, which removes the one shown before rather than keeping it.
void MainWindow::setConnectState(bool state, const QString &text)
{
    setConnectState(state, text, QString());
}

void MainWindow::setUpdateState(bool state)
{
    updateButton->setVisible(!state);
}

void MainWindow::showInfoMessage(const QString &text)
{
    infoLabel->setText(text);
}

void MainWindow::showInfoMessage()
{
    infoLabel->clear();
}

void MainWindow::hideInfoMessage()
{
    infoLabel->clear();
}

// While the toggle shows off, a press emits connectClicked(true) and the picture stays inactive
// until setConnectState(true, ...) is called; a second press before that emits true again. Other
// mouse buttons are ignored. The watched object is compared by pointer, and the event still goes
// to the base class afterwards.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == connectToggle)
            emit connectClicked(!connectState());
        else if (watched == updateButton)
            emit updateClicked();
    }
    return TavloWindow::eventFilter(watched, event);
}

// The signal is emitted before the base class handles the event, so receivers run before the
// closing is complete.
void MainWindow::closeEvent(QCloseEvent *event)
{
    emit closed();
    TavloWindow::closeEvent(event);
}
