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

bool LabelDragRelay::isInteractive(const QLabel *label)
{
    const Qt::TextInteractionFlags flags = label->textInteractionFlags();
    if (flags & (Qt::TextSelectableByMouse | Qt::TextEditable))
        return true;
    if (!(flags & Qt::LinksAccessibleByMouse))
        return false;
    const QString text = label->text();
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    return rich && text.contains(QLatin1String("<a"), Qt::CaseInsensitive);
}

bool LabelDragRelay::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto *label = qobject_cast<QLabel *>(watched);
        if (!label || isInteractive(label))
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
