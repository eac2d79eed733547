#include "dialercontrol.h"
#include "platform/win32/win32ras.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <atomic>

using platform::Ras;
using platform::RasConnection;

namespace {

const QString entryName = QStringLiteral("Norvane Tunnel");
constexpr quintptr dialContext = 0x5eed;

// One report as the notifier heard it.
struct Report
{
    quintptr context;
    RasConnection connection;
    quint32 state;
    quint32 error;
    QThread *thread;
    RasConnection storedAtReport; // the caller's variable when the report came
};

QMutex reportLock;
QList<Report> reports;
std::atomic<RasConnection> *watched = nullptr;

void record(quintptr context, RasConnection connection, quint32, quint32 state, quint32 error)
{
    QMutexLocker locker(&reportLock);
    reports.append({context, connection, state, error, QThread::currentThread(), watched ? watched->load() : 0});
}

QList<Report> takeReports()
{
    QMutexLocker locker(&reportLock);
    return std::exchange(reports, {});
}

bool finished(const QList<Report> &list)
{
    return !list.isEmpty() && (list.last().error != 0 || list.last().state == Ras::Connected);
}

platform::RasEntry vpnEntry(const QString &device)
{
    platform::RasEntry entry;
    entry.dwSize = Ras::EntrySize;
    entry.dwType = Ras::EntryTypeVpn;
    entry.dwVpnStrategy = 7;
    entry.dwfOptions2 = 0x600004;
    entry.szDeviceType = QStringLiteral("vpn");
    entry.szDeviceName = device;
    return entry;
}

platform::RasDialParams dialParams()
{
    platform::RasDialParams params;
    params.dwSize = Ras::DialParamsSize;
    params.szEntryName = entryName;
    params.szPhoneNumber = QStringLiteral("vpn.example.org");
    return params;
}

} // namespace

// The Windows dialer: its own refusals before any system call, and its
// calls against the remote-access library of the test run (the system's
// documented behaviour, kept in memory).
class tst_Win32Ras : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordsOfAnotherSizeAreRefused();
    void valuesTooLongForTheFieldsAreRefused();

    void entryIsWrittenReadAndDeleted();
    void vpnDevicesAreListed();
    void credentialsNeedTheEntry();
    void dialIsReportedFromAnotherThreadUntilConnected();
    void hungUpConnectionLingersUntilReleased();
    void failureReportedBeforeTheDialReturns();
    void lateReportKeepsItsDialsContext();
    void refusedDialLeavesNoConnection();

private:
    static void notifier(quintptr, platform::RasConnection, quint32, quint32, quint32) {}
    // Hangs up and polls until released; false when it takes too long.
    static bool release(platform::Win32Ras &ras, RasConnection connection);

    std::unique_ptr<DialerControl> control;
};

void tst_Win32Ras::init()
{
    control = std::make_unique<DialerControl>();
    takeReports();
}

void tst_Win32Ras::cleanup()
{
    platform::Win32Ras ras;
    ras.deleteEntry(entryName);
    watched = nullptr;
    control.reset();
}

bool tst_Win32Ras::release(platform::Win32Ras &ras, RasConnection connection)
{
    ras.hangUp(connection);
    QElapsedTimer waited;
    waited.start();
    platform::RasConnStatus status;
    while (ras.connectStatus(connection, &status) != Ras::ErrorInvalidHandle) {
        if (waited.elapsed() > 5000)
            return false;
        QThread::msleep(10);
    }
    return true;
}

void tst_Win32Ras::recordsOfAnotherSizeAreRefused()
{
    platform::Win32Ras ras;
    platform::RasEntry entry;
    entry.dwSize = platform::Ras::EntrySize - 4;
    QCOMPARE(ras.entryProperties(QString(), &entry), platform::Ras::ErrorInvalidSize);
    QCOMPARE(ras.setEntryProperties(QStringLiteral("Norvane Tunnel"), entry), platform::Ras::ErrorInvalidSize);

    QList<platform::RasDevice> devices{platform::RasDevice()};
    QCOMPARE(ras.devices(&devices), platform::Ras::ErrorInvalidSize);
    QList<platform::RasDevice> none;
    QCOMPARE(ras.devices(&none), platform::Ras::ErrorInvalidSize);

    platform::RasCredentials credentials;
    credentials.dwSize = 1;
    QCOMPARE(ras.setCredentials(QStringLiteral("Norvane Tunnel"), credentials, false), platform::Ras::ErrorInvalidSize);

    platform::RasDialParams params;
    params.dwSize = platform::Ras::DialParamsSize + 4;
    std::atomic<platform::RasConnection> connection{0};
    QCOMPARE(ras.dial(params, &notifier, &connection), platform::Ras::ErrorInvalidSize);
    QCOMPARE(connection.load(), platform::RasConnection(0));
}

void tst_Win32Ras::valuesTooLongForTheFieldsAreRefused()
{
    constexpr quint32 invalidParameter = 87;
    platform::Win32Ras ras;
    QCOMPARE(ras.validateEntryName(QString(257, QLatin1Char('n'))), platform::Ras::ErrorInvalidName);

    platform::RasEntry entry;
    entry.dwSize = platform::Ras::EntrySize;
    QCOMPARE(ras.setEntryProperties(QString(257, QLatin1Char('n')), entry), platform::Ras::ErrorInvalidName);

    platform::RasCredentials credentials;
    credentials.dwSize = platform::Ras::CredentialsSize;
    credentials.dwMask = platform::Ras::CredentialsPresharedKey;
    credentials.szPassword = QString(257, QLatin1Char('k'));
    QCOMPARE(ras.setCredentials(QStringLiteral("Norvane Tunnel"), credentials, false), invalidParameter);

    // A server address cut short would dial another host.
    platform::RasDialParams params;
    params.dwSize = platform::Ras::DialParamsSize;
    params.szEntryName = QStringLiteral("Norvane Tunnel");
    params.szPhoneNumber = QString(129, QLatin1Char('h'));
    std::atomic<platform::RasConnection> connection{0};
    QCOMPARE(ras.dial(params, &notifier, &connection), invalidParameter);
    QCOMPARE(ras.dial(params, nullptr, &connection), invalidParameter);
    QCOMPARE(connection.load(), platform::RasConnection(0));
}

void tst_Win32Ras::entryIsWrittenReadAndDeleted()
{
    platform::Win32Ras ras;
    QCOMPARE(ras.validateEntryName(entryName), Ras::Success);
    QCOMPARE(ras.validateEntryName(QString()), Ras::ErrorInvalidName);
    quint32 entrySize = 0;
    quint32 deviceSize = 0;
    QCOMPARE(ras.entryPropertiesSize(QString(), &entrySize, &deviceSize), Ras::ErrorBufferTooSmall);
    QCOMPARE(entrySize, Ras::EntrySize);

    platform::RasEntry entry = vpnEntry(QStringLiteral("WAN Miniport (IKEv2)"));
    QCOMPARE(ras.setEntryProperties(entryName, entry), Ras::Success);
    QCOMPARE(ras.validateEntryName(entryName), Ras::ErrorAlreadyExists);
    platform::RasEntry read;
    read.dwSize = Ras::EntrySize;
    QCOMPARE(ras.entryProperties(entryName, &read), Ras::Success);
    QCOMPARE(read.szDeviceName, entry.szDeviceName);
    QCOMPARE(read.dwVpnStrategy, 7u);
    QCOMPARE(read.dwType, Ras::EntryTypeVpn);

    // A VPN entry names a device the computer has.
    QCOMPARE(ras.setEntryProperties(QStringLiteral("Other"), vpnEntry(QStringLiteral("WAN Miniport (ikev2)"))), 608u);

    QCOMPARE(ras.deleteEntry(entryName), Ras::Success);
    QCOMPARE(ras.deleteEntry(entryName), Ras::ErrorCannotFindPhonebookEntry);
    QCOMPARE(ras.entryProperties(entryName, &read), Ras::ErrorCannotFindPhonebookEntry);
}

void tst_Win32Ras::vpnDevicesAreListed()
{
    platform::Win32Ras ras;
    quint32 count = 0;
    QCOMPARE(ras.deviceCount(&count), Ras::ErrorBufferTooSmall);
    QVERIFY(count >= 2);
    QList<platform::RasDevice> devices;
    for (quint32 i = 0; i < count; ++i)
        devices.append(platform::RasDevice());
    devices.first().dwSize = Ras::DeviceInfoSize;
    QCOMPARE(ras.devices(&devices), Ras::Success);
    QCOMPARE(quint32(devices.size()), count);
    QStringList vpn;
    for (const platform::RasDevice &device : qAsConst(devices)) {
        if (device.szDeviceType == QLatin1String("vpn"))
            vpn << device.szDeviceName;
    }
    QVERIFY(vpn.contains(QStringLiteral("WAN Miniport (IKEv2)")));
    QVERIFY(vpn.contains(QStringLiteral("WAN Miniport (L2TP)")));
}

void tst_Win32Ras::credentialsNeedTheEntry()
{
    platform::Win32Ras ras;
    platform::RasCredentials credentials;
    credentials.dwSize = Ras::CredentialsSize;
    credentials.dwMask = Ras::CredentialsPresharedKey;
    credentials.szPassword = QStringLiteral("sharedk");
    QCOMPARE(ras.setCredentials(entryName, credentials, false), Ras::ErrorCannotFindPhonebookEntry);
    QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(QStringLiteral("WAN Miniport (L2TP)"))), Ras::Success);
    QCOMPARE(ras.setCredentials(entryName, credentials, false), Ras::Success);
    QCOMPARE(ras.setCredentials(entryName, credentials, true), Ras::Success);
}

void tst_Win32Ras::dialIsReportedFromAnotherThreadUntilConnected()
{
    platform::Win32Ras ras;
    QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(QStringLiteral("WAN Miniport (IKEv2)"))), Ras::Success);
    std::atomic<RasConnection> connection{0};
    QCOMPARE(ras.dial(dialParams(), platform::RasDialNotifier(&record, dialContext), &connection), Ras::Success);
    QVERIFY(connection.load() != 0);
    QList<Report> heard;
    QTRY_VERIFY((heard += takeReports(), finished(heard)));

    QList<quint32> states;
    for (const Report &report : qAsConst(heard)) {
        states << report.state;
        QCOMPARE(report.error, 0u);
        QCOMPARE(report.context, dialContext);
        QCOMPARE(report.connection, connection.load());
        QVERIFY(report.thread != QThread::currentThread());
    }
    QCOMPARE(states, (QList<quint32>{Ras::OpenPort, Ras::PortOpened, Ras::ConnectDevice, Ras::DeviceConnected,
                                     Ras::AllDevicesConnected, Ras::Authenticate, Ras::Authenticated, Ras::Connected}));
    platform::RasConnStatus status;
    QCOMPARE(ras.connectStatus(connection, &status), Ras::Success);
    QCOMPARE(status.rasconnstate, Ras::Connected);
    QVERIFY(release(ras, connection));
}

void tst_Win32Ras::hungUpConnectionLingersUntilReleased()
{
    control->set(QStringLiteral("timing/release"), 300);
    platform::Win32Ras ras;
    QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(QStringLiteral("WAN Miniport (IKEv2)"))), Ras::Success);
    std::atomic<RasConnection> connection{0};
    QCOMPARE(ras.dial(dialParams(), platform::RasDialNotifier(&record, dialContext), &connection), Ras::Success);
    QList<Report> heard;
    QTRY_VERIFY((heard += takeReports(), finished(heard)));

    QElapsedTimer took;
    took.start();
    QCOMPARE(ras.hangUp(connection), Ras::Success);
    // Still there, disconnected, for a while: a caller must poll.
    platform::RasConnStatus status;
    QCOMPARE(ras.connectStatus(connection, &status), Ras::Success);
    QCOMPARE(status.rasconnstate, Ras::Disconnected);
    QTRY_COMPARE(ras.connectStatus(connection, &status), Ras::ErrorInvalidHandle);
    QVERIFY(took.elapsed() >= 250);
    QCOMPARE(ras.hangUp(connection), Ras::ErrorInvalidHandle);
    QVERIFY(takeReports().isEmpty());
}

void tst_Win32Ras::failureReportedBeforeTheDialReturns()
{
    control->set(QStringLiteral("next/error"), 809);
    control->set(QStringLiteral("next/early"), 1);
    platform::Win32Ras ras;
    QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(QStringLiteral("WAN Miniport (IKEv2)"))), Ras::Success);
    std::atomic<RasConnection> connection{0};
    watched = &connection;
    QCOMPARE(ras.dial(dialParams(), platform::RasDialNotifier(&record, dialContext), &connection), Ras::Success);
    const QList<Report> heard = takeReports();
    // Heard while the dial call still ran, with the dial's context and the
    // connection it was about to store.
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().error, 809u);
    QCOMPARE(heard.first().context, dialContext);
    QCOMPARE(heard.first().storedAtReport, RasConnection(0));
    QCOMPARE(heard.first().connection, connection.load());
    QVERIFY(release(ras, connection));
}

void tst_Win32Ras::lateReportKeepsItsDialsContext()
{
    platform::Win32Ras ras;
    QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(QStringLiteral("WAN Miniport (IKEv2)"))), Ras::Success);
    // The first dial's failure is on its way when it is hung up; it arrives
    // while a second dial runs.
    control->set(QStringLiteral("next/error"), 691);
    control->set(QStringLiteral("next/state"), Ras::OpenPort);
    control->set(QStringLiteral("next/late"), 400);
    control->set(QStringLiteral("timing/release"), 0);
    std::atomic<RasConnection> first{0};
    QCOMPARE(ras.dial(dialParams(), platform::RasDialNotifier(&record, 1), &first), Ras::Success);
    const RasConnection firstConnection = first.load();
    // The failure is decided (the status says so) but not yet heard.
    platform::RasConnStatus status;
    QTRY_VERIFY(ras.connectStatus(firstConnection, &status) == Ras::Success && status.dwError == 691);
    QVERIFY(takeReports().isEmpty());
    ras.hangUp(firstConnection);
    control->set(QStringLiteral("timing/step"), 100);
    std::atomic<RasConnection> second{0};
    QCOMPARE(ras.dial(dialParams(), platform::RasDialNotifier(&record, 2), &second), Ras::Success);

    QList<Report> heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += takeReports(), finished(heard) && heard.last().context == 2), 10000);
    bool lateHeard = false;
    for (const Report &report : qAsConst(heard)) {
        if (report.error) {
            lateHeard = true;
            QCOMPARE(report.context, quintptr(1));
            QCOMPARE(report.connection, firstConnection);
        } else {
            QCOMPARE(report.context, quintptr(2));
            QCOMPARE(report.connection, second.load());
        }
    }
    QVERIFY(lateHeard);
    QVERIFY(release(ras, firstConnection));
    QVERIFY(release(ras, second));
}

void tst_Win32Ras::refusedDialLeavesNoConnection()
{
    control->set(QStringLiteral("next/refuse"), 720);
    control->set(QStringLiteral("timing/release"), 100);
    platform::Win32Ras ras;
    QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(QStringLiteral("WAN Miniport (IKEv2)"))), Ras::Success);
    std::atomic<RasConnection> connection{0};
    QCOMPARE(ras.dial(dialParams(), platform::RasDialNotifier(&record, dialContext), &connection), 720u);
    QCOMPARE(connection.load(), RasConnection(0));
    QVERIFY(takeReports().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Win32Ras)
#include "tst_win32ras.moc"
