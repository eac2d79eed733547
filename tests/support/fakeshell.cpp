#include "fakeshell.h"

#include <mutex>

FakeShell::FakeShell()
{
    clock.start();
}

bool FakeShell::shellExecute(const QString &verb, const QString &program, const QString &parameters,
                             const QString &, bool)
{
    record(verb, program, parameters);
    return true;
}

bool FakeShell::startDetached(const QString &command)
{
    record(QStringLiteral("detached"), command, QString());
    return true;
}

bool FakeShell::startDetached(const QString &program, const QStringList &arguments)
{
    record(QStringLiteral("detached"), program, arguments.join(QLatin1Char(' ')));
    return true;
}

QByteArray FakeShell::runAndRead(const QString &command)
{
    record(QStringLiteral("run"), command, QString());
    std::lock_guard<std::mutex> locker(lock);
    return output;
}

int FakeShell::execute(const QString &program, const QStringList &arguments)
{
    record(QStringLiteral("execute"), program, arguments.join(QLatin1Char(' ')));
    return 0;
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
    const QList<Call> all = calls();
    for (const Call &call : all)
        result << call.text();
    return result;
}

void FakeShell::clear()
{
    std::lock_guard<std::mutex> locker(lock);
    recorded.clear();
}

void FakeShell::record(const QString &kind, const QString &program, const QString &parameters)
{
    std::lock_guard<std::mutex> locker(lock);
    recorded << Call{kind, program, parameters, clock.elapsed()};
}
