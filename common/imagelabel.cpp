#include "common/imagelabel.h"

#include <QLabel>
#include <QVBoxLayout>

ImageLabel::ImageLabel(const QPixmap &image, const QString &text, QWidget *parent)
    : QWidget(parent)
    , imageLabel(new QLabel(this))
    , textLabel(new QLabel(this))
    , verticalLayout(new QVBoxLayout(this))
{
    imageLabel->setPixmap(image);
    imageLabel->setAlignment(Qt::AlignCenter);
    textLabel->setText(text);
    textLabel->setAlignment(Qt::AlignCenter);

    verticalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(imageLabel, 0, Qt::AlignCenter);
    verticalLayout->addWidget(textLabel, 0, Qt::AlignCenter);
}

void ImageLabel::setImage(const QPixmap &image)
{
    imageLabel->setPixmap(image);
}

void ImageLabel::setText(const QString &text)
{
    textLabel->setText(text);
}

void ImageLabel::setSpacing(int spacing)
{
    verticalLayout->setSpacing(spacing);
}
