#pragma once

#include <QDialog>
#include <QPoint>

class QFrame;
class QLabel;
class QPushButton;

// The modal message box: a rounded panel with a centred message and one or
// two flat buttons along its bottom. Accept returns 1 from exec(), the close
// button and Escape return 0. It opens near the centre of its parent and can
// be dragged, but does not share the windows' last position.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(const QString &message, QWidget *parent = nullptr);
    Dialog(const QString &message, const QString &closeButtonText, QWidget *parent = nullptr);
    Dialog(const QString &message, const QString &acceptButtonText, const QString &closeButtonText,
           QWidget *parent = nullptr);

public slots:
    void setMessage(const QString &text);
    void setAcceptButtonText(const QString &text);
    void setCloseButtonText(const QString &text);
    void setAcceptButtonVisible(bool state);
    void showAcceptButton();
    void hideAcceptButton();
    void setCloseButtonVisible(bool state);
    void showCloseButton();
    void hideCloseButton();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void build(const QString &message, const QString &acceptButtonText, const QString &closeButtonText);

    QFrame *dialogFrame;
    QLabel *messageLabel;
    QPushButton *acceptButton;
    QPushButton *closeButton;
    QPoint dragPosition;
};
