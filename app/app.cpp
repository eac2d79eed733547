#include "app/app.h"

#include "common/deployment.h"
#include "common/identity.h"
#include "common/logger.h"

#include <QAction>
#include <QDebug>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

App::App(int &argc, char **argv)
    : QApplication(argc, argv)
    , sharedMemory(QString::fromLatin1(sharedMemoryKey))
{
    // The links of the identity are built on the deployment's web-site
    // address, so the deployment is read first; a failure is reported once
    // the log exists.
    Deployment deployment;
    if (deployment.load(Deployment::locate(), &deploymentError))
        Deployment::setCurrent(deployment);

    setApplicationIdentity();
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    Logger::setup(dataFolder + QStringLiteral("/log.txt"));

    if (!deploymentError.isEmpty()) {
        qCritical().noquote() << "App::App -" << deploymentError;
        std::fprintf(stderr, "Norvane: %s\n", qPrintable(deploymentError));
        return;
    }

    instanceTimer = new QTimer;
    // The connection handle of the dialer travels in queued signals.
    qRegisterMetaType<qintptr>("qintptr");

    settings = new QSettings(dataFolder + QStringLiteral("/settings.cfg"), QSettings::IniFormat);
    if (!settings->contains(QStringLiteral("auto_connect"))) {
        settings->setValue(QStringLiteral("auto_connect"), true);
        settings->sync();
    }

    instanceTimer->setInterval(3000);

    connect(this, &QCoreApplication::aboutToQuit, this, [this] { sharedMemory.detach(); });
    connect(instanceTimer, &QTimer::timeout, this, &App::watchInstances);

    const QStringList arguments = QCoreApplication::arguments();
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("-s") || argument == QLatin1String("--silent"))
            setProperty("silent_start", true);
    }
}

App::~App()
{
    sharedMemory.detach();
    delete instanceTimer;
    delete settings;
}

int App::run()
{
    if (!deploymentError.isEmpty())
        return deploymentFailure;

    if (!createInstanceSegment()) {
        signalRunningInstance();
        return 1;
    }
    instanceTimer->start();
    return exec();
}

bool App::createInstanceSegment()
{
    if (sharedMemory.create(1, QSharedMemory::ReadWrite))
        return true;
    if (sharedMemory.error() != QSharedMemory::AlreadyExists)
        return false;

    // On Linux the segment of a client that crashed or was killed outlives
    // it, and would refuse every later start. Attaching and detaching a
    // throw-away handle removes a segment that nobody else is attached to;
    // a live instance stays attached, so the second create fails again.
    QSharedMemory probe(sharedMemory.key());
    if (probe.attach(QSharedMemory::ReadOnly))
        probe.detach();
    return sharedMemory.create(1, QSharedMemory::ReadWrite);
}

void App::signalRunningInstance()
{
    sharedMemory.attach(QSharedMemory::ReadWrite);
    sharedMemory.lock();
    if (void *data = sharedMemory.data())
        std::memset(data, 1, size_t(sharedMemory.size()));
    sharedMemory.unlock();
}

void App::watchInstances()
{
    sharedMemory.lock();
    char *data = static_cast<char *>(sharedMemory.data());
    const char mark = data ? data[0] : 0;
    if (data)
        std::memset(data, 0, size_t(sharedMemory.size()));
    sharedMemory.unlock();
    if (mark == 0)
        return;

    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->isVisible()) {
            widget->activateWindow();
            return;
        }
    }
    if (showAction)
        showAction->trigger();
}
