#pragma once

#include <QCheckBox>

// A check box whose indicator is one of two pictures, sized to the pictures.
class CheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit CheckBox(const QString &text, QWidget *parent = nullptr);
};
