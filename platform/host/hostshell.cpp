#include "platform/host/hostshell.h"

#include "platform/host/hostautostart.h"
#include "platform/host/hostjournal.h"
#include "platform/host/windowscommandline.h"

#include <QJsonObject>
#include <QProcess>
#include <QSet>

namespace platform {

template <>
Shell &hostService<Shell>()
{
    static HostShell service;
    return service;
}

namespace {

QString baseName(const QString &program)
{
    const int separator = qMax(program.lastIndexOf(QLatin1Char('/')), program.lastIndexOf(QLatin1Char('\\')));
    QString name = program.mid(separator + 1).toLower();
    if (name.endsWith(QLatin1String(".exe")))
        name.chop(4);
    return name;
}

bool isScheduler(const QString &program)
{
    return baseName(program) == QLatin1String("schtasks");
}

// The value that follows option (case-insensitive) in arguments.
QString option(const QStringList &arguments, const QString &name)
{
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return arguments.at(i + 1);
    }
    return {};
}

void journalStart(const QString &action, const QString &program, const QString &parameters,
                  const QString &workingFolder = QString())
{
    QJsonObject entry{{QStringLiteral("action"), action},
                      {QStringLiteral("program"), program},
                      {QStringLiteral("parameters"), parameters}};
    if (!workingFolder.isEmpty())
        entry.insert(QStringLiteral("folder"), workingFolder);
    appendToJournal(entry);
}

// The program of a command text and the text of its parameters, as the
// command interpreter separates them.
void splitCommand(const QString &command, QString *program, QString *parameters)
{
    const QString text = command.trimmed();
    int end = 0;
    if (text.startsWith(QLatin1Char('"'))) {
        end = text.indexOf(QLatin1Char('"'), 1);
        end = end < 0 ? text.size() : end + 1;
    } else {
        end = text.indexOf(QLatin1Char(' '));
        if (end < 0)
            end = text.size();
    }
    *program = text.left(end);
    program->remove(QLatin1Char('"'));
    *parameters = text.mid(end).trimmed();
}

} // namespace

bool HostShell::isWindowsOnly(const QString &program)
{
    static const QSet<QString> tools{
        QStringLiteral("cmd"),        QStringLiteral("powershell"),  QStringLiteral("netsh"),
        QStringLiteral("netcfg"),     QStringLiteral("control"),     QStringLiteral("schtasks"),
        QStringLiteral("devcon"),     QStringLiteral("devcon_x64"),  QStringLiteral("devcon_x86"),
        QStringLiteral("tapinstall"), QStringLiteral("brisktool"),   QStringLiteral("marltool_x86"),
        QStringLiteral("marltool_x64"), QStringLiteral("shutdown"),  QStringLiteral("rundll32"),
        QStringLiteral("msiexec"),    QStringLiteral("reg"),         QStringLiteral("regsvr32"),
        QStringLiteral("wmic"),       QStringLiteral("explorer"),    QStringLiteral("sc"),
    };
    const QString lower = program.trimmed().toLower();
    if (lower.contains(QLatin1Char('\\')))
        return true;
    for (const char *suffix : {".exe", ".bat", ".cmd", ".msi", ".com"}) {
        if (lower.endsWith(QLatin1String(suffix)))
            return true;
    }
    return tools.contains(baseName(lower));
}

QByteArray HostShell::schedule(const QStringList &arguments, bool *handled)
{
    *handled = false;
    if (arguments.isEmpty())
        return {};
    const QString action = arguments.first().toLower();
    const QString task = option(arguments, QStringLiteral("/tn"));
    if (action == QLatin1String("/create")) {
        const QString command = option(arguments, QStringLiteral("/tr"));
        *handled = option(arguments, QStringLiteral("/sc")).compare(QLatin1String("onlogon"), Qt::CaseInsensitive) == 0
                   && HostAutostart::create(task, command);
    } else if (action == QLatin1String("/delete")) {
        *handled = HostAutostart::remove(task);
    } else if (action == QLatin1String("/query")) {
        *handled = true;
        return HostAutostart::query(task);
    }
    return {};
}

bool HostShell::shellExecute(const QString &verb, const QString &program, const QString &parameters,
                             const QString &workingFolder, bool wait)
{
    if (isScheduler(program)) {
        bool handled = false;
        schedule(splitWindowsCommandLine(parameters), &handled);
        // Like the real scheduler started hidden, a failing command fails
        // out of sight: the start itself succeeded.
        if (!handled)
            journalStart(verb, program, parameters, workingFolder);
        return true;
    }
    if (isWindowsOnly(program)) {
        journalStart(verb, program, parameters, workingFolder);
        return true;
    }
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
    QString program;
    QString parameters;
    splitCommand(command, &program, &parameters);
    if (program.isEmpty())
        return false;
    if (isWindowsOnly(program)) {
        journalStart(QStringLiteral("detached"), program, parameters);
        return true;
    }
    QStringList parts = QProcess::splitCommand(command);
    if (parts.isEmpty())
        return false;
    const QString executable = parts.takeFirst();
    return QProcess::startDetached(executable, parts);
}

bool HostShell::startDetached(const QString &program, const QStringList &arguments)
{
    if (isWindowsOnly(program)) {
        journalStart(QStringLiteral("detached"), program, arguments.join(QLatin1Char(' ')));
        return true;
    }
    return QProcess::startDetached(program, arguments);
}

QByteArray HostShell::runAndRead(const QString &command)
{
    QString program;
    QString parameters;
    splitCommand(command, &program, &parameters);
    if (isScheduler(program)) {
        bool handled = false;
        const QByteArray output = schedule(splitWindowsCommandLine(parameters), &handled);
        if (!handled)
            journalStart(QStringLiteral("run"), program, parameters);
        return output;
    }
    if (isWindowsOnly(program)) {
        journalStart(QStringLiteral("run"), program, parameters);
        return {};
    }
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
    if (isWindowsOnly(program)) {
        journalStart(QStringLiteral("run"), program, arguments.join(QLatin1Char(' ')));
        return 0;
    }
    return QProcess::execute(program, arguments);
}

} // namespace platform
