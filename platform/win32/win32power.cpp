/*
 * Restarts Windows through one shared Power service; true means only that the system has accepted
 * the request, since the shutdown itself runs asynchronously after the call returns.
 */
#include "platform/win32/win32power.h"

#include <windows.h>

namespace platform {

template <>
Power &hostService<Power>()
{
    static Win32Power service;
    return service;
}

bool Win32Power::reboot(quint32 reason)
{
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        TOKEN_PRIVILEGES privileges = {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // A privilege's LUID may differ after each boot, so it is looked up by name.
        if (LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    // Without the privilege the system refuses the restart, and says so here.
    return ExitWindowsEx(EWX_REBOOT, reason) != 0;
}

} // namespace platform
