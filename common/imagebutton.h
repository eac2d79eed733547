#pragma once

#include <QPushButton>

// A borderless button that is exactly its picture.
class ImageButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ImageButton(const QString &imagePath, QWidget *parent = nullptr);
};
