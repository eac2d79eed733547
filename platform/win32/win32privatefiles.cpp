#include "platform/win32/win32privatefiles.h"

#include "platform/win32/widetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <fcntl.h>
#include <io.h>

#include <vector>

namespace platform {

template <>
PrivateFiles &hostService<PrivateFiles>()
{
    static Win32PrivateFiles service;
    return service;
}

namespace {

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
}

QString systemText(DWORD error)
{
    return qt_error_string(int(error));
}

// The token's user, and the owner it gives new objects (the Administrators
// group for an elevated administrator): both count as the user's own.
struct TokenIdentity
{
    std::vector<BYTE> user;
    std::vector<BYTE> owner;

    PSID userSid() const { return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid; }
    PSID ownerSid() const { return owner.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER *>(owner.data())->Owner; }
};

std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type)
{
    DWORD size = 0;
    GetTokenInformation(token, type, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, type, buffer.data(), size, &size))
        return {};
    return buffer;
}

TokenIdentity tokenIdentity()
{
    TokenIdentity identity;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        identity.user = tokenInformation(token, TokenUser);
        identity.owner = tokenInformation(token, TokenOwner);
        CloseHandle(token);
    }
    return identity;
}

// An access list granting full control to the Administrators group and the
// system account only, inherited by everything made inside, not inheriting
// from above. Not to the user: the client runs elevated, and every
// non-elevated program of the user carries the user's SID too, so a grant
// to it would let any of them swap a downloaded program between its check
// and its start, or plant a DLL beside it. (Wine keeps no access list on
// its files; only a real Windows shows the grants.)
PSECURITY_DESCRIPTOR privateDescriptor()
{
    const QString sddl = QStringLiteral("D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

bool removeEntry(const QString &path);

bool removeFolderContents(const QString &folder)
{
    WIN32_FIND_DATAW found = {};
    const QString pattern = folder + QStringLiteral("\\*");
    HANDLE search = FindFirstFileExW(wide(pattern), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    // Names first, removal after: the listing is not disturbed by it.
    QStringList names;
    do {
        const QString name = fromWide(found.cFileName, MAX_PATH);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    bool removed = true;
    for (const QString &name : qAsConst(names))
        removed = removeEntry(folder + QLatin1Char('\\') + name) && removed;
    return removed;
}

// Removes one entry: a link as the link, a folder with what it holds.
bool removeEntry(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(wide(path), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide(path)) : DeleteFileW(wide(path));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        const bool emptied = removeFolderContents(path);
        return RemoveDirectoryW(wide(path)) && emptied;
    }
    return DeleteFileW(wide(path));
}

} // namespace

QString Win32PrivateFiles::downloadFolder() const
{
    // Below the user's local application data, which only the user (and
    // the system) may enter.
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

bool Win32PrivateFiles::makePrivateFolder(const QString &path, QString *reason)
{
    const QString folder = nativePath(path);
    if (!QDir().mkpath(QFileInfo(QDir::fromNativeSeparators(folder)).path())) {
        *reason = QStringLiteral("its parent folder cannot be made");
        return false;
    }
    const TokenIdentity identity = tokenIdentity();
    PSECURITY_DESCRIPTOR descriptor = privateDescriptor();
    if (!descriptor) {
        *reason = QStringLiteral("the access list cannot be made");
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    const bool created = CreateDirectoryW(wide(folder), &attributes);
    const DWORD createError = GetLastError();
    bool ok = false;
    const DWORD kind = GetFileAttributesW(wide(folder));
    if (!created && createError != ERROR_ALREADY_EXISTS) {
        *reason = systemText(createError);
    } else if (kind == INVALID_FILE_ATTRIBUTES) {
        *reason = systemText(GetLastError());
    } else if (kind & FILE_ATTRIBUTE_REPARSE_POINT) {
        *reason = QStringLiteral("it is a link");
    } else if (!(kind & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = QStringLiteral("it is not a folder");
    } else if (created) {
        ok = true;
    } else {
        // An existing folder must be the user's own; its access list is then
        // set to the private one.
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR current = nullptr;
        const DWORD read = GetNamedSecurityInfoW(wide(folder), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                                 nullptr, nullptr, nullptr, &current);
        if (read != ERROR_SUCCESS) {
            *reason = systemText(read);
        } else if (!(identity.userSid() && EqualSid(owner, identity.userSid()))
                   && !(identity.ownerSid() && EqualSid(owner, identity.ownerSid()))) {
            *reason = QStringLiteral("it belongs to another user");
        } else {
            BOOL present = FALSE;
            BOOL defaulted = FALSE;
            PACL dacl = nullptr;
            GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
            const DWORD written = SetNamedSecurityInfoW(const_cast<LPWSTR>(wide(folder)), SE_FILE_OBJECT,
                                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                        nullptr, nullptr, dacl, nullptr);
            if (written != ERROR_SUCCESS)
                *reason = systemText(written);
            else
                ok = true;
        }
        if (current)
            LocalFree(current);
    }
    LocalFree(descriptor);
    return ok;
}

bool Win32PrivateFiles::openForWriting(QFile &file, const QString &path, bool executable, QString *reason)
{
    Q_UNUSED(executable) // Windows starts a program by its name, not by a mode bit
    const QString native = nativePath(path);
    const DWORD existing = GetFileAttributesW(wide(native));
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *reason = QStringLiteral("the file is a link");
        return false;
    }
    HANDLE handle = CreateFileW(wide(native), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *reason = systemText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        || GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        *reason = QStringLiteral("it is not a regular file");
        return false;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        *reason = QStringLiteral("the file cannot be handed over");
        return false;
    }
    if (!file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        _close(descriptor);
        *reason = file.errorString();
        return false;
    }
    return true;
}

bool Win32PrivateFiles::removeTree(const QString &path)
{
    return removeEntry(nativePath(path));
}

bool Win32PrivateFiles::runsHere(const QByteArray &head) const
{
    // A Windows program starts with the "MZ" of its DOS header.
    return head.startsWith("MZ");
}

} // namespace platform
