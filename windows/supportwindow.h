#pragma once

#include "common/tavlowindow.h"

class Button;
class QLabel;

// Where the user describes a problem and sends it as a support request, or
// lets the client look for problems itself. While the controller works the
// whole window is disabled.
class SupportWindow : public TavloWindow
{
    Q_OBJECT

public:
    explicit SupportWindow(QWidget *parent = nullptr);

signals:
    void checkProblemsClicked();
    void sendTicketClicked(const QString &text);
    void closed();

public slots:
    void showInfoMessage(const QString &text);
    void showInfoMessage();
    void hideInfoMessage();
    void setSendButtonVisible(bool state);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    Button *sendButton;
    QLabel *infoLabel;
};
