#pragma once

#include <QListView>

// The pop-up list of a Combobox: item icons at the right, left-to-right
// whatever the direction of the combo box.
class ComboView : public QListView
{
    Q_OBJECT

public:
    explicit ComboView(QWidget *parent = nullptr);

protected:
    QStyleOptionViewItem viewOptions() const override;
};
