/*
 * Answers questions about well-known Windows folders with paths built by joining fixed names to
 * the state folder. Nothing here creates a folder or checks that one exists.
 */
#include "platform/host/hostfolders.h"

#include "platform/statefolder.h"
#include "platform/sysinfo.h"

namespace platform {

template <>
Folders &hostService<Folders>()
{
    // Built on the first call and then shared by later ones.
    static HostFolders service;
    return service;
}

QString HostFolders::desktop() const
{
    return stateFolder() + QStringLiteral("/Desktop");
}

QString HostFolders::commonStartup() const
{
    return commonPrograms() + QStringLiteral("/Startup");
}

QString HostFolders::commonPrograms() const
{
    return stateFolder() + QStringLiteral("/ProgramData/Microsoft/Windows/Start Menu/Programs");
}

QString HostFolders::system() const
{
    return stateFolder() + QStringLiteral("/Windows/System32");
}

QString HostFolders::systemWow64() const
{
    // A 32-bit system has no folder for 32-bit programs beside its own.
    switch (sysInfo().nativeArchitecture()) {
    case Architecture::Amd64:
    case Architecture::Arm64:
    case Architecture::Ia64:
        return stateFolder() + QStringLiteral("/Windows/SysWOW64");
    default:
        // An empty string tells the caller that this machine has no such folder.
        return {};
    }
}

QString HostFolders::programFiles() const
{
    return stateFolder() + QStringLiteral("/Program Files");
}

} // namespace platform
