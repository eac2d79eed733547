// How long a user waits from starting the client by hand (not silently) to
// its first window on the screen: from the start of the process to the first
// drawing into its first top-level window (a window mapped but not yet drawn
// shows nothing of the program), on a private X server. The map is printed
// too. Baseline: the same for the smallest Qt Widgets program, measured in
// the same run, rounds alternating. The client has a saved account, so its
// first window is the starting window of the sign-in. Target: at most 1.5
// times the baseline.
//
// The client's widgets draw without OpenGL, so its first window does not
// load the system's OpenGL drivers, which the smallest program does. The
// baseline is measured a second time without OpenGL too: the ratio to it is
// what the client adds to a like program.
//
// The sandbox's deployment names its private CA as an extra trust anchor,
// which makes the client read the system's anchors too; a deployment whose
// backend has a public certificate does not. The client is measured with
// both (without the key it cannot sign in, but its first window comes
// before any answer).

#include "programbench.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

VirtualDisplay::FirstWindow firstWindow(ProgramBench &bench, const QString &program,
                                        const QString &deployment = {}, const QStringList &arguments = {})
{
    QProcess process;
    bench.display.restart();
    bench.start(process, program, arguments, deployment);
    const VirtualDisplay::FirstWindow first = bench.display.waitForFirstWindow(20000);
    ProgramBench::stop(process);
    return first;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ProgramBench bench;
    if (!bench.setUp())
        return 1;
    const QString client = QStringLiteral(NORVANE_PROGRAM_PATH);
    const QString baseline = QStringLiteral(MINIMAL_WIDGETS_PATH);
    // Beside the sandbox's, so that its other relative paths still hold.
    const QString publicCa = bench.sandbox->dataDir() + QStringLiteral("/deployment-public-ca.ini");
    {
        QFile in(bench.sandbox->deploymentPath());
        QFile out(publicCa);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot copy the deployment file\n");
            return 1;
        }
        for (const QByteArray &line : in.readAll().split('\n')) {
            if (!line.startsWith("TrustedCaFile="))
                out.write(line + '\n');
        }
    }

    // One start of each first, for the disk cache and the fonts' cache.
    const QStringList raster{QStringLiteral("--raster")};
    if (firstWindow(bench, baseline).drawnMs < 0 || firstWindow(bench, baseline, {}, raster).drawnMs < 0
        || firstWindow(bench, client).drawnMs < 0 || firstWindow(bench, client, publicCa).drawnMs < 0) {
        std::fprintf(stderr, "a program showed no window\n");
        return 1;
    }
    constexpr int rounds = 7;
    // Drawn and mapped: the client, the client without the private CA, the
    // baseline, the baseline without OpenGL.
    QList<double> times[8];
    std::printf("Start to first window (ms), %d rounds: drawn (mapped)\n%-6s %18s %22s %18s %22s\n", rounds,
                "round", "client", "client, public CA", "baseline", "baseline, no OpenGL");
    for (int i = 0; i < rounds; ++i) {
        const VirtualDisplay::FirstWindow b = firstWindow(bench, baseline);
        const VirtualDisplay::FirstWindow c = firstWindow(bench, client);
        const VirtualDisplay::FirstWindow p = firstWindow(bench, client, publicCa);
        const VirtualDisplay::FirstWindow r = firstWindow(bench, baseline, {}, raster);
        if (b.drawnMs < 0 || c.drawnMs < 0 || p.drawnMs < 0 || r.drawnMs < 0) {
            std::fprintf(stderr, "round %d: a program showed no window\n", i + 1);
            return 1;
        }
        const VirtualDisplay::FirstWindow all[4] = {c, p, b, r};
        for (int k = 0; k < 4; ++k) {
            times[2 * k].append(all[k].drawnMs);
            times[2 * k + 1].append(all[k].mappedMs);
        }
        std::printf("%-6d %9.1f (%6.1f) %13.1f (%6.1f) %9.1f (%6.1f) %13.1f (%6.1f)\n", i + 1, c.drawnMs,
                    c.mappedMs, p.drawnMs, p.mappedMs, b.drawnMs, b.mappedMs, r.drawnMs, r.mappedMs);
    }
    const double b = ProgramBench::median(times[4]);
    const double bm = ProgramBench::median(times[5]);
    const double r = ProgramBench::median(times[6]);
    const char *names[2] = {"client", "client, public CA"};
    for (int k = 0; k < 2; ++k) {
        const double c = ProgramBench::median(times[2 * k]);
        const double cm = ProgramBench::median(times[2 * k + 1]);
        std::printf("median %-18s drawn %6.1f ms (baseline %6.1f): ratio %.2f; mapped %6.1f ms (baseline %6.1f): "
                    "ratio %.2f\n",
                    names[k], c, b, c / b, cm, bm, cm / bm);
        std::printf("       %-18s drawn %6.1f ms (baseline without OpenGL %6.1f): ratio %.2f\n", "", c, r, c / r);
    }
    std::printf("target: drawn at most 1.50 times the baseline\n");
    return 0;
}
