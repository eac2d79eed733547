// The log file: line format, levels, the two filtered texts, the size cut,
// fatal messages and several threads writing at once.

#include "common/logger.h"

#include <QDir>
#include <QFile>
#include <QOperatingSystemVersion>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <vector>

namespace {

// The program's file name as the system gives it ("tst_logger.exe" on Windows).
const QString linePattern = QStringLiteral(R"(^ - \d\d/\d\d/\d{4} \d\d:\d\d:\d\d \(tst_logger(?:\.exe)?\): )");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// Numbered lines, so that any cut position can be told apart.
QByteArray filler(qint64 size)
{
    QByteArray content;
    content.reserve(int(size) + 32);
    for (int i = 0; content.size() < size; ++i)
        content += "old line " + QByteArray::number(i) + '\n';
    content.truncate(int(size));
    return content;
}

QStringList capturedMessages;
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages << message;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir.reset(new QTemporaryDir);
        path = dir->path() + QStringLiteral("/log.txt");
    }
    void initTestCase()
    {
        QVERIFY(parking.isValid());
    }
    void cleanup()
    {
        // The logger lets go of the test's file, which Windows cannot
        // remove while it is open.
        Logger::setup(parking.filePath(QStringLiteral("parked.txt")));
        qInstallMessageHandler(nullptr);
        dir.reset();
    }

    void bannerAndMissingFolder()
    {
        const QString nested = dir->path() + QStringLiteral("/a/b/log.txt");
        Logger::setup(nested);
        QCOMPARE(Logger::fileName(), nested);
        const QString content = QString::fromLocal8Bit(readFile(nested));
        QVERIFY2(QRegularExpression(linePattern + QStringLiteral("-{38} Session started -{38}\n$")).match(content).hasMatch(),
                 qPrintable(content));
    }

    void levels_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("Info: ");
        QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("Warning: ");
        QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("Critical: ");
        QTest::newRow("debug") << int(QtDebugMsg) << QString();
    }
    void levels()
    {
        QFETCH(int, type);
        QFETCH(QString, prefix);
        Logger::setup(path);
        const qint64 before = QFileInfo(path).size();
        Logger::messageHandler(QtMsgType(type), QMessageLogContext(), QStringLiteral("Test::levels - Ünïcode text"));
        const QByteArray added = readFile(path).mid(int(before));
        if (prefix.isEmpty()) {
            QVERIFY(added.isEmpty());
            return;
        }
        const QString line = QString::fromLocal8Bit(added);
        QVERIFY2(QRegularExpression(linePattern + QRegularExpression::escape(prefix)
                                    + QStringLiteral("Test::levels - Ünïcode text\n$"))
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
    }

    // Qt's own message functions reach the file once the handler is installed.
    void installsTheHandler()
    {
        Logger::setup(path);
        qInfo() << "Test::installsTheHandler -" << 42;
        qDebug() << "Test::installsTheHandler - debug";
        const QByteArray content = readFile(path);
        QVERIFY(content.contains("Info: Test::installsTheHandler - 42\n"));
        QVERIFY(!content.contains("debug"));
        QVERIFY(!content.contains('\r'));
    }

    void filteredTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("written");
        QTest::newRow("post") << QStringLiteral("QNetworkAccessManager: content-type missing in HTTP POST, defaulting") << false;
        QTest::newRow("png") << QStringLiteral("libpng warning: iCCP: known incorrect sRGB profile") << false;
        QTest::newRow("png inside") << QStringLiteral("x libpng warning: iCCP: known incorrect sRGB profile y") << false;
        QTest::newRow("post other case") << QStringLiteral("Content-Type missing in HTTP POST") << true;
        QTest::newRow("png other case") << QStringLiteral("LIBPNG WARNING: iCCP: known incorrect sRGB profile") << true;
    }
    // A filtered text writes nothing and does not even cut an oversized file.
    void filteredTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, written);
        Logger::setup(path);
        const QByteArray old = filler(Logger::maxSize + 1);
        writeFile(path, old);
        Logger::messageHandler(QtWarningMsg, QMessageLogContext(), text);
        const QByteArray content = readFile(path);
        if (!written) {
            QCOMPARE(content, old);
        } else {
            QCOMPARE(content.size(), int(Logger::maxSize));
            QVERIFY(content.endsWith("Warning: " + text.toLocal8Bit() + '\n'));
        }
    }

    void sizeCut_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("cut");
        QTest::newRow("debug at the cap") << Logger::maxSize << int(QtDebugMsg) << false;
        QTest::newRow("debug one over") << Logger::maxSize + 1 << int(QtDebugMsg) << true;
        QTest::newRow("debug far over") << Logger::maxSize * 3 << int(QtDebugMsg) << true;
        QTest::newRow("info below") << Logger::maxSize - 200 << int(QtInfoMsg) << false;
        QTest::newRow("info one over") << Logger::maxSize + 1 << int(QtInfoMsg) << true;
    }
    void sizeCut()
    {
        QFETCH(qint64, size);
        QFETCH(int, type);
        QFETCH(bool, cut);
        Logger::setup(path);
        const QByteArray old = filler(size);
        writeFile(path, old);
        Logger::messageHandler(QtMsgType(type), QMessageLogContext(), QStringLiteral("Test::sizeCut - new"));
        const QByteArray content = readFile(path);
        const QByteArray line = type == QtDebugMsg ? QByteArray() : content.mid(content.lastIndexOf(" - ", content.size() - 20));
        if (!cut) {
            QCOMPARE(content, old + line);
            return;
        }
        QCOMPARE(content.size(), int(Logger::maxSize));
        QCOMPARE(content, (old + line).right(int(Logger::maxSize)));
        // The file stays open for appends after the cut.
        Logger::messageHandler(QtInfoMsg, QMessageLogContext(), QStringLiteral("after"));
        QVERIFY(readFile(path).endsWith("Info: after\n"));
    }

    void setupSwitchesFiles()
    {
        Logger::setup(path);
        const QString second = dir->path() + QStringLiteral("/second.txt");
        Logger::setup(second);
        Logger::messageHandler(QtInfoMsg, QMessageLogContext(), QStringLiteral("to the second"));
        QVERIFY(!readFile(path).contains("to the second"));
        QVERIFY(readFile(second).contains("to the second"));
        QCOMPARE(Logger::fileName(), second);
    }

    // The open fails: the handler in force stays, and it is told the path
    // and the system's reason.
    void unwritablePath()
    {
        writeFile(dir->path() + QStringLiteral("/plainfile"), "x");
        const QString bad = dir->path() + QStringLiteral("/plainfile/log.txt");
        capturedMessages.clear();
        qInstallMessageHandler(capture);
        Logger::setup(bad);
        QVERIFY(qInstallMessageHandler(nullptr) == &capture);
        QCOMPARE(capturedMessages.size(), 1);
        const QString message = capturedMessages.first();
        QVERIFY2(message.startsWith(QStringLiteral("\"Logger::setup - unable to open log file (") + bad + QStringLiteral("): \"")),
                 qPrintable(message));
        // The reason is the system's own text for this failure.
        QFile probe(bad);
        QVERIFY(!probe.open(QIODevice::WriteOnly | QIODevice::Append));
        QVERIFY(!probe.errorString().isEmpty());
        QVERIFY2(message.endsWith(probe.errorString() + QLatin1Char('"')), qPrintable(message));
    }

    void fatalReachesTheFile_data()
    {
        QTest::addColumn<qint64>("oldSize");
        QTest::newRow("small file") << qint64(0);
        QTest::newRow("with a cut") << Logger::maxSize + 10;
    }
    // Run in a child process, since a fatal message aborts.
    void fatalReachesTheFile()
    {
        QFETCH(qint64, oldSize);
        writeFile(path, filler(oldSize));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOGGER_FATAL_CHILD"), path);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        // abort() ends a process by a signal on Linux; the Windows C runtime
        // ends it with the exit code 3 instead.
        if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
            QCOMPARE(child.exitCode(), 3);
        else
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QByteArray content = readFile(path);
        QVERIFY2(content.endsWith("Fatal: Test::fatal - going down\n"), content.right(200).constData());
        QVERIFY(content.size() <= Logger::maxSize || oldSize == 0);
    }

    // Four threads log while the cut runs on nearly every message: every
    // line stays whole and each thread's lines stay in order.
    void concurrentWriters()
    {
        Logger::setup(path);
        constexpr int threads = 4;
        // About 600 KB in all, so the cut runs for more than 5000 of the
        // messages; each cut re-reads the file, which is slow where file
        // calls are (Windows under Wine takes milliseconds for one).
        constexpr int lines = 2000;
        std::vector<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            workers.push_back(QThread::create([t] {
                for (int i = 0; i < lines; ++i)
                    qInfo("Test::writer - thread %d line %d end", t, i);
            }));
        }
        for (QThread *worker : workers)
            worker->start();
        for (QThread *worker : workers) {
            QVERIFY(worker->wait(120000));
            delete worker;
        }
        qInstallMessageHandler(nullptr);

        const QByteArray content = readFile(path);
        QCOMPARE(content.size(), int(Logger::maxSize));
        QList<QByteArray> all = content.split('\n');
        QVERIFY(all.last().isEmpty());
        all.removeLast();
        all.removeFirst(); // may start in the middle of a line
        const QRegularExpression whole(linePattern + QStringLiteral(R"(Info: Test::writer - thread (\d) line (\d+) end$)"));
        int last[threads] = {-1, -1, -1, -1};
        for (const QByteArray &line : qAsConst(all)) {
            const QRegularExpressionMatch match = whole.match(QString::fromLatin1(line));
            QVERIFY2(match.hasMatch(), line.constData());
            const int t = match.captured(1).toInt();
            const int n = match.captured(2).toInt();
            QVERIFY2(n > last[t], line.constData());
            last[t] = n;
        }
        // Whichever thread finished last wrote its final line last.
        QVERIFY(all.last().endsWith(QByteArray("line ") + QByteArray::number(lines - 1) + " end"));
    }

private:
    QTemporaryDir parking;
    QScopedPointer<QTemporaryDir> dir;
    QString path;
};

int main(int argc, char **argv)
{
    const QString fatalPath = qEnvironmentVariable("LOGGER_FATAL_CHILD");
    if (!fatalPath.isEmpty()) {
        QCoreApplication app(argc, argv);
        Logger::setup(fatalPath);
        qFatal("Test::fatal - going down");
    }
    QCoreApplication app(argc, argv);
    TestLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logger.moc"
