/*
 * Reads, writes, lists and deletes registry keys and strings named by a single text path. splitKey
 * parts the path into a root and the rest, and Key opens or creates it with the rights the method
 * asks for and closes it when it goes out of scope. No handle outlives a call, so the methods need
 * no particular order. Failures come back as false, without the Windows error code.
 */
#include "platform/win32/win32registry.h"

#include "platform/win32/widetext.h"

#include <windows.h>

#include <vector>

namespace platform {

template <>
Registry &hostService<Registry>()
{
    static Win32Registry service;
    return service;
}

namespace {

// A key path split into its root key and the path below it; false for an
// unknown root.
bool splitKey(const QString &key, HKEY *root, QString *path)
{
    // "HKLM\Software\X" gives the root HKLM and the path "Software\X"; a bare "HKLM" gives an
    // empty path, which the delete methods refuse. Upper-casing lets "hklm" match as well.
    const int separator = key.indexOf(QLatin1Char('\\'));
    const QString rootName = (separator < 0 ? key : key.left(separator)).toUpper();
    *path = separator < 0 ? QString() : key.mid(separator + 1);
    if (rootName == QLatin1String("HKEY_LOCAL_MACHINE") || rootName == QLatin1String("HKLM"))
        *root = HKEY_LOCAL_MACHINE;
    else if (rootName == QLatin1String("HKEY_CURRENT_USER") || rootName == QLatin1String("HKCU"))
        *root = HKEY_CURRENT_USER;
    else if (rootName == QLatin1String("HKEY_CLASSES_ROOT") || rootName == QLatin1String("HKCR"))
        *root = HKEY_CLASSES_ROOT;
    else if (rootName == QLatin1String("HKEY_USERS") || rootName == QLatin1String("HKU"))
        *root = HKEY_USERS;
    else
        return false;
    return true;
}

// An open key that closes itself.
class Key final
{
public:
    Key() = default;
    ~Key()
    {
        if (handle)
            RegCloseKey(handle);
    }
    Q_DISABLE_COPY_MOVE(Key)

    bool open(const QString &key, REGSAM access)
    {
        HKEY root = nullptr;
        QString path;
        return splitKey(key, &root, &path)
            && RegOpenKeyExW(root, wide(path), 0, access | KEY_WOW64_64KEY, &handle) == ERROR_SUCCESS;
    }
    // Opens the key if it is there, otherwise creates it with any missing parents, so the write
    // methods need no existence check first.
    bool create(const QString &key, REGSAM access)
    {
        HKEY root = nullptr;
        QString path;
        return splitKey(key, &root, &path)
            && RegCreateKeyExW(root, wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE, access | KEY_WOW64_64KEY,
                               nullptr, &handle, nullptr) == ERROR_SUCCESS;
    }

    // Null until an open or create succeeds. Use one such call per object: a second would
    // overwrite this handle without closing it.
    HKEY handle = nullptr;
};

} // namespace

bool Win32Registry::keyExists(const QString &key)
{
    Key open;
    return open.open(key, KEY_READ);
}

// Indexes start at 0 and running past the last subkey gives false, so a caller can count up until
// then. Deleting subkeys meanwhile shifts the indexes.
bool Win32Registry::subkeyName(const QString &key, int index, QString *name)
{
    Key open;
    if (index < 0 || !open.open(key, KEY_ENUMERATE_SUB_KEYS))
        return false;
    wchar_t buffer[256] = {}; // key names have at most 255 characters
    // Passed in as the room including the terminator, handed back as the length without it.
    DWORD size = 256;
    if (RegEnumKeyExW(open.handle, DWORD(index), buffer, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    *name = fromWide(buffer, size);
    return true;
}

bool Win32Registry::readString(const QString &key, const QString &value, QString *data)
{
    Key open;
    if (!open.open(key, KEY_QUERY_VALUE))
        return false;
    DWORD size = 0;
    // Asks for the size alone. The type filter makes a value such as a REG_DWORD fail here.
    if (RegGetValueW(open.handle, nullptr, wide(value), RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // The value may grow between the two calls; ask again while it does.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The size is in bytes: 8 of them give 8 / 2 + 1 = 5 characters, so the call may fill 10
        // bytes.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, 0);
        DWORD bytes = DWORD(buffer.size() * sizeof(wchar_t));
        const LSTATUS result = RegGetValueW(open.handle, nullptr, wide(value), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
        if (result == ERROR_SUCCESS) {
            *data = fromWide(buffer.data(), buffer.size());
            return true;
        }
        if (result != ERROR_MORE_DATA)
            return false;
        size = bytes;
    }
    return false;
}

bool Win32Registry::writeString(const QString &key, const QString &value, const QString &data)
{
    Key open;
    if (!open.create(key, KEY_SET_VALUE))
        return false;
    // In bytes and with the terminator: "abc" gives (3 + 1) * 2 = 8.
    const DWORD bytes = DWORD((data.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(open.handle, wide(value), 0, REG_SZ, reinterpret_cast<const BYTE *>(wide(data)), bytes)
        == ERROR_SUCCESS;
}

bool Win32Registry::deleteKey(const QString &key)
{
    HKEY root = nullptr;
    QString path;
    // An empty path would mean the root itself. RegDeleteKeyExW refuses a key that still has
    // subkeys; deleteTree handles those.
    if (!splitKey(key, &root, &path) || path.isEmpty())
        return false;
    return RegDeleteKeyExW(root, wide(path), KEY_WOW64_64KEY, 0) == ERROR_SUCCESS;
}

bool Win32Registry::readStringList(const QString &key, const QString &value, QStringList *data)
{
    Key open;
    if (!open.open(key, KEY_QUERY_VALUE))
        return false;
    // Read by size, not by the terminators: the pending file operations keep
    // empty strings (a deletion's target) inside the list.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegQueryValueExW(open.handle, wide(value), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS
            || type != REG_MULTI_SZ)
            return false;
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 2, 0);
        DWORD size = DWORD(buffer.size() * sizeof(wchar_t));
        const LSTATUS result = RegQueryValueExW(open.handle, wide(value), nullptr, &type,
                                                reinterpret_cast<BYTE *>(buffer.data()), &size);
        if (result == ERROR_MORE_DATA)
            continue;
        // The type is checked again because the value may have been replaced since the size was
        // asked.
        if (result != ERROR_SUCCESS || type != REG_MULTI_SZ)
            return false;
        // For "a", "", "b" this holds 6 characters: one null goes as the list's terminator, one as
        // the end of "b", and splitting the remaining "a\0\0b" gives back all three strings.
        QString text = QString::fromWCharArray(buffer.data(), int(size / sizeof(wchar_t)));
        // "a\0\0b\0\0" + the list's own terminator.
        if (text.endsWith(QLatin1String("\0\0", 2)))
            text.chop(1);
        if (text.endsWith(QChar(0)))
            text.chop(1);
        *data = text.isEmpty() ? QStringList() : text.split(QChar(0));
        return true;
    }
    return false;
}

bool Win32Registry::writeStringList(const QString &key, const QString &value, const QStringList &data)
{
    Key open;
    if (!open.create(key, KEY_SET_VALUE))
        return false;
    QString text;
    for (const QString &item : data)
        text += item + QChar(0);
    // "a" and "b" become "a\0b\0\0": 5 characters, 10 bytes.
    text += QChar(0);
    const DWORD bytes = DWORD(text.size() * sizeof(wchar_t));
    return RegSetValueExW(open.handle, wide(value), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(wide(text)), bytes)
        == ERROR_SUCCESS;
}

bool Win32Registry::deleteTree(const QString &key)
{
    HKEY root = nullptr;
    QString path;
    if (!splitKey(key, &root, &path) || path.isEmpty())
        return false;
    {
        // The block closes this handle before the key itself is deleted; a key with an open handle
        // is only marked for deletion until that handle closes.
        Key open;
        if (!open.open(key, KEY_ALL_ACCESS))
            return false;
        // Everything below the key; the key itself goes with RegDeleteKeyExW
        // in the 64-bit view.
        if (RegDeleteTreeW(open.handle, nullptr) != ERROR_SUCCESS)
            return false;
    }
    return RegDeleteKeyExW(root, wide(path), KEY_WOW64_64KEY, 0) == ERROR_SUCCESS;
}

} // namespace platform
