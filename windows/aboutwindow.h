#pragma once

#include <QDialog>
#include <QPoint>

// The about box: logo, version, release date, this computer's installation
// id (selectable, so it can be copied for support) and the rights notice.
// It opens centred on its parent and can be dragged.
class AboutWindow : public QDialog
{
    Q_OBJECT

public:
    explicit AboutWindow(const QString &installationId, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Global mouse position during a drag; (0, 0) means no drag.
    QPoint dragPosition;
};
