/*
 * Makes folders and files that are private to the current user, and removes whole trees. The
 * checks work on open descriptors rather than paths, so the object checked is the one whose mode
 * is set or which is written, even if the path changes meanwhile. makePrivateFolder() and
 * openForWriting() put the cause of a refusal in reason, which must not be null. removeTree()
 * hands the work to the recursive removeAt(), where an entry that is already gone counts as
 * removed.
 */
#include "platform/host/hostprivatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

template <>
PrivateFiles &hostService<PrivateFiles>()
{
    static HostPrivateFiles service;
    return service;
}

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Removes name inside the folder open as folder, never leaving the tree
// through a link: a link is an entry like a file.
bool removeAt(int folder, const QByteArray &name)
{
    struct stat status {};
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT;

    // O_NOFOLLOW makes this fail if the folder was swapped for a link after the check above.
    const int inner = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return false;
    // From here the listing owns inner, and closedir() closes both.
    DIR *listing = ::fdopendir(inner);
    if (!listing) {
        ::close(inner);
        return false;
    }
    // Names first, removal after: the listing is not disturbed by it.
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            names.append(entryName);
    }
    // The recursive call comes first in the &&, so one failure does not stop the removal of the
    // remaining entries.
    bool removed = true;
    for (const QByteArray &entryName : qAsConst(names))
        removed = removeAt(::dirfd(listing), entryName) && removed;
    ::closedir(listing);
    return ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 && removed;
}

} // namespace

QString HostPrivateFiles::downloadFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

bool HostPrivateFiles::makePrivateFolder(const QString &path, QString *reason)
{
    const QString folder = cleanAbsolute(path);
    const QByteArray native = QFile::encodeName(folder);
    const QString parent = QFileInfo(folder).path();
    if (!QDir().mkpath(parent)) {
        *reason = QStringLiteral("its parent folder cannot be made");
        return false;
    }
    // An existing folder is not an error here; the checks below decide whether it will do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *reason = errnoText(errno);
        return false;
    }
    const int descriptor = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        // Saved because lstat() may overwrite errno. That call is needed because a link opened
        // with these flags can fail with ENOTDIR, just as a plain file does.
        const int error = errno;
        struct stat status {};
        if (::lstat(native.constData(), &status) == 0 && S_ISLNK(status.st_mode))
            *reason = QStringLiteral("it is a link");
        else if (error == ENOTDIR)
            *reason = QStringLiteral("it is not a folder");
        else
            *reason = errnoText(error);
        return false;
    }
    // Write access for others is refused, since tightening the mode would not undo what they
    // already put there; read access is simply taken away. So 0775 is refused, 0755 becomes 0700,
    // and 0700 is left alone.
    struct stat status {};
    bool ok = false;
    if (::fstat(descriptor, &status) != 0)
        *reason = errnoText(errno);
    else if (!S_ISDIR(status.st_mode))
        *reason = QStringLiteral("it is not a folder");
    else if (status.st_uid != ::geteuid())
        *reason = QStringLiteral("it belongs to another user");
    else if (status.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX))
        *reason = QStringLiteral("other users may write in it");
    else if ((status.st_mode & 077) && ::fchmod(descriptor, 0700) != 0)
        *reason = errnoText(errno);
    else
        ok = true;
    ::close(descriptor);
    return ok;
}

bool HostPrivateFiles::openForWriting(QFile &file, const QString &path, bool executable, QString *reason)
{
    const QByteArray native = QFile::encodeName(path);
    // For a new file the umask may clear some of these bits; the fchmod() below restores them.
    const mode_t mode = executable ? 0700 : 0600;
    // O_NONBLOCK: a planted FIFO fails instead of blocking the open.
    const int descriptor =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (descriptor < 0) {
        *reason = errno == ELOOP ? QStringLiteral("the file is a link") : errnoText(errno);
        return false;
    }
    struct stat status {};
    QString refused;
    if (::fstat(descriptor, &status) != 0)
        refused = errnoText(errno);
    else if (!S_ISREG(status.st_mode))
        refused = QStringLiteral("it is not a regular file");
    // An existing file keeps its mode through O_TRUNC; set it.
    else if (::fchmod(descriptor, mode) != 0)
        refused = errnoText(errno);
    if (!refused.isEmpty()) {
        ::close(descriptor);
        *reason = refused;
        return false;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        *reason = file.errorString();
        return false;
    }
    return true;
}

bool HostPrivateFiles::removeTree(const QString &path)
{
    const QString clean = cleanAbsolute(path);
    const QFileInfo info(clean);
    const int parent = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without the parent folder there is nothing to remove, which is a success.
    if (parent < 0)
        return errno == ENOENT;
    const bool removed = removeAt(parent, QFile::encodeName(info.fileName()));
    ::close(parent);
    return removed;
}

bool HostPrivateFiles::runsHere(const QByteArray &head) const
{
    return isProgramHead(head);
}

bool HostPrivateFiles::isProgramHead(const QByteArray &head)
{
    // The literal is split because E is a hexadecimal digit and would be read as part of the
    // escape.
    return head.startsWith(QByteArrayLiteral("\x7f" "ELF")) || head.startsWith("#!");
}

} // namespace platform
