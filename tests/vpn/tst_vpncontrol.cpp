/*
 * Drives VpnControl against a fake RAS dialer through installing an entry, dialling, monitoring,
 * redialling and tearing down. Most tests build a Rig, script return codes or queue dial outcomes
 * in FakeRas, act on the VpnControl, and compare the fake's calls and entries, the signals in
 * SignalLog and the texts in MessageLog. What start() and stop() do themselves is checked at once;
 * later effects are awaited with QTRY macros, which run the event loop. A failure inside start()
 * makes it return false, while a first dial that fails later is announced by connectionError. Only
 * one VpnControl may exist at a time.
 */
#include "fakeras.h"
#include "testenvironment.h"
#include "fakesysinfo.h"
#include "messagelog.h"
#include "signallog.h"

#include "platform/registry.h"
#include "vpn/networkprofiles.h"
#include "vpn/vpncontrol.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <stdexcept>

// Lets QTest::addColumn() and QFETCH carry a list of devices in a QVariant; deviceSelection_data()
// has such a column.
Q_DECLARE_METATYPE(QList<platform::RasDevice>)

using platform::Ras;
using platform::RasDevice;
using platform::RasEntry;

namespace {

const QString service = QStringLiteral("Norvane Tunnel");
const QString server = QStringLiteral("127.0.0.1");
// Milliseconds between monitor passes. It is far below the default of 3000 that initialState()
// checks, so tests that wait for several passes stay short.
constexpr int interval = 60;

// One VpnControl over the fake dialer, in a private state folder.
struct Rig
{
    // Only the major version varies, since expectedEntry() depends on nothing else: a major above
    // 5 adds option bits to the entry.
    explicit Rig(quint32 osMajor = 6) : sysInfo({osMajor, 1, 7601})
    {
        vpn.setServerAddress(server);
        // The account is set for IKEv2 tests too, which lets dialParameters() show that it is left
        // out of an IKEv2 dial.
        vpn.setCredentials(QStringLiteral("norvane"), QStringLiteral("Example-pw1"), QStringLiteral("sharedk"));
        vpn.setMonitorInterval(interval);
    }

    // Waits until the monitor has run this many more status probes.
    bool waitProbes(int more)
    {
        // The target is relative to the calls made so far, so a test can wait more than once.
        // Status queries made during a hang-up count as well, so the result means probes only
        // while the connection stays up.
        const int target = fake.count(QStringLiteral("connectStatus")) + more;
        QElapsedTimer t;
        t.start();
        // qWait() runs the event loop, so timers and queued signals are still delivered, which a
        // plain sleep would hold up. The limit of 5000 ms turns a monitor that has stopped into a
        // false result instead of a hang.
        while (fake.count(QStringLiteral("connectStatus")) < target && t.elapsed() < 5000)
            QTest::qWait(5);
        return fake.count(QStringLiteral("connectStatus")) >= target;
    }

    // Members are built in this order and destroyed in reverse, so the order matters. The fakes
    // and their overrides must be in place before vpn is built and must outlive it, because its
    // destructor may still hang up and delete the entry. log is given a pointer to vpn and
    // therefore comes after it.
    TestEnvironment env;
    MessageLog messages;
    FakeRas fake;
    FakeSysInfo sysInfo;
    platform::Override<Ras> rasOverride{fake};
    platform::Override<platform::SysInfo> sysOverride{sysInfo};
    VpnControl vpn{service};
    SignalLog log{&vpn};
};

// Builds the entry that start() is expected to write for a kind of tunnel, a Windows major version
// and a device. Fields that are not set here keep the initial values of RasEntry, so a comparison
// with the result also covers fields that install should have reset.
RasEntry expectedEntry(bool ipsec, quint32 osMajor, const QString &device)
{
    RasEntry entry;
    entry.dwSize = Ras::EntrySize;
    entry.dwfOptions = 0x10;
    entry.dwfNetProtocols = 4;
    entry.dwFramingProtocol = 1;
    // 3 for L2TP/IPsec and 7 for IKEv2, the same numbers that state().strategy holds.
    entry.dwVpnStrategy = ipsec ? 3 : 7;
    entry.dwIdleDisconnectSeconds = 0xFFFFFFFF;
    entry.dwEncryptionType = ipsec ? 3 : 1;
    // For IKEv2 on major 6 this gives 0x600004 | 0x2800 = 0x602804; on major 5 the second part is
    // 0 and 0x600004 remains. entryProperties() also compares the field with literal values, so a
    // mistake in this expression would show there.
    entry.dwfOptions2 = (ipsec ? 0x14 : 0x600004) | (osMajor > 5 ? 0x2800 : 0);
    entry.dwType = 2;
    entry.szDeviceType = QStringLiteral("vpn");
    entry.szDeviceName = device;
    return entry;
}

} // namespace

// Each test builds its own VpnControl and fake dialer, so the tests do not depend on the order
// they run in. A slot whose name ends in _data fills a table for the slot without that ending,
// which then runs once for each row and reads the row with QFETCH.
class TestVpnControl : public QObject
{
    Q_OBJECT

private slots:
    void initialState();
    void secondInstanceThrows();
    void destroyingAnIdleObjectMakesNoCall();

    void installStepFailure_data();
    void installStepFailure();
    void existingEntryIsOverwritten();
    void deviceSelection_data();
    void deviceSelection();
    void entryProperties_data();
    void entryProperties();

    void startChecks_data();
    void startChecks();
    void startWhileActiveChangesNothing();
    void dialParameters_data();
    void dialParameters();
    void synchronousDialFailure_data();
    void synchronousDialFailure();

    void closeWithoutConnectionEmitsNothing();
    void stopTwiceDisconnectsOnce();
    void errorAfterHangUpIsIgnored();
    void firstDialFailure_data();
    void firstDialFailure();
    void staleFailureDoesNotStopTheNextStart();
    void failureReportedBeforeTheDialReturns_data();
    void failureReportedBeforeTheDialReturns();
    void lateReportOfAnEarlierDialLeavesTheNewOne_data();
    void lateReportOfAnEarlierDialLeavesTheNewOne();
    void hangUpWaitsWithinADeadline();

    void monitorKeepsWatchingQuietly();
    void serverStopsResolving();
    void lostConnectionIsRedialled_data();
    void lostConnectionIsRedialled();
    void reconnectionDialErrorIsNotReported();
    void offlineTearsDown();
    void stopCancelsThePendingMonitor();
    void newStartAfterAStalledRedialIsAFirstDial();
    void failedStartKeepsThePendingReconnection_data();
    void failedStartKeepsThePendingReconnection();
    void destroyingAConnectedObjectTearsDownQuietly();
};

void TestVpnControl::initialState()
{
    // Built without a Rig, whose constructor sets the monitor interval to 60 and would hide the
    // default of 3000.
    FakeRas fake;
    platform::Override<Ras> o(fake);
    VpnControl vpn(service);
    QCOMPARE(VpnControl::current(), &vpn);
    QCOMPARE(vpn.interval(), 3000);
    QVERIFY(vpn.online);
    QVERIFY(!vpn.offlineStopped);
    QCOMPARE(vpn.state().strategy, 7);
    // The handle is atomic, hence load(); 0 means that there is no connection.
    QCOMPARE(vpn.state().handle.load(), platform::RasConnection(0));
    QVERIFY(vpn.state().entryName.isEmpty());
    QVERIFY(!vpn.state().active);
    QVERIFY(!vpn.isActive());
    QVERIFY(!vpn.isConnected());
}

// The constructor that throws must leave the first object alone: current() still points to it, and
// the dial already under way still ends in connected.
void TestVpnControl::secondInstanceThrows()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    try {
        VpnControl second(QStringLiteral("Other"));
        // Reached only if the constructor did not throw. QFAIL records the failure and returns
        // from the test.
        QFAIL("a second instance was created");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("VpnControl::VpnControl - instance is already created"));
    }
    QCOMPARE(VpnControl::current(), &rig.vpn);
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    QVERIFY(rig.vpn.isConnected());
}

// With nothing installed or dialled, neither stop() nor the destructor may reach RAS, and the
// destructor must clear current() so that another instance can be created.
void TestVpnControl::destroyingAnIdleObjectMakesNoCall()
{
    FakeRas fake;
    platform::Override<Ras> o(fake);
    {
        VpnControl vpn(service);
        vpn.stop();
    }
    QVERIFY(fake.calls().isEmpty());
    QCOMPARE(VpnControl::current(), nullptr);
}

// One row for each RAS call that install makes. The entry properties and the devices are each read
// in two calls, first the size or count and then the data, and the "2" in a message marks the
// second call of such a pair.
void TestVpnControl::installStepFailure_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("line");

    QTest::newRow("name check") << "validateEntryName" << 123u << "VpnControl::install - RasValidateEntryName error: 123";
    QTest::newRow("default size") << "entryPropertiesSize" << 87u << "VpnControl::install - RasGetEntryProperties error: 87";
    QTest::newRow("default properties") << "entryProperties" << 632u << "VpnControl::install - RasGetEntryProperties 2 error: 632";
    QTest::newRow("device count") << "deviceCount" << 87u << "VpnControl::install - RasEnumDevices error: 87";
    QTest::newRow("devices") << "devices" << 610u << "VpnControl::install - RasEnumDevices 2 error: 610";
    QTest::newRow("write") << "setEntryProperties" << 5u << "VpnControl::install - RasSetEntryProperties error: 5";
}

// Whichever step fails, the result is the same: start() returns false, exactly one message names
// the step and its code, no entry is left, entryName() stays empty and no dial is made.
void TestVpnControl::installStepFailure()
{
    QFETCH(QString, call);
    QFETCH(quint32, code);
    QFETCH(QString, line);
    Rig rig;
    // A scripted code is used up by one call, so later calls of the same name succeed again. Other
    // tests rely on this to let a retry get through.
    rig.fake.script(call, {code});

    QVERIFY(!rig.vpn.start(false));
    QCOMPARE(MessageLog::messages(), QStringList{MessageLog::critical(line)});
    QVERIFY(rig.vpn.entryName().isEmpty());
    QVERIFY(rig.fake.entries().isEmpty());
    QCOMPARE(rig.fake.count(QStringLiteral("dial")), 0);
    QVERIFY(!rig.vpn.isActive());
}

// The stale entry is of the L2TP kind, with strategy 3 and all of 0xFFFF set in its options. None
// of that may survive: the entry is written afresh and not merged with the one found.
void TestVpnControl::existingEntryIsOverwritten()
{
    Rig rig;
    RasEntry stale;
    stale.dwSize = Ras::EntrySize;
    stale.dwType = 2;
    stale.dwVpnStrategy = 3;
    stale.dwfOptions = 0xFFFF;
    stale.szDeviceType = QStringLiteral("vpn");
    stale.szDeviceName = QStringLiteral("WAN Miniport (L2TP)");
    rig.fake.addEntry(service, stale);

    QVERIFY(rig.vpn.start(false));
    QCOMPARE(rig.fake.entries().value(service), expectedEntry(false, 6, QStringLiteral("WAN Miniport (IKEv2)")));
    QCOMPARE(rig.vpn.entryName(), service);
    QVERIFY(MessageLog::messages().isEmpty());
}

void TestVpnControl::deviceSelection_data()
{
    QTest::addColumn<bool>("ipsec");
    QTest::addColumn<QList<RasDevice>>("devices");
    QTest::addColumn<quint32>("defaultType");
    // With an empty name the outcome depends on defaultType: 0 makes start() fail, and any other
    // value lets the default device through.
    QTest::addColumn<QString>("chosen"); // empty: the default device stays

    auto device = [](const char *type, const char *name) {
        return RasDevice{Ras::DeviceInfoSize, QString::fromLatin1(type), QString::fromLatin1(name)};
    };
    // This name contains both search words, but the type is not "vpn", so it must be passed over
    // even when it comes first in the list.
    const RasDevice modem = device("modem", "Modem IKEv2 L2TP");
    const RasDevice lowerIke = device("vpn", "WAN Miniport (ikev2)");
    const RasDevice ike = device("vpn", "WAN Miniport (IKEv2)");
    const RasDevice ike2 = device("vpn", "Second IKEv2");
    const RasDevice upperType = device("VPN", "WAN Miniport (IKEv2)");
    const RasDevice l2tp = device("vpn", "WAN Miniport (L2TP)");

    QTest::newRow("IKEv2 among others") << false << QList<RasDevice>{modem, l2tp, ike} << 0u << ike.szDeviceName;
    QTest::newRow("L2TP among others") << true << QList<RasDevice>{modem, ike, l2tp} << 0u << l2tp.szDeviceName;
    // Both names contain "IKEv2", so the order in which the devices are listed decides.
    QTest::newRow("first match wins") << false << QList<RasDevice>{ike2, ike} << 0u << ike2.szDeviceName;
    QTest::newRow("name is case-sensitive") << false << QList<RasDevice>{lowerIke, ike} << 0u << ike.szDeviceName;
    // The upper-case "VPN" does not count as a match, so the default device with type 1 is kept.
    QTest::newRow("type must be vpn exactly") << false << QList<RasDevice>{upperType, modem} << 1u << QString();
    QTest::newRow("lower-case name only, default type 0") << false << QList<RasDevice>{lowerIke} << 0u << QString();
    QTest::newRow("no devices, default type 0") << true << QList<RasDevice>{} << 0u << QString();
    QTest::newRow("no match keeps default type") << true << QList<RasDevice>{ike} << 1u << QString();
}

// Checks the rule for the device: the first one of type "vpn" whose name contains the wanted word
// replaces type, device type and name together. Without a match all three stay as the default
// entry had them.
void TestVpnControl::deviceSelection()
{
    QFETCH(bool, ipsec);
    QFETCH(QList<RasDevice>, devices);
    QFETCH(quint32, defaultType);
    QFETCH(QString, chosen);
    Rig rig;
    RasEntry defaults;
    defaults.dwSize = Ras::EntrySize;
    defaults.dwType = defaultType;
    defaults.szDeviceType = QStringLiteral("modem");
    defaults.szDeviceName = QStringLiteral("Default Modem");
    rig.fake.setDefaultEntry(defaults);
    rig.fake.setDevices(devices);

    const bool started = rig.vpn.start(ipsec);
    // No device matched and the default entry has no type either, so there is nothing to dial
    // with. The entry must then not be written at all.
    if (chosen.isEmpty() && defaultType == 0) {
        QVERIFY(!started);
        QCOMPARE(MessageLog::messages(), QStringList{MessageLog::critical(QStringLiteral("VpnControl::install - type is not set"))});
        QVERIFY(rig.fake.entries().isEmpty());
        return;
    }
    QVERIFY(started);
    const RasEntry written = rig.fake.entries().value(service);
    if (chosen.isEmpty()) {
        QCOMPARE(written.dwType, defaultType);
        QCOMPARE(written.szDeviceName, defaults.szDeviceName);
        QCOMPARE(written.szDeviceType, defaults.szDeviceType);
    } else {
        QCOMPARE(written.dwType, 2u);
        QCOMPARE(written.szDeviceType, QStringLiteral("vpn"));
        QCOMPARE(written.szDeviceName, chosen);
    }
}

void TestVpnControl::entryProperties_data()
{
    QTest::addColumn<bool>("ipsec");
    QTest::addColumn<quint32>("osMajor");
    QTest::addColumn<quint32>("options2");

    // Options for IKEv2 are 0x600004 and for L2TP/IPsec 0x14; a major version above 5 adds 0x2800,
    // so 0x14 becomes 0x2814.
    QTest::newRow("IKEv2, major 6") << false << 6u << 0x602804u;
    QTest::newRow("IKEv2, major 5") << false << 5u << 0x600004u;
    QTest::newRow("L2TP/IPsec, major 6") << true << 6u << 0x2814u;
    QTest::newRow("L2TP/IPsec, major 5") << true << 5u << 0x14u;
}

void TestVpnControl::entryProperties()
{
    QFETCH(bool, ipsec);
    QFETCH(quint32, osMajor);
    QFETCH(quint32, options2);
    Rig rig(osMajor);
    // The defaults differ on purpose from what is expected. The options and redial values (0x1234,
    // 3 and 60) are not carried into the expected entry, while the local phone number is, to show
    // that install starts from the defaults and replaces only certain fields.
    RasEntry defaults;
    defaults.dwSize = Ras::EntrySize;
    defaults.dwfOptions = 0x1234;
    defaults.dwRedialCount = 3;
    defaults.dwRedialPause = 60;
    defaults.szLocalPhoneNumber = QStringLiteral("kept from the defaults");
    rig.fake.setDefaultEntry(defaults);

    QVERIFY(rig.vpn.start(ipsec));
    RasEntry expected = expectedEntry(ipsec, osMajor,
                                      ipsec ? QStringLiteral("WAN Miniport (L2TP)") : QStringLiteral("WAN Miniport (IKEv2)"));
    expected.szLocalPhoneNumber = defaults.szLocalPhoneNumber;
    const RasEntry written = rig.fake.entries().value(service);
    QCOMPARE(written.dwfOptions2, options2);
    QCOMPARE(written, expected);
    QCOMPARE(rig.vpn.state().strategy, ipsec ? 3 : 7);
}

// Two kinds of refusal appear here. A missing server, or a missing account value for L2TP, is
// refused silently, so the line is empty; a value that is too long is refused with one critical
// message.
void TestVpnControl::startChecks_data()
{
    QTest::addColumn<bool>("ipsec");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("passkey");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("line");

    const QString u = QStringLiteral("norvane"), p = QStringLiteral("pw"), k = QStringLiteral("psk");
    const QString longName = QString(257, QLatin1Char('n'));
    // 120 + 8 = 128 characters, the longest address that is accepted. The row "address of 129"
    // adds one letter to pass the limit.
    const QString longAddress = QString(120, QLatin1Char('a')) + QStringLiteral(".example");
    QTest::newRow("no server") << false << service << QString() << u << p << k << false << QString();
    QTest::newRow("L2TP without user") << true << service << server << QString() << p << k << false << QString();
    QTest::newRow("L2TP without password") << true << service << server << u << QString() << k << false << QString();
    QTest::newRow("L2TP without key") << true << service << server << u << p << QString() << false << QString();
    QTest::newRow("IKEv2 needs no account") << false << service << server << QString() << QString() << QString() << true << QString();
    QTest::newRow("name of 257")
        << false << longName << server << u << p << k << false
        << "VpnControl::start - the entry name is longer than 256 characters";
    QTest::newRow("address of 129")
        << false << service << (longAddress + QStringLiteral("s")) << u << p << k << false
        << "VpnControl::start - the server address is longer than 128 characters";
    QTest::newRow("key of 257")
        << true << service << server << u << p << QString(257, QLatin1Char('k')) << false
        << "VpnControl::start - an account value is longer than 256 characters";
    // 300 characters would be too long for L2TP, but account values are not looked at when ipsec
    // is false.
    QTest::newRow("long account unused by IKEv2")
        << false << service << server << QString(300, QLatin1Char('u')) << p << k << true << QString();
    // The limits are inclusive: 256 for the name and the user and 128 for the address all pass
    // together.
    QTest::newRow("name of 256, address of 128")
        << true << QString(256, QLatin1Char('n')) << longAddress << QString(256, QLatin1Char('u')) << p << k << true
        << QString();
}

void TestVpnControl::startChecks()
{
    QFETCH(bool, ipsec);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, passkey);
    QFETCH(bool, started);
    QFETCH(QString, line);
    Rig rig;
    rig.vpn.setServiceName(name);
    rig.vpn.setServerAddress(address);
    rig.vpn.setCredentials(user, password, passkey);

    QCOMPARE(rig.vpn.start(ipsec), started);
    QCOMPARE(MessageLog::messages(), line.isEmpty() ? QStringList() : QStringList{MessageLog::critical(line)});
    if (!started) {
        // The checks come before the first RAS call, so a refused start has nothing to undo.
        QVERIFY(rig.fake.calls().isEmpty());
        return;
    }
    QCOMPARE(rig.fake.dials().size(), 1);
    QCOMPARE(rig.fake.dials().first().szPhoneNumber, address);
    QCOMPARE(rig.fake.dials().first().szEntryName, name);
}

// A start while dialling or connected returns true, because the VPN is already on its way, but it
// does nothing else. Asking for the other kind of tunnel changes neither the strategy nor the
// entry: both stay at 7, and only one install and one dial are ever made.
void TestVpnControl::startWhileActiveChangesNothing()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    const QStringList before = rig.fake.calls();
    QVERIFY(rig.vpn.start(true));
    QCOMPARE(rig.fake.calls(), before);
    QCOMPARE(rig.vpn.state().strategy, 7);

    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    QVERIFY(rig.vpn.start(true));
    QVERIFY(rig.vpn.start());
    QCOMPARE(rig.fake.count(QStringLiteral("validateEntryName")), 1);
    QCOMPARE(rig.fake.count(QStringLiteral("dial")), 1);
    QCOMPARE(rig.fake.entries().value(service).dwVpnStrategy, 7u);
}

void TestVpnControl::dialParameters_data()
{
    QTest::addColumn<bool>("ipsec");
    QTest::newRow("IKEv2") << false;
    QTest::newRow("L2TP/IPsec") << true;
}

// An IKEv2 dial carries no user name or password and stores no credentials. An L2TP dial carries
// both, and the pre-shared key is stored separately under the entry's name.
void TestVpnControl::dialParameters()
{
    QFETCH(bool, ipsec);
    Rig rig;
    QVERIFY(rig.vpn.start(ipsec));
    const platform::RasDialParams dial = rig.fake.dials().value(0);
    QCOMPARE(dial.dwSize, 2108u);
    QCOMPARE(dial.szEntryName, service);
    QCOMPARE(dial.szPhoneNumber, server);
    QCOMPARE(dial.szUserName, ipsec ? QStringLiteral("norvane") : QString());
    QCOMPARE(dial.szPassword, ipsec ? QStringLiteral("Example-pw1") : QString());
    const auto credentials = rig.fake.credentials();
    QCOMPARE(credentials.contains(service), ipsec);
    if (ipsec) {
        const platform::RasCredentials c = credentials.value(service);
        QCOMPARE(c.dwSize, 1068u);
        QCOMPARE(c.dwMask, 0x10u);
        // The pre-shared key travels in the password field, and the user name stays empty.
        QCOMPARE(c.szPassword, QStringLiteral("sharedk"));
        QVERIFY(c.szUserName.isEmpty());
        // The key goes before the dial.
        QVERIFY(rig.fake.calls().indexOf(QStringLiteral("setCredentials")) < rig.fake.calls().indexOf(QStringLiteral("dial")));
    }
    QTRY_COMPARE(rig.log.events, QStringList{QStringLiteral("connected")});
    QVERIFY(rig.vpn.isConnected());
    QVERIFY(MessageLog::messages().isEmpty());
}

// These calls fail inside start() itself, after the entry has been written, unlike the failures in
// installStepFailure_data(), which come before there is an entry.
void TestVpnControl::synchronousDialFailure_data()
{
    QTest::addColumn<bool>("ipsec");
    QTest::addColumn<QString>("call");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("line");

    QTest::newRow("pre-shared key") << true << "setCredentials" << 5u
                                    << "IpsecControl::startConnection - RasSetCredentials error: 5";
    QTest::newRow("dial, IKEv2") << false << "dial" << 633u << "VpnControl::startConnection - RasDial error: 633";
    QTest::newRow("dial, L2TP") << true << "dial" << 668u << "VpnControl::startConnection - RasDial error: 668";
}

// Because start() returns false, the caller already knows of the failure: no signal follows, not
// even after two monitor intervals. The entry just written is deleted again, once, so nothing of
// the attempt remains.
void TestVpnControl::synchronousDialFailure()
{
    QFETCH(bool, ipsec);
    QFETCH(QString, call);
    QFETCH(quint32, code);
    QFETCH(QString, line);
    Rig rig;
    rig.fake.script(call, {code});

    QVERIFY(!rig.vpn.start(ipsec));
    QCOMPARE(MessageLog::messages(), QStringList{MessageLog::critical(line)});
    QVERIFY(rig.fake.entries().isEmpty());
    QCOMPARE(rig.fake.count(QStringLiteral("deleteEntry")), 1);
    QVERIFY(rig.vpn.entryName().isEmpty());
    QVERIFY(!rig.vpn.isActive());
    QTest::qWait(2 * interval);
    QVERIFY(rig.log.events.isEmpty());
}

// Without a connection, closeConnection() must neither hang up nor emit disconnected, so an owner
// can call it at any time.
void TestVpnControl::closeWithoutConnectionEmitsNothing()
{
    Rig rig;
    QSignalSpy disconnected(&rig.vpn, &VpnControl::disconnected);
    rig.vpn.closeConnection();
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(rig.fake.count(QStringLiteral("hangUp")), 0);
}

// stop() does its work before it returns, so everything is checked without waiting. The second
// call finds no entry and no connection, and so neither deletes nor emits anything again.
void TestVpnControl::stopTwiceDisconnectsOnce()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    rig.vpn.stop();
    rig.vpn.stop();
    QCOMPARE(rig.log.events, (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));
    QCOMPARE(rig.fake.liveConnections(), 0);
    QVERIFY(rig.fake.entries().isEmpty());
    QCOMPARE(rig.fake.count(QStringLiteral("deleteEntry")), 1);
    QVERIFY(!rig.vpn.isActive());
    QVERIFY(!rig.vpn.state().active);
}

void TestVpnControl::errorAfterHangUpIsIgnored()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    rig.vpn.stop();
    // A late report of the closed dial, failure and success alike.
    rig.fake.reportLate(Ras::Authenticate, 691);
    rig.fake.reportLate(Ras::Connected, 0);
    // The reports have been made at this point, but anything they queued is handled only when the
    // event loop runs in the wait that follows.
    rig.fake.waitIdle();
    QTest::qWait(2 * interval);
    QCOMPARE(rig.log.events, (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));
    QVERIFY(MessageLog::messages().isEmpty());
    QCOMPARE(rig.fake.count(QStringLiteral("dial")), 1);
}

// The state is the step of the dial at which the fake reports the failure, from the very first one
// (OpenPort) to authentication.
void TestVpnControl::firstDialFailure_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<quint32>("state");

    QTest::newRow("server not resolved") << 868u << Ras::ConnectDevice;
    QTest::newRow("no machine certificate") << 13806u << Ras::Authenticate;
    QTest::newRow("at once") << 809u << Ras::OpenPort;
}

void TestVpnControl::firstDialFailure()
{
    QFETCH(quint32, code);
    QFETCH(quint32, state);
    Rig rig;
    // What was already true when connectionError was emitted, and where.
    std::atomic<int> entriesAtError{-1}, connectionsAtError{-1};
    // Atomic because the handler below is connected directly and so runs on whichever thread emits
    // the signal. The initial values -1 and null cannot be mistaken for a result, so they also
    // show whether the handler ran.
    std::atomic<QThread *> emittedOn{nullptr};
    QObject::connect(&rig.vpn, &VpnControl::connectionError, &rig.vpn, [&](int) {
        entriesAtError = rig.fake.entries().size();
        connectionsAtError = rig.fake.liveConnections();
        emittedOn = QThread::currentThread();
    }, Qt::DirectConnection);
    rig.fake.queueOutcome({code, state});

    // start() returns true because the dial was accepted; the failure comes afterwards as a
    // report.
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connectionError %1").arg(code)), 1);
    // Cleaning up comes first: when the owner hears of the error, the entry and the connection are
    // already gone, so it may start again from its handler.
    QCOMPARE(entriesAtError.load(), 0);
    QCOMPARE(connectionsAtError.load(), 0);
    // The signal must come on the object's own thread, whichever thread the dialer made its report
    // on.
    QCOMPARE(emittedOn.load(), rig.vpn.thread());
    QCOMPARE(MessageLog::messages(),
             QStringList{MessageLog::critical(QStringLiteral("VpnControl::Params::rasDialFunc - error: %1").arg(code))});
    // The queued stop that follows finds nothing left to do.
    QTest::qWait(3 * interval);
    // disconnected comes before connectionError because the teardown emits it, and each of them
    // comes once.
    QCOMPARE(rig.log.events, (QStringList{QStringLiteral("disconnected"), QStringLiteral("connectionError %1").arg(code)}));
    QCOMPARE(rig.fake.count(QStringLiteral("deleteEntry")), 1);
    QCOMPARE(rig.fake.count(QStringLiteral("dial")), 1);
    QVERIFY(!rig.vpn.isActive());
    QVERIFY(rig.vpn.entryName().isEmpty());
}

void TestVpnControl::staleFailureDoesNotStopTheNextStart()
{
    Rig rig;
    rig.fake.queueOutcome({720, Ras::OpenPort});
    QVERIFY(rig.vpn.start(false));
    // The failure is reported but not yet handled when the owner stops and
    // starts again.
    rig.fake.waitIdle();
    // The event loop has not run since the failure was reported, so its handling is still queued
    // while stop() and start() take effect. It belongs to the first dial and must be dropped when
    // it arrives; otherwise it would tear down the second one and emit connectionError 720.
    rig.vpn.stop();
    QVERIFY(rig.vpn.start(false));

    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    QCOMPARE(rig.log.events, (QStringList{QStringLiteral("disconnected"), QStringLiteral("connected")}));
    QVERIFY(rig.vpn.isConnected());
    QVERIFY(rig.fake.hasEntry(service));
}

void TestVpnControl::failureReportedBeforeTheDialReturns_data()
{
    QTest::addColumn<quint32>("code");
    QTest::newRow("at once") << 809u;
    QTest::newRow("server not resolved") << 868u;
}

// The report arrives before start() has a connection handle to compare it with, yet the outcome
// must be the same as in firstDialFailure(): start() returns true, then disconnected and
// connectionError follow, and no connection or entry is left over.
void TestVpnControl::failureReportedBeforeTheDialReturns()
{
    QFETCH(quint32, code);
    Rig rig;
    // The system may report a failure while its dial call is still running,
    // before it has stored the connection.
    FakeRas::Outcome outcome{code, Ras::OpenPort};
    outcome.early = true;
    rig.fake.queueOutcome(outcome);

    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.events, (QStringList{QStringLiteral("disconnected"), QStringLiteral("connectionError %1").arg(code)}));
    QCOMPARE(rig.fake.liveConnections(), 0);
    QVERIFY(rig.vpn.entryName().isEmpty());
    QCOMPARE(MessageLog::messages(),
             QStringList{MessageLog::critical(QStringLiteral("VpnControl::Params::rasDialFunc - error: %1").arg(code))});
}

void TestVpnControl::lateReportOfAnEarlierDialLeavesTheNewOne_data()
{
    QTest::addColumn<quint32>("state");
    QTest::addColumn<quint32>("code");
    QTest::newRow("failure") << Ras::Authenticate << 691u;
    QTest::newRow("connected") << Ras::Connected << 0u;
}

// A report has to be matched to the dial that it came from. If it were taken for the current one,
// the failure row would end the new connection, and the success row would announce connected too
// early and then once more.
void TestVpnControl::lateReportOfAnEarlierDialLeavesTheNewOne()
{
    QFETCH(quint32, state);
    QFETCH(quint32, code);
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    // A quick stop and start; the new dial is slow, so the first one's late
    // report arrives while it is still dialling.
    rig.vpn.stop();
    // Slows the steps of the second dial to 40 ms each, which leaves time for the old report to
    // come first.
    rig.fake.setStepDelay(40);
    QVERIFY(rig.vpn.start(false));
    rig.fake.reportLate(state, code, 0);
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 2);
    QTest::qWait(2 * interval);
    // The wait before this gives a surplus signal time to show up, so the exact list proves that
    // there was none.
    QCOMPARE(rig.log.events, (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected"),
                                          QStringLiteral("connected")}));
    QVERIFY(rig.vpn.isConnected());
    QCOMPARE(rig.fake.count(QStringLiteral("dial")), 2);
    QVERIFY(MessageLog::messages().isEmpty());
}

void TestVpnControl::hangUpWaitsWithinADeadline()
{
    Rig rig;
    constexpr int poll = 5;
    constexpr int deadline = 300;
    rig.vpn.setHangUpTimings(poll, deadline);
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    // The connection manager restarts: the status query answers neither
    // "released" nor anything useful for longer than the hang-up waits.
    constexpr quint32 notReady = 1;
    // Far more answers than the hang-up can use up before its deadline, so the script never runs
    // out and lets the fake answer normally.
    rig.fake.script(QStringLiteral("connectStatus"), QVector<quint32>(100000, notReady).toList());
    // Forgets the status queries made so far, so that the count below covers only stop().
    rig.fake.clearCalls();

    QElapsedTimer took;
    took.start();
    rig.vpn.stop();
    QVERIFY(took.elapsed() >= deadline);
    // Looked at now and then, not in a busy loop.
    const int looks = rig.fake.count(QStringLiteral("connectStatus"));
    // With a query every 5 ms for 300 ms, 300 / 5 = 60 queries are expected, and 2 more are
    // allowed for the first and last look. A busy loop would go far beyond 62.
    QVERIFY2(looks <= deadline / poll + 2, qPrintable(QStringLiteral("%1 status queries").arg(looks)));
    QCOMPARE(rig.log.events, (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));
    QCOMPARE(MessageLog::messages(),
             QStringList{MessageLog::critical(
                 QStringLiteral("VpnControl::hangUp - the connection is not released after %1 ms; no longer waiting")
                     .arg(deadline))});
    // Giving up on the wait does not stop the teardown: the entry is removed and disconnected is
    // emitted all the same.
    QVERIFY(rig.vpn.entryName().isEmpty());
}

// While the connection holds, the monitor only asks for the status: four probes take at least 4 *
// 60 = 240 ms and bring no further signal and no new dial.
void TestVpnControl::monitorKeepsWatchingQuietly()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    const qint64 connectedAt = rig.log.lastTime(QStringLiteral("connected"));
    QVERIFY(rig.waitProbes(4));
    // The first probe waits one interval.
    QVERIFY(rig.log.clock.elapsed() - connectedAt >= 4 * interval);
    QCOMPARE(rig.log.events, QStringList{QStringLiteral("connected")});
    QVERIFY(rig.vpn.state().active);
    QCOMPARE(rig.fake.count(QStringLiteral("dial")), 1);
}

// The probe also resolves the server name. When that fails, the connection is hung up and the
// state becomes reconnecting, but the entry is kept and no dial is made until the name resolves
// again. The owner never hears disconnected, because the VPN is still meant to be up.
void TestVpnControl::serverStopsResolving()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    QVERIFY(rig.waitProbes(1));

    // Qt refuses this name without asking any resolver.
    rig.vpn.setServerAddress(QStringLiteral("no such host"));
    QTRY_COMPARE(rig.log.count(QStringLiteral("reconnecting")), 1);
    QCOMPARE(rig.fake.liveConnections(), 0);
    QVERIFY(!rig.vpn.isActive());
    // Probing goes on, without dialling, as long as the name fails.
    QTRY_VERIFY(rig.log.count(QStringLiteral("reconnecting")) >= 3);
    QCOMPARE(rig.fake.count(QStringLiteral("dial")), 1);
    QCOMPARE(rig.log.count(QStringLiteral("disconnected")), 0);
    QVERIFY(!rig.vpn.entryName().isEmpty());

    rig.vpn.setServerAddress(server);
    // Taken after the address is corrected, so the bounds below count only the signals that come
    // from then on.
    const int before = rig.log.count(QStringLiteral("reconnecting"));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 2);
    // Once more "reconnecting" when the probe gets through, then the redial
    // an interval later. A probe of the old name still under way when the
    // name changed may report one failure more first.
    QVERIFY(rig.log.count(QStringLiteral("reconnecting")) >= before + 1);
    QVERIFY(rig.log.count(QStringLiteral("reconnecting")) <= before + 2);
    // The redial waits one more interval after the last reconnecting; 5 ms are allowed for timer
    // inaccuracy.
    QVERIFY(rig.log.lastTime(QStringLiteral("connected")) - rig.log.lastTime(QStringLiteral("reconnecting")) >= interval - 5);
    QCOMPARE(rig.fake.count(QStringLiteral("dial")), 2);
    QCOMPARE(rig.log.count(QStringLiteral("disconnected")), 0);
    QCOMPARE(rig.log.count(QStringLiteral("connectionError 868")), 0);
    QVERIFY(rig.vpn.isConnected());
}

void TestVpnControl::lostConnectionIsRedialled_data()
{
    QTest::addColumn<bool>("entryDeleted");
    QTest::newRow("entry kept") << false;
    QTest::newRow("entry deleted from outside") << true;
}

// A drop is noticed by the monitor and answered with one reconnecting and a redial. The entry is
// reused if it is still there, and written again if something else has deleted it, so
// setEntryProperties is counted once or twice depending on the row.
void TestVpnControl::lostConnectionIsRedialled()
{
    QFETCH(bool, entryDeleted);
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    if (entryDeleted)
        rig.fake.removeEntry(service);
    QCOMPARE(rig.fake.dropConnections(), 1);

    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 2);
    QCOMPARE(rig.log.events, (QStringList{QStringLiteral("connected"), QStringLiteral("reconnecting"),
                                         QStringLiteral("connected")}));
    QCOMPARE(rig.fake.count(QStringLiteral("setEntryProperties")), entryDeleted ? 2 : 1);
    QVERIFY(rig.fake.hasEntry(service));
    QCOMPARE(rig.fake.dials().size(), 2);
    QCOMPARE(rig.fake.liveConnections(), 1);
    QVERIFY(rig.vpn.isConnected());
    // Watched again after the redial.
    QVERIFY(rig.waitProbes(2));
    QCOMPARE(rig.log.count(QStringLiteral("reconnecting")), 1);
}

// Once a connection has been up, a failing redial is not an error for the owner; it only leads to
// another attempt. The dials are the first one, the redial that fails with 720 and the one that
// succeeds, three in all, with one reconnecting for the drop and one for the failed redial.
void TestVpnControl::reconnectionDialErrorIsNotReported()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    // Queued before the drop, so that the next dial, which is the redial, takes this outcome.
    rig.fake.queueOutcome({720, Ras::Authenticate});
    rig.fake.dropConnections();

    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 2);
    QCOMPARE(rig.fake.dials().size(), 3);
    QCOMPARE(rig.log.count(QStringLiteral("connectionError 720")), 0);
    QCOMPARE(rig.log.count(QStringLiteral("disconnected")), 0);
    QCOMPARE(rig.log.count(QStringLiteral("reconnecting")), 2);
    QCOMPARE(rig.fake.liveConnections(), 1);
    QVERIFY(rig.fake.hasEntry(service));
}

// Clearing online makes the monitor tear everything down as stop() would, and set offlineStopped,
// which tells this case apart from a stop by the owner. Nothing is called afterwards: the monitor
// does not go on probing while offline.
void TestVpnControl::offlineTearsDown()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    rig.vpn.online = false;

    QTRY_COMPARE(rig.log.count(QStringLiteral("disconnected")), 1);
    QVERIFY(rig.vpn.offlineStopped);
    QVERIFY(!rig.vpn.state().active);
    QVERIFY(rig.fake.entries().isEmpty());
    QCOMPARE(rig.fake.liveConnections(), 0);
    const QStringList calls = rig.fake.calls();
    QTest::qWait(4 * interval);
    QCOMPARE(rig.fake.calls(), calls);
    QCOMPARE(rig.log.events, (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));
}

void TestVpnControl::stopCancelsThePendingMonitor()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    rig.vpn.online = false;
    // Called before the event loop runs again, so no monitor pass can have seen online == false
    // yet.
    rig.vpn.stop();
    // The owner stopped the VPN itself: a monitor pass still pending must
    // not mark it as stopped by the network, or it would be restarted.
    QTest::qWait(3 * interval);
    QVERIFY(!rig.vpn.offlineStopped);
    QCOMPARE(rig.log.events, (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));
}

// state().active and isActive() differ here: the first says that reconnecting is armed, the second
// that there is a dial or connection. After a redial that fails at once, only the first is true,
// and a start by the owner must then count as a new first dial.
void TestVpnControl::newStartAfterAStalledRedialIsAFirstDial()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);
    rig.fake.script(QStringLiteral("dial"), {633});
    rig.fake.dropConnections();
    // The redial fails at once: armed, but nothing left to watch.
    QTRY_COMPARE(rig.fake.count(QStringLiteral("dial")), 2);
    QVERIFY(rig.vpn.state().active);
    QVERIFY(!rig.vpn.isActive());
    QCOMPARE(MessageLog::messages(),
             QStringList{MessageLog::critical(QStringLiteral("VpnControl::startConnection - RasDial error: 633"))});

    // The owner starts again; this dial's failure is news to it again.
    rig.fake.queueOutcome({720, Ras::ConnectDevice});
    QVERIFY(rig.vpn.start(false));
    // start() has cleared the armed state. If it stayed set, the failure 720 would be taken for a
    // failed redial and not be reported.
    QVERIFY(!rig.vpn.state().active);
    QTRY_COMPARE(rig.log.count(QStringLiteral("connectionError 720")), 1);
    QVERIFY(rig.fake.entries().isEmpty());
    QCOMPARE(rig.fake.liveConnections(), 0);
}

// The rows combine two ways of losing the connection with failures at different steps of the
// owner's start: writing the entry, storing the key and dialling. Three of them ask for L2TP,
// although the lost connection was IKEv2.
void TestVpnControl::failedStartKeepsThePendingReconnection_data()
{
    QTest::addColumn<bool>("unreachable"); // the probe fails instead of RAS reporting the drop
    QTest::addColumn<bool>("ipsec");
    QTest::addColumn<QString>("call");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("line");

    QTest::newRow("dropped, entry not written")
        << false << true << "setEntryProperties" << 5u << "VpnControl::install - RasSetEntryProperties error: 5";
    QTest::newRow("dropped, dial refused")
        << false << false << "dial" << 633u << "VpnControl::startConnection - RasDial error: 633";
    QTest::newRow("dropped, key refused")
        << false << true << "setCredentials" << 5u << "IpsecControl::startConnection - RasSetCredentials error: 5";
    QTest::newRow("unreachable, dial refused")
        << true << true << "dial" << 668u << "VpnControl::startConnection - RasDial error: 668";
}

// A start by the owner that fails while a reconnection is pending must change nothing. The
// strategy, the entry and the armed state go back to those of the lost IKEv2 connection, and the
// reconnection goes on and succeeds, without disconnected or connectionError.
void TestVpnControl::failedStartKeepsThePendingReconnection()
{
    QFETCH(bool, unreachable);
    QFETCH(bool, ipsec);
    QFETCH(QString, call);
    QFETCH(quint32, code);
    QFETCH(QString, line);
    Rig rig;
    // Long enough for the owner's start to come before the pending step.
    rig.vpn.setMonitorInterval(300);
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.count(QStringLiteral("connected")), 1);

    // The owner acts on "reconnecting" once the hang-up is done: a new start
    // (as a repair does) that fails.
    bool started = true;
    // The queued connection makes the handler run from the event loop, after the code that emitted
    // the signal has returned. Only the first reconnecting is acted on, because the signal is
    // repeated with each further failed probe and start() must fail just once.
    QObject::connect(&rig.vpn, &VpnControl::reconnecting, &rig.log, [&] {
        if (rig.log.count(QStringLiteral("reconnecting")) != 1)
            return;
        // A failed check leaves only the handler, not the test. started then stays true, so the
        // wait below fails as well.
        QVERIFY(!rig.vpn.isActive());
        rig.fake.script(call, {code});
        started = rig.vpn.start(ipsec);
    }, Qt::QueuedConnection);
    if (unreachable)
        rig.vpn.setServerAddress(QStringLiteral("no such host"));
    else
        QCOMPARE(rig.fake.dropConnections(), 1);
    QTRY_VERIFY(!started);
    QCOMPARE(MessageLog::messages(), QStringList{MessageLog::critical(line)});
    // Still reconnecting, with the earlier kind of entry in place.
    QVERIFY(rig.vpn.state().active);
    // Still 7 in the L2TP rows too, where the failed start had asked for strategy 3.
    QCOMPARE(rig.vpn.state().strategy, 7);
    QCOMPARE(rig.vpn.entryName(), service);
    QCOMPARE(rig.fake.entries().value(service).dwVpnStrategy, 7u);

    // The name has to resolve again before the monitor will redial.
    if (unreachable)
        rig.vpn.setServerAddress(server);
    // Given more time than the usual QTRY limit, since the monitor interval is 300 ms here and
    // several passes may be needed.
    QTRY_COMPARE_WITH_TIMEOUT(rig.log.count(QStringLiteral("connected")), 2, 10000);
    QVERIFY(rig.vpn.isConnected());
    QCOMPARE(rig.log.count(QStringLiteral("disconnected")), 0);
    for (const QString &event : qAsConst(rig.log.events))
        QVERIFY2(!event.startsWith(QStringLiteral("connectionError")), qPrintable(event));
    QCOMPARE(rig.fake.dials().last().szPhoneNumber, server);
    // An empty user name shows that the redial was of the IKEv2 kind; an L2TP dial would carry the
    // account name.
    QVERIFY(rig.fake.dials().last().szUserName.isEmpty());
    QCOMPARE(rig.fake.entries().value(service).dwVpnStrategy, 7u);
    QCOMPARE(rig.fake.liveConnections(), 1);
}

// Destroying the object without a stop() must still hang up, delete the entry and remove the
// recorded network profile, but without emitting anything, since the owner should not be called by
// an object that is going away.
void TestVpnControl::destroyingAConnectedObjectTearsDownQuietly()
{
    TestEnvironment env;
    MessageLog messages;
    FakeRas fake;
    FakeSysInfo sysInfo({10, 0, 19045});
    platform::Override<Ras> rasOverride(fake);
    platform::Override<platform::SysInfo> sysOverride(sysInfo);
    // The receiver lives longer than vpn, so a signal sent during or after the destruction would
    // still be recorded in heard.
    QObject owner;
    QStringList heard;
    {
        VpnControl vpn(service);
        vpn.setServerAddress(server);
        vpn.setMonitorInterval(interval);
        QObject::connect(&vpn, &VpnControl::connected, &owner, [&] { heard.append(QStringLiteral("connected")); });
        QObject::connect(&vpn, &VpnControl::disconnected, &owner, [&] { heard.append(QStringLiteral("disconnected")); });
        QObject::connect(&vpn, &VpnControl::reconnecting, &owner, [&] { heard.append(QStringLiteral("reconnecting")); });
        QVERIFY(vpn.start(false));
        QTRY_COMPARE(heard, QStringList{QStringLiteral("connected")});
        // The system records the network while connected.
        platform::registry().writeString(networkProfilesKey + QStringLiteral("\\{while-connected}"),
                                         QStringLiteral("Description"), service);
        QVERIFY(platform::registry().keyExists(networkProfilesKey + QStringLiteral("\\{while-connected}")));
        // Clears the calls made so far; what is counted below therefore comes from the destructor
        // at the end of this block.
        fake.clearCalls();
    }
    QCOMPARE(VpnControl::current(), nullptr);
    QVERIFY(fake.count(QStringLiteral("hangUp")) >= 1);
    QCOMPARE(fake.liveConnections(), 0);
    QCOMPARE(fake.count(QStringLiteral("deleteEntry")), 1);
    QVERIFY(fake.entries().isEmpty());
    QVERIFY(!platform::registry().keyExists(networkProfilesKey + QStringLiteral("\\{while-connected}")));
    // Nothing reaches the owner, not even from a timer or a queued report.
    QTest::qWait(3 * interval);
    QCOMPARE(heard, QStringList{QStringLiteral("connected")});
    QVERIFY(MessageLog::messages().isEmpty());
}

QTEST_MAIN(TestVpnControl)
#include "tst_vpncontrol.moc"
