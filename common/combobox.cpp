/*
 * Paints a combo box by hand, from the white panel up to text and icon, and shifts its pop-up
 * after the base class has opened it.
 */
#include "common/combobox.h"

#include <QFrame>
#include <QPainter>
#include <QStyleOptionComboBox>

Combobox::Combobox(QWidget *parent)
    : QComboBox(parent)
{
}

void Combobox::showPopup()
{
    // The base class places the pop-up itself, so the shift must come afterwards. For a box of 200
    // by 40 it is 100 to the right and 20 up.
    QComboBox::showPopup();
    // The pop-up's container is the first frame below the combo box.
    if (QFrame *popup = findChild<QFrame *>())
        popup->move(popup->x() + width() / 2, popup->y() - height() / 2);
}

void Combobox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    QStyleOptionComboBox option;
    initStyleOption(&option);

    painter.setPen(QPen(Qt::lightGray, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    const QRect r = rect();
    // The half-pixel inset centres the 1-pixel pen on whole pixels, which keeps the straight edges
    // sharp under antialiasing.
    painter.drawRoundedRect(QRectF(r.x() + 0.5, r.y() + 0.5, r.width() - 1, r.height() - 1), 14, 14);

    painter.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const QRect content = r.adjusted(12, 0, -4, 0);
    // With no current item the icon is empty and the pixmap null, so only the panel and text are
    // drawn.
    const QPixmap pixmap = itemIcon(currentIndex()).pixmap(25, 25, QIcon::Normal, QIcon::Off);

    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
    style()->drawItemText(&painter, content, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), currentText(),
                          QPalette::NoRole);
    if (!pixmap.isNull())
        style()->drawItemPixmap(&painter, content, Qt::AlignRight | Qt::AlignVCenter, pixmap);
}
