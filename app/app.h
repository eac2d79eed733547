#pragma once

#include <QApplication>
#include <QSharedMemory>
#include <QString>

class QAction;
class QSettings;
class QTimer;

// The client's application object and controller: owns every long-lived
// object of the client, keeps one instance per session and wakes the running
// instance when another start is attempted.
class App : public QApplication
{
    Q_OBJECT

public:
    static constexpr const char *sharedMemoryKey = "TAVLO_CLOUD_SHARED_MEMORY_KEY";
    // Exit code of a start whose deployment file is missing or incomplete.
    static constexpr int deploymentFailure = 2;

    App(int &argc, char **argv);
    ~App() override;
    Q_DISABLE_COPY_MOVE(App)

    // The single-instance check and the event loop: the loop's exit code,
    // 1 when another instance runs, 2 when the deployment could not be read.
    int run();

protected:
    // One pass of the instance watch: wakes this instance when another start
    // left its mark in the shared segment since the last pass.
    void watchInstances();

    QSharedMemory sharedMemory;
    QTimer *instanceTimer = nullptr;
    QSettings *settings = nullptr;
    QAction *showAction = nullptr;

private:
    bool createInstanceSegment();
    void signalRunningInstance();

    QString deploymentError;
};
