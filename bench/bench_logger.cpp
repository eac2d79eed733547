// Cost of one log message, below the size cap and at the cap, against two
// baselines measured in the same run:
//   - a bare write of the same line plus flush (below the cap);
//   - one rewrite of a 200 KiB file (at the cap, where every message cuts):
//     both an in-place overwrite and the truncate-and-write form.
// Prints medians per message and the ratios.

#include "common/logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rounds = 21;

struct Figures
{
    double subject = 0;  // median microseconds per operation
    double baseline = 0; // median microseconds per operation
    double ratio = 0;    // median of the per-round ratios
};

template <class Step>
double timeMicroseconds(int count, Step step)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        step();
    return double(timer.nsecsElapsed()) / 1000.0 / count;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Subject and baseline alternate round by round, so that a busy machine
// slows both alike and the ratio stays meaningful.
template <class Subject, class Baseline>
Figures compare(int perRound, Subject subject, Baseline baseline)
{
    std::vector<double> subjects, baselines, ratios;
    for (int r = 0; r < rounds; ++r) {
        const double b = timeMicroseconds(perRound, baseline);
        const double s = timeMicroseconds(perRound, subject);
        baselines.push_back(b);
        subjects.push_back(s);
        ratios.push_back(s / b);
    }
    return {median(subjects), median(baselines), median(ratios)};
}

const QString message = QStringLiteral("VpnControl::rasDialFunc - state 8192 error 0 on the notifier thread");

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString logPath = dir.path() + QStringLiteral("/log.txt");
    const QByteArray line = " - 15/12/2026 10:00:00 (bench_logger): Info: " + message.toUtf8() + '\n';

    // Below the cap, against the bare line written to a file descriptor (an
    // unbuffered write is its own flush). The log is emptied between rounds
    // so that it stays below the cap.
    const int bare = ::open(qPrintable(dir.path() + QStringLiteral("/bare.txt")), O_WRONLY | O_CREAT | O_APPEND, 0600);
    Logger::setup(logPath);
    int written = 0;
    const Figures below = compare(
        1000,
        [&] {
            Logger::messageHandler(QtInfoMsg, QMessageLogContext(), message);
            if (++written % 1000 == 0)
                QFile(logPath).resize(0);
        },
        [&] {
            if (::write(bare, line.constData(), size_t(line.size())) < 0)
                std::perror("write");
        });
    ::close(bare);

    // At the cap every message cuts the file; against one rewrite of a
    // 200 KiB file, in place and by truncating first.
    {
        QFile file(logPath);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QByteArray(int(Logger::maxSize), 'x'));
    }
    const QByteArray content(200 * 1024, 'y');
    const QByteArray rewritePath = QFile::encodeName(dir.path() + QStringLiteral("/rewrite.bin"));
    {
        const int fd = ::open(rewritePath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::write(fd, content.constData(), size_t(content.size())) < 0)
            std::perror("write");
        ::close(fd);
    }
    auto logAtCap = [&] { Logger::messageHandler(QtInfoMsg, QMessageLogContext(), message); };
    const Figures inPlace = compare(100, logAtCap, [&] {
        const int fd = ::open(rewritePath.constData(), O_WRONLY);
        if (::pwrite(fd, content.constData(), size_t(content.size()), 0) < 0)
            std::perror("pwrite");
        ::close(fd);
    });
    const Figures truncating = compare(20, logAtCap, [&] {
        const int fd = ::open(rewritePath.constData(), O_WRONLY | O_TRUNC);
        if (::write(fd, content.constData(), size_t(content.size())) < 0)
            std::perror("write");
        ::close(fd);
    });
    qInstallMessageHandler(nullptr);

    std::printf("median per message, %d alternating rounds\n", rounds);
    std::printf("below the cap: logger %.2f us, bare write+flush %.2f us, ratio %.2fx (target < 3x)\n", below.subject,
                below.baseline, below.ratio);
    std::printf("at the cap:    logger %.2f us, 200 KiB in-place rewrite %.2f us, ratio %.2fx (target < 1.5x)\n",
                inPlace.subject, inPlace.baseline, inPlace.ratio);
    std::printf("at the cap:    logger %.2f us, 200 KiB truncate-and-write rewrite %.2f us, ratio %.2fx\n",
                truncating.subject, truncating.baseline, truncating.ratio);
    return 0;
}
