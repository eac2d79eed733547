#include "app/app.h"

#include "app/versioncompare.h"
#include "windows/downloadwindow.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QSystemTrayIcon>

// The update offer, the update and installer downloads and their window.

void App::versionReceived(const QString &version, const QString &downloadUrl)
{
    // A late answer after a sign-out has nothing to offer the update in.
    if (!mainWindow || !updateAction)
        return;

    const QString running = QCoreApplication::applicationVersion();
    if (!isUpdateOffered(version, running)) {
        // An offer made by an earlier answer stays.
        mainWindow->setUpdateState(true);
        return;
    }
    updateAction->setEnabled(true);
    updateAction->setProperty("version", version);
    updateAction->setProperty("downloadUrl", downloadUrl);
    if (trayIcon) {
        trayIcon->setToolTip(QStringLiteral("%1 %2 - Update available (%3)")
                                 .arg(QGuiApplication::applicationDisplayName(), running, version));
    }
    mainWindow->setUpdateState(false);
}

void App::update()
{
    // Nothing has been offered yet: there is nothing to download.
    if (!mainWindow || !updateAction || updateAction->property("version").toString().isEmpty())
        return;
    // An offer without an address to download from: the click must not
    // look as if it did nothing.
    if (updateAction->property("downloadUrl").toString().isEmpty()) {
        qWarning("App::update - the version check offered no download address");
        showMessage(QStringLiteral("The new version cannot be downloaded right now. Please try again later"),
                    mainWindow);
        return;
    }

    const int accepted = askQuestion(QStringLiteral("You have version %1 and the new version is %2.\n"
                                                    "Would you like to download the new version?")
                                         .arg(QCoreApplication::applicationVersion(),
                                              updateAction->property("version").toString()),
                                     QStringLiteral("Update"), QStringLiteral("Cancel"), mainWindow);
    if (!accepted || !downloadWindow || !updateAction)
        return;

    hideAllWindows();
    if (showAction)
        showAction->setEnabled(false);
    downloadWindow->setProperty("operation", QStringLiteral("update"));
    downloadWindow->setProgress(0);
    downloadWindow->show();
    serverApi->getNewVersion(updateAction->property("downloadUrl").toString());
}

void App::downloadInstaller()
{
    if (!mainWindow || !downloadWindow)
        return;
    mainWindow->hide();
    if (showAction)
        showAction->setEnabled(false);
    downloadWindow->setProperty("operation", QStringLiteral("download"));
    downloadWindow->setProgress(0);
    downloadWindow->show();
    serverApi->getLastVersion();
}

void App::downloadProgressed(qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (downloadWindow)
        downloadWindow->setProgress(downloadPercent(bytesReceived, bytesTotal));
}

void App::retryDownload()
{
    if (!downloadWindow)
        return;
    if (downloadWindow->property("operation").toString() == QLatin1String("download"))
        serverApi->getLastVersion();
    else if (updateAction)
        serverApi->getNewVersion(updateAction->property("downloadUrl").toString());
}

void App::cancelDownload()
{
    serverApi->stopDownload();
    // The Show action stays disabled until the main window is closed again.
    if (mainWindow)
        mainWindow->show();
}
