#pragma once

#include <QString>
#include <QStringList>

class TestApp;

// What the user sees of a client running in the test's process, and what it
// logged, read the same way by every test that drives one.
class ClientView final
{
public:
    // The text the connect toggle shows; empty outside the main phase.
    static QString connectText(const TestApp *app);
    // The main window's message line; empty outside the main phase.
    static QString mainMessage(const TestApp *app);
    // The UDID of the device signed in on; empty when there is none.
    static QString udid(const TestApp *app);
    // The friendly names of the certificates in the host's store.
    static QStringList certificateNames();
    // The "Level: message" part of each line of the log in dataFolder,
    // without the session separators.
    static QStringList logLines(const QString &dataFolder);
};
