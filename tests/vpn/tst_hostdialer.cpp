/*
 * Exercises the host's dialer at three levels: HostRas with its phone book and record checks,
 * VpnControl running on top of it, and HostDialer alone with hand-made steps. A dial returns at
 * once and reports its progress from another thread to notifier(), which appends to one list
 * behind a mutex; finalReport() polls that list and takeReports() empties it. Tests that use
 * HostRas or VpnControl create a TestEnvironment first, because its state folder holds the phone
 * book and the control file that forces errors and drops. The list is shared by all tests, so
 * init() empties it before each one.
 */
#include "certificatefactory.h"
#include "testenvironment.h"
#include "fakesysinfo.h"
#include "messagelog.h"
#include "signallog.h"

#include "platform/certstore.h"
#include "platform/host/hostras.h"
#include "vpn/vpncontrol.h"

#include <QFile>
#include <QThread>
#include <QtTest>

#include <future>
#include <mutex>
#include <thread>

using platform::HostRas;
using platform::Ras;
using platform::RasEntry;

namespace {

// VpnControl and the direct HostRas calls use the same name, so a test can ask a fresh HostRas
// whether VpnControl has left its entry behind.
const QString entryName = QStringLiteral("Norvane Tunnel");

// The reports of the stand-in's notifier, with the thread they came from.
struct Report
{
    quint32 state;
    // Zero while the dial goes well; any other value ends it.
    quint32 error;
    std::thread::id thread;
};
std::mutex reportLock;
QList<Report> reports;

// The connection is ignored, so reports of different dials cannot be told apart in the list. Tests
// therefore run one dial at a time.
void notifier(quintptr, platform::RasConnection, quint32, quint32 state, quint32 error)
{
    std::lock_guard<std::mutex> locker(reportLock);
    reports.append({state, error, std::this_thread::get_id()});
}

QList<Report> takeReports()
{
    // Taking and emptying happen under one lock, so a report arriving meanwhile is either in the
    // returned list or kept for the next call.
    std::lock_guard<std::mutex> locker(reportLock);
    return std::exchange(reports, {});
}

// Waits for the final report of a dial (connected or failed).
bool finalReport(Report *last)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        {
            // The lock is held only for this block. Keeping it through the sleep would block
            // notifier() on the dialer's thread.
            std::lock_guard<std::mutex> locker(reportLock);
            // Only the last report counts: an intermediate state with error 0 keeps the wait
            // going. The list is left as it is, so dial() can still check the whole sequence
            // afterwards.
            if (!reports.isEmpty() && (reports.last().error || reports.last().state == Ras::Connected)) {
                *last = reports.last();
                return true;
            }
        }
        QThread::msleep(2);
    }
    // No final report came within five seconds, and *last is untouched.
    return false;
}

RasEntry vpnEntry(quint32 strategy)
{
    // The default entry already carries a valid dwSize, without which setEntryProperties() refuses
    // the record.
    RasEntry entry = HostRas::defaultEntry();
    entry.dwVpnStrategy = strategy;
    entry.dwType = Ras::EntryTypeVpn;
    entry.szDeviceType = QStringLiteral("vpn");
    // Strategy 7 picks the IKEv2 device and any other value the L2TP one; the tests pass 7 and 3.
    entry.szDeviceName = strategy == 7 ? QStringLiteral("WAN Miniport (IKEv2)") : QStringLiteral("WAN Miniport (L2TP)");
    return entry;
}

// A failed QVERIFY in here marks the test as failed but returns only from this helper, not from
// the test that called it.
void installCertificate(bool withKey)
{
    // One identity for the whole run: making keys is the slow part.
    static const QByteArray p12 = [] {
        const auto ca = CertificateFactory::makeCa(QStringLiteral("Test CA"), CertificateFactory::KeyType::Ec);
        const auto client = CertificateFactory::makeClient(ca, QStringLiteral("device.vpn.example.org"),
                                                           CertificateFactory::KeyType::Ec);
        return CertificateFactory::pkcs12(client, QStringLiteral("device.vpn.example.org"), QStringLiteral("pw"));
    }();
    QList<platform::Pkcs12Item> items;
    QVERIFY(platform::certStore().readPkcs12(p12, QStringLiteral("pw"), &items));
    QVERIFY(!items.isEmpty());
    // The certificate is stored either way. Without the key it can be found but not used, which is
    // the case behind the "certificate without key" row.
    platform::Pkcs12Item item = items.first();
    if (!withKey)
        item.privateKeyDer.clear();
    QVERIFY(platform::certStore().add(item));
}

void writeControl(const TestEnvironment &env, const QByteArray &text)
{
    // WriteOnly truncates, so each call replaces the whole file, including keys left from an
    // earlier one.
    QFile file(env.stateFolder() + QStringLiteral("/dialer-control.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QByteArray readControl(const TestEnvironment &env)
{
    QFile file(env.stateFolder() + QStringLiteral("/dialer-control.ini"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

platform::RasDialParams dialParams(const QString &server)
{
    platform::RasDialParams params;
    params.dwSize = Ras::DialParamsSize;
    params.szEntryName = entryName;
    // The server address travels in the phone number field.
    params.szPhoneNumber = server;
    return params;
}

// Repeats the hang-up until the status call no longer knows the handle, since one call need not
// finish the job. On return the handle is dead.
void hangUp(HostRas &ras, platform::RasConnection connection)
{
    platform::RasConnStatus status;
    do {
        ras.hangUp(connection);
    } while (ras.connectStatus(connection, &status) != Ras::ErrorInvalidHandle);
}

} // namespace

class TestHostDialer : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and every data row, so a late report of one dial cannot be taken for
    // the next one's.
    void init() { takeReports(); }

    void phoneBookSurvivesRestart();
    void entryNames_data();
    void entryNames();
    void recordSizesAreChecked();
    void devices();
    void dial_data();
    void dial();
    void controlFileDropsConnection();
    void vpnControlEndToEnd();
    void hangUpDuringSlowStep();
};

void TestHostDialer::phoneBookSurvivesRestart()
{
    TestEnvironment env;
    {
        HostRas ras;
        // Success means that the name is valid and still free; for a stored entry the same call
        // gives ErrorAlreadyExists, which the tests use as a check for existence.
        QCOMPARE(ras.validateEntryName(entryName), Ras::Success);
        QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(7)), Ras::Success);
        platform::RasCredentials key;
        key.dwSize = Ras::CredentialsSize;
        // The mask tells that szPassword holds the preshared key.
        key.dwMask = Ras::CredentialsPresharedKey;
        key.szPassword = QStringLiteral("a-secret-key");
        QCOMPARE(ras.setCredentials(entryName, key, false), Ras::Success);
    }
    // The first object is gone by now, so whatever this one knows has to come from the phone book
    // on disk.
    HostRas restarted;
    QCOMPARE(restarted.validateEntryName(entryName), Ras::ErrorAlreadyExists);
    RasEntry read;
    read.dwSize = Ras::EntrySize;
    QCOMPARE(restarted.entryProperties(entryName, &read), Ras::Success);
    QCOMPARE(read, vpnEntry(7));
    // The stand-in keeps no secret on disk.
    QFile book(env.stateFolder() + QStringLiteral("/phonebook.json"));
    QVERIFY(book.open(QIODevice::ReadOnly));
    QVERIFY(!book.readAll().contains("a-secret-key"));

    QCOMPARE(restarted.deleteEntry(entryName), Ras::Success);
    QCOMPARE(restarted.deleteEntry(entryName), Ras::ErrorCannotFindPhonebookEntry);
    // A third object shows that the deletion reached the disk too, and not just the memory of the
    // second.
    QCOMPARE(HostRas().validateEntryName(entryName), Ras::Success);
}

void TestHostDialer::entryNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("result");
    QTest::newRow("plain") << entryName << Ras::Success;
    // This row and the next pin the limit: 256 characters pass, 257 do not.
    QTest::newRow("256 characters") << QString(256, QLatin1Char('n')) << Ras::Success;
    QTest::newRow("257 characters") << QString(257, QLatin1Char('n')) << Ras::ErrorInvalidName;
    QTest::newRow("empty") << QString() << Ras::ErrorInvalidName;
    QTest::newRow("leading dot") << QStringLiteral(".hidden") << Ras::ErrorInvalidName;
    QTest::newRow("path") << QStringLiteral("..\\..\\evil") << Ras::ErrorInvalidName;
    QTest::newRow("control character") << QStringLiteral("a\nb") << Ras::ErrorInvalidName;
}

void TestHostDialer::entryNames()
{
    QFETCH(QString, name);
    QFETCH(quint32, result);
    TestEnvironment env;
    HostRas ras;
    QCOMPARE(ras.validateEntryName(name), result);
    // Storing has to apply the same rule as validating, so a caller that skips validateEntryName()
    // still cannot store a bad name.
    QCOMPARE(ras.setEntryProperties(name, vpnEntry(7)), result == Ras::Success ? Ras::Success : Ras::ErrorInvalidName);
}

void TestHostDialer::recordSizesAreChecked()
{
    TestEnvironment env;
    HostRas ras;
    // deviceInfoSize starts at 1 so that the 0 checked below must have been written by the call.
    quint32 entrySize = 0, deviceInfoSize = 1;
    // ErrorBufferTooSmall is the expected answer to a question about sizes, and both sizes are
    // filled in with it. The empty name stands for the default entry.
    QCOMPARE(ras.entryPropertiesSize(QString(), &entrySize, &deviceInfoSize), Ras::ErrorBufferTooSmall);
    QCOMPARE(entrySize, Ras::EntrySize);
    QCOMPARE(deviceInfoSize, 0u);

    RasEntry entry;
    QCOMPARE(ras.entryProperties(QString(), &entry), Ras::ErrorInvalidSize);
    entry.dwSize = Ras::EntrySize;
    QCOMPARE(ras.entryProperties(QString(), &entry), Ras::Success);
    QCOMPARE(entry, HostRas::defaultEntry());
    RasEntry unsized = vpnEntry(7);
    unsized.dwSize = 1;
    QCOMPARE(ras.setEntryProperties(entryName, unsized), Ras::ErrorInvalidSize);

    // A valid entry is stored first, so that the refusals below come from the wrong sizes and not
    // from a missing entry.
    QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(7)), Ras::Success);
    platform::RasCredentials credentials;
    credentials.dwSize = 1000;
    QCOMPARE(ras.setCredentials(entryName, credentials, false), Ras::ErrorInvalidSize);
    platform::RasDialParams params = dialParams(QStringLiteral("127.0.0.1"));
    params.dwSize = 1000;
    std::atomic<platform::RasConnection> connection{0};
    QCOMPARE(ras.dial(params, &notifier, &connection), Ras::ErrorInvalidSize);
    // Rebuilding the parameters restores the right size, which leaves the unknown entry name as
    // the only reason to refuse.
    params = dialParams(QStringLiteral("127.0.0.1"));
    params.szEntryName = QStringLiteral("missing");
    QCOMPARE(ras.dial(params, &notifier, &connection), Ras::ErrorCannotFindPhonebookEntry);
    // A refused dial must not hand out a handle; a non-zero one would have to be hung up.
    QCOMPARE(connection.load(), 0u);
}

void TestHostDialer::devices()
{
    TestEnvironment env;
    HostRas ras;
    quint32 count = 0;
    // Asking for the count is again answered with ErrorBufferTooSmall, with the number of devices
    // written all the same.
    QCOMPARE(ras.deviceCount(&count), Ras::ErrorBufferTooSmall);
    QCOMPARE(count, 2u);
    // One record for two devices is too few, even with the right dwSize. The second record added
    // below leaves the size of the first as the only thing to refuse.
    QList<platform::RasDevice> list{platform::RasDevice{}};
    list.first().dwSize = Ras::DeviceInfoSize;
    QCOMPARE(ras.devices(&list), Ras::ErrorBufferTooSmall);
    list.append(platform::RasDevice{});
    list.first().dwSize = 0;
    QCOMPARE(ras.devices(&list), Ras::ErrorInvalidSize);
    list.first().dwSize = Ras::DeviceInfoSize;
    QCOMPARE(ras.devices(&list), Ras::Success);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).szDeviceName, QStringLiteral("WAN Miniport (IKEv2)"));
    QCOMPARE(list.at(1).szDeviceName, QStringLiteral("WAN Miniport (L2TP)"));
    QCOMPARE(list.at(0).szDeviceType, QStringLiteral("vpn"));
    QCOMPARE(list.at(1).szDeviceType, QStringLiteral("vpn"));
}

void TestHostDialer::dial_data()
{
    QTest::addColumn<quint32>("strategy");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("certificate"); // 0 none, 1 with its key, 2 without a key
    QTest::addColumn<bool>("presharedKey");
    QTest::addColumn<QByteArray>("control");
    // Zero stands for a dial that connects; failState is then not looked at.
    QTest::addColumn<quint32>("error");
    QTest::addColumn<quint32>("failState");

    QTest::newRow("IKEv2") << 7u << "127.0.0.1" << 1 << false << QByteArray() << 0u << 0u;
    QTest::newRow("IKEv2 by name") << 7u << "localhost" << 1 << false << QByteArray() << 0u << 0u;
    QTest::newRow("name does not resolve") << 7u << "no such host" << 1 << false << QByteArray() << 868u << Ras::ConnectDevice;
    // A missing certificate and one without its key give the same error in the same state.
    QTest::newRow("no machine certificate") << 7u << "127.0.0.1" << 0 << false << QByteArray() << 13806u << Ras::Authenticate;
    QTest::newRow("certificate without key") << 7u << "127.0.0.1" << 2 << false << QByteArray() << 13806u << Ras::Authenticate;
    QTest::newRow("L2TP/IPsec") << 3u << "127.0.0.1" << 0 << true << QByteArray() << 0u << 0u;
    // A certificate is installed here on purpose: it does not replace the preshared key that
    // strategy 3 needs.
    QTest::newRow("L2TP without key") << 3u << "127.0.0.1" << 1 << false << QByteArray() << 789u << Ras::Authenticate;
    // Address and certificate are good, so the error can only come from the control file. The
    // trailing remark after 691 checks that the value is read without it.
    QTest::newRow("control file error")
        << 7u << "127.0.0.1" << 1 << false << QByteArray("[connection]\ndrop=false\n[next]\nerror=691   ; by hand\n") << 691u
        << Ras::ConnectDevice;
}

void TestHostDialer::dial()
{
    QFETCH(quint32, strategy);
    QFETCH(QString, server);
    QFETCH(int, certificate);
    QFETCH(bool, presharedKey);
    QFETCH(QByteArray, control);
    QFETCH(quint32, error);
    QFETCH(quint32, failState);
    TestEnvironment env;
    if (certificate)
        installCertificate(certificate == 1);
    if (!control.isEmpty())
        writeControl(env, control);
    HostRas ras;
    QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(strategy)), Ras::Success);
    if (presharedKey) {
        platform::RasCredentials key;
        key.dwSize = Ras::CredentialsSize;
        key.dwMask = Ras::CredentialsPresharedKey;
        key.szPassword = QStringLiteral("k");
        QCOMPARE(ras.setCredentials(entryName, key, false), Ras::Success);
    }

    std::atomic<platform::RasConnection> connection{0};
    // Success says only that the dial has started. Its outcome, good or bad, comes through the
    // reports, while the handle is already set on return.
    QCOMPARE(ras.dial(dialParams(server), &notifier, &connection), Ras::Success);
    QVERIFY(connection.load() != 0);
    Report last;
    QVERIFY(finalReport(&last));
    const QList<Report> all = takeReports();
    QCOMPARE(last.error, error);
    QCOMPARE(last.state, error ? failState : Ras::Connected);
    quint32 previous = 0;
    for (const Report &report : all) {
        // The reports must come from another thread, and their states may repeat but never go
        // back.
        QVERIFY(report.thread != std::this_thread::get_id());
        QVERIFY(report.state >= previous);
        previous = report.state;
    }
    QVERIFY(all.size() >= 3);

    platform::RasConnStatus status;
    // A failed dial keeps its handle, state and error until it is hung up, so the owner has to
    // hang up after a failure as well.
    QCOMPARE(ras.connectStatus(connection, &status), Ras::Success);
    QCOMPARE(status.rasconnstate, last.state);
    QCOMPARE(status.dwError, error);
    hangUp(ras, connection);
    QCOMPARE(ras.connectStatus(connection, &status), Ras::ErrorInvalidHandle);

    if (!control.isEmpty()) {
        // Used once: the key is gone, the rest of the file stays.
        QCOMPARE(readControl(env), QByteArray("[connection]\ndrop=false\n[next]\n"));
        if (certificate == 1) {
            QCOMPARE(ras.dial(dialParams(server), &notifier, &connection), Ras::Success);
            // takeReports() emptied the list above, so this waits for the second dial instead of
            // finding the final report of the first.
            QVERIFY(finalReport(&last));
            QCOMPARE(last.state, Ras::Connected);
            hangUp(ras, connection);
        }
    }
}

void TestHostDialer::controlFileDropsConnection()
{
    TestEnvironment env;
    installCertificate(true);
    HostRas ras;
    QCOMPARE(ras.setEntryProperties(entryName, vpnEntry(7)), Ras::Success);
    std::atomic<platform::RasConnection> connection{0};
    QCOMPARE(ras.dial(dialParams(QStringLiteral("127.0.0.1")), &notifier, &connection), Ras::Success);
    Report last;
    QVERIFY(finalReport(&last));
    platform::RasConnStatus status;
    QCOMPARE(ras.connectStatus(connection, &status), Ras::Success);
    QCOMPARE(status.rasconnstate, Ras::Connected);

    writeControl(env, "[connection]\ndrop=true\n");
    // The control file is taken in by the status call, so the drop shows at the first question
    // after the file is written.
    QCOMPARE(ras.connectStatus(connection, &status), Ras::Success);
    QCOMPARE(status.rasconnstate, Ras::Disconnected);
    // The key has been used up by now, yet the connection must stay disconnected and not come back
    // with the next question.
    QCOMPARE(ras.connectStatus(connection, &status), Ras::Success);
    QCOMPARE(status.rasconnstate, Ras::Disconnected);
    QCOMPARE(readControl(env), QByteArray("[connection]\n"));
    hangUp(ras, connection);
}

void TestHostDialer::vpnControlEndToEnd()
{
    TestEnvironment env;
    installCertificate(true);
    MessageLog messages;
    VpnControl vpn(entryName);
    vpn.setServerAddress(QStringLiteral("127.0.0.1"));
    vpn.setMonitorInterval(50);
    // Created before start(), so that the log holds the signals from the first one on.
    SignalLog log(&vpn);

    QVERIFY(vpn.start(false));
    QTRY_COMPARE(log.events, QStringList{QStringLiteral("connected")});
    QVERIFY(vpn.isConnected());
    // A new HostRas reads the phone book afresh and finds the entry that VpnControl keeps while it
    // is running.
    QCOMPARE(HostRas().validateEntryName(entryName), Ras::ErrorAlreadyExists);

    writeControl(env, "[connection]\ndrop=true\n");
    QTRY_COMPARE(log.count(QStringLiteral("connected")), 2);
    // The whole list is compared: a drop must give one "reconnecting" and no "disconnected" or
    // error.
    QCOMPARE(log.events, (QStringList{QStringLiteral("connected"), QStringLiteral("reconnecting"), QStringLiteral("connected")}));

    vpn.stop();
    // Checked without running the event loop, so stop() has to emit the signal and remove the
    // entry before it returns.
    QCOMPARE(log.events.last(), QStringLiteral("disconnected"));
    QCOMPARE(HostRas().validateEntryName(entryName), Ras::Success);

    writeControl(env, "[next]\nerror=720\n");
    QVERIFY(vpn.start(false));
    QTRY_COMPARE(log.events.last(), QStringLiteral("connectionError 720"));
    // After a failed dial the entry is gone without a call to stop().
    QCOMPARE(HostRas().validateEntryName(entryName), Ras::Success);
    // This is the full list since the start, so the drop and the reconnection must not have logged
    // anything of warning level or above.
    QCOMPARE(MessageLog::messages(), QStringList{MessageLog::critical(QStringLiteral("VpnControl::Params::rasDialFunc - error: 720"))});
}

// A hang-up is answered at once even while a step is slow (a name lookup
// against a slow name server): the hang-up loop runs on the GUI thread. The
// step's result is dropped and nothing more is reported.
void TestHostDialer::hangUpDuringSlowStep()
{
    platform::HostDialer dialer;
    std::atomic<bool> checking{false};
    std::promise<void> release;
    // A shared_future can be copied, and the lambda that captures it is copied along with its step
    // into the list given to dial().
    const std::shared_future<void> released = release.get_future().share();

    platform::HostDialer::Step opened;
    opened.state = Ras::PortOpened;
    platform::HostDialer::Step slow;
    slow.state = Ras::ConnectDevice;
    slow.check = [&checking, released]() -> quint32 {
        checking = true;
        // The wait ends with the release or after 1500 ms, so the step is far slower than the 50
        // ms allowed for the hang-up but cannot block for good. The 0 it returns means success: if
        // the result were not dropped, the dial would go on to Connected.
        released.wait_for(std::chrono::milliseconds(1500));
        return 0;
    };
    platform::HostDialer::Step connected;
    connected.state = Ras::Connected;

    std::atomic<platform::RasConnection> connection{0};
    dialer.dial(&notifier, {opened, slow, connected}, &connection);
    QTRY_VERIFY(checking.load());
    // Only PortOpened has been reported, since a state is reported after its check and the slow
    // one is still running.
    QCOMPARE(takeReports().size(), 1);

    QElapsedTimer timer;
    timer.start();
    platform::RasConnStatus status;
    do {
        // The same loop as hangUp(), but on the dialer itself and with a limit of five seconds, so
        // that a hang-up that never completes fails the test instead of hanging it.
        dialer.hangUp(connection);
    } while (dialer.connectStatus(connection, &status) != Ras::ErrorInvalidHandle && timer.elapsed() < 5000);
    const qint64 took = timer.elapsed();
    QVERIFY2(took < 50, qPrintable(QStringLiteral("the hang-up took %1 ms").arg(took)));
    // The connection no longer counts as live although its step is still waiting in the check.
    QCOMPARE(dialer.liveConnections(), 0);

    // Only now may the step finish. waitIdle() lets the dialer come to rest first, so the empty
    // list proves that nothing was reported late.
    release.set_value();
    dialer.waitIdle();
    QVERIFY(takeReports().isEmpty());
    QCOMPARE(dialer.connectStatus(connection, &status), Ras::ErrorInvalidHandle);
}

QTEST_MAIN(TestHostDialer)
#include "tst_hostdialer.moc"
