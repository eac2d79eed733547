#pragma once

#include "platform/service.h"

#include <QString>

namespace platform {

// The system's special folders, as absolute paths with forward slashes and
// no trailing separator. A folder that the system does not have is an empty
// string. The folders are not created here: a path may name a folder that
// does not exist yet.
class Folders
{
public:
    virtual ~Folders() = default;

    // The signed-in user's desktop.
    virtual QString desktop() const = 0;
    // The Startup folder of all users (CSIDL_COMMON_STARTUP): what is in it
    // starts when anyone logs on.
    virtual QString commonStartup() const = 0;
    // The Programs folder of all users' start menus (CSIDL_COMMON_PROGRAMS).
    virtual QString commonPrograms() const = 0;
    // The system folder (GetSystemDirectory), holding "drivers".
    virtual QString system() const = 0;
    // The folder of the 32-bit system files on a 64-bit system
    // (GetSystemWow64Directory); empty on a 32-bit system.
    virtual QString systemWow64() const = 0;
    // The program-files folder of this process ("programfiles" in its
    // environment): for a 32-bit program on a 64-bit system, the 32-bit one.
    virtual QString programFiles() const = 0;
};

template <>
Folders &hostService<Folders>();

inline Folders &folders()
{
    return get<Folders>();
}

} // namespace platform
