#pragma once

#include "platform/codesign.h"

namespace platform {

// The system's check of the Authenticode signature embedded in the program
// (WinVerifyTrust: a valid signature chaining to a trusted root, file
// unchanged), and on top of it the publisher: the signing certificate must
// carry the public key of the deployment's publisher key file, so that a
// program signed by anyone else with a trusted certificate is refused too.
//
// The client runs elevated and starts what it checked: the check reads the
// program through a handle that lets others only read it, held until the
// program has started, so that no program of the user's can swap the file
// in between.
class Win32CodeSign final : public CodeSign
{
public:
    bool verify(const QString &programPath, const QString &publisherKeyFile) const override;
    std::unique_ptr<HeldProgram> verifyAndHold(const QString &programPath,
                                               const QString &publisherKeyFile) const override;

    // Opens the program so that others may only read it while the hold
    // lives; null when it cannot be opened so (a link, missing, or open for
    // writing elsewhere).
    static std::unique_ptr<HeldProgram> hold(const QString &programPath);

    // Only the system's verdict on the embedded signature, without the
    // publisher check.
    static long trustStatus(const QString &programPath);
};

} // namespace platform
