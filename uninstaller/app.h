#pragma once

#include <QApplication>
#include <QString>

class UninstallerWindow;

// The uninstaller's application object: checks that the client is not
// running, shows the one window and carries out the removal it asks for.
class App : public QApplication
{
    Q_OBJECT

public:
    // The key under which a running client holds its single-instance segment.
    static constexpr const char *clientSharedMemoryKey = "TAVLO_CLOUD_SHARED_MEMORY_KEY";
    // Exit code of a start whose deployment file is missing or incomplete.
    static constexpr int deploymentFailure = 2;

    App(int &argc, char **argv);
    ~App() override;
    Q_DISABLE_COPY_MOVE(App)

    // The running-client check, then the event loop: the loop's exit code, or
    // 2 when the deployment could not be read.
    int run();

    // The installation folder: the program-files folder and the application
    // name.
    static QString installationFolder();

    // The pause after the adapter tools and after the older auxiliary tools
    // (1000 ms); tests shorten it.
    int toolPause() const { return pause; }
    void setToolPause(int milliseconds) { pause = milliseconds; }

public slots:
    // The whole removal, synchronously; ends with the window's finished state.
    void uninstall();
    // An optional restart, then the removal of what is left of the
    // installation folder once this process has gone, then the exit.
    void postUninstall(bool reboot);

protected:
    UninstallerWindow *window = nullptr;

private:
    void dropPendingOperations(const QString &installDir);
    void removeAdapters(const QString &installDir);
    void removeNetworkComponents(const QString &installDir);
    void removeInstallationFiles(const QString &installDir);

    QString deploymentError;
    int pause = 1000;
};
