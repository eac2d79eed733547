/*
 * Records each command instead of running it and, once emulateScheduler was called, keeps a list
 * of task names that scheduler commands act on. The launching methods all pass through record;
 * shellExecute then changes the task list and runAndRead queries it. One mutex guards the shared
 * state, and since it is not recursive, record and calls must be called without holding it.
 */
#include "fakeshell.h"

#include <mutex>

namespace {

QString baseName(const QString &program)
{
    // lastIndexOf gives -1 without a separator, so the name then starts at 0.
    // "C:\Windows\SCHTASKS.EXE" becomes "schtasks"; lowering the case first lets the suffix test
    // match.
    QString name = program.mid(qMax(program.lastIndexOf(QLatin1Char('/')), program.lastIndexOf(QLatin1Char('\\'))) + 1)
                       .toLower();
    if (name.endsWith(QLatin1String(".exe")))
        name.chop(4);
    return name;
}

// The action ("/create", "/delete", "/query") and the task's name of a
// command for the task scheduler; false for any other program.
bool schedulerCommand(const QString &program, const QString &parameters, QString *action, QString *task)
{
    if (baseName(program) != QLatin1String("schtasks"))
        return false;
    const QStringList words = parameters.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    *action = words.value(0).toLower();
    // "/create /tn Sync /f" gives the action "/create" and the task "Sync". value() yields an
    // empty string when the word after "/tn" is missing.
    const int name = words.indexOf(QStringLiteral("/tn"));
    *task = name >= 0 ? words.value(name + 1) : QString();
    return true;
}

} // namespace

FakeShell::FakeShell()
{
    // Must run before the first record, which reads the elapsed time.
    clock.start();
}

bool FakeShell::shellExecute(const QString &verb, const QString &program, const QString &parameters,
                             const QString &, bool)
{
    // Comes before the lock is taken, as record locks it itself.
    record(verb, program, parameters);
    std::lock_guard<std::mutex> locker(lock);
    QString action;
    QString task;
    if (scheduler && schedulerCommand(program, parameters, &action, &task)) {
        // Creating a task again adds no second entry. Scheduler commands given to the other
        // methods are recorded but leave the list alone.
        if (action == QLatin1String("/create") && !tasks.contains(task))
            tasks << task;
        else if (action == QLatin1String("/delete"))
            tasks.removeAll(task);
    }
    return true;
}

bool FakeShell::startDetached(const QString &command)
{
    record(QStringLiteral("detached"), command, QString());
    return true;
}

bool FakeShell::startDetached(const QString &program, const QStringList &arguments)
{
    // Joining loses the boundaries: {"a b"} and {"a", "b"} are recorded alike.
    record(QStringLiteral("detached"), program, arguments.join(QLatin1Char(' ')));
    return true;
}

QByteArray FakeShell::runAndRead(const QString &command)
{
    record(QStringLiteral("run"), command, QString());
    std::lock_guard<std::mutex> locker(lock);
    QString program;
    QString parameters;
    splitCommand(command, &program, &parameters);
    QString action;
    QString task;
    if (scheduler && schedulerCommand(program, parameters, &action, &task)) {
        // With emulation on, a scheduler command never gets the text of setOutput: an unknown task
        // or another action answers with nothing.
        if (action == QLatin1String("/query") && tasks.contains(task))
            return "\r\nFolder: \\\r\nTaskName:      \\" + task.toUtf8() + "\r\nStatus:        Ready\r\n";
        return {};
    }
    return output;
}

int FakeShell::execute(const QString &program, const QStringList &arguments)
{
    record(QStringLiteral("execute"), program, arguments.join(QLatin1Char(' ')));
    return 0;
}

void FakeShell::emulateScheduler()
{
    std::lock_guard<std::mutex> locker(lock);
    scheduler = true;
}

void FakeShell::setOutput(const QByteArray &text)
{
    std::lock_guard<std::mutex> locker(lock);
    output = text;
}

QList<FakeShell::Call> FakeShell::calls() const
{
    std::lock_guard<std::mutex> locker(lock);
    return recorded;
}

QStringList FakeShell::texts() const
{
    QStringList result;
    // calls() locks and returns a copy, so the texts are built without the lock.
    const QList<Call> all = calls();
    for (const Call &call : all)
        result << call.text();
    return result;
}

void FakeShell::clear()
{
    std::lock_guard<std::mutex> locker(lock);
    // The tasks, the output and the clock stay, so later times still count from construction.
    recorded.clear();
}

void FakeShell::record(const QString &kind, const QString &program, const QString &parameters)
{
    std::lock_guard<std::mutex> locker(lock);
    // The time is read under the lock, so the order of the list agrees with the times in it.
    recorded << Call{kind, program, parameters, clock.elapsed()};
}
