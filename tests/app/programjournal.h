#pragma once

#include <QStringList>

#include <memory>

// The programs the client asked the system to start, as "program
// parameters" in order. On Linux this is the host backend's journal of the
// programs that exist only on Windows. On Windows the object puts a
// recording shell in place of the system's for its lifetime, so that the
// flows never run the system's tools (netsh, powershell, schtasks) on the
// computer that runs the tests.
class ProgramJournal final
{
public:
    ProgramJournal();
    ~ProgramJournal();
    Q_DISABLE_COPY_MOVE(ProgramJournal)

    QStringList entries() const;

private:
    struct Recorder;
    std::unique_ptr<Recorder> recorder;
};
