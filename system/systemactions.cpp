#include "system/systemactions.h"

#include "platform/power.h"
#include "platform/shell.h"

#include <QCoreApplication>
#include <QThread>
#include <QtDebug>

#include <atomic>

namespace Utility {

namespace {

const QString runas = QStringLiteral("runas");
const QString open = QStringLiteral("open");

std::atomic<int> resetPause{2000};

ProgramStart elevated(const QString &program, const QString &parameters, const QString &logLine)
{
    return {ProgramStart::ElevatedHidden, program, parameters, logLine};
}

// None of the starts is checked: the programs run hidden and a missing one
// fails out of sight, as on the real system.
void start(const ProgramStart &program)
{
    if (!program.logLine.isEmpty())
        qInfo().noquote() << program.logLine;
    platform::Shell &shell = platform::shell();
    switch (program.mode) {
    case ProgramStart::ElevatedHidden:
        shell.shellExecute(runas, program.program, program.parameters);
        break;
    case ProgramStart::Hidden:
        shell.shellExecute(open, program.program, program.parameters);
        break;
    case ProgramStart::Detached:
        shell.startDetached(program.program);
        break;
    }
}

void startAll(const QList<ProgramStart> &programs)
{
    for (const ProgramStart &program : programs)
        start(program);
}

platform::Architecture nativeArchitecture()
{
    return platform::sysInfo().nativeArchitecture();
}

} // namespace

QString devconProgram(platform::Architecture nativeArchitecture)
{
    // The machine's architecture, not the client's: a 32-bit client on 64-bit
    // Windows needs the 64-bit tool.
    return nativeArchitecture == platform::Architecture::Amd64 ? QStringLiteral("devcon\\devcon_x64")
                                                               : QStringLiteral("devcon\\devcon_x86");
}

ProgramStart ipv6UnbindStart()
{
    const QString parameters = QStringLiteral("Disable-NetAdapterBinding -Name \"*\" -ComponentID \"ms_tcpip6\"");
    return elevated(QStringLiteral("powershell.exe"), parameters, QStringLiteral("Executed powershell.exe: ") + parameters);
}

ProgramStart devconStart(const QString &arguments, platform::Architecture nativeArchitecture)
{
    return elevated(devconProgram(nativeArchitecture), arguments, QStringLiteral("Executed devcon: ") + arguments);
}

ProgramStart winsockResetStart()
{
    return elevated(QStringLiteral("netsh"), QStringLiteral("winsock reset"),
                    QStringLiteral("Executed command: winsock reset"));
}

QString nativeCommandInterpreter(bool wow64Process)
{
    // The Sysnative folder reaches the 64-bit command interpreter from a
    // 32-bit client on 64-bit Windows; a 64-bit client finds the same program
    // in System32, where a 32-bit one would be redirected to the 32-bit copy.
    return wow64Process ? QStringLiteral("C:\\Windows\\Sysnative\\cmd.exe ")
                        : QStringLiteral("C:\\Windows\\System32\\cmd.exe ");
}

QList<ProgramStart> hardResetStarts(platform::Architecture nativeArchitecture, bool wow64Process)
{
    // The interpreter is started by the client itself ("open"), not through
    // the elevation service: the client is elevated already, and the
    // service, a 64-bit program, does not see the Sysnative alias that only
    // 32-bit processes have, so a "runas" start from the 32-bit client fails
    // out of sight. Only a real 64-bit Windows shows the difference.
    return {
        {ProgramStart::Hidden, nativeCommandInterpreter(wow64Process), QStringLiteral("/k netcfg /d"),
         QStringLiteral("Executed command: /k netcfg /d")},
        elevated(QStringLiteral("netsh"), QStringLiteral("int ip reset reset.log"),
                 QStringLiteral("Executed command: netsh int ip reset reset.log")),
        winsockResetStart(),
        devconStart(QStringLiteral("rescan"), nativeArchitecture),
    };
}

QList<ProgramStart> silentResetStartsBeforePause(platform::Architecture nativeArchitecture)
{
    // The IKEv2, L2TP and IP WAN miniports; the rescan after the pause makes
    // Windows create them anew.
    return {
        devconStart(QStringLiteral("remove ms_agilevpnminiport"), nativeArchitecture),
        devconStart(QStringLiteral("remove ms_l2tpminiport"), nativeArchitecture),
        devconStart(QStringLiteral("remove ms_ndiswanip"), nativeArchitecture),
        winsockResetStart(),
    };
}

ProgramStart windowsUpdateStart()
{
    return {ProgramStart::Detached,
            QStringLiteral("cmd.exe /C \"%SystemRoot%\\System32\\control.exe /name Microsoft.WindowsUpdate\""),
            QString(), QString()};
}

ProgramStart autoStartCreateStart(const QString &applicationName, const QString &applicationDir)
{
    QString folder = applicationDir;
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // The program path is quoted inside the quoted task action, so the
    // inner quotes are escaped; -s stays outside them.
    const QString parameters = QStringLiteral("/create /sc onlogon /tn ") + applicationName
                               + QStringLiteral(" /rl highest /tr \"\\\"") + folder + QLatin1Char('\\') + applicationName
                               + QStringLiteral(".exe\\\" -s\"");
    return {ProgramStart::Hidden, QStringLiteral("schtasks.exe"), parameters, QString()};
}

ProgramStart autoStartDeleteStart(const QString &applicationName)
{
    return {ProgramStart::Hidden, QStringLiteral("schtasks.exe"), QStringLiteral("/delete /f /tn ") + applicationName,
            QString()};
}

QString autoStartQueryCommand(const QString &applicationName)
{
    return QStringLiteral("schtasks /query /fo list /tn ") + applicationName;
}

void disableIpv6()
{
    start(ipv6UnbindStart());
}

void runDevcon(const QString &arguments)
{
    start(devconStart(arguments, nativeArchitecture()));
}

void resetWinsock()
{
    start(winsockResetStart());
}

void hardResetNetwork()
{
    startAll(hardResetStarts(nativeArchitecture(), platform::sysInfo().isWow64Process()));
}

void silentResetNetwork()
{
    const platform::Architecture architecture = nativeArchitecture();
    startAll(silentResetStartsBeforePause(architecture));
    QThread::msleep(ulong(networkResetPause()));
    start(devconStart(QStringLiteral("rescan"), architecture));
}

void openWindowsUpdate()
{
    start(windowsUpdateStart());
}

void reboot()
{
    // The callers quit right afterwards, whatever the outcome.
    platform::power().reboot(rebootReason);
}

void setAutoStart(bool enable)
{
    const QString name = QCoreApplication::applicationName();
    start(enable ? autoStartCreateStart(name, QCoreApplication::applicationDirPath()) : autoStartDeleteStart(name));
}

bool isAutoStartEnabled()
{
    return !platform::shell().runAndRead(autoStartQueryCommand(QCoreApplication::applicationName())).isEmpty();
}

int networkResetPause()
{
    return resetPause;
}

void setNetworkResetPause(int milliseconds)
{
    resetPause = milliseconds;
}

} // namespace Utility
