#pragma once

#include <QLineEdit>

// An edit field drawn as an underline only.
class LineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit LineEdit(QWidget *parent = nullptr);
};
