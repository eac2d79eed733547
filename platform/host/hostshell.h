#pragma once

#include "platform/shell.h"

namespace platform {

// Linux: programs that exist here are started for real through QProcess.
class HostShell final : public Shell
{
public:
    bool shellExecute(const QString &verb, const QString &program, const QString &parameters,
                      const QString &workingFolder = QString(), bool wait = false) override;
    bool startDetached(const QString &command) override;
    bool startDetached(const QString &program, const QStringList &arguments) override;
    QByteArray runAndRead(const QString &command) override;
    int execute(const QString &program, const QStringList &arguments) override;
};

} // namespace platform
