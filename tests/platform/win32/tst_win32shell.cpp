/*
 * Starts real processes through platform::Win32Shell and judges them by what they leave behind: a
 * file or folder, an exit code or captured output. The waiting calls are checked at once, while
 * the detached ones are polled for, because they return before the program has done its work. The
 * tests write to one temporary folder under different names, so the marker of one can't satisfy
 * another. Splitting a command line is tested apart from this, as plain text without a process.
 */
#include "platform/win32/win32shell.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Starting programs the ways the client and the uninstaller do, with the
// system's command interpreter as the program.
class tst_Win32Shell : public QObject
{
    Q_OBJECT

private slots:
    void shellExecuteWaitsForTheProgram();
    void shellExecuteRunsInTheWorkingFolder();
    void shellExecuteReportsAMissingProgram();
    void executeReturnsTheExitCode_data();
    void executeReturnsTheExitCode();
    void runAndReadPassesTheCommandUnchanged();
    void detachedStartRuns();
    void splitsTheProgramFromItsParameters_data();
    void splitsTheProgramFromItsParameters();

private:
    // Lives as long as the test object, so it is shared by the test functions and removed after
    // the last of them.
    QTemporaryDir dir;
};

void tst_Win32Shell::shellExecuteWaitsForTheProgram()
{
    // The path goes into a cmd.exe command line, where a forward slash can be taken for the start
    // of a switch.
    const QString marker = QDir::toNativeSeparators(dir.filePath(QStringLiteral("waited.txt")));
    platform::Win32Shell shell;
    // The interpreter waits a moment before it writes: only a start that
    // waits finds the file at once.
    QVERIFY(shell.shellExecute(QStringLiteral("open"), QStringLiteral("cmd.exe"),
                               QStringLiteral("/c ping -n 2 127.0.0.1 >nul & echo done> \"%1\"").arg(marker),
                               QString(), true));
    // Checked once and without a retry; polling here would also pass for a start that did not
    // wait.
    QVERIFY(QFile::exists(marker));
}

void tst_Win32Shell::shellExecuteRunsInTheWorkingFolder()
{
    const QString folder = dir.filePath(QStringLiteral("work"));
    // The folder has to exist before it can be the working folder of a process.
    QVERIFY(QDir().mkpath(folder));
    platform::Win32Shell shell;
    QVERIFY(shell.shellExecute(QStringLiteral("open"), QStringLiteral("cmd.exe"),
                               QStringLiteral("/c echo here> here.txt"), folder, true));
    // The command names the file without a path, so it lands here only if the folder was passed
    // on.
    QVERIFY(QFile::exists(folder + QStringLiteral("/here.txt")));
}

void tst_Win32Shell::shellExecuteReportsAMissingProgram()
{
    platform::Win32Shell shell;
    QVERIFY(!shell.shellExecute(QStringLiteral("open"), dir.filePath(QStringLiteral("missing.exe")), QString(),
                                QString(), true));
}

void tst_Win32Shell::executeReturnsTheExitCode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("success") << QStringList{QStringLiteral("/c"), QStringLiteral("exit 0")} << 0;
    // A value other than 1 shows that the program's own code comes back and not just a sign of
    // failure.
    QTest::newRow("failure") << QStringList{QStringLiteral("/c"), QStringLiteral("exit 7")} << 7;
}

void tst_Win32Shell::executeReturnsTheExitCode()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    platform::Win32Shell shell;
    QCOMPARE(shell.execute(QStringLiteral("cmd.exe"), arguments), exitCode);
    // A program that can't be started gives -2, the value QProcess::execute() uses for this, which
    // keeps it apart from the exit codes above.
    QCOMPARE(shell.execute(dir.filePath(QStringLiteral("missing.exe")), {}), -2);
}

void tst_Win32Shell::runAndReadPassesTheCommandUnchanged()
{
    platform::Win32Shell shell;
    // The quotes reach the interpreter as written: it prints them.
    const QByteArray output = shell.runAndRead(QStringLiteral("cmd.exe /c echo \"a  b\""));
    // Only the line end that echo adds is trimmed. The two blanks between a and b would shrink to
    // one if the command were split into arguments and joined again.
    QCOMPARE(output.trimmed(), QByteArrayLiteral("\"a  b\""));
    QVERIFY(shell.runAndRead(QStringLiteral("missing-program-here.exe /x")).isEmpty());
}

void tst_Win32Shell::detachedStartRuns()
{
    const QString marker = QDir::toNativeSeparators(dir.filePath(QStringLiteral("detached.txt")));
    platform::Win32Shell shell;
    QVERIFY(shell.startDetached(QStringLiteral("cmd.exe /c echo x> \"%1\"").arg(marker)));
    // startDetached() reports only that the start worked, so the file may appear later.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);

    // One argument per item, quoted by the C runtime's rules where needed;
    // the interpreter's own quoting differs, so the command is one it needs
    // no inner quotes for.
    const QString second = dir.filePath(QStringLiteral("detached folder"));
    QVERIFY(shell.startDetached(QStringLiteral("cmd.exe"),
                                {QStringLiteral("/c"), QStringLiteral("mkdir"), QDir::toNativeSeparators(second)}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(second).isDir(), 20000);
}

void tst_Win32Shell::splitsTheProgramFromItsParameters_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("parameters");
    QTest::newRow("plain") << QStringLiteral("schtasks /query /fo list") << QStringLiteral("schtasks")
                           << QStringLiteral("/query /fo list");
    QTest::newRow("quoted") << QStringLiteral("\"C:\\Program Files\\x.exe\" -u") << QStringLiteral("C:\\Program Files\\x.exe")
                            << QStringLiteral("-u");
    // Blanks around the command are dropped, and a command without parameters gives an empty
    // string for them.
    QTest::newRow("alone") << QStringLiteral("  cmd.exe  ") << QStringLiteral("cmd.exe") << QString();
}

void tst_Win32Shell::splitsTheProgramFromItsParameters()
{
    QFETCH(QString, command);
    QFETCH(QString, program);
    QFETCH(QString, parameters);
    QString splitProgram;
    QString splitParameters;
    platform::Win32Shell::splitCommand(command, &splitProgram, &splitParameters);
    QCOMPARE(splitProgram, program);
    QCOMPARE(splitParameters, parameters);
}

QTEST_GUILESS_MAIN(tst_Win32Shell)
#include "tst_win32shell.moc"
