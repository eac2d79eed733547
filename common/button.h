#pragma once

#include <QAbstractButton>
#include <QColor>

// A rounded button painted by hand: a 1-pixel border, a fill and the text,
// with the icon beside the text on the side given by the icon alignment.
class Button : public QAbstractButton
{
    Q_OBJECT

public:
    Button(const QString &text, const QColor &borderColor, const QColor &backgroundColor,
           QWidget *parent = nullptr);

    // Shows text as written: an "&" is no shortcut marker. Hides the base
    // class's setText, which every caller reaches through a Button.
    void setText(const QString &text);

public slots:
    void setColor(const QColor &borderColor, const QColor &backgroundColor);
    void setBorderColor(const QColor &borderColor);
    void setBackgroundColor(const QColor &backgroundColor);
    // Qt::AlignLeft puts the icon left of the text; anything else puts it right.
    void setIconAlignment(Qt::Alignment alignment);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor borderColor;
    QColor backgroundColor;
    Qt::Alignment iconAlignment = Qt::AlignLeft;
};
