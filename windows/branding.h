#pragma once

class Button;
class ImageLabel;
class QColor;
class QString;
class QHBoxLayout;
class QLabel;
class QWidget;

// Pieces of the product's look that several screens repeat.

// The product icon scaled to size x size, ignoring its aspect ratio.
QLabel *makeIconLabel(int size, QWidget *parent = nullptr);

// The large logo of the welcome, starting and download screens: the icon at
// 70 x 70 above an empty bold caption.
ImageLabel *makeLogoImageLabel(QWidget *parent = nullptr);

// The three feature pictures with their captions, centred in one row.
QHBoxLayout *makeFeatureRow(QWidget *parent = nullptr);

// A transparent rounded button of the screens' button rows, in the 14-pixel
// font; most are 135 x 36.
Button *makeButton(const QString &text, const QColor &borderColor, QWidget *parent,
                   int width = 135, int height = 36);
