#pragma once

#include "platform/ras.h"

#include <QString>

#include <memory>

namespace platform {

// The host backend's dialer: strongSwan's charon when it answers on
// viciSocket, the stand-in otherwise. The choice is logged at info level.
std::unique_ptr<Ras> chooseDialer(const QString &viciSocket);

} // namespace platform
