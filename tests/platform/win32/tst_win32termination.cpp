#include "platform/termination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdio>

// Requests from outside to end a program. The end of the user's session, as
// the system announces it: WM_QUERYENDSESSION and WM_ENDSESSION to each of
// the program's top-level windows, then the end of the process; here
// wineboot's session end delivers them and, as Windows does, ends a process
// that has answered and is still running. And taskkill without /F, which asks
// the program's windows to close.
//
// The program is this test started again as a child: an application object
// without any window of Qt's, as the client started silently in the tray.
class tst_Win32Termination : public QObject
{
    Q_OBJECT

private slots:
    void endingRunsToItsEnd_data();
    void endingRunsToItsEnd();
};

namespace {

const char childOption[] = "--watching-child";

void append(const QString &path, const QByteArray &line)
{
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

// Watches for the end of the session; the ending takes a while, as a
// hang-up does, and then leaves its mark. It does not quit: the system ends
// the process.
int runChild(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    platform::termination().watch([folder] {
        append(folder + QStringLiteral("/ending"), "begun");
        QThread::msleep(500);
        append(folder + QStringLiteral("/ending"), "done");
    });
    QTimer::singleShot(0, [] {
        std::printf("watching\n");
        std::fflush(stdout);
    });
    const int code = application.exec();
    append(folder + QStringLiteral("/loop"), "returned");
    return code;
}

} // namespace

void tst_Win32Termination::endingRunsToItsEnd_data()
{
    QTest::addColumn<QStringList>("command");
    // Whether the one who asks ends the process once it has answered.
    QTest::addColumn<bool>("endsTheProcess");
    QTest::newRow("end of the session") << QStringList{QStringLiteral("wineboot.exe"), QStringLiteral("--end-session")}
                                        << true;
    QTest::newRow("taskkill") << QStringList{QStringLiteral("taskkill.exe"), QStringLiteral("/pid"), QStringLiteral("%1")}
                              << false;
}

// The ending runs once and to its end, and where the system ends the process
// it does so only afterwards.
void tst_Win32Termination::endingRunsToItsEnd()
{
    QFETCH(QStringList, command);
    QFETCH(bool, endsTheProcess);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(childOption), QDir::toNativeSeparators(dir.path())});
    QVERIFY(child.waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("watching"), 30000);

    QProcess request;
    const QStringList arguments = command.mid(1).replaceInStrings(QStringLiteral("%1"), QString::number(child.processId()));
    request.start(command.first(), arguments);
    QVERIFY(request.waitForFinished(60000));
    QCOMPARE(request.exitCode(), 0);

    const QString ending = dir.filePath(QStringLiteral("ending"));
    auto read = [&ending] {
        QFile file(ending);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    if (endsTheProcess) {
        QVERIFY2(child.waitForFinished(30000), "the session ended and the program did not");
        QCOMPARE(read(), QByteArray("begun\ndone\n"));
        // Ended from outside with its event loop still running: whatever a
        // program leaves to the end of its loop never happens.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("loop"))));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(read(), QByteArray("begun\ndone\n"), 30000);
        // The program decides when to go; this one stays.
        QVERIFY(child.state() == QProcess::Running);
        child.kill();
        child.waitForFinished();
    }
}

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], childOption) == 0)
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    tst_Win32Termination test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_win32termination.moc"
