#include "platform/win32/win32files.h"

#include "platform/win32/widetext.h"

#include <QDir>

#include <windows.h>

namespace platform {

template <>
Files &hostService<Files>()
{
    static Win32Files service;
    return service;
}

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

} // namespace

bool Win32Files::remove(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    const QString file = native(path);
    const DWORD attributes = GetFileAttributesW(wide(file));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A link to a folder (symbolic link or junction) is removed as the
        // link; a real folder is not a file.
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        return RemoveDirectoryW(wide(file));
    }
    // DeleteFileW deletes a symbolic link to a file as the link.
    return DeleteFileW(wide(file));
}

bool Win32Files::move(const QString &source, const QString &target)
{
    if (!QDir::isAbsolutePath(source) || !QDir::isAbsolutePath(target))
        return false;
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
    return MoveFileExW(wide(native(source)), wide(native(target)), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
}

bool Win32Files::removeAtReboot(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    // The system appends the pair to the pending operations itself.
    return MoveFileExW(wide(native(path)), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

} // namespace platform
