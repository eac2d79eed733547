/*
 * Answers system queries with constants, a major of 6 giving version 6.1.7601, so that the answers
 * do not depend on the real machine.
 */
#pragma once

#include "platform/sysinfo.h"

// A system of a chosen major version.
class FixedSysInfo final : public platform::SysInfo
{
public:
    explicit FixedSysInfo(quint32 major) : major(major) {}
    QString computerName() const override { return QStringLiteral("TEST-PC"); }
    platform::OsVersion osVersion() const override { return {major, 1, 7601}; }
    platform::Architecture nativeArchitecture() const override { return platform::Architecture::Amd64; }
    quint32 major;
};
