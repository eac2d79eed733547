#pragma once

#include "platform/registry.h"

#include <QJsonObject>
#include <mutex>

namespace platform {

// Linux stand-in: every key is a folder under "registry" in the state folder
// (root key first), its values a JSON object in the folder's "values.json"
// (a string for REG_SZ, an array of strings for REG_MULTI_SZ). Effects stay visible on disk and survive restarts.
class HostRegistry final : public Registry
{
public:
    bool keyExists(const QString &key) override;
    bool subkeyName(const QString &key, int index, QString *name) override;
    bool readString(const QString &key, const QString &value, QString *data) override;
    bool writeString(const QString &key, const QString &value, const QString &data) override;
    bool deleteKey(const QString &key) override;
    bool readStringList(const QString &key, const QString &value, QStringList *data) override;
    bool writeStringList(const QString &key, const QString &value, const QStringList &data) override;
    bool deleteTree(const QString &key) override;

private:
    // The folder of key, found part by part without regard to case; empty
    // when it does not exist. With create, missing parts are made.
    static QString folderOf(const QString &key, bool create);
    static QJsonObject readValues(const QString &folder);
    // Sets one value (replacing any of the same name, whatever its case).
    static bool writeValue(const QString &key, const QString &value, const QJsonValue &data);
    // The value named value (case-insensitive); undefined when missing.
    static QJsonValue findValue(const QJsonObject &values, const QString &value);

    std::mutex lock;
};

} // namespace platform
