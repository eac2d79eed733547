/*
 * Builds the surroundings in which programs are measured as separate processes: folders, a
 * sandbox, a saved account and a private X display. They are made in that order, as later steps
 * use paths from earlier ones. setUp() must succeed before start() and logPath(), which read the
 * display's name and the environment's folder. What prepare() sets with qputenv reaches the
 * programs because start() copies this process's environment before adding its own variables.
 */
#include "programbench.h"

#include "sandboxaccount.h"

#include "common/deployment.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>

bool ProgramBench::setUp()
{
    // The backend client's request lines of the set-up are not figures.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QString error;
    // prepare() stops at the first failing step and leaves its reason in error.
    if (prepare(&error))
        return true;
    std::fprintf(stderr, "cannot set up: %s\n", qPrintable(error));
    return false;
}

bool ProgramBench::prepare(QString *error)
{
    environment = std::make_unique<TestEnvironment>();
    // No charon answers here: the stand-in dialer is used.
    qputenv("NORVANE_VICI_SOCKET", QFile::encodeName(environment->path() + QStringLiteral("/no-charon.vici")));
    sandbox = std::make_unique<SandboxProcess>(QStringLiteral(NORVANE_SANDBOX_PATH));
    if (!sandbox->start(environment->path() + QStringLiteral("/sandbox"))) {
        *error = sandbox->errorText();
        return false;
    }
    qputenv("NORVANE_DEPLOYMENT", QFile::encodeName(sandbox->deploymentPath()));
    Deployment deployment;
    if (!deployment.load(sandbox->deploymentPath(), error))
        return false;
    Deployment::setCurrent(deployment);
    // A user who signed up on this computer, with automatic connection.
    if (!prepareSavedAccount(environment->dataFolder(), QStringLiteral("bench.user@example.org"),
                             QStringLiteral("Bench&pass+word"), true, error))
        return false;
    return display.start(error);
}

void ProgramBench::start(QProcess &process, const QString &program, const QStringList &arguments,
                         const QString &deployment)
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    // Replaces the inherited value for this one process only; later starts see the sandbox's file
    // again.
    if (!deployment.isEmpty())
        variables.insert(QStringLiteral("NORVANE_DEPLOYMENT"), deployment);
    variables.insert(QStringLiteral("DISPLAY"), display.name());
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(variables);
    // Discarded at the source, so no pipe has to be drained while a program is being timed.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
}

void ProgramBench::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // A program that ignores the request for 20 s is killed, so it cannot run on into the next
    // measurement.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
}

QString ProgramBench::logPath() const
{
    return environment->dataFolder() + QStringLiteral("/log.txt");
}

double ProgramBench::median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int middle = values.size() / 2;
    // An even count averages the middle pair: 10, 20, 30, 40 gives 25.
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}
