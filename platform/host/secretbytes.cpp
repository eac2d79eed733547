/*
 * Clears secrets with OPENSSL_cleanse(), which, unlike a plain memset(), is not optimised away.
 */
#include "platform/host/secretbytes.h"

#include <openssl/crypto.h>

namespace platform {

void wipeBytes(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace platform
