#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>

// Small helpers for tests that look at what a widget painted.
namespace pixels {

inline QImage grab(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels of `area` (clipped to the image) for which `match` holds.
inline int count(const QImage &image, const QRect &area, const std::function<bool(QColor)> &match)
{
    int found = 0;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (match(image.pixelColor(x, y)))
                ++found;
        }
    }
    return found;
}

// The smallest rectangle holding every matching pixel of `area`.
inline QRect bounds(const QImage &image, const QRect &area, const std::function<bool(QColor)> &match)
{
    QRect box;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (match(image.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Clearly red: the colour the tests give their icons.
inline bool isRed(QColor c)
{
    return c.alpha() > 128 && c.red() > 180 && c.green() < 90 && c.blue() < 90;
}

inline bool isColour(QColor c, QColor expected, int tolerance = 6)
{
    return qAbs(c.red() - expected.red()) <= tolerance && qAbs(c.green() - expected.green()) <= tolerance
        && qAbs(c.blue() - expected.blue()) <= tolerance && qAbs(c.alpha() - expected.alpha()) <= tolerance;
}

inline QPixmap solid(QSize size, QColor colour)
{
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return pixmap;
}

} // namespace pixels
