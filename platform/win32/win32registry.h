#pragma once

#include "platform/registry.h"

namespace platform {

// The registry through the wide-character API, always in the 64-bit view
// (KEY_WOW64_64KEY), which a 32-bit process on 64-bit Windows must ask for
// and which is the only view elsewhere.
class Win32Registry final : public Registry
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
};

} // namespace platform
