#include "app/app.h"

// The update offer, the update and installer downloads and their window.

void App::update()
{
}

void App::versionReceived(const QString &version, const QString &downloadUrl)
{
    Q_UNUSED(version)
    Q_UNUSED(downloadUrl)
}

void App::downloadProgressed(qlonglong bytesReceived, qlonglong bytesTotal)
{
    Q_UNUSED(bytesReceived)
    Q_UNUSED(bytesTotal)
}

void App::retryDownload()
{
}

void App::cancelDownload()
{
}

void App::downloadInstaller()
{
}
