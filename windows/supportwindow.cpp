/*
 * Collects a problem description and passes it on, or asks for a problem search, through signals.
 * Both requests first disable the whole window, its Close button included, and show a waiting
 * text. The message methods change only that text, so whoever answers a request must also enable
 * the window. Hiding the window ends the waiting state as well, while the typed description is
 * left in place.
 */
#include "windows/supportwindow.h"

#include "common/button.h"
#include "common/identity.h"
#include "windows/branding.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

SupportWindow::SupportWindow(QWidget *parent)
    : TavloWindow(parent)
    , sendButton(makeButton(QStringLiteral("Send"), QColor(113, 164, 33), this))
    , infoLabel(new QLabel(this))
{
    hideSettingsButton();

    auto *logoLabel = makeIconLabel(50, this);
    logoLabel->setObjectName(QStringLiteral("logoLabel"));
    // The title comes from an application property that has to be set before this window is made;
    // if it is missing, the label is empty.
    auto *titleLabel = new QLabel(QCoreApplication::instance()->property("logo_title").toString(), this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setFont(makeFont(24, false));
    auto *headingLabel = new QLabel(QStringLiteral("Report a problem & ask for help"), this);
    headingLabel->setObjectName(QStringLiteral("headingLabel"));
    headingLabel->setFont(makeFont(14, false));

    auto *problemEdit = new QTextEdit(this);
    problemEdit->setObjectName(QStringLiteral("problemEdit"));
    problemEdit->setPlaceholderText(QStringLiteral("Explain your problem in details"));
    problemEdit->setFont(makeFont(12, false));
    problemEdit->setStyleSheet(QStringLiteral("QTextEdit { border: 1px solid rgb(155, 155, 155); }"));
    problemEdit->setAcceptRichText(false);

    auto *detectButton = makeButton(QStringLiteral("Detect & Fix\nProblems"), QColor(90, 80, 249), this, 135, 54);
    detectButton->setObjectName(QStringLiteral("detectButton"));
    sendButton->setObjectName(QStringLiteral("sendButton"));
    // The field starts empty and has not yet reported a change, so the button's first state is set
    // by hand.
    sendButton->setEnabled(false);
    auto *closeButton = makeButton(QStringLiteral("Close"), QColor(155, 155, 155), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));

    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setAlignment(Qt::AlignCenter);
    infoLabel->setFont(makeFont(10, false));
    // The waiting text is shown while the whole window is disabled; greyed
    // out it would be hard to read.
    infoLabel->setStyleSheet(QStringLiteral("QLabel:disabled { color: black; }"));

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->setAlignment(Qt::AlignCenter);
    header->addWidget(logoLabel);
    header->addWidget(titleLabel);

    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->addWidget(detectButton);
    buttonColumn->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonColumn->addWidget(sendButton);

    auto *middle = new QHBoxLayout;
    middle->setSpacing(10);
    middle->addWidget(problemEdit);
    middle->addLayout(buttonColumn);

    auto *layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setAlignment(Qt::AlignCenter);
    layout->addLayout(header);
    layout->addSpacing(20);
    layout->addWidget(headingLabel);
    layout->addSpacing(10);
    layout->addLayout(middle);
    layout->addSpacing(2);
    layout->addWidget(infoLabel);
    layout->addSpacing(2);
    layout->addWidget(closeButton, 0, Qt::AlignCenter);
    setMainLayout(layout);

    connect(problemEdit, &QTextEdit::textChanged, this,
            [this, problemEdit] { sendButton->setEnabled(!problemEdit->toPlainText().isEmpty()); });
    connect(detectButton, &Button::clicked, this, [this] {
        // Disabling comes before the signal: a directly connected receiver may finish and enable
        // the window during the emit, and disabling afterwards would lock it again.
        setEnabled(false);
        showInfoMessage(QStringLiteral("Please wait. Detecting problems"));
        emit checkProblemsClicked();
    });
    connect(sendButton, &Button::clicked, this, [this, problemEdit] {
        const QString text = problemEdit->toPlainText();
        // The text is checked again here, so an empty request is not sent even if the button's
        // state does not match the field.
        if (text.isEmpty())
            return;
        setEnabled(false);
        showInfoMessage(QStringLiteral("Please wait. Sending a support request"));
        emit sendTicketClicked(text);
    });
    connect(closeButton, &Button::clicked, this, &SupportWindow::close);
}

void SupportWindow::showInfoMessage(const QString &text)
{
    infoLabel->setText(text);
}

// Without a text this clears the line, just as hideInfoMessage does; the label itself stays in the
// layout.
void SupportWindow::showInfoMessage()
{
    infoLabel->clear();
}

void SupportWindow::hideInfoMessage()
{
    infoLabel->clear();
}

void SupportWindow::setSendButtonVisible(bool state)
{
    sendButton->setVisible(state);
}

// Each showing brings the Send button back, so setSendButtonVisible(false) lasts only until the
// next one. To take effect it has to be called after show(), since show() delivers this event.
void SupportWindow::showEvent(QShowEvent *event)
{
    setSendButtonVisible(true);
    TavloWindow::showEvent(event);
}

void SupportWindow::hideEvent(QHideEvent *event)
{
    // A waiting state must not outlive the window being put away: the
    // controller may never answer a request it no longer shows.
    infoLabel->clear();
    // Enabling the window does not enable children that were disabled on their own, so Send stays
    // disabled while the field is empty.
    setEnabled(true);
    TavloWindow::hideEvent(event);
}

// closed goes out before the base class handles the event, so receivers still find the window
// visible with any waiting text in place. If the close is accepted, the hiding that follows runs
// hideEvent and resets both.
void SupportWindow::closeEvent(QCloseEvent *event)
{
    emit closed();
    TavloWindow::closeEvent(event);
}
