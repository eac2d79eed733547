#pragma once

#include "platform/shell.h"

namespace platform {

// Linux: programs that exist here are started for real through QProcess.
// Programs that exist only on Windows are written to the host journal
// instead (see hostjournal.h), and the task scheduler's log-on tasks become
// XDG autostart entries (see hostautostart.h).
class HostShell final : public Shell
{
public:
    bool shellExecute(const QString &verb, const QString &program, const QString &parameters,
                      const QString &workingFolder = QString(), bool wait = false) override;
    bool startDetached(const QString &command) override;
    bool startDetached(const QString &program, const QStringList &arguments) override;
    QByteArray runAndRead(const QString &command) override;
    int execute(const QString &program, const QStringList &arguments) override;

    // Whether program (a name or path, either separator, ".exe" or not) is
    // one that only Windows has: its tools, the installation's tools, and any
    // Windows executable or script.
    static bool isWindowsOnly(const QString &program);

private:
    // The task scheduler's create, delete and query, carried out on the
    // autostart entries. Returns the query's output.
    static QByteArray schedule(const QStringList &arguments, bool *handled);
};

} // namespace platform
