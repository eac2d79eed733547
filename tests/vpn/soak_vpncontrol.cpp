// Soak run of VpnControl over the fake dialer: cycles of start, connect,
// drop, reconnect and stop, with random dial failures and stops at random
// moments. Not part of the test suite; run it with
//
//     cmake --build build --target soak_vpncontrol && build/tests/vpn/soak_vpncontrol [cycles] [seed]
//
// It prints its figures and exits non-zero when a cycle leaked a connection
// or an entry, a signal came after stop, a cycle hung, or memory grew by 5%
// or more between the end of the first tenth of the cycles and the end.
// Under a sanitizer the memory figures are its own bookkeeping as much as the
// program's, so they are printed but not judged.
#include "fakeras.h"
#include "testenvironment.h"
#include "fakesysinfo.h"
#include "messagelog.h"
#include "signallog.h"

#include "vpn/vpncontrol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

constexpr int interval = 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool judgeMemory = false;
#else
constexpr bool judgeMemory = true;
#endif

long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const quint32 seed = argc > 2 ? quint32(strtoul(argv[2], nullptr, 10)) : 20261215u;

    TestEnvironment env;
    MessageLog quiet; // the failures are wanted; keep their log lines off the console
    FakeRas fake;
    FakeSysInfo sysInfo({10, 1, 7601});
    platform::Override<platform::Ras> rasOverride(fake);
    platform::Override<platform::SysInfo> sysOverride(sysInfo);
    fake.setRandomFailures(0.2, {868, 13806, 809, 720}, seed);
    QRandomGenerator random(seed + 1);

    int firstDialFailures = 0, reconnections = 0, earlyStops = 0, hung = 0;
    int leakedConnections = 0, leakedEntries = 0, lateSignals = 0, dials = 0, children = 0;
    long rssAfterWarmUp = 0, rssHalfway = 0, rssEnd = 0;
    QList<qint64> cycleTimes;
    QElapsedTimer total;
    total.start();

    {
        VpnControl vpn(QStringLiteral("Norvane Tunnel"));
        vpn.setServerAddress(QStringLiteral("127.0.0.1"));
        vpn.setCredentials(QStringLiteral("norvane"), QStringLiteral("pw"), QStringLiteral("psk"));
        vpn.setMonitorInterval(interval);
        std::atomic<bool> stopped{false};
        std::atomic<int> afterStop{0};
        for (auto signal : {&VpnControl::connected, &VpnControl::disconnected, &VpnControl::reconnecting}) {
            QObject::connect(&vpn, signal, &vpn, [&] {
                if (stopped)
                    ++afterStop;
            }, Qt::DirectConnection);
        }
        QObject::connect(&vpn, &VpnControl::connectionError, &vpn, [&](int) {
            if (stopped)
                ++afterStop;
        }, Qt::DirectConnection);

        for (int cycle = 0; cycle < cycles; ++cycle) {
            QElapsedTimer clock;
            clock.start();
            SignalLog log(&vpn);
            stopped = false;
            const bool ipsec = random.bounded(4) == 0;
            if (!vpn.start(ipsec)) {
                ++hung;
                break;
            }
            const int stopAt = int(random.bounded(8)); // 0: during the first dial, 1: during the reconnection
            if (stopAt == 0) {
                // A few milliseconds in: somewhere in the dial's progress.
                waitFor([] { return false; }, int(random.bounded(6)));
                ++earlyStops;
            } else if (!waitFor([&] { return log.count(QStringLiteral("connected")) > 0 || !log.events.filter(QStringLiteral("connectionError")).isEmpty(); })) {
                ++hung;
            } else if (log.count(QStringLiteral("connected")) == 0) {
                ++firstDialFailures;
            } else {
                fake.dropConnections();
                if (stopAt == 1) {
                    waitFor([&] { return log.count(QStringLiteral("reconnecting")) > 0; });
                    ++earlyStops;
                } else if (waitFor([&] { return log.count(QStringLiteral("connected")) > 1; })) {
                    ++reconnections;
                } else {
                    ++hung;
                }
            }

            vpn.stop();
            stopped = true;
            const int seenAtStop = log.events.size();
            // Everything the dialer still had to say, and every queued call.
            fake.waitIdle();
            QCoreApplication::processEvents();
            fake.waitIdle();
            QCoreApplication::processEvents();
            lateSignals += log.events.size() - seenAtStop;
            if (fake.liveConnections() != 0)
                ++leakedConnections;
            if (!fake.entries().isEmpty() || !vpn.entryName().isEmpty())
                ++leakedEntries;
            cycleTimes.append(clock.elapsed());
            // The fake's own records would otherwise grow with every cycle.
            dials += fake.dials().size();
            fake.clearCalls();

            if (cycle == cycles / 10)
                rssAfterWarmUp = residentKiB();
            if (cycle == cycles / 2)
                rssHalfway = residentKiB();
        }
        lateSignals += afterStop.load();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        children = vpn.children().size();
        rssEnd = residentKiB();
    }

    std::sort(cycleTimes.begin(), cycleTimes.end());
    const qint64 median = cycleTimes.isEmpty() ? 0 : cycleTimes.at(cycleTimes.size() / 2);
    const double growth = rssAfterWarmUp > 0 ? double(rssEnd - rssAfterWarmUp) / double(rssAfterWarmUp) : 0;
    std::printf("cycles                 %d (seed %u)\n", cycleTimes.size(), seed);
    std::printf("first-dial failures    %d\n", firstDialFailures);
    std::printf("reconnections          %d\n", reconnections);
    std::printf("stopped mid-way        %d\n", earlyStops);
    std::printf("dials                  %d\n", dials);
    std::printf("hung cycles            %d\n", hung);
    std::printf("leaked connections     %d\n", leakedConnections);
    std::printf("leaked entries         %d\n", leakedEntries);
    std::printf("signals after stop     %d\n", lateSignals);
    std::printf("child objects left     %d (its two timers)\n", children);
    std::printf("median cycle           %lld ms, total %.1f s\n", median, total.elapsed() / 1000.0);
    std::printf("resident memory        %ld KiB after %d cycles, %ld KiB after %d, %ld KiB at the end (%+.1f%%)%s\n",
                rssAfterWarmUp, cycles / 10 + 1, rssHalfway, cycles / 2 + 1, rssEnd, growth * 100,
                judgeMemory ? "" : ", not judged under a sanitizer");
    const bool ok = hung == 0 && leakedConnections == 0 && leakedEntries == 0 && lateSignals == 0
        && children == 2 && cycleTimes.size() == cycles && (!judgeMemory || growth < 0.05);
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
