#pragma once

#include "platform/sysinfo.h"

#include <QList>
#include <QString>

// The system's own tools, started for the repairs and settings: start at
// log-on, IPv6 unbinding, network resets, Windows Update and the restart.
// Everything is fire-and-forget except the log-on task query.
namespace Utility {

// One program start as the actions make it. The command lines are built by
// the pure functions below, so that they can be checked on any platform.
struct ProgramStart
{
    enum Mode {
        ElevatedHidden, // shell start with "runas", window hidden
        Hidden,         // shell start with "open", window hidden
        Detached,       // one command string, program and parameters together
    };

    Mode mode = ElevatedHidden;
    QString program; // for Detached the whole command
    QString parameters;
    QString logLine; // written at info level before the start; empty for none

    bool operator==(const ProgramStart &other) const
    {
        return mode == other.mode && program == other.program && parameters == other.parameters
               && logLine == other.logLine;
    }
};

// The shutdown reason of the restart: a major reason "application" with the
// minor reason "installation".
constexpr quint32 rebootReason = 0x40002;

QString devconProgram(platform::Architecture nativeArchitecture);
ProgramStart ipv6UnbindStart();
ProgramStart devconStart(const QString &arguments, platform::Architecture nativeArchitecture);
ProgramStart winsockResetStart();
// In the order they are started. wow64Process: the client is a 32-bit program
// on 64-bit Windows (platform::SysInfo::isWow64Process).
QList<ProgramStart> hardResetStarts(platform::Architecture nativeArchitecture, bool wow64Process);
// The 64-bit command interpreter as this process reaches it.
QString nativeCommandInterpreter(bool wow64Process);
// Before the pause: the three removals and the Winsock reset.
QList<ProgramStart> silentResetStartsBeforePause(platform::Architecture nativeArchitecture);
ProgramStart windowsUpdateStart();
// applicationDir as QCoreApplication reports it, with forward slashes.
ProgramStart autoStartCreateStart(const QString &applicationName, const QString &applicationDir);
ProgramStart autoStartDeleteStart(const QString &applicationName);
QString autoStartQueryCommand(const QString &applicationName);

// The actions.
void disableIpv6();
void runDevcon(const QString &arguments);
void resetWinsock();
void hardResetNetwork();
// Blocks the calling thread for the pause before the final rescan.
void silentResetNetwork();
void openWindowsUpdate();
void reboot();
void setAutoStart(bool enable);
// Waits for the task query, without a time limit.
bool isAutoStartEnabled();

// The pause inside silentResetNetwork, 2000 ms; tests shorten it.
int networkResetPause();
void setNetworkResetPause(int milliseconds);

} // namespace Utility
