#pragma once

#include <QComboBox>

// A rounded white combo box showing the current text at the left and the
// current item's icon at the right, without a drop-down arrow. Its pop-up
// opens shifted by half the box's size to the right and up.
class Combobox : public QComboBox
{
    Q_OBJECT

public:
    explicit Combobox(QWidget *parent = nullptr);

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
