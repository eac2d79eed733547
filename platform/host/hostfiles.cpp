#include "platform/host/hostfiles.h"

#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

template <>
Files &hostService<Files>()
{
    static HostFiles service;
    return service;
}

namespace {

// Flushes what was written to path (or to its folder entry) to the disk.
void syncToDisk(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

} // namespace

bool HostFiles::remove(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    // unlink(2) removes a symbolic link itself, whatever it points to; a
    // real folder is not a file and is refused.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return false;
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool HostFiles::move(const QString &source, const QString &target)
{
    if (!QDir::isAbsolutePath(source) || !QDir::isAbsolutePath(target))
        return false;
    const QFileInfo from(source);
    if (!from.exists() && !from.isSymLink())
        return false;
    if (QFileInfo(target).exists() || QFileInfo(target).isSymLink())
        return false;
    // QFile::rename renames in place and copies across file systems.
    if (!QFile::rename(source, target))
        return false;
    syncToDisk(QFileInfo(target).absolutePath());
    return true;
}

bool HostFiles::removeAtReboot(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    Registry &store = registry();
    const QString key = QString::fromLatin1(pendingOperationsKey);
    const QString value = QString::fromLatin1(pendingOperationsValue);
    QStringList operations;
    QString other;
    // A value of another type is not ours to overwrite.
    if (!store.readStringList(key, value, &operations) && store.readString(key, value, &other))
        return false;
    operations << QDir::cleanPath(path) << QString();
    return store.writeStringList(key, value, operations);
}

} // namespace platform
