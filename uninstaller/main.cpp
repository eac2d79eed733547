#include "common/deployment.h"
#include "common/identity.h"
#include "common/logger.h"

#include <QApplication>
#include <QDebug>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Deployment deployment;
    QString error;
    const bool loaded = deployment.load(Deployment::locate(), &error);
    if (loaded)
        Deployment::setCurrent(deployment);
    setApplicationIdentity();
    Logger::setup(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/log.txt"));
    if (!loaded) {
        qCritical().noquote() << "Uninstall -" << error;
        std::fprintf(stderr, "Uninstall: %s\n", qPrintable(error));
        return 2;
    }
    return 0;
}
