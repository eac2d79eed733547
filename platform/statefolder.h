#pragma once

#include <QString>

namespace platform {

// The folder where the host backend keeps the state of what Linux lacks (the
// dialer's phone book, the registry, the journal of Windows-only programs):
// $NORVANE_SYSTEM_ROOT, else "system" inside the application-data folder.
// The folder is created on first use; the client and the uninstaller share it.
QString stateFolder();

} // namespace platform
