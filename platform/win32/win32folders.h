#pragma once

#include "platform/folders.h"

namespace platform {

// The shell's special folders (SHGetFolderPathW), the system folders and the
// program-files folder of this process.
class Win32Folders final : public Folders
{
public:
    QString desktop() const override;
    QString commonStartup() const override;
    QString commonPrograms() const override;
    QString system() const override;
    QString systemWow64() const override;
    QString programFiles() const override;
};

} // namespace platform
