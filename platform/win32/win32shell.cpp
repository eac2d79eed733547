/*
 * Starts other programs, either through the Windows shell with a verb or through QProcess. Command
 * strings are first split into program and parameters, and an empty program ends the call before
 * anything starts. Depending on the method, the caller returns at once, waits for the end, or also
 * gets the output.
 */
#include "platform/win32/win32shell.h"

#include "platform/win32/widetext.h"

#include <QDir>
#include <QProcess>

#include <windows.h>
#include <shellapi.h>

namespace platform {

template <>
Shell &hostService<Shell>()
{
    static Win32Shell service;
    return service;
}

bool Win32Shell::shellExecute(const QString &verb, const QString &program, const QString &parameters,
                              const QString &workingFolder, bool wait)
{
    const QString folder = QDir::toNativeSeparators(workingFolder);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // Synchronous and without message boxes: the callers run on threads
    // without a message loop and report failures themselves.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    // Only with SEE_MASK_NOCLOSEPROCESS does the shell hand back a process handle, which this
    // method must then wait on and close.
    if (wait)
        info.fMask |= SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE;
    info.lpVerb = wide(verb);
    info.lpFile = wide(program);
    info.lpParameters = parameters.isEmpty() ? nullptr : wide(parameters);
    info.lpDirectory = folder.isEmpty() ? nullptr : wide(folder);
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info))
        return false;
    // Null without wait, and also when the shell served the request without a new process. The
    // program's exit code is not looked at, so true means started.
    if (info.hProcess) {
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hProcess);
    }
    return true;
}

bool Win32Shell::startDetached(const QString &command)
{
    QString program;
    QString parameters;
    splitCommand(command, &program, &parameters);
    if (program.isEmpty())
        return false;
    QProcess process;
    process.setProgram(program);
    process.setNativeArguments(parameters);
    return process.startDetached();
}

bool Win32Shell::startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

QByteArray Win32Shell::runAndRead(const QString &command)
{
    QString program;
    QString parameters;
    splitCommand(command, &program, &parameters);
    if (program.isEmpty())
        return {};
    QProcess process;
    process.setProgram(program);
    process.setNativeArguments(parameters);
    process.start();
    // Both waits are unlimited, so this blocks as long as the program runs. An empty result can
    // mean a failed start or no output; standard error is not included.
    if (!process.waitForStarted(-1))
        return {};
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

int Win32Shell::execute(const QString &program, const QStringList &arguments)
{
    // Qt returns -2 if the program cannot start and -1 if it crashes, otherwise its exit code.
    return QProcess::execute(program, arguments);
}

} // namespace platform
