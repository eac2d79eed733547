// The client shell as real processes: settings file, silent options, the
// single-instance rule with its wake-up, and the deployment file.

#include "testenvironment.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

// One harness process whose standard output is collected line by line.
class Client final
{
public:
    explicit Client(const QString &mode, const QStringList &arguments = {})
    {
        // Starts from this process's environment, so that variables a test sets with qputenv()
        // reach the harness too.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HARNESS_MODE"), mode);
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(HARNESS_PATH));
        process.setArguments(arguments);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            lines += QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        });
        process.start();
    }
    ~Client()
    {
        // Asks for an orderly quit first and kills after five seconds. The last wait collects the
        // killed process, so no harness outlives its test and disturbs the single-instance rule of
        // the next one.
        if (process.state() != QProcess::NotRunning) {
            process.write("quit\n");
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished();
        }
    }

    int count(const QString &line) const { return lines.count(line); }
    bool has(const QString &line) const { return lines.contains(line); }
    // Lines printed after the first occurrence of marker.
    QStringList after(const QString &marker) const
    {
        // A missing marker gives an empty list, so a caller polling with contains() simply keeps
        // waiting.
        const int at = lines.indexOf(marker);
        return at < 0 ? QStringList() : lines.mid(at + 1);
    }

    QProcess process;
    QStringList lines;
};

// Runs a start to its end and returns its exit code.
int runToEnd(const QString &mode, const QStringList &arguments = {}, QByteArray *output = nullptr,
             QByteArray *errors = nullptr)
{
    // Returns the harness's own exit code, -100 when it does not start or finish within 20
    // seconds, and -1 when it crashes. Both lie outside the 0, 1 and 2 that the tests expect, so
    // neither can pass for a result.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HARNESS_MODE"), mode);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(HARNESS_PATH), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return -100;
    }
    // Read after the process has ended, so the buffers hold the complete output. Either pointer
    // may be null when the caller has no use for the text.
    if (output)
        *output = process.readAllStandardOutput();
    if (errors)
        *errors = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

// The tests tell the outcomes of a start apart by exit code: 0 for a finished report or an orderly
// quit, 1 for a start refused because another instance runs, 2 for a deployment that cannot be
// used.
class TestAppShell : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see one another's settings or log.
    void init()
    {
        environment.reset(new TestEnvironment);
        environment->writeDeployment();
    }
    void cleanup() { environment.reset(); }

    void firstStartWritesAutoConnect()
    {
        QByteArray output;
        QCOMPARE(runToEnd(QStringLiteral("report"), {}, &output), 0);
        QVERIFY(output.contains("auto_connect=true"));
        // The report shows what the process held in memory; reading the file here proves that the
        // value was stored as well.
        QSettings file(environment->dataFolder() + QStringLiteral("/settings.cfg"), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("auto_connect")).toString(), QStringLiteral("true"));
        QVERIFY(QFile::exists(environment->dataFolder() + QStringLiteral("/log.txt")));
    }

    void storedChoiceIsKept()
    {
        QDir().mkpath(environment->dataFolder());
        {
            // The inner scope destroys the settings object, which writes the file out before the
            // harness reads it.
            QSettings file(environment->dataFolder() + QStringLiteral("/settings.cfg"), QSettings::IniFormat);
            file.setValue(QStringLiteral("auto_connect"), false);
        }
        QByteArray output;
        QCOMPARE(runToEnd(QStringLiteral("report"), {}, &output), 0);
        QVERIFY2(output.contains("auto_connect=false"), output.constData());
    }

    void silentOptions_data()
    {
        // The expected rule is an exact, case-sensitive match of -s or --silent at any position;
        // the last four rows are near misses that must not count.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("silent");
        QTest::newRow("none") << QStringList() << false;
        QTest::newRow("-s") << QStringList{QStringLiteral("-s")} << true;
        QTest::newRow("--silent") << QStringList{QStringLiteral("--silent")} << true;
        QTest::newRow("among others") << QStringList{QStringLiteral("x"), QStringLiteral("-s"), QStringLiteral("y")} << true;
        QTest::newRow("-S") << QStringList{QStringLiteral("-S")} << false;
        QTest::newRow("/s") << QStringList{QStringLiteral("/s")} << false;
        QTest::newRow("--Silent") << QStringList{QStringLiteral("--Silent")} << false;
        QTest::newRow("-silent") << QStringList{QStringLiteral("-silent")} << false;
    }
    void silentOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, silent);
        QByteArray output;
        QCOMPARE(runToEnd(QStringLiteral("report"), arguments, &output), 0);
        QVERIFY2(output.contains(silent ? "silent_start=true" : "silent_start=false"), output.constData());
    }

    // A second start exits with 1 without entering its event loop, and the
    // first one brings its visible window to the front at the next tick.
    void secondStartWakesTheVisibleWindow()
    {
        Client first(QStringLiteral("window"));
        // The second start must meet an instance that is already up, so the test waits for the
        // first one's line before going on.
        QTRY_VERIFY_WITH_TIMEOUT(first.has(QStringLiteral("ready")), 10000);

        QByteArray output;
        QCOMPARE(runToEnd(QStringLiteral("window"), {}, &output), 1);
        // Empty output shows that the refused start ended before its window mode printed a line.
        QVERIFY2(output.isEmpty(), output.constData());

        // Looking behind the ready line leaves out an activation that came with the window's first
        // appearance.
        QTRY_VERIFY_WITH_TIMEOUT(first.after(QStringLiteral("ready")).contains(QStringLiteral("activated")), 10000);
    }

    // Without a visible window the watch triggers the show action, once for
    // any number of starts between two ticks.
    void startsBetweenTwoTicksAreNoticedOnce()
    {
        Client first(QStringLiteral("tray"));
        QTRY_VERIFY_WITH_TIMEOUT(first.has(QStringLiteral("started")), 10000);

        // Both starts must fall between the same two ticks; a tick between
        // them (a slow machine) makes the round void, so try again.
        for (int round = 0; round < 3; ++round) {
            // Waiting for a fresh tick gives the two starts nearly a whole interval. With 4 ticks
            // counted, the round begins at tick 5, and both starts are in time if the count is
            // still 5 after them. Tick 6 must then bring one show, and tick 7 no further one.
            const int ticks = first.count(QStringLiteral("tick"));
            QTRY_COMPARE_WITH_TIMEOUT(first.count(QStringLiteral("tick")), ticks + 1, 10000);
            const int shows = first.count(QStringLiteral("show"));
            QCOMPARE(runToEnd(QStringLiteral("tray")), 1);
            QCOMPARE(runToEnd(QStringLiteral("tray")), 1);
            if (first.count(QStringLiteral("tick")) != ticks + 1)
                continue;
            QTRY_COMPARE_WITH_TIMEOUT(first.count(QStringLiteral("tick")), ticks + 2, 10000);
            QCOMPARE(first.count(QStringLiteral("show")), shows + 1);
            // The mark was cleared: the next tick shows nothing.
            QTRY_COMPARE_WITH_TIMEOUT(first.count(QStringLiteral("tick")), ticks + 3, 10000);
            QCOMPARE(first.count(QStringLiteral("show")), shows + 1);
            return;
        }
        QFAIL("no two starts fell between the same two ticks");
    }

    // A killed client leaves its segment behind; that must not refuse later
    // starts, while a live one still does.
    void startAfterKilledClient()
    {
        {
            // SIGKILL cannot be caught, so the client has no chance to clean up. The wait below
            // makes sure it is gone before the next start, and the destructor then finds nothing
            // to stop.
            Client first(QStringLiteral("tray"));
            QTRY_VERIFY_WITH_TIMEOUT(first.has(QStringLiteral("started")), 10000);
            ::kill(pid_t(first.process.processId()), SIGKILL);
            QVERIFY(first.process.waitForFinished(5000));
        }
        Client again(QStringLiteral("tray"));
        QTRY_VERIFY_WITH_TIMEOUT(again.has(QStringLiteral("started")), 10000);
        // The takeover must leave the rule working: a start beside the recovered client is refused
        // again.
        QCOMPARE(runToEnd(QStringLiteral("tray")), 1);
    }

    void quitReleasesTheInstance()
    {
        {
            // The inner scope ends the first client before the report starts. The report would
            // exit with 1 instead of 0 if the instance were still held.
            Client first(QStringLiteral("tray"));
            QTRY_VERIFY_WITH_TIMEOUT(first.has(QStringLiteral("started")), 10000);
            first.process.write("quit\n");
            QVERIFY(first.process.waitForFinished(10000));
            QCOMPARE(first.process.exitCode(), 0);
        }
        QByteArray output;
        QCOMPARE(runToEnd(QStringLiteral("report"), {}, &output), 0);
    }

    void missingDeploymentKey_data()
    {
        // Each row names one key that is blanked while the others keep their defaults.
        QTest::addColumn<QString>("key");
        QTest::newRow("service") << QStringLiteral("service/ApiId");
        QTest::newRow("client") << QStringLiteral("client/userFileIv");
        QTest::newRow("web site") << QStringLiteral("client/WebSiteUrl");
    }
    void missingDeploymentKey()
    {
        QFETCH(QString, key);
        // Replaces the complete file from init(). An empty value must stop the start just as an
        // absent one would, and the key's name must appear both on standard error and in the log.
        environment->writeDeployment({{key, QString()}});
        QByteArray output, errors;
        QCOMPARE(runToEnd(QStringLiteral("report"), {}, &output, &errors), 2);
        QVERIFY2(errors.contains(key.toUtf8()), errors.constData());
        QFile log(environment->dataFolder() + QStringLiteral("/log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains(key.toUtf8()));
    }

    void missingDeploymentFile()
    {
        // Set in this process, because runToEnd() passes its environment on to the harness.
        qputenv("NORVANE_DEPLOYMENT", QFile::encodeName(environment->path() + QStringLiteral("/nowhere.ini")));
        QByteArray errors;
        QCOMPARE(runToEnd(QStringLiteral("report"), {}, nullptr, &errors), 2);
        QVERIFY2(errors.contains("nowhere.ini"), errors.constData());
    }

    // No deployment value reaches the log or standard error, whether the
    // file is complete or not.
    void deploymentValuesStaySecret()
    {
        QMap<QString, QString> markers;
        const QMap<QString, QString> defaults = TestEnvironment::defaultDeployment();
        int n = 0;
        // Gives every key a value of its own that can be searched for: the fourth key gets MRK03Z.
        // The user file's key and IV are padded to 32 and 16 characters, so that their values keep
        // a fixed length and the first start still succeeds.
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it, ++n) {
            QString marker = QStringLiteral("MRK%1Z").arg(n, 2, 10, QLatin1Char('0'));
            if (it.key().endsWith(QLatin1String("userFileKey")))
                marker = marker.leftJustified(32, QLatin1Char('k'));
            else if (it.key().endsWith(QLatin1String("userFileIv")))
                marker = marker.leftJustified(16, QLatin1Char('v'));
            markers.insert(it.key(), marker);
        }
        QByteArray everything;
        environment->writeDeployment(markers);
        QByteArray output, errors;
        QCOMPARE(runToEnd(QStringLiteral("report"), {QStringLiteral("-s")}, &output, &errors), 0);
        // Collected at once, because the second run overwrites both buffers.
        everything += output + errors;
        QMap<QString, QString> incomplete = markers;
        incomplete.insert(QStringLiteral("service/ReachabilityHost"), QString());
        environment->writeDeployment(incomplete);
        // The incomplete file takes the error path, where a message about the blank key might also
        // print the values around it.
        QCOMPARE(runToEnd(QStringLiteral("report"), {}, &output, &errors), 2);
        everything += output + errors;
        QFile log(environment->dataFolder() + QStringLiteral("/log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        everything += log.readAll();
        // These two lines prove that the log and the error text were really gathered; without them
        // an empty capture would pass the search below.
        QVERIFY(everything.contains("Session started"));
        QVERIFY(everything.contains("service/ReachabilityHost"));
        // The first six characters are the unpadded marker, so a value that was cut short in a
        // message is found too.
        for (const QString &marker : qAsConst(markers))
            QVERIFY2(!everything.contains(marker.left(6).toUtf8()), qPrintable(marker));
    }

private:
    QScopedPointer<TestEnvironment> environment;
};

// The harness is a separate process, so this one needs an event loop for QProcess but no windows.
QTEST_GUILESS_MAIN(TestAppShell)
#include "tst_appshell.moc"
