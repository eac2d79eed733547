#include "common/comboview.h"

#include "common/identity.h"

ComboView::ComboView(QWidget *parent)
    : QListView(parent)
{
}

QStyleOptionViewItem ComboView::viewOptions() const
{
    QStyleOptionViewItem option = QListView::viewOptions();
    option.decorationAlignment = Qt::AlignRight | Qt::AlignVCenter;
    option.decorationPosition = QStyleOptionViewItem::Right;
    option.decorationSize = QSize(22, 22);
    option.font = makeFont(13, false);
    // The icons stay at the right even inside a right-to-left combo box.
    option.direction = Qt::LeftToRight;
    option.showDecorationSelected = false;
    return option;
}
