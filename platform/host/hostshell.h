#pragma once

#include "platform/shell.h"

namespace platform {

// Linux: a program this host can run (an ELF program or a "#!" script with
// an execute bit) is started for real through QProcess, whatever its name,
// so that a downloaded updater or installer really runs. The Windows tools
// named bare, and programs that cannot run here (Windows executables, or
// Windows paths that do not exist here), are written to the host journal
// instead (see hostjournal.h) and count as started. The task scheduler's
// log-on tasks become XDG autostart entries (see hostautostart.h).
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

    // Whether the file at path is a program this host can run: a regular
    // file with an execute bit that starts like an ELF program or with "#!".
    static bool isRunnable(const QString &path);

    // How a program is started: for real (the file to start, in runnable),
    // in the journal, or not at all (it cannot be started here). Bare names
    // are looked for in folder (the working folder; empty: the current one)
    // and then on the search path; the Windows tools named bare always go to
    // the journal, because a tool of the same name here (shutdown, reg) is
    // not the one meant.
    enum class Start { Real, Journal, Impossible };
    static Start classify(const QString &program, const QString &folder, QString *runnable);

private:
    // The task scheduler's create, delete and query, carried out on the
    // autostart entries. Returns the query's output.
    static QByteArray schedule(const QStringList &arguments, bool *handled);
};

} // namespace platform
