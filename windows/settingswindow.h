#pragma once

#include "api/server.h"
#include "common/tavlowindow.h"

#include <QList>
#include <QMetaType>

class ComboView;
class Combobox;
class User;

// The account and the client's options: sign-out, support, the server
// region and the two start-up options. A new one is made for every opening
// with the values of that moment.
class SettingsWindow : public TavloWindow
{
    Q_OBJECT

public:
    // The window does not own the servers; they must outlive it.
    SettingsWindow(const User &user, bool autoStartup, bool autoConnect, QList<Server *> servers,
                   QWidget *parent = nullptr);

    // Makes the server with this host the current choice (putting a refused
    // choice back) and hides its row in the pop-up. Emits serverSelected
    // when the shown text changes.
    void setCurrentServer(const QString &address);

signals:
    void logoutClicked();
    void supportClicked();
    void autoStartupChanged(bool state);
    void autoConnectChanged(bool state);
    void serverSelected(const Server *server);

private:
    void buildServerChoice(const QString &currentAddress);

    Combobox *serverCombo;
    ComboView *serverView;
    QList<Server *> servers;
    // The text shown last: equal labels of different servers are no change.
    QString shownText;
};

// serverSelected carries a pointer to a server it does not own.
Q_DECLARE_METATYPE(const Server *)
