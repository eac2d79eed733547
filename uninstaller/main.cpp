#include "uninstaller/app.h"

int main(int argc, char **argv)
{
    // Nothing here draws with OpenGL: its drivers are not loaded for nothing.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    App app(argc, argv);
    return app.run();
}
