#include "common/imagebutton.h"

#include <QImageReader>

ImageButton::ImageButton(const QString &imagePath, QWidget *parent)
    : QPushButton(parent)
{
    setContentsMargins(0, 0, 0, 0);
    // The reader takes the size from the file's header without decoding it.
    const QSize size = QImageReader(imagePath).size();
    if (size.isValid())
        setFixedSize(size);
    setStyleSheet(QStringLiteral("ImageButton {border: none;image: url(%1);image-position: center}").arg(imagePath));
}
