#pragma once

#include "platform/folders.h"

namespace platform {

// Linux: stand-ins in the state folder laid out as on the system they stand
// in for, so that what an installation put there can be seen and removed:
//   Desktop/
//   ProgramData/Microsoft/Windows/Start Menu/Programs/        common programs
//   ProgramData/Microsoft/Windows/Start Menu/Programs/Startup/ common startup
//   Windows/System32/, Windows/SysWOW64/ (only on a 64-bit machine)
//   Program Files/
class HostFolders final : public Folders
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
