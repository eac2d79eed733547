#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>

struct xcb_connection_t;

// A private X server (Xvfb) for the programs a benchmark starts, and a watch
// on their windows. Only the benchmark's programs use it, so the next
// top-level window created after a start is that program's. There is no
// window manager: top-level windows are the root's children.
class VirtualDisplay final
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    Q_DISABLE_COPY_MOVE(VirtualDisplay)

    // Starts the server and the watch; false with the reason in *error.
    bool start(QString *error);
    // ":N", for DISPLAY.
    QString name() const { return display; }

    // Forgets what happened so far and starts the clock of the next wait.
    void restart();
    // Milliseconds since restart() to the first map of a top-level window
    // and to the first drawing into one (menus and tool tips excepted): a
    // window is on the screen once it is mapped, and the user sees it once
    // its program has drawn into it. -1 for what did not happen within
    // timeoutMs.
    struct FirstWindow
    {
        double mappedMs = -1;
        double drawnMs = -1;
    };
    FirstWindow waitForFirstWindow(int timeoutMs);

private:
    void forgetWindows();

    QProcess server;
    QString display;
    xcb_connection_t *connection = nullptr;
    unsigned int root = 0;
    unsigned char damageEvent = 0;
    // The damage objects of the windows created since the last restart.
    QList<unsigned int> damages;
    QElapsedTimer clock;
};
