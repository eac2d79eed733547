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

// The end of the user's session, as the system announces it to a program:
// WM_QUERYENDSESSION and WM_ENDSESSION to each of its top-level windows, then
// the end of the process. Here wineboot's session end delivers them, and, as
// Windows does, ends a process that has answered and is still running.
//
// The program is this test started again as a child: an application object
// without any window of Qt's, as the client started silently in the tray.
class tst_Win32Termination : public QObject
{
    Q_OBJECT

private slots:
    void endingRunsBeforeTheProcessIsEnded();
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

void tst_Win32Termination::endingRunsBeforeTheProcessIsEnded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(childOption), QDir::toNativeSeparators(dir.path())});
    QVERIFY(child.waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("watching"), 30000);

    QProcess session;
    session.start(QStringLiteral("wineboot.exe"), {QStringLiteral("--end-session")});
    QVERIFY(session.waitForFinished(60000));
    QCOMPARE(session.exitCode(), 0);
    QVERIFY2(child.waitForFinished(30000), "the session ended and the program did not");

    QFile ending(dir.filePath(QStringLiteral("ending")));
    QVERIFY2(ending.open(QIODevice::ReadOnly), "the program was not told of the end of the session");
    // Once, and to its end.
    QCOMPARE(ending.readAll(), QByteArray("begun\ndone\n"));
    // The process was ended from outside with its event loop still running:
    // whatever a program leaves to the end of its loop never happens.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("loop"))));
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
