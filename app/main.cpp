#include "app/app.h"

int main(int argc, char **argv)
{
    // The client draws no OpenGL: without this, showing its first window
    // loads the system's OpenGL drivers (on Linux tens of milliseconds and
    // megabytes, a software renderer included) for nothing.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    App app(argc, argv);
    return app.run();
}
