#include "platform/host/hostshell.h"

#include <QProcess>

namespace platform {

template <>
Shell &hostService<Shell>()
{
    static HostShell service;
    return service;
}

bool HostShell::shellExecute(const QString &, const QString &program, const QString &parameters,
                             const QString &workingFolder, bool wait)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(QProcess::splitCommand(parameters));
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    if (!wait)
        return process.startDetached();
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    process.waitForFinished(-1);
    return true;
}

bool HostShell::startDetached(const QString &command)
{
    QStringList parts = QProcess::splitCommand(command);
    if (parts.isEmpty())
        return false;
    const QString program = parts.takeFirst();
    return QProcess::startDetached(program, parts);
}

bool HostShell::startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

QByteArray HostShell::runAndRead(const QString &command)
{
    QStringList parts = QProcess::splitCommand(command);
    if (parts.isEmpty())
        return {};
    QProcess process;
    process.start(parts.takeFirst(), parts);
    if (!process.waitForStarted(-1))
        return {};
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

int HostShell::execute(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments);
}

} // namespace platform
