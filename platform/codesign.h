#pragma once

#include "platform/service.h"

#include <QString>

#include <memory>

namespace platform {

// A checked program held against change until it has been started; released
// when destroyed.
class HeldProgram
{
public:
    virtual ~HeldProgram() = default;
};

// Whether a downloaded program may be started: it must carry a valid
// signature of the publisher. On Windows that is the system's check of the
// signature embedded in the program; other backends use their own form.
class CodeSign
{
public:
    virtual ~CodeSign() = default;

    // True only when the file at programPath is signed by the publisher and
    // unchanged since. Every doubt (no publisher key, no signature, a broken
    // or foreign signature, an unreadable file) means false. The publisher's
    // public key (PEM) is the deployment's; a backend that relies on the
    // system's own trust may ignore it.
    virtual bool verify(const QString &programPath, const QString &publisherKeyFile) const = 0;

    // The same check, made on a file that nobody can change, rename or
    // delete from the check until the returned hold is released: start the
    // program while holding it. Null when the check fails. Where the folder
    // the program lies in is the user's alone and nothing more trusted than
    // the user runs it (Linux), the check alone does.
    virtual std::unique_ptr<HeldProgram> verifyAndHold(const QString &programPath,
                                                       const QString &publisherKeyFile) const
    {
        return verify(programPath, publisherKeyFile) ? std::make_unique<HeldProgram>() : nullptr;
    }
};

template <>
CodeSign &hostService<CodeSign>();

inline CodeSign &codeSign()
{
    return get<CodeSign>();
}

} // namespace platform
