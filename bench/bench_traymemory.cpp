// The client's memory once it sits idle in the tray: started silently at
// log-on with a saved account, signed in against the sandbox and connected
// through the stand-in dialer, measured once its requests have been quiet
// for a while. Baseline: the smallest Qt Widgets program started the same
// way (its window made but not shown, an icon in the tray), idle as long,
// measured in the same run. Both on the same private X server, which has no
// tray (neither icon is drawn), one program at a time, so that neither shares
// pages with the other. Target: at most 1.5 times the baseline (RSS and PSS).
//
// For comparison the baseline is also measured showing its window, which on
// this server loads the software renderer of OpenGL: the figure a look at a
// desktop's process list gives, not the client's own cost. PSS and private
// memory depend on what else maps the same libraries at the time; RSS does
// not.

#include "processmemory.h"
#include "programbench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {

// How long requests and the log must be quiet before a sample.
constexpr int quietMs = 2000;

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

ProcessMemory idleBaseline(ProgramBench &bench, bool silent)
{
    QProcess process;
    bench.display.restart();
    bench.start(process, QStringLiteral(MINIMAL_WIDGETS_PATH), silent ? QStringList{QStringLiteral("-s")} : QStringList());
    ProcessMemory memory;
    if (process.waitForStarted() && (silent || bench.display.waitForFirstWindow(20000).drawnMs >= 0)) {
        QThread::msleep(quietMs);
        memory = ProcessMemory::of(process.processId());
    }
    ProgramBench::stop(process);
    return memory;
}

// Signed in and connected once the dialer has been chosen for the first
// dial; idle once neither the sandbox nor the log has heard from it for a
// while.
ProcessMemory idleClient(ProgramBench &bench)
{
    const qint64 logStart = fileSize(bench.logPath());
    QProcess process;
    bench.start(process, QStringLiteral(NORVANE_PROGRAM_PATH), {QStringLiteral("-s")});
    ProcessMemory memory;
    QDeadlineTimer deadline(40000);
    bool dialled = false;
    while (!dialled && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        QFile log(bench.logPath());
        if (log.open(QIODevice::ReadOnly) && log.seek(logStart))
            dialled = log.readAll().contains("Info: Dialer:");
        QThread::msleep(50);
    }
    if (dialled) {
        qint64 requests = bench.sandbox->log().size();
        qint64 logged = fileSize(bench.logPath());
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < quietMs && !deadline.hasExpired()) {
            QThread::msleep(50);
            const qint64 nowRequests = bench.sandbox->log().size();
            const qint64 nowLogged = fileSize(bench.logPath());
            if (nowRequests != requests || nowLogged != logged)
                quiet.restart();
            requests = nowRequests;
            logged = nowLogged;
        }
        if (!deadline.hasExpired())
            memory = ProcessMemory::of(process.processId());
    }
    ProgramBench::stop(process);
    return memory;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ProgramBench bench;
    if (!bench.setUp())
        return 1;
    constexpr int rounds = 3;
    // The client, the silent baseline, the baseline with its window; RSS, PSS, private each.
    QList<double> figures[9];
    std::printf("Memory once idle (KiB), %d rounds: RSS / PSS / private\n%-6s %26s %26s %26s\n", rounds, "round",
                "client", "baseline in the tray", "baseline, window shown");
    for (int i = 0; i < rounds; ++i) {
        const ProcessMemory all[3] = {idleClient(bench), idleBaseline(bench, true), idleBaseline(bench, false)};
        for (const ProcessMemory &m : all) {
            if (m.rss == 0) {
                std::fprintf(stderr, "round %d: a program did not become idle\n", i + 1);
                return 1;
            }
        }
        std::printf("%-6d", i + 1);
        for (int k = 0; k < 3; ++k) {
            figures[3 * k].append(all[k].rss);
            figures[3 * k + 1].append(all[k].pss);
            figures[3 * k + 2].append(all[k].privateKiB);
            std::printf(" %8lld /%7lld /%7lld", all[k].rss, all[k].pss, all[k].privateKiB);
        }
        std::printf("\n");
    }
    const char *what[3] = {"RSS", "PSS", "private"};
    for (int m = 0; m < 3; ++m) {
        const double c = ProgramBench::median(figures[m]);
        const double silent = ProgramBench::median(figures[3 + m]);
        const double shown = ProgramBench::median(figures[6 + m]);
        std::printf("median %-7s client %6.0f KiB; baseline in the tray %6.0f KiB: ratio %.2f; baseline with its "
                    "window %6.0f KiB: ratio %.2f\n",
                    what[m], c, silent, c / silent, shown, c / shown);
    }
    std::printf("target: RSS and PSS at most 1.50 times the baseline in the tray\n");
    return 0;
}
