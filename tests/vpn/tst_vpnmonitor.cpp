// The monitor when the server's name is slow to resolve: a resolver that
// does not answer makes a lookup last many seconds (two tries of five by
// default), and the monitor's probe waits for it. This program answers the
// lookups of one made-up name itself, after a delay, in place of the
// system's resolver; every other name goes to the system as usual.

#include "fakeras.h"
#include "platform/ras.h"
#include "vpn/vpncontrol.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <netdb.h>

namespace {

// Names under this domain: each test uses one of its own, so that Qt's
// cache of answers does not answer for the resolver.
const char slowDomain[] = ".slow.test";
std::atomic<int> lookupDelayMs{0};
std::atomic<int> slowLookups{0};

} // namespace

// Found before the C library's by every library of this program, Qt's name
// lookup included.
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **result)
{
    using Lookup = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    const size_t length = node ? std::strlen(node) : 0;
    const size_t domain = sizeof slowDomain - 1;
    if (length > domain && std::strcmp(node + length - domain, slowDomain) == 0) {
        ++slowLookups;
        std::this_thread::sleep_for(std::chrono::milliseconds(lookupDelayMs.load()));
        return system("127.0.0.1", service, hints, result);
    }
    return system(node, service, hints, result);
}

class TestVpnMonitor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lossSeenWhileTheNameIsLookedUp();
    void slowNameStillConnects();
};

void TestVpnMonitor::init()
{
    lookupDelayMs = 0;
    slowLookups = 0;
}

// A connection lost while the probe waits for the server's name is seen at
// the monitor's next look, not once the lookup is over; the redial waits
// for a probe that finds the server.
void TestVpnMonitor::lossSeenWhileTheNameIsLookedUp()
{
    FakeRas fake;
    platform::Override<platform::Ras> override(fake);
    VpnControl vpn(QStringLiteral("Test Tunnel"));
    vpn.setMonitorInterval(100);
    vpn.setServerAddress(QStringLiteral("lost.slow.test"));
    lookupDelayMs = 4000;
    QSignalSpy connected(&vpn, &VpnControl::connected);
    QSignalSpy reconnecting(&vpn, &VpnControl::reconnecting);
    QSignalSpy disconnected(&vpn, &VpnControl::disconnected);

    QVERIFY(vpn.start(false));
    QVERIFY(connected.wait());
    // The first probe is waiting for its lookup.
    QTRY_COMPARE(slowLookups.load(), 1);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fake.dropConnections(), 1);
    QVERIFY(reconnecting.wait(2000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(fake.liveConnections(), 0);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(fake.count(QStringLiteral("dial")), 1);

    // Once the name answers, the server is there and the connection comes back.
    lookupDelayMs = 0;
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, 15000);
    QCOMPARE(fake.count(QStringLiteral("dial")), 2);
    vpn.stop();
}

// A lookup slower than the monitor's interval is no loss: the connection
// stays, watched.
void TestVpnMonitor::slowNameStillConnects()
{
    FakeRas fake;
    platform::Override<platform::Ras> override(fake);
    VpnControl vpn(QStringLiteral("Test Tunnel"));
    vpn.setMonitorInterval(100);
    vpn.setServerAddress(QStringLiteral("kept.slow.test"));
    lookupDelayMs = 700;
    QSignalSpy connected(&vpn, &VpnControl::connected);
    QSignalSpy reconnecting(&vpn, &VpnControl::reconnecting);

    QVERIFY(vpn.start(false));
    QVERIFY(connected.wait());
    QTRY_COMPARE(slowLookups.load(), 1);
    // Through the lookup and well beyond it, several looks at the dialer
    // meanwhile: nothing is taken for a loss.
    QVERIFY(!reconnecting.wait(1500));
    QVERIFY(vpn.isConnected());
    QCOMPARE(fake.count(QStringLiteral("dial")), 1);
    vpn.stop();
}

QTEST_GUILESS_MAIN(TestVpnMonitor)
#include "tst_vpnmonitor.moc"
