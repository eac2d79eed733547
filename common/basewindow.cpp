/*
 * Builds a frameless window as a stack of title bar, content and tool bar inside one rounded
 * frame, and does its own dragging and placing. The constructor creates the widgets, and the slots
 * then fill, show or hide them. A drag runs through press, move and release by way of
 * dragPosition. The release writes the shared lastPosition, which the show event of the next
 * window reads.
 */
#include "common/basewindow.h"

#include "common/imagebutton.h"
#include "common/labeldragrelay.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

QPoint BaseWindow::lastPosition;

BaseWindow::BaseWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Lets the desktop show through outside the frame's rounded corners.
    setAttribute(Qt::WA_TranslucentBackground);

    windowFrame = new QFrame(this);
    contentFrame = new QFrame(windowFrame);
    frameLayout = new QVBoxLayout(windowFrame);
    titleBar = new QFrame(windowFrame);
    contentFrame->setObjectName(QStringLiteral("content_frame"));
    titleBar->setObjectName(QStringLiteral("title_bar"));

    auto *closeButton = new ImageButton(QStringLiteral(":/resources/close_window_button.png"), titleBar);
    closeButton->setObjectName(QStringLiteral("close_window_button"));
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setAlignment(Qt::AlignRight | Qt::AlignTop);
    titleLayout->setContentsMargins(7, 5, 7, 0);
    titleLayout->addWidget(closeButton);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    toolBar = new QFrame(windowFrame);
    toolBar->setObjectName(QStringLiteral("tool_bar"));
    // Created without a parent; addLayout below hands it to toolLayout.
    toolBarButtons = new QHBoxLayout;
    toolBarButtons->setAlignment(Qt::AlignRight);
    toolBarLabel = new QLabel(toolBar);
    toolBarLabel->setObjectName(QStringLiteral("tool_bar_label"));
    auto *toolLayout = new QHBoxLayout(toolBar);
    toolLayout->setAlignment(Qt::AlignBottom);
    toolLayout->setContentsMargins(6, 0, 6, 6);
    toolLayout->addWidget(toolBarLabel, 0, Qt::AlignLeft | Qt::AlignBottom);
    toolLayout->addLayout(toolBarButtons);

    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    // Only the content has a stretch factor, so it takes the spare height while the two bars keep
    // their own.
    frameLayout->addWidget(titleBar, 0);
    frameLayout->addWidget(contentFrame, 1);
    frameLayout->addWidget(toolBar, 0);

    windowFrame->setObjectName(QStringLiteral("window_frame"));
    // The selector names the frame, because a plain QFrame rule would also give the border to the
    // bars, the content frame and the labels inside it.
    windowFrame->setStyleSheet(QStringLiteral("QFrame#window_frame { border: 1px solid rgb(%1, %2, %3); "
                                              "border-radius: 8px; background-color: rgb(244, 244, 244); }")
                                   .arg(251)
                                   .arg(219)
                                   .arg(106));

    labelRelay = new LabelDragRelay(this);
}

void BaseWindow::setMainLayout(QLayout *layout)
{
    // Qt refuses a second layout on a widget that already has one, so this takes effect once per
    // window.
    contentFrame->setLayout(layout);
}

void BaseWindow::addToolBarWidget(QWidget *widget)
{
    toolBarButtons->addWidget(widget);
}

void BaseWindow::insertToolBarWidget(int index, QWidget *widget)
{
    // A negative index appends the widget at the end.
    toolBarButtons->insertWidget(index, widget);
}

void BaseWindow::setTitleBarVisible(bool state)
{
    // A hidden bar takes no room in frameLayout, so the content grows into its place.
    titleBar->setVisible(state);
}

void BaseWindow::showTitleBar()
{
    setTitleBarVisible(true);
}

void BaseWindow::hideTitleBar()
{
    setTitleBarVisible(false);
}

void BaseWindow::setToolBarVisible(bool state)
{
    toolBar->setVisible(state);
}

void BaseWindow::showToolBar()
{
    setToolBarVisible(true);
}

void BaseWindow::hideToolBar()
{
    setToolBarVisible(false);
}

void BaseWindow::setToolBarButtonsVisible(bool state)
{
    for (int i = 0; i < toolBarButtons->count(); ++i) {
        // Spacers and nested layouts have no widget and are skipped.
        if (QWidget *widget = toolBarButtons->itemAt(i)->widget())
            widget->setVisible(state);
    }
}

void BaseWindow::showToolBarButtons()
{
    setToolBarButtonsVisible(true);
}

void BaseWindow::hideToolBarButtons()
{
    setToolBarButtonsVisible(false);
}

void BaseWindow::setToolBarText(const QString &text)
{
    toolBarLabel->setText(text);
}

void BaseWindow::setToolBarText()
{
    toolBarLabel->clear();
}

void BaseWindow::setIgnoreLastPosition(bool state)
{
    ignoreLastPosition = state;
}

void BaseWindow::mousePressEvent(QMouseEvent *event)
{
    dragPosition = event->globalPos();
}

void BaseWindow::mouseMoveEvent(QMouseEvent *event)
{
    // A null point means that no drag is in progress.
    if (dragPosition.isNull())
        return;
    // Moves by the distance since the last event: a window at (100, 50) whose pointer goes from
    // (300, 200) to (310, 195) lands at (110, 45). The next step is measured from the new pointer
    // position.
    move(pos() + event->globalPos() - dragPosition);
    dragPosition = event->globalPos();
}

void BaseWindow::mouseReleaseEvent(QMouseEvent *)
{
    dragPosition = QPoint();
    if (!ignoreLastPosition)
        lastPosition = pos();
}

void BaseWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages windowFrame, so it must follow the window's size here; frameLayout then
    // arranges what is inside.
    windowFrame->resize(size());
}

void BaseWindow::showEvent(QShowEvent *event)
{
    // By now the screen has built its labels; watching one again is harmless.
    labelRelay->watch(this);
    // Runs before the window appears, so it opens in place without a visible jump.
    if (!ignoreLastPosition && !lastPosition.isNull())
        move(lastPosition);
    QWidget::showEvent(event);
}
