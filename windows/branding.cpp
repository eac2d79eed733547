/*
 * Builds the small widgets and rows that several windows place in their own layouts. The pictures
 * come from the application's resources, and the icon is scaled from one source picture to
 * whatever size a caller asks for. Widgets made here belong to the parent passed in, while
 * positioning them is left to the caller.
 */
#include "windows/branding.h"

#include "common/button.h"
#include "common/identity.h"
#include "common/imagelabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace {

const char iconPath[] = ":/resources/icon.png";

QPixmap scaledIcon(int size)
{
    return QPixmap(QLatin1String(iconPath)).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

ImageLabel *makeFeature(const QString &picture, const QString &text, QWidget *parent)
{
    auto *feature = new ImageLabel(QPixmap(picture), text, parent);
    feature->setFont(makeFont(9, false));
    feature->setSpacing(4);
    return feature;
}

} // namespace

QLabel *makeIconLabel(int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(scaledIcon(size));
    return label;
}

ImageLabel *makeLogoImageLabel(QWidget *parent)
{
    // The caption starts empty, but its font and spacing are set already, so a screen that fills
    // it in later gets the bold look.
    auto *logo = new ImageLabel(scaledIcon(70), QString(), parent);
    logo->setFont(makeFont(9, true));
    logo->setSpacing(8);
    return logo;
}

// The pictures are children of parent, but the row itself has no owner until the caller adds it to
// a layout.
QHBoxLayout *makeFeatureRow(QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->setAlignment(Qt::AlignCenter);
    row->addWidget(makeFeature(QStringLiteral(":/resources/lock_icon.png"),
                               QStringLiteral("Encrypted Connection"), parent));
    row->addSpacing(20);
    row->addWidget(makeFeature(QStringLiteral(":/resources/savings_icon.png"),
                               QStringLiteral("Bandwidth Optimization"), parent));
    row->addSpacing(30);
    row->addWidget(makeFeature(QStringLiteral(":/resources/browsing_icon.png"),
                               QStringLiteral("Faster Browsing"), parent));
    return row;
}

Button *makeButton(const QString &text, const QColor &borderColor, QWidget *parent, int width, int height)
{
    // The button gets a fixed size, so layouts neither stretch nor shrink it, however long its
    // text is.
    auto *button = new Button(text, borderColor, Qt::transparent, parent);
    button->setFixedSize(width, height);
    button->setFont(makeFont(14, false));
    return button;
}
