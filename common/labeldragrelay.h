#pragma once

#include <QObject>

class QLabel;
class QWidget;

// Lets a frameless window be dragged by its labels. A label showing rich
// text keeps the mouse moves of a press that starts on it, so the window
// under it would never see the drag. The relay hands every mouse event of a
// label that the user cannot interact with on to the label's parent, as if
// the label were not there; labels with links, selectable text or a hand
// cursor keep their mouse, and plain-text labels, which pass the mouse on by
// themselves, are left alone. It decides per event, so a label whose text
// changes later follows.
class LabelDragRelay final : public QObject
{
    Q_OBJECT

public:
    explicit LabelDragRelay(QObject *parent = nullptr);

    // Relays the labels inside root as it is now, root itself included when
    // it is a label. Watching a label twice is harmless.
    void watch(QWidget *root);

    // True when the label takes the mouse for itself: links to click, text
    // to select or edit, or a hand cursor that says it is clickable.
    static bool isInteractive(const QLabel *label);
    static bool isRichText(const QLabel *label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
