/*
 * Paints a rounded button in one pass: panel first, then the text alone or the text with an icon
 * beside it. The setters store a value and repaint at once, and paintEvent reads everything
 * afresh, so no geometry is kept between paints.
 */
#include "common/button.h"

#include "common/mnemonics.h"

#include <QPainter>

namespace {

// The text is kept with its "&" doubled; drawn with this flag, "&&" shows
// as one "&".
constexpr int textFlags = Qt::AlignCenter | Qt::TextShowMnemonic;

} // namespace

Button::Button(const QString &text, const QColor &borderColor, const QColor &backgroundColor, QWidget *parent)
    : QAbstractButton(parent)
    , borderColor(borderColor)
    , backgroundColor(backgroundColor)
{
    setText(text);
    setMinimumSize(20, 20);
}

void Button::setText(const QString &text)
{
    // From here on text() returns the escaped form, which paintEvent has to allow for.
    QAbstractButton::setText(escapeMnemonics(text));
}

void Button::setColor(const QColor &borderColor, const QColor &backgroundColor)
{
    this->borderColor = borderColor;
    this->backgroundColor = backgroundColor;
    repaint();
}

void Button::setBorderColor(const QColor &borderColor)
{
    this->borderColor = borderColor;
    repaint();
}

void Button::setBackgroundColor(const QColor &backgroundColor)
{
    this->backgroundColor = backgroundColor;
    repaint();
}

void Button::setIconAlignment(Qt::Alignment alignment)
{
    iconAlignment = alignment;
    repaint();
}

void Button::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setFont(font());

    painter.setPen(QPen(borderColor, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QBrush(backgroundColor, Qt::SolidPattern));
    // The inset of one pixel keeps the border from being cut off at the widget's edge.
    painter.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 8, 8);

    painter.setPen(isEnabled() ? Qt::black : Qt::gray);
    if (icon().isNull()) {
        painter.drawText(rect(), textFlags, text());
        return;
    }

    const QPixmap pixmap = icon().pixmap(size(), isEnabled() ? QIcon::Normal : QIcon::Disabled, QIcon::Off);
    const int pw = pixmap.width();
    const int ph = pixmap.height();
    // Measures the text as it appears on screen; the doubled "&" would make it too wide.
    const QString shown = QString(text()).replace(QLatin1String("&&"), QLatin1String("&"));
    const int tw = painter.fontMetrics().boundingRect(shown).width();

    QRect textRect;
    QRect pixmapRect;
    // Each part is centred in the width the other leaves, so both sit as one centred group with a
    // gap of about 4 pixels. In a button 100 wide with a 20-pixel icon at the left and 40 pixels
    // of text, the icon starts at 17 and the text at about 42.
    if (iconAlignment == Qt::AlignLeft) {
        textRect = rect().adjusted(pw + 4, 0, 0, 0);
        pixmapRect = rect().adjusted(0, 0, -(tw + 4), 0);
    } else {
        textRect = rect().adjusted(0, 0, -(pw + 4), 0);
        pixmapRect = rect().adjusted(tw + 4, 0, 0, 0);
    }
    painter.drawText(textRect, textFlags, text());
    const QPoint centre = pixmapRect.center();
    painter.drawPixmap(centre.x() - pw / 2, centre.y() - ph / 2, pixmap);
}
