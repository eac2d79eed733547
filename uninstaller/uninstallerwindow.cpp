/*
 * Builds the layout once, then moves the same two buttons from state to state. show() writes the
 * button texts and the action button's type, and a click reads that type back to choose between
 * emitting uninstall, emitting postUninstall with the restart choice, or closing the window.
 * Nothing is removed here: the receiver of the signals does the work and calls show() for the next
 * state.
 */
#include "uninstaller/uninstallerwindow.h"

#include "common/button.h"
#include "common/identity.h"
#include "common/imagelabel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const char *const typeProperty = "type";
const QString uninstallType = QStringLiteral("uninstall");
const QString rebootType = QStringLiteral("reboot");

// The fixed size keeps a button's dimensions the same when show() changes its text, for example
// from Remove to Reboot.
Button *makeButton(const QString &text, QWidget *parent)
{
    auto *button = new Button(text, QColor(90, 80, 249), Qt::transparent, parent);
    button->setFixedSize(135, 36);
    button->setFont(makeFont(14, false));
    return button;
}

ImageLabel *makeFeature(const QString &picture, const QString &text, QWidget *parent)
{
    auto *label = new ImageLabel(QPixmap(picture), text, parent);
    label->setFont(makeFont(9, false));
    label->setSpacing(4);
    return label;
}

} // namespace

UninstallerWindow::UninstallerWindow(QWidget *parent)
    : TavloWindow(parent)
    , actionButton(makeButton(QStringLiteral("Remove"), this))
    , closeButton(makeButton(QStringLiteral("Cancel"), this))
    , infoLabel(new QLabel(this))
{
    setToolBarButtonsVisible(false);

    actionButton->setObjectName(QStringLiteral("actionButton"));
    closeButton->setObjectName(QStringLiteral("closeButton"));
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setAlignment(Qt::AlignCenter);
    infoLabel->setFont(makeFont(10, false));

    auto *logo = new ImageLabel(QPixmap(QStringLiteral(":/resources/icon.png"))
                                    .scaled(60, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                                QString(), this);
    logo->setObjectName(QStringLiteral("logoLabel"));
    logo->setFont(makeFont(9, true));
    logo->setSpacing(8);

    // Created without a parent: addLayout() below hands this row, and the button row, to the main
    // layout, which then owns them.
    auto *features = new QHBoxLayout;
    features->setSpacing(0);
    features->setAlignment(Qt::AlignCenter);
    features->addWidget(makeFeature(QStringLiteral(":/resources/lock_icon.png"), QStringLiteral("Encrypted Connection"), this));
    features->addSpacing(20);
    features->addWidget(makeFeature(QStringLiteral(":/resources/savings_icon.png"), QStringLiteral("Bandwidth Optimization"), this));
    features->addSpacing(30);
    features->addWidget(makeFeature(QStringLiteral(":/resources/browsing_icon.png"), QStringLiteral("Faster Browsing"), this));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(14);
    buttons->setAlignment(Qt::AlignCenter);
    buttons->addWidget(actionButton);
    buttons->addWidget(closeButton);

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop | Qt::AlignVCenter);
    layout->addSpacing(5);
    layout->addWidget(logo);
    layout->addSpacing(35);
    layout->addLayout(features);
    layout->addSpacing(20);
    layout->addLayout(buttons);
    layout->addSpacing(10);
    layout->addWidget(infoLabel);
    setMainLayout(layout);

    // Set before any show(), because the ClientRunning state never writes the type and
    // closeClicked() reads it in every state.
    actionButton->setProperty(typeProperty, uninstallType);

    connect(actionButton, &Button::clicked, this, &UninstallerWindow::actionClicked);
    connect(closeButton, &Button::clicked, this, &UninstallerWindow::closeClicked);
}

void UninstallerWindow::show(UninstallerWindow::ShowOptions option)
{
    this->option = option;
    infoLabel->show();
    // Drops the "Please wait" text of a finished removal, and also any message set before this
    // call.
    infoLabel->clear();

    switch (option) {
    case Confirm:
        actionButton->setText(QStringLiteral("Remove"));
        actionButton->show();
        closeButton->setText(QStringLiteral("Cancel"));
        actionButton->setProperty(typeProperty, uninstallType);
        break;
    // The type stays as it was. With the constructor's value still there, Close just closes the
    // window and no postUninstall is emitted.
    case ClientRunning:
        actionButton->hide();
        closeButton->setText(QStringLiteral("Close"));
        break;
    case Finished:
        actionButton->setText(QStringLiteral("Reboot"));
        actionButton->show();
        closeButton->setText(QStringLiteral("Close"));
        actionButton->setProperty(typeProperty, rebootType);
        break;
    }

    // Ends the disabled state that actionClicked() set for the removal; without this the Reboot
    // and Close buttons would not react.
    setEnabled(true);
    // Qualified because the show() of this class hides the inherited one without arguments.
    QWidget::show();
}

void UninstallerWindow::setInfoMessage(const QString &text)
{
    infoLabel->setText(text);
}

void UninstallerWindow::actionClicked()
{
    const QString type = actionButton->property(typeProperty).toString();
    if (type == uninstallType) {
        // Disables both buttons, so the removal can be neither started twice nor cancelled
        // halfway. They stay so until the next show().
        setEnabled(false);
        infoLabel->show();
        infoLabel->setText(QStringLiteral("Please wait, uninstalling ") + QGuiApplication::applicationDisplayName());
        // The removal keeps the event loop waiting; the message must be on
        // the screen before it starts.
        repaint();
        emit uninstall();
    } else if (type == rebootType) {
        emit postUninstall(true);
    }
}

void UninstallerWindow::closeClicked()
{
    // After Finished, Close still has to emit postUninstall, with false for no restart, so that
    // the receiver can do its last steps. In the other states nothing was removed and closing is
    // enough.
    if (actionButton->property(typeProperty).toString() == rebootType)
        emit postUninstall(false);
    else
        close();
}
