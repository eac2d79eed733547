/*
 * Builds a frameless dialog once, in the constructor, from texts read at that moment: version,
 * release date and organisation name come from the application object, so they must be set there
 * before the dialog is created. With no title bar to hold, the mouse handlers move the dialog
 * themselves. They share dragPosition, which a press sets, each move advances and a release
 * resets. The OK button closes the dialog through accept().
 */
#include "windows/aboutwindow.h"

#include "common/identity.h"
#include "windows/branding.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *textLabel(const QString &text, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(makeFont(pixelSize, false));
    return label;
}

} // namespace

AboutWindow::AboutWindow(const QString &installationId, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setFont(makeFont(QStringLiteral("Arial"), 10, false));
    // The style sheet below selects the dialog by this name; if only one of the two is changed,
    // the rule matches nothing.
    setObjectName(QStringLiteral("about_window"));
    setStyleSheet(QStringLiteral(
        "AboutWindow#about_window { background-color: rgb(244, 244, 244); border: 1px solid rgb(201, 201, 201); }"));

    auto *logoRow = new QHBoxLayout;
    logoRow->setSpacing(10);
    logoRow->setAlignment(Qt::AlignLeft);
    logoRow->addWidget(makeIconLabel(50, this));

    auto *versionLabel = textLabel(QStringLiteral("Version ") + QCoreApplication::applicationVersion(), 10, this);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    // release_date is a dynamic property of the application object; while it is not set, the text
    // simply ends after the colon.
    auto *releaseLabel = textLabel(
        QStringLiteral("Release Date : ") + QCoreApplication::instance()->property("release_date").toString(), 10,
        this);
    releaseLabel->setObjectName(QStringLiteral("releaseLabel"));
    // Plain text: the id comes from the backend and is shown, not rendered.
    auto *installationLabel = textLabel(QStringLiteral("Installation# : ") + installationId, 10, this);
    installationLabel->setObjectName(QStringLiteral("installationLabel"));
    installationLabel->setTextFormat(Qt::PlainText);
    installationLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    installationLabel->setCursor(Qt::IBeamCursor);
    auto *rightsLabel = textLabel(QStringLiteral("Copyright \u00a9 2021. All rights reserved by ")
                                      + QCoreApplication::organizationName(),
                                  9, this);
    rightsLabel->setObjectName(QStringLiteral("rightsLabel"));
    rightsLabel->setAlignment(Qt::AlignRight);

    auto *okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setFont(makeFont(22, false));
    okButton->setFixedSize(380, 75);
    okButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; border-top: 1px solid rgb(201, 201, 201); }"));

    // The button stays outside this padded layout, in the outer one without margins, so that its
    // top line is not cut short by the 10-pixel padding.
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(10, 10, 10, 0);
    inner->setSpacing(5);
    inner->addLayout(logoRow);
    inner->addSpacing(5);
    inner->addWidget(versionLabel);
    inner->addWidget(releaseLabel);
    inner->addWidget(installationLabel);
    inner->addWidget(rightsLabel);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(5);
    outer->addLayout(inner);
    outer->addWidget(okButton);

    connect(okButton, &QPushButton::clicked, this, &AboutWindow::accept);
}

// Centring happens here because the size is known only once the layout has set it. With the
// parent's centre at (500, 400), a 380 x 300 dialog moves to (310, 250). Without a parent the
// position is left alone.
void AboutWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (QWidget *owner = parentWidget()) {
        const QPoint centre = owner->geometry().center();
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
}

void AboutWindow::mousePressEvent(QMouseEvent *event)
{
    dragPosition = event->globalPos();
    QDialog::mousePressEvent(event);
}

void AboutWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragPosition.isNull()) {
        // Global positions are used because local ones shift along with the dialog. After a press
        // at (100, 100), a move to (110, 105) shifts it by (10, 5); storing that point makes the
        // next step count from there.
        move(pos() + (event->globalPos() - dragPosition));
        dragPosition = event->globalPos();
    }
    QDialog::mouseMoveEvent(event);
}

void AboutWindow::mouseReleaseEvent(QMouseEvent *event)
{
    dragPosition = QPoint();
    QDialog::mouseReleaseEvent(event);
}
