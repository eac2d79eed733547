#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// A picture with a caption centred below it. The caption uses this widget's
// font, so callers size it with setFont.
class ImageLabel : public QWidget
{
    Q_OBJECT

public:
    ImageLabel(const QPixmap &image, const QString &text, QWidget *parent = nullptr);

public slots:
    void setImage(const QPixmap &image);
    void setText(const QString &text);
    // The gap between the picture and the caption.
    void setSpacing(int spacing);

private:
    QLabel *imageLabel;
    QLabel *textLabel;
    QVBoxLayout *verticalLayout;
};
