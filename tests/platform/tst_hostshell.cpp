// Starting programs on the host: what this machine can run is started for
// real, what only Windows has goes to the journal.

#include "platform/host/hostjournal.h"
#include "platform/host/hostshell.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using platform::HostShell;

Q_DECLARE_METATYPE(HostShell::Start)

namespace {

// A script that writes its working folder and its arguments, one a line, to
// the file named by its first argument's neighbour "marker" and exits with
// 7. It ends with "exit" so that bytes appended to it (a signature) are
// never read by the shell.
const QByteArray recorder = "#!/bin/sh\n"
                            "out=\"$(dirname \"$0\")/marker\"\n"
                            "pwd > \"$out.tmp\"\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                            "mv \"$out.tmp\" \"$out\"\n"
                            "exit 7\n";

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestHostShell : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void classify_data();
    void classify();
    void runAndWaitRunsForReal();
    void detachedStartsRunForReal_data();
    void detachedStartsRunForReal();
    void windowsProgramsGoToTheJournal();

private:
    // Writes bytes to name in the test folder with the given mode; returns
    // the path.
    QString plant(const QString &name, const QByteArray &bytes, QFile::Permissions mode);
    QString folder() const { return environment->path() + QStringLiteral("/programs"); }

    std::unique_ptr<TestEnvironment> environment;
    HostShell shell;
};

void TestHostShell::init()
{
    environment = std::make_unique<TestEnvironment>();
    QVERIFY(QDir().mkpath(folder()));
}

void TestHostShell::cleanup()
{
    environment.reset();
}

QString TestHostShell::plant(const QString &name, const QByteArray &bytes, QFile::Permissions mode)
{
    const QString path = folder() + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    file.setPermissions(mode);
    return path;
}

void TestHostShell::classify_data()
{
    QTest::addColumn<QString>("name");    // planted in the folder when content is given
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("program"); // as the caller names it; "{F}" is the folder
    QTest::addColumn<HostShell::Start>("start");

    static const char windowsHeader[] = "MZ\x90\x00 a Windows program";
    const QByteArray windowsProgram(windowsHeader, sizeof windowsHeader - 1);
    QFile elfFile(QStringLiteral("/bin/true"));
    QVERIFY(elfFile.open(QIODevice::ReadOnly));
    const QByteArray elf = elfFile.readAll();

    using Start = HostShell::Start;
    const auto row = [](const char *tag, const char *name, const QByteArray &content, bool executable,
                        const char *program, Start start) {
        QTest::newRow(tag) << QString::fromLatin1(name) << content << executable << QString::fromLatin1(program) << start;
    };
    row("script named like a Windows program", "Updater.exe", recorder, true, "{F}/Updater.exe", Start::Real);
    row("ELF program named like a Windows program", "Setup.exe", elf, true, "{F}/Setup.exe", Start::Real);
    row("script without the execute bit, Windows name", "Updater.exe", recorder, false, "{F}/Updater.exe",
        Start::Journal);
    row("script without the execute bit", "update.sh", recorder, false, "{F}/update.sh", Start::Impossible);
    row("Windows program with the execute bit", "Updater.exe", windowsProgram, true, "{F}/Updater.exe",
        Start::Journal);
    // A bare name is looked for on the search path only, never in the
    // working folder, where anyone might have put a program of that name.
    row("bare Windows name planted in the working folder", "Helper.exe", recorder, true, "Helper.exe",
        Start::Journal);
    row("bare name planted in the working folder", "helper", recorder, true, "helper", Start::Impossible);
    row("bare name of a program on the search path, planted", "sh", recorder, true, "sh", Start::Real);
    row("relative path in the working folder", "bin/helper", recorder, true, "bin/helper", Start::Real);
    row("missing Windows program", "", {}, false, "{F}/Missing.exe", Start::Journal);
    row("missing program", "", {}, false, "{F}/missing", Start::Impossible);
    row("Windows path", "", {}, false, "devcon\\devcon_x64", Start::Journal);
    // This machine's tool of the same name is not the one meant.
    row("Windows tool named bare", "", {}, false, "shutdown", Start::Journal);
    row("even when planted in the folder", "netsh", recorder, true, "netsh", Start::Journal);
    row("program on the search path", "", {}, false, "sh", Start::Real);
}

void TestHostShell::classify()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, executable);
    QFETCH(QString, program);
    QFETCH(HostShell::Start, start);

    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        mode |= QFile::ExeOwner;
    if (!name.isEmpty())
        QVERIFY(!plant(name, content, mode).isEmpty());
    program.replace(QStringLiteral("{F}"), folder());

    QString runnable;
    QCOMPARE(HostShell::classify(program, folder(), &runnable), start);
    const bool bare = !program.contains(QLatin1Char('/'));
    if (start == HostShell::Start::Real && !bare)
        QCOMPARE(runnable, folder() + QLatin1Char('/') + name);
    if (start == HostShell::Start::Real && bare)
        QCOMPARE(runnable, QFileInfo(QStandardPaths::findExecutable(program)).absoluteFilePath());
    if (bare) {
        // Nor in the current folder, when no working folder is given.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder()));
        QString fromCurrent;
        const HostShell::Start here = HostShell::classify(program, QString(), &fromCurrent);
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(here, start);
        QCOMPARE(fromCurrent, runnable);
    }
}

// A run that is waited for has ended when the call returns; its arguments
// are split as a Windows program splits its command line.
void TestHostShell::runAndWaitRunsForReal()
{
    const QString program = plant(QStringLiteral("Uninstall Helper.exe"), recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString marker = folder() + QStringLiteral("/marker");
    const QString working = environment->path();

    QVERIFY(shell.shellExecute(QStringLiteral("runas"), program, QStringLiteral("/remove \"two words\" C:\\path\\"),
                               working, true));
    QCOMPARE(readLines(marker), QStringList({working, QStringLiteral("/remove"), QStringLiteral("two words"),
                                             QStringLiteral("C:\\path\\")}));

    QVERIFY(QFile::remove(marker));
    QCOMPARE(shell.execute(program, {QStringLiteral("-x"), QStringLiteral("a b")}), 7);
    QCOMPARE(readLines(marker), QStringList({QDir::currentPath(), QStringLiteral("-x"), QStringLiteral("a b")}));

    QVERIFY(QFile::remove(marker));
    QVERIFY(shell.runAndRead(QLatin1Char('"') + program + QStringLiteral("\" -q")).isEmpty());
    QCOMPARE(readLines(marker), QStringList({QDir::currentPath(), QStringLiteral("-q")}));
    QVERIFY(platform::journalEntries().isEmpty());
}

void TestHostShell::detachedStartsRunForReal_data()
{
    QTest::addColumn<int>("form");
    QTest::newRow("program and arguments") << 0;
    QTest::newRow("one command text") << 1;
    QTest::newRow("shell start") << 2;
}

void TestHostShell::detachedStartsRunForReal()
{
    QFETCH(int, form);
    const QString program = plant(QStringLiteral("Norvane Setup.exe"), recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString marker = folder() + QStringLiteral("/marker");

    bool started = false;
    if (form == 0)
        started = shell.startDetached(program, {QStringLiteral("-u")});
    else if (form == 1)
        started = shell.startDetached(QLatin1Char('"') + program + QStringLiteral("\" -u"));
    else
        started = shell.shellExecute(QStringLiteral("open"), program, QStringLiteral("-u"));
    QVERIFY(started);
    QTRY_VERIFY(QFile::exists(marker));
    QCOMPARE(readLines(marker).mid(1), QStringList{QStringLiteral("-u")});
    QVERIFY(platform::journalEntries().isEmpty());
}

// What cannot run here is recorded and counts as started; what is neither
// runnable nor a Windows program fails to start.
void TestHostShell::windowsProgramsGoToTheJournal()
{
    const QString windowsProgram = plant(QStringLiteral("Updater.exe"), QByteArray("MZ\x90\x00", 4),
                                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString plain = plant(QStringLiteral("notes"), "text", QFile::ReadOwner | QFile::WriteOwner);

    QVERIFY(shell.startDetached(windowsProgram, {QStringLiteral("-u")}));
    QCOMPARE(shell.execute(QStringLiteral("netsh"), {QStringLiteral("winsock"), QStringLiteral("reset")}), 0);
    QVERIFY(!shell.startDetached(plain, {}));
    QCOMPARE(shell.execute(plain, {}), -2);
    QVERIFY(!shell.shellExecute(QStringLiteral("open"), plain, QString(), QString(), true));

    const QList<QJsonObject> entries = platform::journalEntries();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).value(QStringLiteral("program")).toString(), windowsProgram);
    QCOMPARE(entries.at(0).value(QStringLiteral("parameters")).toString(), QStringLiteral("-u"));
    QCOMPARE(entries.at(1).value(QStringLiteral("program")).toString(), QStringLiteral("netsh"));
}

QTEST_GUILESS_MAIN(TestHostShell)
#include "tst_hostshell.moc"
