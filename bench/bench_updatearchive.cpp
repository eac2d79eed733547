// Extraction of an update archive: UpdateArchive against Info-ZIP unzip on the
// same 64 MiB archive of 200 files, in the same run, plus the peak memory of
// an extraction measured in a child process.
//
//     bench_updatearchive [rounds]
//
// Targets: at least 0.8x the speed of unzip; peak memory during extraction
// no more than the archive's size + 32 MiB.

#include "api/updatearchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// Divided by 200 files this gives 335544 bytes each, so the staged content is 64 bytes short of 64
// MiB.
constexpr qint64 totalSize = 64 * MiB;
constexpr int fileCount = 200;

// VmRSS or VmHWM of this process, in bytes.
qint64 statusValue(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole key match, not merely its beginning.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// A program folder as updates carry it: some binaries that hardly compress,
// some text and resources that compress well, in a few sub-folders.
bool stageFiles(const QString &root, QStringList *names)
{
    // A fixed seed gives the same content in every run, so figures of different runs compare.
    QRandomGenerator random(20261215);
    const qint64 perFile = totalSize / fileCount;
    const QByteArray text = QByteArrayLiteral("QString QObject::tr(const char *sourceText) const; // 0x7f4e\n");
    for (int i = 0; i < fileCount; ++i) {
        const QString folder = QStringLiteral("folder%1").arg(i % 8);
        // The first file lies in the root and the others are spread by i % 8: file 9 becomes
        // folder1/file9.bin.
        const QString name = i == 0 ? QStringLiteral("Updater.exe") : folder + QStringLiteral("/file%1.bin").arg(i);
        if (i > 0 && !QDir(root).exists(folder))
            QDir(root).mkpath(folder);
        // Left uninitialized because the random part and the text together overwrite every byte.
        QByteArray content(int(perFile), Qt::Uninitialized);
        // Odd files are wholly random; even ones have 111848 random bytes followed by 223696 of
        // repeated text. Both random sizes are multiples of four, which matters because
        // fillRange() below works in 32-bit words: with another file size the division could leave
        // up to three bytes unset.
        const int randomPart = i % 2 ? int(perFile) : int(perFile) / 3;
        random.fillRange(reinterpret_cast<quint32 *>(content.data()), randomPart / 4);
        for (int at = randomPart; at < content.size(); ++at)
            content[at] = text.at(at % text.size());
        QFile file(root + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        *names << name;
    }
    return true;
}

// Needs at least one value, since n - 1 would wrap on an empty vector; main() ensures this by
// running one round or more. An even count gives the mean of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtInfoMsg && type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Child: loads the archive, extracts it once, prints the memory figures.
int measureMemory(const QString &archivePath, const QString &folder)
{
    qInstallMessageHandler(quiet);
    // Taken before the archive is loaded, so the difference to the peak includes the archive held
    // in memory. The limit in main() allows for that by adding the archive's size.
    const qint64 before = statusValue("VmRSS");
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray archive = file.readAll();
    const UpdateArchive::Result result = UpdateArchive::extract(archive, folder);
    // VmHWM is the highest resident size since the process began and does not fall when memory is
    // freed. Measured in the parent it would include staging and all the rounds, hence the
    // separate process.
    const qint64 peak = statusValue("VmHWM");
    // The parent splits this line at single spaces and reads the first two fields, so their order
    // and the separators must stay.
    std::printf("%lld %lld %d\n", static_cast<long long>(before), static_cast<long long>(peak), result.ok ? 1 : 0);
    return result.ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Checked before the rounds are parsed, because the child is this same program and must not
    // start a benchmark of its own.
    if (arguments.value(1) == QLatin1String("--memory-child"))
        return measureMemory(arguments.value(2), arguments.value(3));
    // Text that is not a number converts to 0 and is raised to one round.
    const int rounds = qMax(1, arguments.value(1, QStringLiteral("5")).toInt());
    qInstallMessageHandler(quiet);

    QTemporaryDir work;
    const QString stage = work.filePath(QStringLiteral("stage"));
    const QString archivePath = work.filePath(QStringLiteral("update.zip"));
    QStringList names;
    if (!QDir().mkpath(stage) || !stageFiles(stage, &names)) {
        std::fprintf(stderr, "cannot stage the files\n");
        return 1;
    }
    QProcess zip;
    // Zipping "." from inside the stage stores paths relative to it, the same ones that names
    // holds for the comparison below.
    zip.setWorkingDirectory(stage);
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-r"), archivePath, QStringLiteral(".")});
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    // Read once, outside the timing: extract() works from memory, while the time of unzip includes
    // starting a process and reading the file.
    const QByteArray archive = file.readAll();
    std::printf("archive: %d files, %.1f MiB of content, %.1f MiB compressed\n", fileCount,
                double(totalSize) / MiB, double(archive.size()) / MiB);

    const QString ours = work.filePath(QStringLiteral("ours"));
    const QString theirs = work.filePath(QStringLiteral("theirs"));
    std::vector<double> oursMs, unzipMs;
    // Alternate the two so that neither profits alone from a warm cache.
    for (int round = 0; round < rounds; ++round) {
        // The previous round's output is removed before the clock starts, so neither the deletion
        // nor overwriting is measured.
        QDir(ours).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        const UpdateArchive::Result result = UpdateArchive::extract(archive, ours);
        oursMs.push_back(timer.nsecsElapsed() / 1e6);
        if (!result.ok) {
            std::fprintf(stderr, "extraction failed: %s\n", qPrintable(result.message));
            return 1;
        }

        QDir(theirs).removeRecursively();
        QProcess unzip;
        // Restarted after the clean-up and before the launch, so the process start counts.
        timer.start();
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), archivePath,
                                              QStringLiteral("-d"), theirs});
        if (!unzip.waitForFinished(-1) || unzip.exitCode() != 0) {
            std::fprintf(stderr, "unzip failed\n");
            return 1;
        }
        unzipMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Both must have produced the same files.
    for (const QString &name : names) {
        // Compares what the last round left on disk, name by name as staged. A file missing on
        // either side fails to open and counts as a difference.
        QFile a(ours + QLatin1Char('/') + name), b(theirs + QLatin1Char('/') + name);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll()) {
            std::fprintf(stderr, "extracted files differ: %s\n", qPrintable(name));
            return 1;
        }
    }

    const double oursMedian = median(oursMs);
    const double unzipMedian = median(unzipMs);
    // Above 1 means faster than unzip: 400 ms for unzip against 500 ms here gives 0.80, just on
    // target.
    const double speed = unzipMedian / oursMedian;
    std::printf("UpdateArchive::extract  median %8.1f ms over %d rounds\n", oursMedian, rounds);
    std::printf("unzip (Info-ZIP)        median %8.1f ms over %d rounds\n", unzipMedian, rounds);
    std::printf("speed ratio (unzip time / ours): %.2fx   target >= 0.80x   %s\n", speed,
                speed >= 0.8 ? "met" : "NOT MET");

    QProcess child;
    // The child extracts into an absent folder too, as each timed round did; the comparison above
    // had to be finished first.
    QDir(ours).removeRecursively();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory-child"), archivePath, ours});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "memory child failed\n");
        return 1;
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    const qint64 baseline = figures.value(0).toLongLong();
    const qint64 peak = figures.value(1).toLongLong();
    const qint64 used = peak - baseline;
    // For an archive of 45 MiB the allowance is 77 MiB above the child's starting size.
    const qint64 limit = archive.size() + 32 * MiB;
    std::printf("peak memory of extraction: %.1f MiB above the start (archive %.1f MiB held); limit %.1f MiB   %s\n",
                double(used) / MiB, double(archive.size()) / MiB, double(limit) / MiB,
                used <= limit ? "met" : "NOT MET");
    // A missed target is only printed; the exit code is non-zero just for runs that could not be
    // completed.
    return 0;
}
