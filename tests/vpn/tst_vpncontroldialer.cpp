// VpnControl over the dialer of the build itself. On Windows that is the
// win32 backend, which the Windows test run points at the tests' own
// remote-access library (the system's documented behaviour, steered by a
// control file); the driver's Windows code runs as it would on Windows.

#include "dialercontrol.h"
#include "fakesysinfo.h"
#include "messagelog.h"
#include "signallog.h"
#include "testenvironment.h"

#include "platform/ras.h"
#include "vpn/vpncontrol.h"

#include <QElapsedTimer>
#include <QtTest>

using platform::Ras;

namespace {

const QString service = QStringLiteral("Norvane Tunnel");
constexpr int interval = 60;

struct Rig
{
    Rig()
    {
        vpn.setServerAddress(QStringLiteral("127.0.0.1"));
        vpn.setMonitorInterval(interval);
        vpn.setHangUpTimings(10, 5000);
    }

    TestEnvironment env;
    DialerControl control;
    MessageLog messages;
    FakeSysInfo sysInfo{{10, 0, 19045}};
    platform::Override<platform::SysInfo> sysOverride{sysInfo};
    VpnControl vpn{service};
    SignalLog log{&vpn};
};

QStringList events(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list << QString::fromLatin1(name);
    return list;
}

} // namespace

class TestVpnControlDialer : public QObject
{
    Q_OBJECT

private slots:
    void dialConnectsAndStopReleases();
    void droppedConnectionIsRedialled();
    void hangUpDuringADial();
    void firstDialFailure_data();
    void firstDialFailure();
    void lateFailureOfAHungUpDialLeavesTheNewOne();
    void hangUpGivesUpAtTheDeadline();
};

void TestVpnControlDialer::dialConnectsAndStopReleases()
{
    Rig rig;
    rig.control.set(QStringLiteral("timing/release"), 300);
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.events, events({"connected"}));
    QVERIFY(rig.vpn.isConnected());
    QCOMPARE(platform::ras().validateEntryName(service), Ras::ErrorAlreadyExists);
    const platform::RasConnection connection = rig.vpn.state().handle.load();

    QElapsedTimer took;
    took.start();
    rig.vpn.stop();
    // The stop waited until the dialer had released the connection.
    QVERIFY(took.elapsed() >= 250);
    platform::RasConnStatus status;
    QCOMPARE(platform::ras().connectStatus(connection, &status), Ras::ErrorInvalidHandle);
    QCOMPARE(platform::ras().validateEntryName(service), Ras::Success);
    QCOMPARE(rig.log.events, events({"connected", "disconnected"}));
    QVERIFY(MessageLog::messages().isEmpty());
}

void TestVpnControlDialer::droppedConnectionIsRedialled()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.events, events({"connected"}));
    const platform::RasConnection first = rig.vpn.state().handle.load();
    rig.control.set(QStringLiteral("connection/drop"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.log.events, events({"connected", "reconnecting", "connected"}), 10000);
    QVERIFY(rig.vpn.isConnected());
    QVERIFY(rig.vpn.state().handle.load() != first);
    rig.vpn.stop();
    QCOMPARE(rig.log.events, events({"connected", "reconnecting", "connected", "disconnected"}));
}

void TestVpnControlDialer::hangUpDuringADial()
{
    Rig rig;
    rig.control.set(QStringLiteral("timing/step"), 100);
    QVERIFY(rig.vpn.start(false));
    const platform::RasConnection connection = rig.vpn.state().handle.load();
    platform::RasConnStatus status;
    QTRY_VERIFY(platform::ras().connectStatus(connection, &status) == Ras::Success
                && status.rasconnstate >= Ras::PortOpened);
    rig.vpn.stop();
    QCOMPARE(rig.log.events, events({"disconnected"}));
    QTest::qWait(1000); // longer than the rest of the dial would have taken
    QCOMPARE(rig.log.events, events({"disconnected"}));
    QVERIFY(!rig.vpn.isActive());
    QVERIFY(MessageLog::messages().isEmpty());
}

void TestVpnControlDialer::firstDialFailure_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<bool>("early");
    QTest::newRow("while dialling") << 868u << false;
    // Reported before the dialer has returned, let alone stored the
    // connection.
    QTest::newRow("before the dial returns") << 809u << true;
}

void TestVpnControlDialer::firstDialFailure()
{
    QFETCH(quint32, code);
    QFETCH(bool, early);
    Rig rig;
    rig.control.set(QStringLiteral("next/error"), code);
    rig.control.set(QStringLiteral("next/early"), early ? 1 : 0);
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.events, (QStringList{QStringLiteral("disconnected"), QStringLiteral("connectionError %1").arg(code)}));
    QVERIFY(!rig.vpn.isActive());
    QVERIFY(rig.vpn.entryName().isEmpty());
    QCOMPARE(platform::ras().validateEntryName(service), Ras::Success);
    QCOMPARE(MessageLog::messages(),
             QStringList{MessageLog::critical(QStringLiteral("VpnControl::Params::rasDialFunc - error: %1").arg(code))});
}

void TestVpnControlDialer::lateFailureOfAHungUpDialLeavesTheNewOne()
{
    Rig rig;
    // The first dial fails, but its report is still on its way when the
    // owner stops and starts again; the hang-up gives up waiting, so the
    // report arrives while the second dial runs.
    rig.control.set(QStringLiteral("next/error"), 691);
    rig.control.set(QStringLiteral("next/state"), Ras::OpenPort);
    rig.control.set(QStringLiteral("next/late"), 800);
    rig.control.set(QStringLiteral("timing/stuck"), 1722);
    rig.vpn.setHangUpTimings(10, 100);
    QVERIFY(rig.vpn.start(false));
    const platform::RasConnection first = rig.vpn.state().handle.load();
    platform::RasConnStatus status;
    QTRY_VERIFY(platform::ras().connectStatus(first, &status) == Ras::Success && status.dwError == 691);
    rig.vpn.stop();
    rig.control.set(QStringLiteral("timing/stuck"), QVariant());
    rig.control.set(QStringLiteral("timing/step"), 150);
    MessageLog::clear();
    QVERIFY(rig.vpn.start(false));

    QTRY_COMPARE_WITH_TIMEOUT(rig.log.events, events({"disconnected", "connected"}), 10000);
    QTest::qWait(3 * interval);
    QCOMPARE(rig.log.events, events({"disconnected", "connected"}));
    QVERIFY(rig.vpn.isConnected());
    QVERIFY(MessageLog::messages().isEmpty());
    rig.vpn.stop();
    // The first connection goes once the dialer is itself again.
    QTRY_COMPARE(platform::ras().connectStatus(first, &status), Ras::ErrorInvalidHandle);
}

void TestVpnControlDialer::hangUpGivesUpAtTheDeadline()
{
    Rig rig;
    QVERIFY(rig.vpn.start(false));
    QTRY_COMPARE(rig.log.events, events({"connected"}));
    const platform::RasConnection connection = rig.vpn.state().handle.load();
    // The connection manager restarts: the status query answers an error,
    // not "released", for longer than the hang-up waits.
    rig.control.set(QStringLiteral("timing/stuck"), 1722);
    constexpr int deadline = 400;
    rig.vpn.setHangUpTimings(20, deadline);

    QElapsedTimer took;
    took.start();
    rig.vpn.stop();
    QVERIFY(took.elapsed() >= deadline);
    QVERIFY(took.elapsed() < deadline + 2000);
    QCOMPARE(rig.log.events, events({"connected", "disconnected"}));
    QCOMPARE(MessageLog::messages(),
             QStringList{MessageLog::critical(
                 QStringLiteral("VpnControl::hangUp - the connection is not released after %1 ms; no longer waiting")
                     .arg(deadline))});
    QVERIFY(rig.vpn.entryName().isEmpty());
    rig.control.set(QStringLiteral("timing/stuck"), QVariant());
    platform::RasConnStatus status;
    QTRY_COMPARE(platform::ras().connectStatus(connection, &status), Ras::ErrorInvalidHandle);
}

QTEST_MAIN(TestVpnControlDialer)
#include "tst_vpncontroldialer.moc"
