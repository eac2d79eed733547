#pragma once

#include "common/tavlowindow.h"

class Button;
class QLabel;

// The uninstaller's one window: asks to confirm the removal (or, while the
// client runs, only offers to close), waits while the removal runs, and then
// offers a restart. The action button's "type" property, "uninstall" or
// "reboot", tells both button handlers which of these the window is in.
class UninstallerWindow : public TavloWindow
{
    Q_OBJECT

public:
    enum ShowOptions {
        Confirm = 0,       // Remove and Cancel
        ClientRunning = 1, // Close only
        Finished = 2,      // Reboot and Close
    };
    Q_ENUM(ShowOptions)

    explicit UninstallerWindow(QWidget *parent = nullptr);

    // The state last passed to show.
    ShowOptions currentOption() const { return option; }

signals:
    void uninstall();
    void postUninstall(bool reboot);

public slots:
    // Sets the buttons for option, clears the message, enables the window
    // and shows it. Callers set a message afterwards.
    void show(UninstallerWindow::ShowOptions option);
    void setInfoMessage(const QString &text);

private:
    void actionClicked();
    void closeClicked();

    ShowOptions option = Confirm;
    Button *actionButton;
    Button *closeButton;
    QLabel *infoLabel;
};
