#pragma once

#include "platform/service.h"

#include <QString>

namespace platform {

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
};

template <>
CodeSign &hostService<CodeSign>();

inline CodeSign &codeSign()
{
    return get<CodeSign>();
}

} // namespace platform
