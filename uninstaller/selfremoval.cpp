#include "uninstaller/selfremoval.h"

#include <QDir>
#include <QFileInfo>

namespace SelfRemoval {

namespace {

// The path with links resolved where it exists, else cleaned as it is.
QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : canonical;
}

// Whether removing folder would remove other as well. Case-insensitive, so
// that on a system whose file names ignore case it errs on the safe side.
bool holds(const QString &folder, const QString &other)
{
    if (other.compare(folder, Qt::CaseInsensitive) == 0)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return other.startsWith(prefix, Qt::CaseInsensitive);
}

} // namespace

QString folder(const QString &installDir, const QString &programFolder, const QStringList &protectedFolders)
{
    if (installDir.isEmpty() || programFolder.isEmpty() || !QDir::isAbsolutePath(installDir))
        return {};
    const QFileInfo install(installDir);
    if (!install.isDir() || install.isSymbolicLink() || install.isJunction())
        return {};
    // Equal canonical paths, with the file system's own case rules.
    if (install != QFileInfo(programFolder))
        return {};

    const QString target = install.canonicalFilePath();
    if (target.isEmpty() || QDir(target).isRoot())
        return {};

    const QString home = resolved(QDir::homePath());
    QStringList guarded{home};
    for (const QString &path : protectedFolders) {
        if (!path.isEmpty())
            guarded << resolved(path);
    }
    for (const QString &path : qAsConst(guarded)) {
        if (holds(target, path))
            return {};
    }
    // Another user's home lies beside this user's one.
    const QString homes = QFileInfo(home).absolutePath();
    if (!QDir(homes).isRoot() && QFileInfo(target).absolutePath().compare(homes, Qt::CaseInsensitive) == 0)
        return {};
    return QDir::toNativeSeparators(target);
}

QString parameters(const QString &folder)
{
    return QStringLiteral("/C ping localhost -n 4 && rmdir /S /Q \"%1\"").arg(folder);
}

QString workingFolder(const QString &folder)
{
    // folder() never answers a root, so there is a parent.
    return QDir::toNativeSeparators(QFileInfo(QDir::fromNativeSeparators(folder)).absolutePath());
}

} // namespace SelfRemoval
