#include "programjournal.h"

#include "fakeshell.h"
#include "platform/service.h"

struct ProgramJournal::Recorder
{
    FakeShell shell;
    platform::Override<platform::Shell> override{shell};
};

ProgramJournal::ProgramJournal()
    : recorder(std::make_unique<Recorder>())
{
    // The log-on start is read back from the scheduler, as the host
    // backend's stand-in answers on Linux.
    recorder->shell.emulateScheduler();
}

ProgramJournal::~ProgramJournal() = default;

QStringList ProgramJournal::entries() const
{
    QStringList list;
    const QList<FakeShell::Call> calls = recorder->shell.calls();
    for (const FakeShell::Call &call : calls)
        list.append(call.program + QLatin1Char(' ') + call.parameters);
    return list;
}
