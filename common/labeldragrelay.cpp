#include "common/labeldragrelay.h"

#include <QEvent>
#include <QLabel>
#include <QTextDocument>

LabelDragRelay::LabelDragRelay(QObject *parent)
    : QObject(parent)
{
}

void LabelDragRelay::watch(QWidget *root)
{
    if (auto *label = qobject_cast<QLabel *>(root))
        label->installEventFilter(this);
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (QLabel *label : labels)
        label->installEventFilter(this);
}

bool LabelDragRelay::isRichText(const QLabel *label)
{
    return label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

bool LabelDragRelay::isInteractive(const QLabel *label)
{
    // A label that shows the hand is a control its window made clickable
    // (for instance through an event filter of its own).
    if (label->testAttribute(Qt::WA_SetCursor) && label->cursor().shape() == Qt::PointingHandCursor)
        return true;
    const Qt::TextInteractionFlags flags = label->textInteractionFlags();
    if (flags & (Qt::TextSelectableByMouse | Qt::TextEditable))
        return true;
    return (flags & Qt::LinksAccessibleByMouse) && isRichText(label)
        && label->text().contains(QLatin1String("<a"), Qt::CaseInsensitive);
}

bool LabelDragRelay::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        // A plain-text label passes the mouse on by itself; leaving it alone
        // keeps any other filter on it working.
        auto *label = qobject_cast<QLabel *>(watched);
        if (!label || !isRichText(label) || isInteractive(label))
            return false;
        // Filtered but not accepted: the application passes a mouse event
        // on to the parent widget, with the position mapped, exactly as for
        // a widget that ignores it.
        event->ignore();
        return true;
    }
    default:
        return false;
    }
}
