#pragma once

#include <QByteArray>

namespace platform {

// Overwrites the bytes of a secret before the array lets them go, so that a
// private key does not linger in freed memory. Only the last holder of
// shared bytes overwrites them (writing through a shared array would copy
// it first); the array is empty afterwards.
void wipeBytes(QByteArray &bytes);

} // namespace platform
