#pragma once

#include "sandboxprocess.h"
#include "testenvironment.h"
#include "virtualdisplay.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// What the benchmarks of the client as a process share: folders of their own
// (as the tests have), the sandbox with an account and this computer
// enrolled, the user file and settings an earlier sign-in left, the host's
// stand-in dialer, and a private display for every program started.
class ProgramBench final
{
public:
    ProgramBench() = default;
    ~ProgramBench() = default;
    Q_DISABLE_COPY_MOVE(ProgramBench)

    // False, with the reason on standard error, when the client cannot be
    // measured here.
    bool setUp();

    // Starts program with arguments on the display, its output discarded;
    // deployment, when given, replaces the sandbox's deployment file.
    void start(QProcess &process, const QString &program, const QStringList &arguments = {},
               const QString &deployment = {});
    // SIGTERM, then waits; the client ends cleanly on it.
    static void stop(QProcess &process);

    // The client's log file.
    QString logPath() const;

    static double median(QList<double> values);

    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<SandboxProcess> sandbox;
    VirtualDisplay display;

private:
    bool prepare(QString *error);
};
