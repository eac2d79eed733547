#pragma once

#include "platform/sysinfo.h"

// A computer with fixed answers, so that tests do not depend on the host.
// Change the fields to describe another one.
class FakeSysInfo final : public platform::SysInfo
{
public:
    explicit FakeSysInfo(platform::OsVersion version = {10, 0, 19045}) : version(version) {}

    QString computerName() const override { return name; }
    platform::OsVersion osVersion() const override { return version; }
    platform::Architecture nativeArchitecture() const override { return architecture; }
    bool isWow64Process() const override { return wow64; }

    QString name = QStringLiteral("DESK-42");
    platform::OsVersion version;
    platform::Architecture architecture = platform::Architecture::Amd64;
    // The client as it ships: a 32-bit program on 64-bit Windows.
    bool wow64 = true;
};
