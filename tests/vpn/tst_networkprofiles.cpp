#include "fakeras.h"
#include "testenvironment.h"
#include "fakesysinfo.h"
#include "messagelog.h"
#include "signallog.h"

#include "platform/host/hostregistry.h"
#include "vpn/networkprofiles.h"
#include "vpn/vpncontrol.h"

#include <QtTest>

namespace {

const QString tunnel = QStringLiteral("Norvane Tunnel");

QString profileKey(const QString &name)
{
    return networkProfilesKey + QLatin1Char('\\') + name;
}

// Walks the subkeys by index from 0 until subkeyName() fails. The names come in the registry's own
// order, which removal() relies on when it compares whole lists.
QStringList profiles()
{
    QStringList names;
    QString name;
    for (int i = 0; platform::registry().subkeyName(networkProfilesKey, i, &name); ++i)
        names.append(name);
    return names;
}

// A null description means a profile without one: the key then gets only a ProfileName value, so
// it exists but has no Description to read. An empty string that is not null would still be
// written as a Description.
void addProfile(const QString &name, const QString &description)
{
    platform::Registry &registry = platform::registry();
    if (description.isNull())
        registry.writeString(profileKey(name), QStringLiteral("ProfileName"), name);
    else
        registry.writeString(profileKey(name), QStringLiteral("Description"), description);
}

// The host registry, except that it refuses to delete keys (as the system
// does for a key that is in use).
class UndeletableRegistry final : public platform::Registry
{
public:
    bool keyExists(const QString &key) override { return host.keyExists(key); }
    bool subkeyName(const QString &key, int index, QString *name) override { return host.subkeyName(key, index, name); }
    bool readString(const QString &key, const QString &value, QString *data) override
    {
        return host.readString(key, value, data);
    }
    bool writeString(const QString &key, const QString &value, const QString &data) override
    {
        return host.writeString(key, value, data);
    }
    bool deleteKey(const QString &) override
    {
        ++refused;
        return false;
    }
    bool readStringList(const QString &key, const QString &value, QStringList *data) override
    {
        return host.readStringList(key, value, data);
    }
    bool writeStringList(const QString &key, const QString &value, const QStringList &data) override
    {
        return host.writeStringList(key, value, data);
    }
    bool deleteTree(const QString &) override
    {
        ++refused;
        return false;
    }

    // This separate instance still sees the keys written earlier through platform::registry(), as
    // registryStandIn() shows for two instances.
    platform::HostRegistry host;
    // Counts deleteKey() and deleteTree() alike, so the test does not depend on which of them the
    // clean-up calls.
    int refused = 0;
};

} // namespace

class TestNetworkProfiles : public QObject
{
    Q_OBJECT

private slots:
    void removal_data();
    void removal();
    void missingKeyIsNoError();
    void undeletableProfilesEndTheScan();
    void registryStandIn();
    void entryLifecycleRemovesProfiles();
};

void TestNetworkProfiles::removal_data()
{
    QTest::addColumn<QStringList>("descriptions"); // one per profile "{0}", "{1}", ...; "-" for none
    QTest::addColumn<QStringList>("remaining");

    // Once {0} is deleted, {1} moves down to index 0, so a scan that stepped on after a deletion
    // would miss it. "Norvane Tunnel 2" stays because the whole description has to match, not just
    // its beginning.
    QTest::newRow("two in a row") << QStringList{tunnel, tunnel, QStringLiteral("Norvane Tunnel 2"), QStringLiteral("Office")}
                                  << QStringList{QStringLiteral("{2}"), QStringLiteral("{3}")};
    QTest::newRow("all of them") << QStringList{tunnel, tunnel, tunnel} << QStringList{};
    QTest::newRow("only contains the name") << QStringList{QStringLiteral("My Norvane Tunnel (2)"), tunnel}
                                            << QStringList{QStringLiteral("{0}")};
    // Descriptions are compared with regard to case, unlike the names of registry keys and values.
    QTest::newRow("other case") << QStringList{QStringLiteral("norvane tunnel")} << QStringList{QStringLiteral("{0}")};
    QTest::newRow("no description") << QStringList{QStringLiteral("-"), tunnel, QStringLiteral("-")}
                                     << QStringList{QStringLiteral("{0}"), QStringLiteral("{2}")};
}

void TestNetworkProfiles::removal()
{
    QFETCH(QStringList, descriptions);
    QFETCH(QStringList, remaining);
    TestEnvironment env;
    for (int i = 0; i < descriptions.size(); ++i) {
        const QString d = descriptions.at(i);
        addProfile(QStringLiteral("{%1}").arg(i), d == QLatin1String("-") ? QString() : d);
    }
    // Makes sure that the set-up wrote every profile, so that a short list afterwards can only
    // come from the removal.
    QCOMPARE(profiles().size(), descriptions.size());

    removeNetworkProfiles(tunnel);
    QCOMPARE(profiles(), remaining);
}

void TestNetworkProfiles::missingKeyIsNoError()
{
    TestEnvironment env;
    QVERIFY(!platform::registry().keyExists(networkProfilesKey));
    removeNetworkProfiles(tunnel);
    // Looking for profiles must not create the key as a side effect.
    QVERIFY(!platform::registry().keyExists(networkProfilesKey));
}

// The scan has to step past a key that it cannot delete: {0} is refused, then {1}, which makes two
// refusals, and the scan ends. Trying index 0 again after a refusal would never finish.
void TestNetworkProfiles::undeletableProfilesEndTheScan()
{
    TestEnvironment env;
    addProfile(QStringLiteral("{0}"), tunnel);
    addProfile(QStringLiteral("{1}"), tunnel);
    UndeletableRegistry registry;
    // Declared after the registry it installs, so the override is undone before that registry is
    // destroyed.
    platform::Override<platform::Registry> o(registry);

    removeNetworkProfiles(tunnel);
    QCOMPARE(registry.refused, 2);
    QCOMPARE(profiles().size(), 2);
}

void TestNetworkProfiles::registryStandIn()
{
    TestEnvironment env;
    platform::Registry &registry = platform::registry();
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Test\\Child");
    QVERIFY(registry.writeString(key, QStringLiteral("Description"), QStringLiteral("value")));

    // Names compare without regard to case, as on the system.
    QString value;
    QVERIFY(registry.readString(QStringLiteral("hkey_local_machine\\SOFTWARE\\test\\child"), QStringLiteral("description"), &value));
    QCOMPARE(value, QStringLiteral("value"));
    // Another instance (a restart) sees the same keys.
    platform::HostRegistry other;
    QVERIFY(other.keyExists(key));
    // A key with subkeys is not deleted, nor is anything outside the registry.
    QVERIFY(!registry.deleteKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Test")));
    QVERIFY(!registry.keyExists(QStringLiteral("HKEY_LOCAL_MACHINE\\..\\..")));
    QVERIFY(!registry.writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\..\\escape"), QStringLiteral("a"), QStringLiteral("b")));
    QVERIFY(registry.deleteKey(key));
    QVERIFY(!registry.keyExists(key));
    QVERIFY(registry.keyExists(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Test")));
    QVERIFY(!registry.readString(key, QStringLiteral("Description"), &value));
}

void TestNetworkProfiles::entryLifecycleRemovesProfiles()
{
    TestEnvironment env;
    FakeRas fake;
    FakeSysInfo sysInfo({10, 1, 7601});
    platform::Override<platform::Ras> o1(fake);
    platform::Override<platform::SysInfo> o2(sysInfo);
    VpnControl vpn(tunnel);
    vpn.setServerAddress(QStringLiteral("127.0.0.1"));
    SignalLog log(&vpn);

    addProfile(QStringLiteral("{left-by-an-earlier-run}"), tunnel);
    addProfile(QStringLiteral("{office}"), QStringLiteral("Office"));
    QVERIFY(vpn.start(false));
    // Checked right after start(), without running the event loop: profiles of an earlier run are
    // removed within the call, not once the connection is up.
    QCOMPARE(profiles(), QStringList{QStringLiteral("{office}")});

    QTRY_COMPARE(log.count(QStringLiteral("connected")), 1);
    // The system records the network while connected.
    addProfile(QStringLiteral("{while-connected}"), tunnel);
    vpn.stop();
    QCOMPARE(profiles(), QStringList{QStringLiteral("{office}")});
}

// Runs the private slots as tests. The class with Q_OBJECT is declared in a .cpp file, so its moc
// output has to be included here.
QTEST_MAIN(TestNetworkProfiles)
#include "tst_networkprofiles.moc"
