// Four echo measurements to 127.0.0.1 started together, as a support request
// starts them: the whole should take the four 500 ms pauses and little more.
// Prints the median total over the rounds, its excess over 2.0 s, and the
// ratio to a baseline of four threads that only sleep the same pauses.
//
// Usage: bench_pingthread [rounds]   (default 20; needs raw ICMP sockets)

#include "platform/icmp.h"
#include "system/pingthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int threadsPerRound = 4;
constexpr double pausesMs = PingThread::requestCount * PingThread::pauseMs;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Four threads that do nothing but the pauses.
double baselineRound()
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < threadsPerRound; ++i) {
        threads.emplace_back(QThread::create([] {
            for (int request = 0; request < PingThread::requestCount; ++request)
                QThread::msleep(PingThread::pauseMs);
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Returns the round's time, or a negative value when a measurement was short
// of results or replies.
double pingRound(int *failures)
{
    QEventLoop loop;
    int finished = 0;
    std::vector<std::unique_ptr<PingThread>> threads;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < threadsPerRound; ++i) {
        threads.emplace_back(new PingThread(QStringLiteral("127.0.0.1"), nullptr));
        QObject::connect(threads.back().get(), &PingThread::finished, &loop, [&](const PingResultList &result) {
            if (result.size() != PingThread::requestCount)
                ++*failures;
            for (const PingResult &ping : result) {
                if (ping.status != PingResult::Replied)
                    ++*failures;
            }
            if (++finished == threadsPerRound)
                loop.quit();
        });
    }
    for (auto &thread : threads)
        thread->start();
    loop.exec();
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    threads.clear(); // waits for the workers to end
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 20;

    int error = 0;
    if (!platform::icmp().open(&error)) {
        std::printf("bench_pingthread: skipped, raw ICMP sockets need root or CAP_NET_RAW (error %d)\n", error);
        return 0;
    }

    std::vector<double> baseline;
    std::vector<double> pings;
    int failures = 0;
    // Interleaved, so that a busy moment of the machine weighs on both alike.
    for (int round = 0; round < rounds; ++round) {
        baseline.push_back(baselineRound());
        pings.push_back(pingRound(&failures));
    }

    const double pingMedian = median(pings);
    const double baselineMedian = median(baseline);
    std::printf("bench_pingthread: %d rounds of %d threads to 127.0.0.1\n", rounds, threadsPerRound);
    std::printf("  baseline (pauses only) median: %8.1f ms\n", baselineMedian);
    std::printf("  echo measurements      median: %8.1f ms  (min %.1f, max %.1f)\n", pingMedian,
                *std::min_element(pings.begin(), pings.end()), *std::max_element(pings.begin(), pings.end()));
    std::printf("  excess over %.1f s:             %8.1f ms  (target < 50 ms: %s)\n", pausesMs / 1000,
                pingMedian - pausesMs, pingMedian - pausesMs < 50 ? "met" : "missed");
    std::printf("  ratio to baseline:              %8.3f\n", pingMedian / baselineMedian);
    std::printf("  results not replied or missing:  %d\n", failures);
    return failures == 0 ? 0 : 1;
}
