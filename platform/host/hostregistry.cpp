/*
 * Keeps registry keys as nested folders under the state folder, with the values of a key as one
 * JSON object in a file inside its folder. Calls that read, write or delete take the lock and then
 * let folderOf() turn the key into a folder, where an empty result means failure. writeValue()
 * takes no lock itself, because its callers hold it and the mutex is not recursive. Names are
 * matched without regard to case, as on Windows; a key keeps the spelling it was created with,
 * while a value takes that of the last write.
 */
#include "platform/host/hostregistry.h"

#include "platform/statefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace platform {

namespace {

const QString valuesFile = QStringLiteral("values.json");

// The sort gives subkeyName() a defined order to index.
QStringList subfolders(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

} // namespace

template <>
Registry &hostService<Registry>()
{
    static HostRegistry service;
    return service;
}

// Walks the tree one part at a time. If the folder HKLM/software exists, the key HKLM\SOFTWARE
// finds it by its real name instead of making a second folder. Empty parts are dropped, so a
// doubled or trailing backslash changes nothing.
QString HostRegistry::folderOf(const QString &key, bool create)
{
    const QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    QString folder = stateFolder() + QStringLiteral("/registry");
    if (create)
        QDir().mkpath(folder);
    for (const QString &part : parts) {
        // A part that could leave the registry folder names no key.
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('/')))
            return {};
        QString found;
        for (const QString &name : subfolders(folder)) {
            if (name.compare(part, Qt::CaseInsensitive) == 0) {
                found = name;
                break;
            }
        }
        if (found.isEmpty()) {
            if (!create || !QDir(folder).mkdir(part))
                return {};
            found = part;
        }
        folder += QLatin1Char('/') + found;
    }
    return folder;
}

// A key without values needs no file: a missing or malformed one reads as an empty object.
QJsonObject HostRegistry::readValues(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + valuesFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool HostRegistry::keyExists(const QString &key)
{
    std::lock_guard<std::mutex> locker(lock);
    return !folderOf(key, false).isEmpty();
}

// Counting index up from 0 until this returns false visits the subkeys in order. Each call lists
// the folder anew, so adding or deleting a subkey in between shifts the positions.
bool HostRegistry::subkeyName(const QString &key, int index, QString *name)
{
    std::lock_guard<std::mutex> locker(lock);
    const QString folder = folderOf(key, false);
    if (folder.isEmpty() || index < 0)
        return false;
    const QStringList names = subfolders(folder);
    if (index >= names.size())
        return false;
    *name = names.at(index);
    return true;
}

QJsonValue HostRegistry::findValue(const QJsonObject &values, const QString &value)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.key().compare(value, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    // Undefined is neither a string nor an array, so the readers treat a missing value like one of
    // the wrong type.
    return QJsonValue(QJsonValue::Undefined);
}

bool HostRegistry::writeValue(const QString &key, const QString &value, const QJsonValue &data)
{
    const QString folder = folderOf(key, true);
    if (folder.isEmpty())
        return false;
    QJsonObject values = readValues(folder);
    // keys() returns a copy, so the loop may remove from values. Writing "Path" over "path" leaves
    // only "Path".
    for (const QString &existing : values.keys()) {
        if (existing.compare(value, Qt::CaseInsensitive) == 0)
            values.remove(existing);
    }
    values.insert(value, data);
    QSaveFile file(folder + QLatin1Char('/') + valuesFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(values).toJson());
    return file.commit();
}

bool HostRegistry::readString(const QString &key, const QString &value, QString *data)
{
    std::lock_guard<std::mutex> locker(lock);
    const QString folder = folderOf(key, false);
    if (folder.isEmpty())
        return false;
    const QJsonValue found = findValue(readValues(folder), value);
    if (!found.isString())
        return false;
    *data = found.toString();
    return true;
}

bool HostRegistry::writeString(const QString &key, const QString &value, const QString &data)
{
    std::lock_guard<std::mutex> locker(lock);
    return writeValue(key, value, data);
}

bool HostRegistry::readStringList(const QString &key, const QString &value, QStringList *data)
{
    std::lock_guard<std::mutex> locker(lock);
    const QString folder = folderOf(key, false);
    if (folder.isEmpty())
        return false;
    const QJsonValue found = findValue(readValues(folder), value);
    if (!found.isArray())
        return false;
    // Collected apart first, so *data stays untouched if an item is not a string.
    QStringList strings;
    for (const QJsonValue &item : found.toArray()) {
        if (!item.isString())
            return false;
        strings << item.toString();
    }
    *data = strings;
    return true;
}

bool HostRegistry::writeStringList(const QString &key, const QString &value, const QStringList &data)
{
    std::lock_guard<std::mutex> locker(lock);
    return writeValue(key, value, QJsonArray::fromStringList(data));
}

bool HostRegistry::deleteKey(const QString &key)
{
    std::lock_guard<std::mutex> locker(lock);
    // HKLM alone has one part and counts as a root; HKLM\Software has two.
    const QString folder = folderOf(key, false);
    // Root keys cannot be deleted, nor keys that still have subkeys.
    if (folder.isEmpty() || key.split(QLatin1Char('\\'), Qt::SkipEmptyParts).size() < 2
        || !subfolders(folder).isEmpty())
        return false;
    // rmdir() only removes an empty folder, so the values file has to go first; it may be absent,
    // so the result is not needed.
    QFile::remove(folder + QLatin1Char('/') + valuesFile);
    return QDir().rmdir(folder);
}

bool HostRegistry::deleteTree(const QString &key)
{
    std::lock_guard<std::mutex> locker(lock);
    const QString folder = folderOf(key, false);
    if (folder.isEmpty() || key.split(QLatin1Char('\\'), Qt::SkipEmptyParts).size() < 2)
        return false;
    // A key is a real folder of the stand-in, never a link to elsewhere;
    // inside it removeRecursively removes links as links.
    if (QFileInfo(folder).isSymLink())
        return false;
    return QDir(folder).removeRecursively();
}

} // namespace platform
