#pragma once

#include "common/tavlowindow.h"

class ImageButton;
class ImageLabel;
class QLabel;
class TrafficFrame;

// The screen of a signed-in user: the on/off control of the VPN, a message
// line, the usage panel and, when a newer version exists, the update arrow.
// The toggle never changes by itself: a press asks, the controller answers
// with setConnectState.
class MainWindow : public TavloWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    // What the toggle shows at the moment.
    bool connectState() const;

    // The usage panel; the controller feeds it with the counters.
    TrafficFrame *const trafficFrame;

signals:
    // state is what the user asks for: the opposite of what is shown.
    void connectClicked(bool state);
    void updateClicked();
    void closed();

public slots:
    void setConnectState(bool state, const QString &text, const QString &tooltipText);
    void setConnectState(bool state, const QString &text);
    // state true: the installed version is current, so the arrow is hidden.
    void setUpdateState(bool state);
    void showInfoMessage(const QString &text);
    void showInfoMessage();
    void hideInfoMessage();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    ImageLabel *connectToggle;
    ImageButton *updateButton;
    QLabel *infoLabel;
};
