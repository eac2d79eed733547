#pragma once

#include <QPoint>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class LabelDragRelay;
class QLabel;
class QLayout;
class QVBoxLayout;

// A frameless, always-on-top window with a rounded panel, a close button at
// the top right, the content in the middle and a tool bar at the bottom. It
// is dragged by any point that no control takes, and all windows share one
// position so that the next screen opens where the user left the last one.
class BaseWindow : public QWidget
{
    Q_OBJECT

public:
    explicit BaseWindow(QWidget *parent = nullptr);

    // The position of the last window released after a press on its surface,
    // shared by every window of the process; (0, 0) means none is stored.
    static QPoint lastPosition;

public slots:
    // The frame takes ownership of the layout.
    void setMainLayout(QLayout *layout);
    void addToolBarWidget(QWidget *widget);
    void insertToolBarWidget(int index, QWidget *widget);

    void setTitleBarVisible(bool state);
    void showTitleBar();
    void hideTitleBar();

    void setToolBarVisible(bool state);
    void showToolBar();
    void hideToolBar();

    // Applies to the widgets in the tool bar at the time of the call only.
    void setToolBarButtonsVisible(bool state);
    void showToolBarButtons();
    void hideToolBarButtons();

    void setToolBarText(const QString &text);
    void setToolBarText();

    // A window that ignores the last position neither stores nor uses it.
    void setIgnoreLastPosition(bool state);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

    QFrame *windowFrame;
    QFrame *titleBar;
    QFrame *contentFrame;
    QFrame *toolBar;
    QLabel *toolBarLabel;
    QVBoxLayout *frameLayout;
    QHBoxLayout *toolBarButtons;
    QPoint dragPosition;
    bool ignoreLastPosition = false;

private:
    // Hands the mouse of the screen's labels to the window, so that a label
    // (rich text ones included) does not stop a drag.
    LabelDragRelay *labelRelay;
};
