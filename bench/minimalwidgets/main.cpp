// The baseline of the client's start and memory benchmarks: the smallest Qt
// Widgets program a user could start, one window with one line of text.
// With -s it starts as the client does at log-on: the window is made but
// not shown, and the program sits in the tray. With --raster its widgets
// draw without OpenGL, as the client's do: the like-for-like figure.

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstring>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--raster") == 0)
            QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    }
    QApplication application(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    label.resize(320, 200);
    QPixmap picture(16, 16);
    picture.fill(Qt::darkBlue);
    QSystemTrayIcon tray{QIcon(picture)};
    if (application.arguments().contains(QStringLiteral("-s")))
        tray.show();
    else
        label.show();
    return application.exec();
}
