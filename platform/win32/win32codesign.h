#pragma once

#include "platform/codesign.h"

namespace platform {

// The system's check of the Authenticode signature embedded in the program
// (WinVerifyTrust: a valid signature chaining to a trusted root, file
// unchanged), and on top of it the publisher: the signing certificate must
// carry the public key of the deployment's publisher key file, so that a
// program signed by anyone else with a trusted certificate is refused too.
class Win32CodeSign final : public CodeSign
{
public:
    bool verify(const QString &programPath, const QString &publisherKeyFile) const override;

    // Only the system's verdict on the embedded signature, without the
    // publisher check.
    static long trustStatus(const QString &programPath);
};

} // namespace platform
