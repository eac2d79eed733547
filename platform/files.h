#pragma once

#include "platform/service.h"

#include <QString>

namespace platform {

// Removing files that the system may refuse to remove at once: on Windows a
// program that is running, or a file another process holds open, cannot be
// deleted, but it can be renamed and deleted when the system next starts.
// Paths are absolute, with forward slashes.
class Files
{
public:
    // Where the system keeps the operations it carries out at its next start
    // (a multi-string value of pairs: source, then target; an empty target
    // deletes the source).
    static constexpr const char *pendingOperationsKey =
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    static constexpr const char *pendingOperationsValue = "PendingFileRenameOperations";

    virtual ~Files() = default;

    // Deletes a file. A link (symbolic link or junction, to a file or a
    // folder, dangling or not) is deleted as a link: its target is never
    // touched. False when the system refuses or there is nothing to delete.
    virtual bool remove(const QString &path) = 0;

    // Renames or moves a file (MoveFileEx with MOVEFILE_COPY_ALLOWED and
    // MOVEFILE_WRITE_THROUGH): copied and deleted when it cannot simply be
    // renamed, and only returning once the move has reached the disk. Never
    // replaces an existing target.
    virtual bool move(const QString &source, const QString &target) = 0;

    // Registers path for deletion at the system's next start (MoveFileEx with
    // MOVEFILE_DELAY_UNTIL_REBOOT): the pair path, "" is appended to the
    // pending operations.
    virtual bool removeAtReboot(const QString &path) = 0;
};

template <>
Files &hostService<Files>();

inline Files &files()
{
    return get<Files>();
}

} // namespace platform
