#include "uninstaller/app.h"

#include "common/deployment.h"
#include "common/identity.h"
#include "common/logger.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"
#include "system/certificates.h"
#include "system/deviceidentity.h"
#include "system/systemactions.h"
#include "uninstaller/pendingoperations.h"
#include "uninstaller/selfremoval.h"
#include "uninstaller/uninstallerwindow.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>

namespace {

const QString uninstallEntriesKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// A 32-bit installer on 64-bit Windows writes its entry to the 32-bit view,
// which the 64-bit view holds under WOW6432Node; Programs and Features lists
// both. (The folder does not exist on 32-bit Windows, where the deletion
// finds nothing; only a real 64-bit Windows shows the 32-bit view's entry.)
const QString uninstallEntriesKey32 =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString shortcutSuffix = QStringLiteral(".lnk");

bool isLink(const QFileInfo &entry)
{
    return entry.isSymbolicLink() || entry.isJunction();
}

// A folder that is really there, not a link to one elsewhere: only such a
// folder is emptied, so that no removal reaches outside what was installed.
bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isDir() && !isLink(info);
}

// name inside folder; empty when the system has no such folder.
QString entryIn(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

void removeFile(const QString &path)
{
    if (!path.isEmpty())
        platform::files().remove(path);
}

// The files (system files included, hidden ones not) directly in folder.
void removeFilesIn(const QString &folder)
{
    if (!isRealFolder(folder))
        return;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!entry.isDir())
            platform::files().remove(entry.absoluteFilePath());
    }
}

// Removes folder when nothing is left in it.
void removeEmptyFolder(const QString &folder)
{
    if (!isRealFolder(folder))
        return;
    const QFileInfo info(folder);
    QDir(info.absolutePath()).rmdir(info.fileName());
}

// Deletes a file, or when the system refuses, renames it beside itself and
// has it deleted at the next start.
void removeOrRetire(const QFileInfo &entry)
{
    platform::Files &files = platform::files();
    const QString path = entry.absoluteFilePath();
    if (files.remove(path))
        return;
    const QString retired = entry.absolutePath() + QLatin1Char('/')
                            + QStringLiteral("%1_old_%2").arg(QDateTime::currentSecsSinceEpoch()).arg(entry.fileName());
    // When not even the rename works, the file goes at the next start under
    // its own name.
    files.removeAtReboot(files.move(path, retired) ? retired : path);
}

// Every file below folder, without following links: a link is removed as a
// link and its target, inside or outside the installation, is left alone.
void removeFilesBelow(const QString &folder)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (isLink(entry))
            removeOrRetire(entry);
        else if (entry.isDir())
            removeFilesBelow(entry.absoluteFilePath());
        else if (entry.isFile())
            removeOrRetire(entry);
    }
}

QStringList specialFolders()
{
    const platform::Folders &folders = platform::folders();
    return {folders.desktop(), folders.commonStartup(), folders.commonPrograms(),
            folders.system(), folders.systemWow64(), folders.programFiles()};
}

} // namespace

App::App(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The identity's links are built on the deployment, so it is read first;
    // a failure is reported once the log exists.
    Deployment deployment;
    if (deployment.load(Deployment::locate(), &deploymentError))
        Deployment::setCurrent(deployment);

    setApplicationIdentity();
    Logger::setup(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/log.txt"));
    if (!deploymentError.isEmpty()) {
        qCritical().noquote() << "App::App -" << deploymentError;
        std::fprintf(stderr, "Uninstall: %s\n", qPrintable(deploymentError));
    }

    window = new UninstallerWindow;
    connect(window, &UninstallerWindow::uninstall, this, &App::uninstall);
    connect(window, &UninstallerWindow::postUninstall, this, &App::postUninstall);
}

App::~App()
{
    delete window;
}

int App::run()
{
    if (!deploymentError.isEmpty())
        return deploymentFailure;

    // A client that runs holds its segment; attaching to it only looks.
    QSharedMemory client(QString::fromLatin1(clientSharedMemoryKey));
    const bool clientRunning = client.attach(QSharedMemory::ReadOnly);
    if (clientRunning)
        client.detach();

    if (clientRunning) {
        window->show(UninstallerWindow::ClientRunning);
        window->setInfoMessage(QStringLiteral("Please close ") + QGuiApplication::applicationDisplayName()
                               + QStringLiteral(" before removing"));
    } else {
        window->show(UninstallerWindow::Confirm);
    }
    return exec();
}

QString App::installationFolder()
{
    const QString programFiles = platform::folders().programFiles();
    if (programFiles.isEmpty())
        return {};
    return QDir::cleanPath(programFiles + QLatin1Char('/') + QCoreApplication::applicationName());
}

void App::uninstall()
{
    qInfo("App::uninstall - uninstalling");
    const QString name = QCoreApplication::applicationName();
    const QString installDir = installationFolder();
    platform::Folders &folders = platform::folders();

    dropPendingOperations(installDir);

    platform::registry().deleteTree(uninstallEntriesKey + QLatin1Char('\\') + name);
    platform::registry().deleteTree(uninstallEntriesKey32 + QLatin1Char('\\') + name);

    removeFile(entryIn(folders.desktop(), name + shortcutSuffix));

    platform::shell().shellExecute(QStringLiteral("open"), QStringLiteral("schtasks.exe"),
                                   QStringLiteral("/delete /f /tn ") + name);

    removeFile(entryIn(folders.commonStartup(), name + shortcutSuffix));

    const QString startMenuFolder = entryIn(folders.commonPrograms(), name);
    removeFilesIn(startMenuFolder);
    removeEmptyFolder(startMenuFolder);

    removeAdapters(installDir);

    Utility::removePersonalCerts(Deployment::current().serviceDomain);

    if (isRealFolder(installDir)) {
        removeNetworkComponents(installDir);
        removeInstallationFiles(installDir);
    }

    window->show(UninstallerWindow::Finished);
    window->setInfoMessage(QStringLiteral("Please reboot the computer in order to complete the uninstallation"));
}

void App::dropPendingOperations(const QString &installDir)
{
    if (installDir.isEmpty())
        return;
    platform::Registry &registry = platform::registry();
    const QString key = QString::fromLatin1(platform::Files::pendingOperationsKey);
    const QString value = QString::fromLatin1(platform::Files::pendingOperationsValue);
    // A list that cannot be read is left as it is rather than replaced.
    QStringList operations;
    if (!registry.readStringList(key, value, &operations))
        return;
    registry.writeStringList(key, value,
                             PendingOperations::without(operations, QDir::toNativeSeparators(installDir)));
}

void App::removeAdapters(const QString &installDir)
{
    const QString adapterFolder = entryIn(installDir, QStringLiteral("ovpn"));
    if (!isRealFolder(adapterFolder))
        return;
    const QString devcon = adapterFolder + QStringLiteral("/devcon.exe");
    // The tool by its full path, so that no other program of that name is
    // found instead.
    const QString tool = QDir::toNativeSeparators(
        QFileInfo::exists(devcon) ? devcon : adapterFolder + QStringLiteral("/tapinstall.exe"));
    const QString workingFolder = QDir::toNativeSeparators(adapterFolder) + QDir::separator();
    platform::Shell &shell = platform::shell();
    for (const QString &parameters : {QStringLiteral("remove tap0901"), QStringLiteral("remove taptavlo")})
        shell.shellExecute(QStringLiteral("open"), tool, parameters, workingFolder, true);
    QThread::msleep(pause);
    removeFilesIn(adapterFolder);
    removeEmptyFolder(adapterFolder);
}

void App::removeNetworkComponents(const QString &installDir)
{
    const Utility::WindowsVersion version = Utility::getWindowsVersion();
    const bool isNativeX64 = platform::sysInfo().nativeArchitecture() == platform::Architecture::Amd64;
    const QStringList arguments{QStringLiteral("--uninstall"), QStringLiteral("-s")};
    platform::Shell &shell = platform::shell();
    if (version.major > 6 || (version.major == 6 && version.minor != 0)) {
        shell.execute(installDir + QStringLiteral("/BriskTool.exe"), arguments);
        const platform::Folders &folders = platform::folders();
        const QString name = QCoreApplication::applicationName();
        removeFile(isNativeX64 ? entryIn(folders.systemWow64(), QStringLiteral("drivers/") + name + QStringLiteral("Brisk_x64.sys"))
                               : entryIn(folders.system(), QStringLiteral("drivers/") + name + QStringLiteral("Brisk_x86.sys")));
    } else {
        shell.execute(installDir + QStringLiteral("/MarlTool_x86.exe"), arguments);
        if (isNativeX64)
            shell.execute(installDir + QStringLiteral("/MarlTool_x64.exe"), arguments);
        QThread::msleep(pause);
    }
}

void App::removeInstallationFiles(const QString &installDir)
{
    // Subfolders stay; what is left goes with the self-removal.
    removeFilesBelow(installDir);
    removeEmptyFolder(installDir);
}

void App::postUninstall(bool reboot)
{
    if (reboot)
        Utility::reboot();

    const QString folder =
        SelfRemoval::folder(installationFolder(), QCoreApplication::applicationDirPath(), specialFolders());
    if (folder.isEmpty())
        qWarning("App::postUninstall - not started from the installation folder, nothing more is removed");
    else
        platform::shell().shellExecute(QStringLiteral("open"), QStringLiteral("cmd"), SelfRemoval::parameters(folder),
                                       SelfRemoval::workingFolder(folder));
    exit(0);
}
