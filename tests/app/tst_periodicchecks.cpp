// The periodic checks of the main phase, driven with short intervals and
// checked at the loopback backend: what each check sends, exactly, and what it
// leaves unsent.

#include "appfixture.h"
#include "common/deployment.h"
#include "vpn/vpncontrol.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QDateTime>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

const QString counters = QStringLiteral("portableapi/getdesktopdevicehistoricalusage");
const QString versionCheck = QStringLiteral("v3/nv/checkupdates/");
constexpr int shortInterval = 150;

} // namespace

class TestPeriodicChecks : public QObject
{
    Q_OBJECT

private slots:
    void init() { f.reset(new AppFixture); }
    void cleanup() { f.reset(); }

    void counterRefreshOnlyWhileDisconnected();
    void versionCheckRepeats();
    void checksEndWithTheMainPhase();

private:
    // Signs in without automatic connection, with the given intervals; waits
    // until the start of the main phase has been answered.
    void signIn(int counterMs, int accountMs, int versionMs);
    // Waits for ticks more timeouts of the main phase's timer with this name.
    void waitForTicks(const char *timerName, int ticks);

    QScopedPointer<AppFixture> f;
};

void TestPeriodicChecks::signIn(int counterMs, int accountMs, int versionMs)
{
    f->saveAccount();
    f->installCertificate();
    f->saveAutoConnect(false);
    f->create();
    f->app->setCheckIntervals(counterMs, accountMs, versionMs);
    f->app->startSignIn();
    QVERIFY(QTest::qWaitFor([this] { return f->app->mainWindow != nullptr; }, 10000));
    QVERIFY(f->settled());
}

void TestPeriodicChecks::waitForTicks(const char *timerName, int ticks)
{
    auto *timer = f->app->mainWindow->findChild<QTimer *>(QLatin1String(timerName));
    QVERIFY(timer);
    QSignalSpy spy(timer, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= ticks, 10000);
    QVERIFY(f->settled());
}

// While the VPN is off, each tick asks for the usage of this device with
// today's date in UTC; while it is up, the ticks send nothing (the counters
// are refreshed when it goes down).
void TestPeriodicChecks::counterRefreshOnlyWhileDisconnected()
{
    signIn(shortInterval, App::defaultAccountCheckInterval, App::defaultVersionCheckInterval);
    f->backend.clear();
    waitForTicks("counterTimer", 2);

    const QList<TestServer::Request> sent = f->backend.requests();
    QVERIFY(sent.size() >= 2);
    const QDate today = QDateTime::currentDateTimeUtc().date();
    for (const TestServer::Request &request : sent) {
        // Nothing but the usage: no account, device or version check.
        QCOMPARE(ScriptedBackend::endpointOf(request), counters);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/portableapi/"));
        QCOMPARE(request.query, QStringLiteral("api=getdesktopdevicehistoricalusage&ApiID=%1&deviceudid=%2&tz=0&y=%3&m=%4&d=%5")
                                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(Deployment::current().ApiId)),
                                         f->candidate(), QString::number(today.year()),
                                         today.toString(QStringLiteral("MM")), today.toString(QStringLiteral("dd")))
                                    .toLatin1());
        QCOMPARE(request.queryValue(QStringLiteral("ApiID")), Deployment::current().ApiId);
    }

    emit f->app->mainWindow->connectClicked(true);
    QTRY_COMPARE_WITH_TIMEOUT(f->trayText(), QStringLiteral("Turn OFF"), 10000);
    QVERIFY(f->settled());
    f->backend.clear();
    waitForTicks("counterTimer", 3);
    QCOMPARE(f->backend.endpoints(), QStringList());
    QVERIFY(f->app->vpnControl->isConnected());
}

// Each tick asks for the published version with the running one, and
// nothing else.
void TestPeriodicChecks::versionCheckRepeats()
{
    signIn(App::defaultCounterInterval, App::defaultAccountCheckInterval, shortInterval);
    f->backend.clear();
    waitForTicks("versionTimer", 2);

    const QList<TestServer::Request> sent = f->backend.requests();
    QVERIFY(sent.size() >= 2);
    for (const TestServer::Request &request : sent) {
        QCOMPARE(ScriptedBackend::endpointOf(request), versionCheck);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/v3/nv/checkupdates/"));
        QCOMPARE(request.query, QByteArray("version=3.0.9&os=win"));
    }
}

// A sign-out stops every periodic check: only the requests of the sign-in
// phase can follow (none without a user file).
void TestPeriodicChecks::checksEndWithTheMainPhase()
{
    signIn(shortInterval, shortInterval, shortInterval);
    waitForTicks("accountTimer", 1);
    f->app->logout();
    QVERIFY(f->settled());
    f->backend.clear();
    // As long as several rounds of every check would take.
    QTimer clock;
    QSignalSpy ticks(&clock, &QTimer::timeout);
    clock.start(shortInterval);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 10000);
    QVERIFY(f->settled());
    QCOMPARE(f->backend.endpoints(), QStringList());
    QVERIFY(!f->app->mainWindow);
}

QTEST_APPLESS_MAIN(TestPeriodicChecks)
#include "tst_periodicchecks.moc"
