#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Start at log-on on Linux: the scheduled tasks the programs create become
// XDG autostart entries ("$XDG_CONFIG_HOME/autostart/<task>.desktop").
class HostAutostart final
{
public:
    // Where the entry of a task lives; empty for a name that is not a plain
    // file name.
    static QString entryPath(const QString &task);

    // Creates or replaces the entry that runs command, a Windows command
    // text ("\"C:\Folder\Program.exe\" -s") whose program path is mapped
    // back to this system's form.
    static bool create(const QString &task, const QString &command);
    static bool remove(const QString &task);
    // A task list in the form of the task scheduler's list query, empty when
    // there is no such entry.
    static QByteArray query(const QString &task);

    // The Exec value of a desktop entry for program and arguments, quoted and
    // escaped so that no character has a second meaning.
    static QString execLine(const QString &program, const QStringList &arguments);
    // A Windows program path as it would read on this system: backslashes to
    // slashes, no drive, ".exe" dropped when only the bare program exists.
    static QString localProgram(const QString &windowsPath);

    HostAutostart() = delete;
};

} // namespace platform
