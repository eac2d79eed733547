/*
 * Turns requests to start a program into one of three outcomes: a real QProcess start, an entry in
 * the host journal, or a refusal. The public start methods pass the program through classify() and
 * switch on its answer; shellExecute() and runAndRead() first divert the task scheduler to
 * schedule(), which works on the autostart entries. A journaled start looks like success to the
 * caller: true, exit code 0 or empty output. The methods keep no state in the object, so calls
 * need no particular order.
 */
#include "platform/host/hostshell.h"

#include "platform/host/hostautostart.h"
#include "platform/host/hostjournal.h"
#include "platform/host/hostprivatefiles.h"
#include "platform/host/windowscommandline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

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
    // lastIndexOf() gives -1 for a missing separator, so a bare name is kept whole from position
    // 0. "C:\Windows\SchTasks.exe" becomes "schtasks".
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
    // Stops one short of the end: an option in last place has no value and yields an empty string,
    // as a missing one does.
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

// The program of that name in the absolute folders of PATH; relative ones
// (".", or a name) would make it the current folder's again.
QString findOnSearchPath(const QString &name)
{
    QStringList folders;
    // By Unix convention an empty PATH entry means the current folder, so those are skipped along
    // with the relative ones.
    const QStringList entries = QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (QDir::isAbsolutePath(entry))
            folders << entry;
    }
    // The empty case must return here: given an empty list, findExecutable() searches the whole
    // PATH itself, relative entries included.
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(name, folders);
}

} // namespace

// The tools of Windows that the programs name bare.
static const QSet<QString> &windowsTools()
{
    // Entries must be lower case and without ".exe", because lookups compare them with the result
    // of baseName().
    static const QSet<QString> tools{
        QStringLiteral("cmd"),        QStringLiteral("powershell"),  QStringLiteral("netsh"),
        QStringLiteral("netcfg"),     QStringLiteral("control"),     QStringLiteral("schtasks"),
        QStringLiteral("devcon"),     QStringLiteral("devcon_x64"),  QStringLiteral("devcon_x86"),
        QStringLiteral("tapinstall"), QStringLiteral("brisktool"),   QStringLiteral("marltool_x86"),
        QStringLiteral("marltool_x64"), QStringLiteral("shutdown"),  QStringLiteral("rundll32"),
        QStringLiteral("msiexec"),    QStringLiteral("reg"),         QStringLiteral("regsvr32"),
        QStringLiteral("wmic"),       QStringLiteral("explorer"),    QStringLiteral("sc"),
    };
    return tools;
}

bool HostShell::isWindowsOnly(const QString &program)
{
    const QString lower = program.trimmed().toLower();
    if (lower.contains(QLatin1Char('\\')))
        return true;
    for (const char *suffix : {".exe", ".bat", ".cmd", ".msi", ".com"}) {
        if (lower.endsWith(QLatin1String(suffix)))
            return true;
    }
    // baseName() drops the folder, so "/opt/tools/devcon" counts too. classify() is stricter
    // before it tries a real start: there only a bare name is checked against the tools.
    return windowsTools().contains(baseName(lower));
}

bool HostShell::isRunnable(const QString &path)
{
    const QFileInfo info(path);
    // Folders usually carry execute bits as well, hence the test for a regular file.
    if (!info.isFile() || !info.isExecutable())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Four bytes cover ELF's magic number as well as the shorter "#!".
    return HostPrivateFiles::isProgramHead(file.read(4));
}

// The order of the tests decides. Bare "shutdown" is journaled before any lookup, while
// "/tmp/setup.exe" runs for real if isRunnable() accepts the file, and is journaled by its suffix
// if not. A missing "./updater" is Impossible. The output runnable is set only for Start::Real, so
// callers must not use it otherwise.
HostShell::Start HostShell::classify(const QString &program, const QString &folder, QString *runnable)
{
    const QString text = program.trimmed();
    if (text.isEmpty())
        return Start::Impossible;
    const bool bare = !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\'));
    // A Windows path ("devcon\devcon_x64", "C:\...") names nothing here.
    if (text.contains(QLatin1Char('\\')) || (bare && windowsTools().contains(baseName(text))))
        return Start::Journal;
    // A bare name is looked up on the search path alone: a program of that
    // name in the working or the current folder is not the one meant, and
    // may have been put there by someone else.
    const QString candidate = bare ? findOnSearchPath(text)
                                   : QDir(folder.isEmpty() ? QDir::currentPath() : folder).absoluteFilePath(text);
    if (!candidate.isEmpty() && isRunnable(candidate)) {
        *runnable = QFileInfo(candidate).absoluteFilePath();
        return Start::Real;
    }
    // What cannot run here is journaled only when it is a Windows program;
    // anything else simply cannot be started.
    return isWindowsOnly(text) ? Start::Journal : Start::Impossible;
}

// The flag handled tells the caller whether the autostart entries took care of the command; when
// it stays false, the caller journals the command instead.
QByteArray HostShell::schedule(const QStringList &arguments, bool *handled)
{
    *handled = false;
    if (arguments.isEmpty())
        return {};
    const QString action = arguments.first().toLower();
    const QString task = option(arguments, QStringLiteral("/tn"));
    if (action == QLatin1String("/create")) {
        // Only log-on tasks have an autostart counterpart. With "/sc daily" the && stops before
        // create(), nothing is written and handled stays false.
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
    // Must come before classify(), which would send a bare "schtasks" to the journal without
    // touching the autostart entries.
    if (isScheduler(program)) {
        bool handled = false;
        schedule(splitWindowsCommandLine(parameters), &handled);
        // Like the real scheduler started hidden, a failing command fails
        // out of sight: the start itself succeeded.
        if (!handled)
            journalStart(verb, program, parameters, workingFolder);
        return true;
    }
    QString runnable;
    switch (classify(program, workingFolder, &runnable)) {
    case Start::Journal:
        journalStart(verb, program, parameters, workingFolder);
        return true;
    case Start::Impossible:
        return false;
    case Start::Real:
        break;
    }
    // The parameters are one text that the program splits as a Windows
    // program would.
    const QStringList arguments = splitWindowsCommandLine(parameters);
    // Without wait, the result only says whether the program started; it then runs on
    // independently of this process.
    if (!wait)
        return QProcess::startDetached(runnable, arguments, workingFolder);
    QProcess process;
    process.setProgram(runnable);
    process.setArguments(arguments);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    // Hidden, as the shell starts it: nothing to read, nothing to show.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    // A timeout of -1 means no limit, so this returns false only when the start itself fails.
    if (!process.waitForStarted(-1))
        return false;
    // Blocks the calling thread until the program ends. Its exit code is not passed on: a program
    // that ran and failed still gives true.
    process.waitForFinished(-1);
    return true;
}

bool HostShell::startDetached(const QString &command)
{
    QString program;
    QString parameters;
    splitCommand(command, &program, &parameters);
    QString runnable;
    // With no folder given, a relative path such as "tools/updater" is resolved against the
    // current folder.
    switch (classify(program, QString(), &runnable)) {
    case Start::Journal:
        journalStart(QStringLiteral("detached"), program, parameters);
        return true;
    case Start::Impossible:
        return false;
    case Start::Real:
        break;
    }
    return QProcess::startDetached(runnable, splitWindowsCommandLine(parameters));
}

// The arguments are already separate and reach a real program unchanged, without the Windows
// splitting of the one-text overload.
bool HostShell::startDetached(const QString &program, const QStringList &arguments)
{
    QString runnable;
    switch (classify(program, QString(), &runnable)) {
    case Start::Journal:
        // Joined for the journal only; an argument that contains spaces can no longer be told from
        // several.
        journalStart(QStringLiteral("detached"), program, arguments.join(QLatin1Char(' ')));
        return true;
    case Start::Impossible:
        return false;
    case Start::Real:
        break;
    }
    return QProcess::startDetached(runnable, arguments);
}

// Empty output is ambiguous: it stands for a journaled command, a program that could not be
// started, or one that printed nothing.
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
    QString runnable;
    switch (classify(program, QString(), &runnable)) {
    case Start::Journal:
        journalStart(QStringLiteral("run"), program, parameters);
        return {};
    case Start::Impossible:
        return {};
    case Start::Real:
        break;
    }
    QProcess process;
    process.start(runnable, splitWindowsCommandLine(parameters));
    if (!process.waitForStarted(-1))
        return {};
    // QProcess goes on collecting output while it waits, so a program that prints a lot does not
    // stall on a full pipe.
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

int HostShell::execute(const QString &program, const QStringList &arguments)
{
    QString runnable;
    switch (classify(program, QString(), &runnable)) {
    case Start::Journal:
        journalStart(QStringLiteral("run"), program, arguments.join(QLatin1Char(' ')));
        return 0;
    case Start::Impossible:
        // The same value QProcess::execute() returns for a program that cannot be started, so
        // callers see one code for both cases.
        return -2;
    case Start::Real:
        break;
    }
    return QProcess::execute(runnable, arguments);
}

} // namespace platform
