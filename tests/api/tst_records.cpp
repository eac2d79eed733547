/*
 * Checks how device, user and server records are read from JSON, and how the device enums are
 * turned into wire texts and back. The device and server cases are table-driven: a _data function
 * supplies the rows, and the slot of the same name runs once for each. The deployment and the fake
 * system information belong to the test object and are shared by the cases, which otherwise build
 * their own records and do not depend on each other's order.
 */
#include "api/server.h"
#include "api/user.h"
#include "platform/sysinfo.h"
#include "testenvironment.h"
#include "fakesysinfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Text that is not a JSON object yields an empty object instead of a failure, so a typo in a row's
// JSON shows up as missing members rather than as a parse error.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Lets a table row choose by name the member it checks. The enums are cast to int because the rows
// hold their expected values as int too. A name without an entry gives an invalid QVariant, so a
// new member must be added here before a row can use it.
QVariant field(const User::Device &device, const QString &name)
{
    const QMap<QString, QVariant> fields{
        {QStringLiteral("id"), device.id},
        {QStringLiteral("udid"), device.udid},
        {QStringLiteral("macAddress"), device.macAddress},
        {QStringLiteral("user"), device.user},
        {QStringLiteral("apn"), int(device.apn)},
        {QStringLiteral("nickName"), device.nickName},
        {QStringLiteral("systemName"), device.systemName},
        {QStringLiteral("systemVersion"), device.systemVersion},
        {QStringLiteral("proxyServer"), device.proxyServer},
        {QStringLiteral("proxyPort"), device.proxyPort},
        {QStringLiteral("imageProfile"), int(device.imageProfile)},
        {QStringLiteral("videoProfile"), int(device.videoProfile)},
        {QStringLiteral("compression"), device.compression},
        {QStringLiteral("blockAdvert"), device.blockAdvert},
        {QStringLiteral("blockTracking"), device.blockTracking},
    };
    return fields.value(name);
}

} // namespace

class tst_Records : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newDevice();
    void deviceFromJson_data();
    void deviceFromJson();
    void wireTexts();
    void userFromJson();
    void serverList_data();
    void serverList();

private:
    TestEnvironment environment;
    // newDevice expects this version back as "6.2", without the build number.
    FakeSysInfo sysInfo{{6, 2, 9200}};
    // Must stay below sysInfo, which it is given: members are constructed in this order and
    // destroyed in reverse, so the fake outlives the override.
    platform::Override<platform::SysInfo> sysInfoOverride{sysInfo};
};

void tst_Records::initTestCase()
{
    // Has to happen before the cases, since newDevice and the rows with a null proxyServer expect
    // the deployment's server.
    environment.writeDeployment();
}

// A new installation: this computer's name and version, the deployment's
// server, and the fixed defaults.
void tst_Records::newDevice()
{
    const User::Device device(QStringLiteral("0123"), QStringLiteral("alice@example.org"));
    QCOMPARE(device.udid, QStringLiteral("0123"));
    QCOMPARE(device.user, QStringLiteral("alice@example.org"));
    QVERIFY(device.id.isEmpty());
    QVERIFY(device.macAddress.isEmpty());
    QCOMPARE(device.apn, User::Device::Desktop);
    QCOMPARE(device.nickName, QStringLiteral("DESK-42"));
    QCOMPARE(device.systemName, QStringLiteral("Windows"));
    QCOMPARE(device.systemVersion, QStringLiteral("6.2"));
    QCOMPARE(device.proxyServer, QStringLiteral("vpn1.example.org"));
    QCOMPARE(device.proxyPort, QStringLiteral("iKev2"));
    QCOMPARE(device.imageProfile, User::Device::Medium);
    QCOMPARE(device.videoProfile, User::Device::Medium);
    QCOMPARE(device.compression, true);
    QCOMPARE(device.blockAdvert, false);
    QCOMPARE(device.blockTracking, true);
}

void tst_Records::deviceFromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariant>("expected");

    // Keeps the column order in one place, so that each case fits on a line. The expected value
    // needs the type that field returns for that member: int for enums, bool for flags, QString
    // for texts.
    const auto row = [](const char *name, const char *json, const char *member, const QVariant &expected) {
        QTest::newRow(name) << QByteArray(json) << QString::fromLatin1(member) << expected;
    };
    // Letter case does not matter for apn, and an unknown or missing word falls back to Desktop.
    // The profiles below are stricter.
    row("apn portable in capitals", R"({"apn":"PORTABLE"})", "apn", int(User::Device::Portable));
    row("apn portable", R"({"apn":"portable"})", "apn", int(User::Device::Portable));
    row("apn desktop in capitals", R"({"apn":"DESKTOP"})", "apn", int(User::Device::Desktop));
    row("apn other word", R"({"apn":"laptop"})", "apn", int(User::Device::Desktop));
    row("apn missing", R"({})", "apn", int(User::Device::Desktop));
    // Here case counts: "High" is not recognised and becomes Original, the value a missing profile
    // gets as well. That differs from a newly constructed device, which starts with Medium.
    row("image profile capitalised", R"({"imageProfile":"High"})", "imageProfile", int(User::Device::Original));
    row("image profile", R"({"imageProfile":"high"})", "imageProfile", int(User::Device::High));
    row("video profile", R"({"videoProfile":"untouched"})", "videoProfile", int(User::Device::Untouched));
    row("video profile low", R"({"videoProfile":"low"})", "videoProfile", int(User::Device::Low));
    row("profile missing", R"({})", "videoProfile", int(User::Device::Original));
    // Spaces go from the middle as well as from both ends.
    row("udid spaces removed", R"({"udid":" 0123 4567 "})", "udid", QStringLiteral("01234567"));
    // Null and missing are different things for the proxy members: an explicit null leaves the
    // constructor's default in place, while an absent key clears the text.
    row("proxyServer null keeps the default", R"({"proxyServer":null})", "proxyServer", QStringLiteral("vpn1.example.org"));
    row("proxyServer missing", R"({})", "proxyServer", QString());
    row("proxyServer given", R"({"proxyServer":"vpn9.example.org"})", "proxyServer", QStringLiteral("vpn9.example.org"));
    row("proxyPort null keeps the default", R"({"proxyPort":null})", "proxyPort", QStringLiteral("iKev2"));
    row("proxyPort missing", R"({})", "proxyPort", QString());
    // A missing flag reads as false, even compression and blockTracking, which are true in a newly
    // constructed device. Text is not converted either, so "true" in quotes counts as false.
    row("compression missing", R"({})", "compression", false);
    row("compression as text", R"({"compression":"true"})", "compression", false);
    row("compression true", R"({"compression":true})", "compression", true);
    row("blockAdvert true", R"({"blockAdvert":true})", "blockAdvert", true);
    row("blockTracking missing", R"({})", "blockTracking", false);
    row("nickName missing", R"({})", "nickName", QString());
    row("systemName missing", R"({})", "systemName", QString());
    row("systemVersion given", R"({"systemVersion":"10.0"})", "systemVersion", QStringLiteral("10.0"));
    // A number is not turned into text: 17 leaves the id empty, and only "17" in quotes is taken.
    row("id of another type", R"({"id":17})", "id", QString());
    row("id", R"({"id":"17"})", "id", QStringLiteral("17"));
    row("user", R"({"user":"alice@example.org"})", "user", QStringLiteral("alice@example.org"));
    row("macAddress is never read", R"({"macAddress":"52:54:00:AB:CD:EF"})", "macAddress", QString());
}

void tst_Records::deviceFromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, member);
    QFETCH(QVariant, expected);
    // Only the named member is compared, so a row says nothing about the rest of the record.
    QCOMPARE(field(User::Device::fromJson(object(json)), member), expected);
}

void tst_Records::wireTexts()
{
    QCOMPARE(apnToText(User::Device::Portable), QStringLiteral("portable"));
    QCOMPARE(apnToText(User::Device::Desktop), QStringLiteral("desktop"));
    // 5 stands for a value outside the two named ones; it is written as "desktop", matching the
    // fallback used when reading.
    QCOMPARE(apnToText(User::Device::APN(5)), QStringLiteral("desktop"));
    QCOMPARE(apnFromText(QString()), User::Device::Desktop);

    // The position in this list is the enum's number, from 0 for "low" to 5 for "original". The
    // loop checks both directions, so reordering the enum or inserting a value fails here until
    // the list follows.
    const QStringList texts{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                            QStringLiteral("excellent"), QStringLiteral("untouched"), QStringLiteral("original")};
    for (int value = 0; value < texts.size(); ++value) {
        QCOMPARE(profileToText(User::Device::Profile(value)), texts.at(value));
        QCOMPARE(int(profileFromText(texts.at(value))), value);
    }
    // Values beyond either end, 7 above and -1 below, give an empty text instead of a neighbouring
    // name.
    QCOMPARE(profileToText(User::Device::Profile(7)), QString());
    QCOMPARE(profileToText(User::Device::Profile(-1)), QString());
    // The empty text written for 7 is not a known profile, so reading it back ends at Original:
    // the round trip does not preserve unknown values.
    QCOMPARE(profileFromText(profileToText(User::Device::Profile(7))), User::Device::Original);
    QCOMPARE(profileFromText(QStringLiteral("MEDIUM")), User::Device::Original);
}

void tst_Records::userFromJson()
{
    const User user = User::fromJson(object(R"({"id":"7","user":"alice@example.org","password":"pw","email":"a@example.org",
        "name":"Alice","phoneNumber":"+1 555","company":"nv",
        "devices":[{"id":"d1","udid":"u1"},{"id":"d2","udid":"u2","apn":"portable"}]})"));
    QCOMPARE(user.id, QStringLiteral("7"));
    QCOMPARE(user.user, QStringLiteral("alice@example.org"));
    QCOMPARE(user.password, QStringLiteral("pw"));
    QCOMPARE(user.email, QStringLiteral("a@example.org"));
    QCOMPARE(user.name, QStringLiteral("Alice"));
    QCOMPARE(user.phoneNumber, QStringLiteral("+1 555"));
    QCOMPARE(user.company, QStringLiteral("nv"));
    QCOMPARE(user.devices.size(), 2);
    QCOMPARE(user.devices.at(0).id, QStringLiteral("d1"));
    QCOMPARE(user.devices.at(1).apn, User::Device::Portable);
    // An index equal to the list's size means that no device is chosen. With two devices that is
    // 2, one past the last valid index, so code must ask hasCurrentDevice before using it.
    QCOMPARE(user.currentDevice, user.devices.size());
    QVERIFY(!user.hasCurrentDevice());

    // Members of the wrong type, a number for user and a text for devices, are read as empty
    // rather than refused.
    const User empty = User::fromJson(object(R"({"user":42,"devices":"none"})"));
    QVERIFY(empty.user.isEmpty());
    QVERIFY(empty.devices.isEmpty());
    QVERIFY(!empty.hasCurrentDevice());
    QVERIFY(User::fromJson(QJsonObject()).devices.isEmpty());
}

void tst_Records::serverList_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("icons");

    const QString us = QStringLiteral(":/resources/us_icon.png");
    const QString uk = QStringLiteral(":/resources/uk_icon.png");
    // The names column holds the server addresses, not the JSON "name". That name only decides the
    // label and icon: "US" gives the American pair, while "DE" gets the British one.
    QTest::newRow("US then another")
        << QByteArray(R"({"Servers":[{"name":"US","server":"us1.example.org"},{"name":"DE","server":"de1.example.org"}]})")
        << QStringList{QStringLiteral("us1.example.org"), QStringLiteral("de1.example.org")}
        << QStringList{QStringLiteral("USA Server"), QStringLiteral("UK Server")} << QStringList{us, uk};
    // The match on "US" is case-sensitive, so lower-case "us" is treated like "DE" above.
    QTest::newRow("us in lower case")
        << QByteArray(R"({"Servers":[{"name":"us","server":"us2.example.org"}]})")
        << QStringList{QStringLiteral("us2.example.org")} << QStringList{QStringLiteral("UK Server")} << QStringList{uk};
    // The key's case counts too: "servers" is not "Servers". This row and the next expect an empty
    // list, not an error.
    QTest::newRow("no Servers") << QByteArray(R"({"servers":[]})") << QStringList() << QStringList() << QStringList();
    QTest::newRow("not an object") << QByteArray("[1,2]") << QStringList() << QStringList() << QStringList();
}

void tst_Records::serverList()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, names);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, icons);

    const QList<Server *> servers = parseServerList(QJsonDocument::fromJson(json));
    QStringList gotNames, gotLabels, gotIcons;
    for (Server *server : servers) {
        // Without a parent no other object will delete these servers, so the caller has to, as
        // happens below.
        QVERIFY(!server->parent());
        gotNames.append(server->server);
        gotLabels.append(server->label);
        gotIcons.append(server->icon);
    }
    // Deleted before the comparisons because a failing QCOMPARE returns from the function at once
    // and would leave them allocated. The texts compared were copied out in the loop.
    qDeleteAll(servers);
    QCOMPARE(gotNames, names);
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotIcons, icons);
}

// Runs the tests under a QCoreApplication, so no display is needed; the icons are compared only as
// path texts.
QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
