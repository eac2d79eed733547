/*
 * Checks what the Utility functions for autostart, network reset, Windows Update and reboot hand
 * to the platform layer, and what the host's own implementation makes of it. Most Windows command
 * cases put a FakeShell in place through platform::Override and compare its calls as
 * verb|program|parameters; the host cases install no fake shell and look at the journal, the
 * autostart entry or the result of a real process. The environment and the fake system information
 * are built anew for each data row, so rows share no files or journal entries. An override has to
 * exist before the Utility call it is to catch, and works until its scope ends.
 */
#include "fakeshell.h"
#include "platform/host/hostautostart.h"
#include "platform/host/hostjournal.h"
#include "platform/host/hostshell.h"
#include "platform/host/windowscommandline.h"
#include "platform/power.h"
#include "platform/sysinfo.h"
#include "system/systemactions.h"
#include "testenvironment.h"
#include "fakesysinfo.h"

#include <QtTest>

#include <memory>

using platform::Architecture;

namespace {

// Takes the place of the platform's power control: it keeps the reason and reports success, so a
// reboot request can be examined without a restart.
class RecordingPower final : public platform::Power
{
public:
    bool reboot(quint32 reason) override
    {
        reasons << reason;
        return true;
    }
    // In call order, so that comparing the whole list also checks how often reboot() was called.
    QList<quint32> reasons;
};

// A relative path without an .exe suffix. The action rows and the journal test expect it with
// FakeSysInfo left at its defaults.
const QString x64 = QStringLiteral("devcon\\devcon_x64");

// The expected text of an elevated start, in the shape that FakeShell::texts() and journalTexts()
// share, so one expectation serves both. For netsh and "winsock reset" it is runas|netsh|winsock
// reset.
QString runas(const QString &program, const QString &parameters)
{
    return QStringLiteral("runas|") + program + QLatin1Char('|') + parameters;
}

// The same shape for the open verb, which does not ask for elevation. Blanks are kept as given: an
// interpreter path with a trailing blank shows it in front of the second bar.
QString opened(const QString &program, const QString &parameters)
{
    return QStringLiteral("open|") + program + QLatin1Char('|') + parameters;
}

// Flattens the journal, in the order of its entries, to texts that compare with runas() and
// opened(). A field that an entry lacks becomes an empty string, so an entry with nothing but the
// action "reboot" would read reboot||.
QStringList journalTexts()
{
    QStringList texts;
    const QList<QJsonObject> entries = platform::journalEntries();
    for (const QJsonObject &entry : entries) {
        texts << entry.value(QStringLiteral("action")).toString() + QLatin1Char('|')
                     + entry.value(QStringLiteral("program")).toString() + QLatin1Char('|')
                     + entry.value(QStringLiteral("parameters")).toString();
    }
    return texts;
}

// Gives a null string when the entry cannot be opened. execLineOf() passes that on as a null
// string, so a missing entry ends in a failed comparison with the expected line.
QString autostartEntry(const QString &task)
{
    QFile file(platform::HostAutostart::entryPath(task));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Returns what follows the first Exec=, a prefix of 5 characters. The escapes of the desktop-entry
// format stay in the text, which is what lets hostAutoStartExecLine compare them.
QString execLineOf(const QString &entry)
{
    const QStringList lines = entry.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    }
    return QString();
}

// Every message of the process while it lives, at any level, as
// "level: text": a test that expects nothing logged fails on any line.
class LogCapture final
{
public:
    // The list is static because a Qt message handler is a plain function without an object. It is
    // emptied before the handler goes in, so lines of an earlier capture do not count; for the
    // same reason captures must follow one another and not be nested.
    LogCapture()
    {
        lines().clear();
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    // Hands messages back to the handler found at construction. The captured lines stay readable
    // until the next capture empties them.
    ~LogCapture() { qInstallMessageHandler(previous); }
    // A copy would install the previous handler a second time when it is destroyed, perhaps in the
    // middle of another capture.
    Q_DISABLE_COPY_MOVE(LogCapture)

    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    // Does not pass the message on to the previous handler, so captured lines do not appear in the
    // test's output.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Indexed by the numeric value of QtMsgType, where info is 4 and comes after fatal.
        // Sorting the names by severity would label the lines wrongly.
        static const char *const levels[] = {"debug", "warning", "critical", "fatal", "info"};
        // The bound keeps the index within the five names whatever type arrives.
        lines().append(QLatin1String(levels[qBound(0, int(type), 4)]) + QStringLiteral(": ") + message);
    }

    QtMessageHandler previous = nullptr;
};

// Adds the prefix that LogCapture gives to info messages, so the same text logged as a warning
// makes the comparison fail. An empty list stays empty and then means that nothing may be logged.
QStringList infoLines(const QStringList &texts)
{
    QStringList lines;
    for (const QString &text : texts)
        lines << QStringLiteral("info: ") + text;
    return lines;
}

} // namespace

// QTest::addColumn and QFETCH carry the value in a QVariant, which needs the enum as a metatype.
// The macro belongs outside any namespace and ahead of the first use as a column.
Q_DECLARE_METATYPE(platform::Architecture)

class tst_SystemActions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these three itself: initTestCase() once before the cases, init() and cleanup()
    // around each data row. A slot ending in _data is not a case but supplies the rows for the
    // slot named without that ending.
    void initTestCase();
    void init();
    void cleanup();

    void devconProgram_data();
    void devconProgram();
    void autoStartCreateParameters_data();
    void autoStartCreateParameters();
    void actionsStartPrograms_data();
    void actionsStartPrograms();
    void silentResetPausesBeforeRescan();
    void hardResetReachesTheNativeInterpreter_data();
    void hardResetReachesTheNativeInterpreter();
    void autoStartQuery_data();
    void autoStartQuery();
    void rebootReason();

    void windowsCommandLine_data();
    void windowsCommandLine();
    void hostAutoStartRoundTrip();
    void hostAutoStartExecLine_data();
    void hostAutoStartExecLine();
    void hostJournalKeepsOrder();
    void hostWindowsOnlyPrograms_data();
    void hostWindowsOnlyPrograms();
    void hostShellRunsWhatExistsHere();

private:
    // A new one for each row keeps the journal empty at the start, which rebootReason relies on
    // when it expects exactly one entry.
    std::unique_ptr<TestEnvironment> environment;
    // Declared before its override so that it is destroyed after it. The override works on this
    // very object: a test can still change a field after init(), as
    // hardResetReachesTheNativeInterpreter does with wow64.
    FakeSysInfo sysInfo;
    std::unique_ptr<platform::Override<platform::SysInfo>> sysInfoOverride;
};

void tst_SystemActions::initTestCase()
{
    // The expected texts spell this name out, as in /tn Norvane and Norvane.desktop, so the two
    // have to change together.
    QCoreApplication::setApplicationName(QStringLiteral("Norvane"));
}

void tst_SystemActions::init()
{
    environment = std::make_unique<TestEnvironment>();
    // Brings back the defaults, since a test may have changed a field of the shared object.
    sysInfo = FakeSysInfo();
    sysInfoOverride = std::make_unique<platform::Override<platform::SysInfo>>(sysInfo);
    // A fortieth of the 2000 that cleanup() puts back, so that rows running silentResetNetwork do
    // not sit out the full pause.
    Utility::setNetworkResetPause(50);
}

void tst_SystemActions::cleanup()
{
    // The pause belongs to Utility and not to the environment, so it has to be put back by hand.
    Utility::setNetworkResetPause(2000);
    // The reverse of the order in init(): the override ends while the environment still exists.
    sysInfoOverride.reset();
    environment.reset();
}

// Amd64 alone selects the 64-bit tool. Arm64 and an unknown architecture fall back to the x86 one,
// so a new Architecture value needs a row that states which way it goes.
void tst_SystemActions::devconProgram_data()
{
    QTest::addColumn<Architecture>("architecture");
    QTest::addColumn<QString>("program");
    QTest::newRow("64-bit") << Architecture::Amd64 << x64;
    QTest::newRow("32-bit") << Architecture::X86 << QStringLiteral("devcon\\devcon_x86");
    QTest::newRow("arm64") << Architecture::Arm64 << QStringLiteral("devcon\\devcon_x86");
    QTest::newRow("unknown") << Architecture::Unknown << QStringLiteral("devcon\\devcon_x86");
}

void tst_SystemActions::devconProgram()
{
    QFETCH(Architecture, architecture);
    QFETCH(QString, program);
    QCOMPARE(Utility::devconProgram(architecture), program);
}

// Folders come in with forward slashes, as Qt writes them, and have to leave with backslashes:
// D:/Norvane gives D:\Norvane\Norvane.exe.
void tst_SystemActions::autoStartCreateParameters_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("parameters");
    // The program path sits in escaped quotes inside the quoted action, -s
    // after them; the task name is not quoted.
    QTest::newRow("folder with spaces")
        << QStringLiteral("C:/Program Files/Norvane")
        << QStringLiteral("/create /sc onlogon /tn Norvane /rl highest /tr \"\\\"C:\\Program Files\\Norvane\\Norvane.exe\\\" -s\"");
    // The inner quotes are there even without a blank in the path, so the form of the action does
    // not depend on the folder.
    QTest::newRow("plain folder")
        << QStringLiteral("D:/Norvane")
        << QStringLiteral("/create /sc onlogon /tn Norvane /rl highest /tr \"\\\"D:\\Norvane\\Norvane.exe\\\" -s\"");
}

void tst_SystemActions::autoStartCreateParameters()
{
    QFETCH(QString, folder);
    QFETCH(QString, parameters);
    // The start comes back as data, which the host autostart tests hand to a shell themselves.
    const Utility::ProgramStart start = Utility::autoStartCreateStart(QStringLiteral("Norvane"), folder);
    QCOMPARE(start.mode, Utility::ProgramStart::Hidden);
    QCOMPARE(start.program, QStringLiteral("schtasks.exe"));
    QCOMPARE(start.parameters, parameters);
}

// Each row holds a key into the table of actionsStartPrograms, the shell calls in order and the
// info lines in order. Calls and lines are listed apart because they differ: a line says "devcon"
// where the call names devcon_x64, and the autostart and Windows Update rows start a program
// without logging.
void tst_SystemActions::actionsStartPrograms_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<QStringList>("logLines");

    const QString winsock = runas(QStringLiteral("netsh"), QStringLiteral("winsock reset"));
    // The backslashes are C++ escapes only; PowerShell receives plain quotes around * and
    // ms_tcpip6.
    const QString ipv6 = QStringLiteral("Disable-NetAdapterBinding -Name \"*\" -ComponentID \"ms_tcpip6\"");
    QTest::newRow("disableIpv6") << QStringLiteral("disableIpv6") << QStringList{runas(QStringLiteral("powershell.exe"), ipv6)}
                                 << QStringList{QStringLiteral("Executed powershell.exe: ") + ipv6};
    QTest::newRow("runDevcon") << QStringLiteral("runDevcon") << QStringList{runas(x64, QStringLiteral("find *"))}
                               << QStringList{QStringLiteral("Executed devcon: find *")};
    QTest::newRow("resetWinsock") << QStringLiteral("resetWinsock") << QStringList{winsock}
                                  << QStringList{QStringLiteral("Executed command: winsock reset")};
    // The first start uses open and the other three runas. The Sysnative path is the wow64 case of
    // hardResetReachesTheNativeInterpreter, so this row depends on the default of FakeSysInfo. The
    // first log line holds only the parameters, while the second names netsh as well.
    QTest::newRow("hardResetNetwork")
        << QStringLiteral("hardResetNetwork")
        << QStringList{opened(QStringLiteral("C:\\Windows\\Sysnative\\cmd.exe "), QStringLiteral("/k netcfg /d")),
                       runas(QStringLiteral("netsh"), QStringLiteral("int ip reset reset.log")), winsock,
                       runas(x64, QStringLiteral("rescan"))}
        << QStringList{QStringLiteral("Executed command: /k netcfg /d"),
                       QStringLiteral("Executed command: netsh int ip reset reset.log"),
                       QStringLiteral("Executed command: winsock reset"), QStringLiteral("Executed devcon: rescan")};
    // The rescan makes Windows look for devices again, so it comes last, after the three removals
    // and the Winsock reset.
    QTest::newRow("silentResetNetwork")
        << QStringLiteral("silentResetNetwork")
        << QStringList{runas(x64, QStringLiteral("remove ms_agilevpnminiport")),
                       runas(x64, QStringLiteral("remove ms_l2tpminiport")),
                       runas(x64, QStringLiteral("remove ms_ndiswanip")), winsock, runas(x64, QStringLiteral("rescan"))}
        << QStringList{QStringLiteral("Executed devcon: remove ms_agilevpnminiport"),
                       QStringLiteral("Executed devcon: remove ms_l2tpminiport"),
                       QStringLiteral("Executed devcon: remove ms_ndiswanip"),
                       QStringLiteral("Executed command: winsock reset"), QStringLiteral("Executed devcon: rescan")};
    // Nothing follows the last bar because the whole command line went over as one string. The
    // host journal splits the same action into program and parameters, as hostJournalKeepsOrder
    // shows.
    QTest::newRow("openWindowsUpdate")
        << QStringLiteral("openWindowsUpdate")
        << QStringList{QStringLiteral("detached|cmd.exe /C \"%SystemRoot%\\System32\\control.exe /name Microsoft.WindowsUpdate\"|")}
        << QStringList();
    // The row's label differs from its key: the key disableAutoStart is what the action table
    // looks up. With /f schtasks deletes without asking for confirmation.
    QTest::newRow("setAutoStart(false)") << QStringLiteral("disableAutoStart")
                                         << QStringList{QStringLiteral("open|schtasks.exe|/delete /f /tn Norvane")}
                                         << QStringList();
    // The task starts this program from the folder it runs from.
    QString here = QCoreApplication::applicationDirPath();
    // applicationDirPath() separates with forward slashes, but the task gets the Windows form:
    // /build/tests is expected as \build\tests.
    here.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QTest::newRow("setAutoStart(true)")
        << QStringLiteral("enableAutoStart")
        << QStringList{QStringLiteral("open|schtasks.exe|/create /sc onlogon /tn Norvane /rl highest /tr \"\\\"")
                       + here + QStringLiteral("\\Norvane.exe\\\" -s\"")}
        << QStringList();
}

void tst_SystemActions::actionsStartPrograms()
{
    QFETCH(QString, action);
    QFETCH(QStringList, starts);
    QFETCH(QStringList, logLines);
    // Declared ahead of the override, here and in the tests below, so that the fake outlives it.
    FakeShell shell;
    platform::Override<platform::Shell> override(shell);

    // Functions that take an argument are wrapped in a lambda, so that all entries have the same
    // signature. A new row needs its key here as well.
    const QMap<QString, std::function<void()>> actions{
        {QStringLiteral("disableIpv6"), &Utility::disableIpv6},
        {QStringLiteral("runDevcon"), [] { Utility::runDevcon(QStringLiteral("find *")); }},
        {QStringLiteral("resetWinsock"), &Utility::resetWinsock},
        {QStringLiteral("hardResetNetwork"), &Utility::hardResetNetwork},
        {QStringLiteral("silentResetNetwork"), &Utility::silentResetNetwork},
        {QStringLiteral("openWindowsUpdate"), &Utility::openWindowsUpdate},
        {QStringLiteral("disableAutoStart"), [] { Utility::setAutoStart(false); }},
        {QStringLiteral("enableAutoStart"), [] { Utility::setAutoStart(true); }},
    };
    // For an unknown key value() would return an empty std::function, and calling that throws. A
    // mistyped key fails here instead.
    QVERIFY(actions.contains(action));
    QStringList logged;
    {
        // The inner scope ends the capture right after the action, so later messages go to the
        // usual handler again.
        LogCapture capture;
        actions.value(action)();
        logged = LogCapture::lines();
    }
    QCOMPARE(shell.texts(), starts);
    // Exactly these lines, at info level, and nothing else.
    QCOMPARE(logged, infoLines(logLines));
}

// Calls 0 to 2 are the removals, 3 is the Winsock reset and 4 the rescan. With times of 0, 1, 2, 3
// and 305 both checks pass; a pause of 300 among the first four would break the first check, and a
// missing one before the rescan the second.
void tst_SystemActions::silentResetPausesBeforeRescan()
{
    FakeShell shell;
    platform::Override<platform::Shell> override(shell);
    // Longer than the 50 from init(), so that the pause stands out from the time the calls
    // themselves take.
    Utility::setNetworkResetPause(300);
    Utility::silentResetNetwork();
    const QList<FakeShell::Call> calls = shell.calls();
    // Comes first because at() below must not be asked for an index the list does not have.
    QCOMPARE(calls.size(), 5);
    QVERIFY2(calls.at(3).at - calls.at(0).at < 300, "the removals and the Winsock reset come at once");
    QVERIFY2(calls.at(4).at - calls.at(3).at >= 300, "the rescan waits for the pause");
}

// Windows redirects System32 to the 32-bit folder for a 32-bit process on a 64-bit system. Such a
// process reaches the native folder through the alias Sysnative, which a 64-bit process does not
// see; hence the two paths.
void tst_SystemActions::hardResetReachesTheNativeInterpreter_data()
{
    QTest::addColumn<bool>("wow64");
    QTest::addColumn<QString>("interpreter");
    QTest::newRow("32-bit client on 64-bit Windows") << true << QStringLiteral("C:\\Windows\\Sysnative\\cmd.exe ");
    QTest::newRow("64-bit client") << false << QStringLiteral("C:\\Windows\\System32\\cmd.exe ");
}

void tst_SystemActions::hardResetReachesTheNativeInterpreter()
{
    QFETCH(bool, wow64);
    QFETCH(QString, interpreter);
    sysInfo.wow64 = wow64;
    FakeShell shell;
    platform::Override<platform::Shell> override(shell);
    // Announces the four messages so that they stay out of the output. Qt Test also fails the case
    // if one of them does not arrive.
    for (const char *line : {"Executed command: /k netcfg /d", "Executed command: netsh int ip reset reset.log",
                             "Executed command: winsock reset", "Executed devcon: rescan"})
        QTest::ignoreMessage(QtInfoMsg, line);
    Utility::hardResetNetwork();
    // Guards first(), which must not be called on an empty list.
    QVERIFY(!shell.texts().isEmpty());
    // Started by the elevated client itself: the elevation service would
    // not find the Sysnative alias.
    QCOMPARE(shell.texts().first(), opened(interpreter, QStringLiteral("/k netcfg /d")));
}

// The answer comes from what schtasks writes: a listing of the task means enabled, empty output
// means disabled.
void tst_SystemActions::autoStartQuery_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("task listed") << QByteArrayLiteral("\nFolder: \\\nTaskName: \\Norvane\n") << true;
    QTest::newRow("nothing written") << QByteArray() << false;
}

void tst_SystemActions::autoStartQuery()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, enabled);
    FakeShell shell;
    shell.setOutput(output);
    platform::Override<platform::Shell> override(shell);
    QCOMPARE(Utility::isAutoStartEnabled(), enabled);
    // Comparing the whole list also shows that one question causes one query.
    QCOMPARE(shell.texts(), QStringList{QStringLiteral("run|schtasks /query /fo list /tn Norvane|")});
}

void tst_SystemActions::rebootReason()
{
    RecordingPower power;
    {
        // The override ends with this scope, so the second reboot() below reaches the host's
        // implementation.
        platform::Override<platform::Power> override(power);
        Utility::reboot();
    }
    QCOMPARE(power.reasons, QList<quint32>{0x40002});

    // The host restarts nothing; the journal keeps the request.
    Utility::reboot();
    const QList<QJsonObject> entries = platform::journalEntries();
    // One entry and not two: the first request went to RecordingPower and left nothing in the
    // journal.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().value(QStringLiteral("action")).toString(), QStringLiteral("reboot"));
    // The journal holds the reason as text padded to eight hexadecimal digits, so 0x40002 reads
    // 0x00040002.
    QCOMPARE(entries.first().value(QStringLiteral("reason")).toString(), QStringLiteral("0x00040002"));
}

// The host has to take Windows command lines apart by Windows rules: blanks and tabs separate
// outside quotes, quotes hold an argument together, and a backslash is special only in front of a
// quote.
void tst_SystemActions::windowsCommandLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("blanks") << QStringLiteral(" a  b\tc ") << QStringList{"a", "b", "c"};
    QTest::newRow("quoted") << QStringLiteral("\"C:\\Program Files\\x.exe\" -s")
                            << QStringList{"C:\\Program Files\\x.exe", "-s"};
    // The form of the /tr value that autoStartCreateStart builds. An escaped quote is a literal
    // character and does not close the argument, so path and -s stay together as one.
    QTest::newRow("escaped quotes") << QStringLiteral("/tr \"\\\"C:\\A B\\N.exe\\\" -s\"")
                                    << QStringList{"/tr", "\"C:\\A B\\N.exe\" -s"};
    QTest::newRow("backslashes before a quote") << QStringLiteral("\"a\\\\\" b") << QStringList{"a\\", "b"};
    // No quote follows, so both backslashes remain.
    QTest::newRow("backslashes elsewhere") << QStringLiteral("a\\\\b") << QStringList{"a\\\\b"};
    // Empty quotes count as an argument of their own; dropping them would shift the ones that
    // follow.
    QTest::newRow("empty quotes") << QStringLiteral("\"\" x") << QStringList{"", "x"};
}

void tst_SystemActions::windowsCommandLine()
{
    QFETCH(QString, text);
    QFETCH(QStringList, arguments);
    QCOMPARE(platform::splitWindowsCommandLine(text), arguments);
}

// With no fake shell installed, the schtasks commands reach the host shell, which keeps the task
// as a desktop entry. The test goes through absent, created, deleted and deleted again before it
// creates an entry for a folder of its own.
void tst_SystemActions::hostAutoStartRoundTrip()
{
    // An installation folder holding the client under its own name.
    const QString folder = environment->path() + QStringLiteral("/Program Files/Norvane");
    QVERIFY(QDir().mkpath(folder));
    // An empty file is enough. With it the Exec line names Norvane; hostAutoStartExecLine has no
    // such file, and there Norvane.exe stays.
    QVERIFY(QFile(folder + QStringLiteral("/Norvane")).open(QIODevice::WriteOnly));
    const QString path = platform::HostAutostart::entryPath(QStringLiteral("Norvane"));
    QCOMPARE(path, environment->path() + QStringLiteral("/config/autostart/Norvane.desktop"));

    QVERIFY(!Utility::isAutoStartEnabled());
    Utility::setAutoStart(true);
    QVERIFY(Utility::isAutoStartEnabled());
    QVERIFY(QFile::exists(path));
    Utility::setAutoStart(false);
    QVERIFY(!Utility::isAutoStartEnabled());
    QVERIFY(!QFile::exists(path));
    {
        // No task: fails out of sight, without a line in the log.
        LogCapture capture;
        Utility::setAutoStart(false);
        QCOMPARE(LogCapture::lines(), QStringList());
    }
    QVERIFY(!Utility::isAutoStartEnabled());

    // The task's program maps to the client as installed here.
    const Utility::ProgramStart create = Utility::autoStartCreateStart(QStringLiteral("Norvane"), folder);
    // Goes to the shell directly because setAutoStart() takes no folder.
    QVERIFY(platform::shell().shellExecute(QStringLiteral("open"), create.program, create.parameters));
    QCOMPARE(execLineOf(autostartEntry(QStringLiteral("Norvane"))),
             QStringLiteral("\"%1/Norvane\" -s").arg(folder));
    QVERIFY(Utility::isAutoStartEnabled());
}

// The folder makes a round trip: autoStartCreateStart writes it with backslashes, and the entry
// has to show it with forward slashes again. Quotes appear only where a character calls for them.
void tst_SystemActions::hostAutoStartExecLine_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << QStringLiteral("/opt/Norvane") << QStringLiteral("/opt/Norvane/Norvane.exe -s");
    QTest::newRow("spaces") << QStringLiteral("/opt/My Apps/Norvane")
                            << QStringLiteral("\"/opt/My Apps/Norvane/Norvane.exe\" -s");
    // Quoted, with the character escaped inside the quotes and the escape
    // escaped once more as a desktop-entry value.
    QTest::newRow("dollar") << QStringLiteral("/opt/a$b") << QStringLiteral("\"/opt/a\\\\$b/Norvane.exe\" -s");
    // A percent sign introduces a field code in an Exec value, so a literal one is doubled. It
    // does not call for quotes.
    QTest::newRow("percent") << QStringLiteral("/opt/100%") << QStringLiteral("/opt/100%%/Norvane.exe -s");
}

void tst_SystemActions::hostAutoStartExecLine()
{
    QFETCH(QString, folder);
    QFETCH(QString, exec);
    const Utility::ProgramStart create = Utility::autoStartCreateStart(QStringLiteral("Norvane"), folder);
    QVERIFY(platform::shell().shellExecute(QStringLiteral("open"), create.program, create.parameters));
    QCOMPARE(execLineOf(autostartEntry(QStringLiteral("Norvane"))), exec);
    // The host carries the autostart command out as a file, so it leaves no journal entry.
    QVERIFY(platform::journalEntries().isEmpty());
}

// Runs three actions against one journal, which shows that entries of later calls are appended
// behind the earlier ones. The log and the journal are checked apart, since opening Windows Update
// appears only in the journal.
void tst_SystemActions::hostJournalKeepsOrder()
{
    QStringList logged;
    {
        LogCapture capture;
        Utility::hardResetNetwork();
        Utility::silentResetNetwork();
        Utility::openWindowsUpdate();
        logged = LogCapture::lines();
    }
    // The journal stands in for the system: it adds no line of its own, and
    // opening Windows Update logs nothing.
    QCOMPARE(logged, infoLines({QStringLiteral("Executed command: /k netcfg /d"),
                                QStringLiteral("Executed command: netsh int ip reset reset.log"),
                                QStringLiteral("Executed command: winsock reset"), QStringLiteral("Executed devcon: rescan"),
                                QStringLiteral("Executed devcon: remove ms_agilevpnminiport"),
                                QStringLiteral("Executed devcon: remove ms_l2tpminiport"),
                                QStringLiteral("Executed devcon: remove ms_ndiswanip"),
                                QStringLiteral("Executed command: winsock reset"),
                                QStringLiteral("Executed devcon: rescan")}));
    const QString winsock = runas(QStringLiteral("netsh"), QStringLiteral("winsock reset"));
    QCOMPARE(journalTexts(),
             QStringList({opened(QStringLiteral("C:\\Windows\\Sysnative\\cmd.exe "), QStringLiteral("/k netcfg /d")),
                          runas(QStringLiteral("netsh"), QStringLiteral("int ip reset reset.log")), winsock,
                          runas(x64, QStringLiteral("rescan")),
                          runas(x64, QStringLiteral("remove ms_agilevpnminiport")),
                          runas(x64, QStringLiteral("remove ms_l2tpminiport")),
                          runas(x64, QStringLiteral("remove ms_ndiswanip")), winsock,
                          runas(x64, QStringLiteral("rescan")),
                          QStringLiteral("detached|cmd.exe|/C \"%SystemRoot%\\System32\\control.exe /name Microsoft.WindowsUpdate\"")}));
}

// The rows cover a bare tool name, a backslash path without a suffix, a trailing blank, upper case
// and an .exe under a Unix path. A name without any of these marks, such as openssl, counts as a
// program of this system.
void tst_SystemActions::hostWindowsOnlyPrograms_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("windowsOnly");
    QTest::newRow("powershell") << QStringLiteral("powershell.exe") << true;
    QTest::newRow("netsh") << QStringLiteral("netsh") << true;
    QTest::newRow("devcon") << QStringLiteral("devcon\\devcon_x64") << true;
    QTest::newRow("sysnative interpreter") << QStringLiteral("C:\\Windows\\Sysnative\\cmd.exe ") << true;
    QTest::newRow("downloaded installer") << QStringLiteral("/tmp/Norvane/NorvaneSetup.exe") << true;
    QTest::newRow("upper case") << QStringLiteral("SCHTASKS.EXE") << true;
    QTest::newRow("program of this system") << QStringLiteral("/bin/sh") << false;
    QTest::newRow("program on the path") << QStringLiteral("openssl") << false;
}

void tst_SystemActions::hostWindowsOnlyPrograms()
{
    QFETCH(QString, program);
    QFETCH(bool, windowsOnly);
    QCOMPARE(platform::HostShell::isWindowsOnly(program), windowsOnly);
}

// Programs that exist on the host are really run: output comes back with its newline, and an exit
// code of 3 comes back as 3.
void tst_SystemActions::hostShellRunsWhatExistsHere()
{
    platform::Shell &shell = platform::shell();
    QCOMPARE(shell.runAndRead(QStringLiteral("echo started")), QByteArrayLiteral("started\n"));
    QCOMPARE(shell.execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}), 3);

    const QString marker = environment->path() + QStringLiteral("/marker");
    // After the script, sh takes the next argument as $0. The path thus reaches touch as one word,
    // whatever blanks it holds.
    QVERIFY(shell.startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("touch \"$0\""), marker}));
    // A detached start returns without waiting for the program, so the file may appear a little
    // later.
    QTRY_VERIFY(QFile::exists(marker));
    QVERIFY(platform::journalEntries().isEmpty());
}

// Creates a QCoreApplication, which needs no display and which applicationDirPath() in the action
// rows depends on.
QTEST_GUILESS_MAIN(tst_SystemActions)
#include "tst_systemactions.moc"
