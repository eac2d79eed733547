#pragma once

#include "platform/service.h"

#include <QString>
#include <QStringList>

namespace platform {

// The few registry keys the programs use. Keys are full paths with the root
// key first and backslashes between the parts
// ("HKEY_LOCAL_MACHINE\\Software\\..."); names compare case-insensitively, as
// the system does. On 64-bit Windows every key is reached in the 64-bit view,
// also from a 32-bit process.
class Registry
{
public:
    virtual ~Registry() = default;

    virtual bool keyExists(const QString &key) = 0;
    // The name of the subkey at index (0-based, in the system's order); false
    // when there is none, which ends an enumeration.
    virtual bool subkeyName(const QString &key, int index, QString *name) = 0;
    // A string value (REG_SZ only); false when it is missing or of another type.
    virtual bool readString(const QString &key, const QString &value, QString *data) = 0;
    // Writes a string value, creating the key and its parents as needed.
    virtual bool writeString(const QString &key, const QString &value, const QString &data) = 0;
    // Deletes a key that has no subkeys, with its values.
    virtual bool deleteKey(const QString &key) = 0;

    // A multi-string value (REG_MULTI_SZ), in its order, empty strings kept;
    // false when it is missing or of another type.
    virtual bool readStringList(const QString &key, const QString &value, QStringList *data) = 0;
    // Writes a multi-string value (REG_MULTI_SZ), replacing a value of the
    // same name of any type and creating the key and its parents as needed.
    // An empty list is written as an empty value, not deleted.
    virtual bool writeStringList(const QString &key, const QString &value, const QStringList &data) = 0;
    // Deletes a key with everything below it, subkeys and values; false when
    // the key does not exist or could not be deleted whole. Root keys
    // ("HKEY_LOCAL_MACHINE") are never deleted.
    virtual bool deleteTree(const QString &key) = 0;
};

template <>
Registry &hostService<Registry>();

inline Registry &registry()
{
    return get<Registry>();
}

} // namespace platform
