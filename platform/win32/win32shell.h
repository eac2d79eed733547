#pragma once

#include "platform/shell.h"

namespace platform {

// ShellExecuteExW for shell starts; QProcess for the rest, with command
// strings handed to the program exactly as written (the program parses its
// own command line on Windows).
class Win32Shell final : public Shell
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
