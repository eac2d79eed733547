/*
 * Checks the path from a machine's network cards to the identifiers derived from them, and the
 * computer name and Windows version next to it. Cards come from a temporary /sys tree read by the
 * real HostAdapters, from a hand-filled FakeAdapters, or from the machine running the test. A
 * platform::Override puts the chosen source behind the Utility functions for the scope it stands
 * in, so it has to be created before the call under test and after the object it refers to. The
 * step from addresses to identifiers is tested apart, with addresses passed in directly.
 */
#include "platform/adapters.h"
#include "platform/host/hostadapters.h"
#include "platform/sysinfo.h"
#include "system/deviceidentity.h"
#include "fakesysinfo.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Hands out whatever result holds at the time of the call, cards and failedStep together, so one
// row can describe an enumeration that broke off halfway.
class FakeAdapters final : public platform::Adapters
{
public:
    platform::AdapterEnumeration result;
    platform::AdapterEnumeration enumerate() const override { return result; }
};

using AdapterList = QList<platform::NetworkAdapter>;

} // namespace

// The macro has to stand at global scope, which is why the unnamed namespace is closed and opened
// again around it. With the element type declared, Qt also accepts the QList of it as a test data
// column.
Q_DECLARE_METATYPE(platform::NetworkAdapter)

namespace {

// A /sys tree with the shapes Linux gives network interfaces.
class FakeSysfs
{
public:
    // Link targets are relative to the folder that holds the link, so the number of "../" must
    // match its depth: devices/pci0000:00/0000:00:03.0 lies three levels down and needs three to
    // reach bus/pci, virtio1 one level deeper needs four.
    FakeSysfs()
    {
        mkdir("bus/pci");
        mkdir("bus/virtio");
        mkdir("bus/usb");
        device("devices/pci0000:00/0000:00:03.0", "../../../bus/pci", "0x8086", "0x100e");
        device("devices/pci0000:00/0000:00:04.0", "../../../bus/pci", "0x1af4", "0x1000");
        // No vendor and product here: the identifier expected for ens4,
        // PCI\VEN_1AF4&DEV_1000\VIRTIO1, takes them from the PCI device one folder up and only its
        // last part from this one.
        device("devices/pci0000:00/0000:00:04.0/virtio1", "../../../../bus/virtio");
        device("devices/pci0000:00/0000:00:05.0", "../../../bus/pci", "0x10ec", "0x8168");
        device("devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "../../../../../../bus/usb");
        adapter("eth0", "52:54:00:ab:cd:ef", "../../../devices/pci0000:00/0000:00:03.0");
        adapter("ens4", "52:54:00:11:22:33", "../../../devices/pci0000:00/0000:00:04.0/virtio1");
        // A real PCI card whose address is all zeros. It must still be enumerated, with an empty
        // address, unlike the three interfaces below that have no device link.
        adapter("eth9", "00:00:00:00:00:00", "../../../devices/pci0000:00/0000:00:05.0");
        adapter("usb0", "aa:bb:cc:dd:ee:ff", "../../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
        adapter("lo", "00:00:00:00:00:00");
        adapter("br0", "02:42:ac:11:00:01");
        adapter("ifb0", "be:65:2b:86:31:bc");
    }

    // Valid as long as this object lives, since the temporary folder goes with it. Declare the
    // tree before the HostAdapters that reads it.
    QString netRoot() const { return dir.path() + QStringLiteral("/class/net"); }

    // A Wi-Fi card on the PCI bus whose current address was set at random
    // (addr_assign_type 3, as the network manager sets it).
    void randomisedWifi(const QString &name, const QByteArray &address)
    {
        device("devices/pci0000:00/0000:02:00.0", "../../../bus/pci", "0x8086", "0x2723");
        adapter(name, address, "../../../devices/pci0000:00/0000:02:00.0");
        // Must come after adapter(), which creates the folder; write() does not create one.
        write(QStringLiteral("class/net/") + name + QStringLiteral("/addr_assign_type"), "3");
    }

private:
    // QVERIFY records a failure and returns from the helper alone, so the caller carries on; it
    // also needs a function returning void, which is why these helpers give nothing back. Missing
    // parent folders are created too.
    void mkdir(const QString &path) { QVERIFY(QDir(dir.path()).mkpath(path)); }
    // The line break is added because sysfs attributes end in one, so the reader under test has to
    // strip it.
    void write(const QString &path, const QByteArray &text)
    {
        QFile file(dir.filePath(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text + '\n');
    }
    // The target is stored as given and need not exist yet, so devices and adapters could be made
    // in any order.
    void link(const QString &target, const QString &path)
    {
        QVERIFY(QFile::link(target, dir.filePath(path)));
    }
    // Without a vendor neither attribute file is written, as for the virtio and USB devices; a
    // product given alone would be dropped.
    void device(const QString &path, const QString &bus, const QByteArray &vendor = {}, const QByteArray &product = {})
    {
        mkdir(path);
        link(bus, path + QStringLiteral("/subsystem"));
        if (!vendor.isEmpty()) {
            write(path + QStringLiteral("/vendor"), vendor);
            write(path + QStringLiteral("/device"), product);
        }
    }
    // An empty device leaves out the device link, which is what marks an interface as having no
    // hardware behind it.
    void adapter(const QString &name, const QByteArray &address, const QString &device = {})
    {
        const QString folder = QStringLiteral("class/net/") + name;
        mkdir(folder);
        write(folder + QStringLiteral("/address"), address);
        if (!device.isEmpty())
            link(device, folder + QStringLiteral("/device"));
    }

    QTemporaryDir dir;
};

// Shorthand for the data rows: first the identifier, whose start names the bus, then the address,
// where "" stands for a card without one.
platform::NetworkAdapter adapter(const char *id, const char *mac)
{
    return {QString::fromLatin1(id), QString::fromLatin1(mac)};
}

} // namespace

// Qt Test runs the private slots, calling a test once for each row of the _data slot that carries
// its name.
class tst_DeviceIdentity : public QObject
{
    Q_OBJECT

private slots:
    void hostAdaptersFromSysfs();
    void hostAdaptersOfThisMachine();
    void permanentAddresses_data();
    void permanentAddresses();
    void getDeviceIds_data();
    void getDeviceIds();
    void deviceIdentifiers_data();
    void deviceIdentifiers();
    void computerNameAndVersion();
};

// Backed interfaces only, sorted by name, bus told by the identifier's start,
// addresses in upper case, no address for an all-zero one.
void tst_DeviceIdentity::hostAdaptersFromSysfs()
{
    FakeSysfs sysfs;
    // No lookup for permanent addresses is given, so what is expected below comes from the address
    // files; permanentAddresses() passes a lookup here.
    const platform::HostAdapters adapters(sysfs.netRoot(), {});
    const platform::AdapterEnumeration found = adapters.enumerate();
    QVERIFY(found.failedStep.isEmpty());

    QStringList ids;
    QStringList addresses;
    for (const platform::NetworkAdapter &adapter : found.adapters) {
        ids.append(adapter.pnpDeviceId);
        addresses.append(adapter.macAddress);
    }
    // In order of interface name: ens4, eth0, eth9, usb0. The identifiers themselves are not
    // sorted.
    QCOMPARE(ids, QStringList({QStringLiteral("PCI\\VEN_1AF4&DEV_1000\\VIRTIO1"),
                               QStringLiteral("PCI\\VEN_8086&DEV_100E\\0000:00:03.0"),
                               QStringLiteral("PCI\\VEN_10EC&DEV_8168\\0000:00:05.0"),
                               QStringLiteral("USB\\1-1:1.0")}));
    // The empty string holds the place of eth9, so that both lists still match index by index.
    QCOMPARE(addresses, QStringList({QStringLiteral("52:54:00:11:22:33"), QStringLiteral("52:54:00:AB:CD:EF"),
                                     QString(), QStringLiteral("AA:BB:CC:DD:EE:FF")}));

    // Override takes a non-const reference, hence the cast; enumerate() is const. Of the four
    // cards getDeviceIds() then drops two: eth9 for its empty address and usb0 for its bus.
    platform::Override<platform::Adapters> override(const_cast<platform::HostAdapters &>(adapters));
    QCOMPARE(Utility::getDeviceIds(),
             QStringList({QStringLiteral("52:54:00:11:22:33"), QStringLiteral("52:54:00:AB:CD:EF")}));
}

void tst_DeviceIdentity::permanentAddresses_data()
{
    QTest::addColumn<QByteArray>("permanent"); // what the driver knows
    QTest::addColumn<QString>("address");

    // The length is needed because the first byte is zero: without it the literal would be read as
    // an empty string.
    QTest::newRow("permanent address known") << QByteArray("\x00\x1b\x21\x3a\x4f\xe0", 6)
                                             << QStringLiteral("00:1B:21:3A:4F:E0");
    // Here and in the next row the address file decides: 5a:e3:0c:17:9d:42 comes back in upper
    // case.
    QTest::newRow("driver knows none") << QByteArray() << QStringLiteral("5A:E3:0C:17:9D:42");
    QTest::newRow("driver answers zeros") << QByteArray(6, '\0') << QStringLiteral("5A:E3:0C:17:9D:42");
}

// A Wi-Fi card whose current address was made up at random (by scanning or
// per network) still gives the card's own address.
void tst_DeviceIdentity::permanentAddresses()
{
    QFETCH(QByteArray, permanent);
    QFETCH(QString, address);

    FakeSysfs sysfs;
    sysfs.randomisedWifi(QStringLiteral("wlp2s0"), "5a:e3:0c:17:9d:42");
    QStringList asked;
    const platform::HostAdapters adapters(sysfs.netRoot(), [&](const QString &name) {
        asked.append(name);
        // The other cards get an empty answer and so keep the address from their file, which the
        // two leading entries below confirm.
        return name == QLatin1String("wlp2s0") ? permanent : QByteArray();
    });
    platform::Override<platform::Adapters> override(const_cast<platform::HostAdapters &>(adapters));
    QCOMPARE(Utility::getDeviceIds(),
             QStringList({QStringLiteral("52:54:00:11:22:33"), QStringLiteral("52:54:00:AB:CD:EF"), address}));
    // Checks for this one name and not the whole list, which leaves open which other interfaces
    // are asked about and how often.
    QVERIFY(asked.contains(QStringLiteral("wlp2s0")));
}

void tst_DeviceIdentity::hostAdaptersOfThisMachine()
{
    const QStringList addresses = Utility::getDeviceIds();
    if (addresses.isEmpty())
        QSKIP("this machine has no network card on a PCI or virtio bus");
    // Six pairs of upper-case hex digits. The real addresses are unknown, so their form is all
    // that can be compared.
    static const QRegularExpression form(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$"));
    for (const QString &address : addresses)
        QVERIFY2(form.match(address).hasMatch(), qPrintable(address));
    // A second call must give the same addresses in the same order.
    QCOMPARE(Utility::getDeviceIds(), addresses);
}

void tst_DeviceIdentity::getDeviceIds_data()
{
    QTest::addColumn<AdapterList>("adapters");
    QTest::addColumn<QString>("failedStep");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("usb and virtual only")
        << AdapterList{adapter("USB\\VID_0B95&PID_1790\\1", "00:0E:C6:00:00:01"),
                       adapter("ROOT\\NET\\0000", "00:FF:11:22:33:44")}
        << QString() << QStringList();
    // The start of the identifier is compared with regard to case, so "pci" does not count as PCI.
    QTest::newRow("bus name in lower case")
        << AdapterList{adapter("pci\\VEN_8086&DEV_100E\\1", "52:54:00:AB:CD:EF")} << QString() << QStringList();
    QTest::newRow("card without address is skipped")
        << AdapterList{adapter("PCI\\VEN_8086&DEV_100E\\1", ""), adapter("PCI\\VEN_10EC&DEV_8168\\2", "00:E0:4C:68:00:01")}
        << QString() << QStringList{QStringLiteral("00:E0:4C:68:00:01")};
    // Neither sorted nor made unique: 0B, 0A, 0B comes out just as it went in.
    QTest::newRow("order and duplicates kept")
        << AdapterList{adapter("PCI\\B", "00:00:00:00:00:0B"), adapter("PCI\\A", "00:00:00:00:00:0A"),
                       adapter("PCI\\C", "00:00:00:00:00:0B")}
        << QString()
        << QStringList{QStringLiteral("00:00:00:00:00:0B"), QStringLiteral("00:00:00:00:00:0A"),
                       QStringLiteral("00:00:00:00:00:0B")};
    // The failure is logged, yet the cards read before it are still returned.
    QTest::newRow("failure at the third card keeps the first two")
        << AdapterList{adapter("PCI\\A", "00:00:00:00:00:0A"), adapter("PCI\\B", "00:00:00:00:00:0B")}
        << QStringLiteral("Get MACAddress")
        << QStringList{QStringLiteral("00:00:00:00:00:0A"), QStringLiteral("00:00:00:00:00:0B")};
    QTest::newRow("no enumeration at all") << AdapterList{} << QStringLiteral("CoCreateInstance") << QStringList();
}

void tst_DeviceIdentity::getDeviceIds()
{
    QFETCH(AdapterList, adapters);
    QFETCH(QString, failedStep);
    QFETCH(QStringList, expected);

    FakeAdapters fake;
    fake.result.adapters = adapters;
    fake.result.failedStep = failedStep;
    platform::Override<platform::Adapters> override(fake);
    // Has to be announced before the call. The test also fails if this exact critical message does
    // not arrive, so the log line is checked as well.
    if (!failedStep.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Utility::getDeviceIds - %1 failed").arg(failedStep)));
    QCOMPARE(Utility::getDeviceIds(), expected);
}

void tst_DeviceIdentity::deviceIdentifiers_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("expected");

    const QString first = QStringLiteral("52:54:00:AB:CD:EF");
    const QString second = QStringLiteral("52:54:00:11:22:33");
    QTest::newRow("one address") << QStringList{first} << QStringLiteral("alice@example.org")
                                 << QStringList{QStringLiteral("dc79b9fcbc092f14d7acbd3f5ef227f4")};
    QTest::newRow("another account") << QStringList{first} << QStringLiteral("bob@example.org")
                                     << QStringList{QStringLiteral("71da1d1b161644a127ca74a23158d200")};
    // The second value equals that of the row "one address": an identifier depends on its own
    // address and the account, not on its place in the list.
    QTest::newRow("several addresses keep their order")
        << QStringList{second, first} << QStringLiteral("alice@example.org")
        << QStringList{QStringLiteral("8f87afb201c24d6bbdde0d5eede4ad68"), QStringLiteral("dc79b9fcbc092f14d7acbd3f5ef227f4")};
    // The ë takes two bytes in UTF-8, so hashing the name in another encoding would give another
    // value.
    QTest::newRow("account name in UTF-8") << QStringList{QStringLiteral("02:FC:00:00:00:01")} << QStringLiteral("Zoë")
                                           << QStringList{QStringLiteral("4c9d12267fa993be32b63a0e05ecfbae")};
    QTest::newRow("no address") << QStringList{} << QStringLiteral("alice@example.org") << QStringList{};
}

void tst_DeviceIdentity::deviceIdentifiers()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, user);
    QFETCH(QStringList, expected);
    QCOMPARE(Utility::deviceIdentifiers(addresses, user), expected);
}

void tst_DeviceIdentity::computerNameAndVersion()
{
    {
        // The inner block ends the override, so that the checks after it ask the real machine.
        FakeSysInfo fake;
        platform::Override<platform::SysInfo> override(fake);
        QCOMPARE(Utility::getComputerName(), QStringLiteral("DESK-42"));
        const Utility::WindowsVersion version = Utility::getWindowsVersion();
        QCOMPARE(version.major, 10u);
        QCOMPARE(version.minor, 0u);
        QCOMPARE(version.build, 19045u);
        // The build number 19045 is left out of the text form.
        QCOMPARE(version.toString(), QStringLiteral("10.0"));
    }
    // This machine stands in for Windows 10, whatever its kernel.
    QCOMPARE(Utility::getWindowsVersion().toString(), QStringLiteral("10.0"));
    // The real name differs from machine to machine, so it can only be required not to be empty.
    QVERIFY(!Utility::getComputerName().isEmpty());
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_DeviceIdentity)
#include "tst_deviceidentity.moc"
