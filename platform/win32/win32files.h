#pragma once

#include "platform/files.h"

namespace platform {

// DeleteFileW / RemoveDirectoryW for links, and MoveFileExW.
class Win32Files final : public Files
{
public:
    bool remove(const QString &path) override;
    bool move(const QString &source, const QString &target) override;
    bool removeAtReboot(const QString &path) override;
};

} // namespace platform
