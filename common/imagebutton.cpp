#include "common/imagebutton.h"

#include <QImageReader>

ImageButton::ImageButton(const QString &imagePath, QWidget *parent)
    : QPushButton(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setFixedSize(QImageReader(imagePath).size());
    setStyleSheet(QStringLiteral("ImageButton {border: none;image: url(%1);image-position: center}").arg(imagePath));
}
