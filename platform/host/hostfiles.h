#pragma once

#include "platform/files.h"

namespace platform {

// Linux: deleting and moving are real (Linux lets a running program's file
// be deleted, so remove fails only for want of rights). The system here
// never carries out operations at its start; removeAtReboot records them in
// the registry stand-in's pending operations (see hostregistry.h), with the
// path as it is on this system, where they stay visible.
class HostFiles final : public Files
{
public:
    bool remove(const QString &path) override;
    bool move(const QString &source, const QString &target) override;
    bool removeAtReboot(const QString &path) override;
};

} // namespace platform
