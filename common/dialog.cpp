#include "common/dialog.h"

#include "common/identity.h"
#include "common/labeldragrelay.h"
#include "common/mnemonics.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The panel's width; the placement offset (142, 79) centres a panel of this
// width and of the smallest height on the parent.
constexpr int panelWidth = 284;
constexpr int panelMinimumHeight = 158;

} // namespace

Dialog::Dialog(const QString &message, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    build(message, QString(), QStringLiteral("Close"));
}

Dialog::Dialog(const QString &message, const QString &closeButtonText, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    build(message, QString(), closeButtonText);
}

Dialog::Dialog(const QString &message, const QString &acceptButtonText, const QString &closeButtonText,
               QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    build(message, acceptButtonText, closeButtonText);
}

void Dialog::build(const QString &message, const QString &acceptButtonText, const QString &closeButtonText)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(makeFont(QStringLiteral("Arial"), 10, false));
    setStyleSheet(QStringLiteral("QWidget { color: rgb(80, 80, 80); }"));
    setFixedSize(380, 200);

    dialogFrame = new QFrame(this);
    dialogFrame->setObjectName(QStringLiteral("dialog_frame"));
    dialogFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    dialogFrame->setMinimumWidth(220);
    dialogFrame->setStyleSheet(QStringLiteral("QFrame#dialog_frame { border: 1px solid rgb(151, 151, 151); "
                                              "border-radius: 8px; background-color: rgb(244, 244, 244); }"));

    messageLabel = new QLabel(message, dialogFrame);
    messageLabel->setObjectName(QStringLiteral("message_label"));
    messageLabel->setFont(makeFont(15, false));
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignCenter);
    // Keeps wrapped lines off the panel's rounded border.
    messageLabel->setContentsMargins(10, 0, 10, 0);

    acceptButton = new QPushButton(escapeMnemonics(acceptButtonText), dialogFrame);
    acceptButton->setObjectName(QStringLiteral("accept_button"));
    acceptButton->setFont(makeFont(20, false));
    acceptButton->setFixedHeight(62);
    acceptButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; "
                                               "border-top: 1px solid rgb(201, 201, 201); "
                                               "border-right: 1px solid rgb(201, 201, 201); }"));
    acceptButton->setVisible(!acceptButtonText.isEmpty());

    closeButton = new QPushButton(escapeMnemonics(closeButtonText), dialogFrame);
    closeButton->setObjectName(QStringLiteral("close_button"));
    closeButton->setFont(makeFont(20, false));
    closeButton->setFixedHeight(62);
    closeButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; "
                                              "border-top: 1px solid rgb(201, 201, 201); }"));

    auto *layout = new QVBoxLayout(dialogFrame);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addSpacing(10);
    // The label spans the panel and centres its text itself, so that a long
    // message wraps at the panel's width and the panel grows to hold it.
    layout->addWidget(messageLabel);
    layout->addSpacing(10);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(0);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addWidget(acceptButton);
    buttonRow->addWidget(closeButton);
    layout->addLayout(buttonRow);

    // The message may be rich text, which would keep a drag started on it.
    (new LabelDragRelay(this))->watch(messageLabel);

    connect(acceptButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

void Dialog::setMessage(const QString &text)
{
    messageLabel->setText(text);
}

void Dialog::setAcceptButtonText(const QString &text)
{
    acceptButton->setText(escapeMnemonics(text));
}

void Dialog::setCloseButtonText(const QString &text)
{
    closeButton->setText(escapeMnemonics(text));
}

void Dialog::setAcceptButtonVisible(bool state)
{
    acceptButton->setVisible(state);
}

void Dialog::showAcceptButton()
{
    setAcceptButtonVisible(true);
}

void Dialog::hideAcceptButton()
{
    setAcceptButtonVisible(false);
}

void Dialog::setCloseButtonVisible(bool state)
{
    closeButton->setVisible(state);
}

void Dialog::showCloseButton()
{
    setCloseButtonVisible(true);
}

void Dialog::hideCloseButton()
{
    setCloseButtonVisible(false);
}

void Dialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);

    // The panel sits at the top-left corner with a fixed width and grows
    // downwards with a long message, never past the window. Its height is
    // asked at the width its layout really gets, inside the panel's border:
    // a message that wraps there but not at the outer width would otherwise
    // lose its last line.
    dialogFrame->setGeometry(0, 0, panelWidth, dialogFrame->height());
    const QRect inside = dialogFrame->contentsRect();
    const int border = dialogFrame->height() - inside.height();
    QLayout *layout = dialogFrame->layout();
    layout->activate();
    const int height = qBound(panelMinimumHeight, layout->heightForWidth(inside.width()) + border, this->height());
    dialogFrame->setGeometry(0, 0, panelWidth, height);

    if (QWidget *parent = parentWidget())
        move(parent->geometry().center() - QPoint(142, 79));
}

void Dialog::mousePressEvent(QMouseEvent *event)
{
    dragPosition = event->globalPos();
}

void Dialog::mouseMoveEvent(QMouseEvent *event)
{
    if (dragPosition.isNull())
        return;
    move(pos() + event->globalPos() - dragPosition);
    dragPosition = event->globalPos();
}

void Dialog::mouseReleaseEvent(QMouseEvent *)
{
    dragPosition = QPoint();
}
