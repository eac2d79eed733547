#include "platform/win32/win32folders.h"

#include "platform/win32/widetext.h"

#include <QDir>

#include <windows.h>
#include <shlobj.h>

namespace platform {

template <>
Folders &hostService<Folders>()
{
    static Win32Folders service;
    return service;
}

namespace {

QString clean(const QString &path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// SHGFP_TYPE_DEFAULT: the folder's default place, as the installer put the
// shortcuts there, not where a user may have moved it since.
QString shellFolder(int csidl, DWORD type)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, type, path)))
        return {};
    return clean(fromWide(path, MAX_PATH));
}

} // namespace

QString Win32Folders::desktop() const
{
    return shellFolder(CSIDL_DESKTOPDIRECTORY, SHGFP_TYPE_CURRENT);
}

QString Win32Folders::commonStartup() const
{
    return shellFolder(CSIDL_COMMON_STARTUP, SHGFP_TYPE_DEFAULT);
}

QString Win32Folders::commonPrograms() const
{
    return shellFolder(CSIDL_COMMON_PROGRAMS, SHGFP_TYPE_DEFAULT);
}

QString Win32Folders::system() const
{
    wchar_t path[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return clean(fromWide(path, length));
}

QString Win32Folders::systemWow64() const
{
    // Fails with ERROR_CALL_NOT_IMPLEMENTED on 32-bit Windows.
    wchar_t path[MAX_PATH] = {};
    const UINT length = GetSystemWow64DirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return clean(fromWide(path, length));
}

QString Win32Folders::programFiles() const
{
    // The process's own value: Windows gives a 32-bit process on 64-bit
    // Windows the 32-bit program-files folder here.
    return clean(qEnvironmentVariable("ProgramFiles"));
}

} // namespace platform
