/*
 * Starts one sandbox backend for the whole run and sends it the requests of a client, then checks
 * the status and the record in each JSON reply. The accounts and devices stay in the backend
 * between the test functions, which Qt Test runs in the order of their declaration: initTestCase()
 * creates the owner, enrolment() adds the owner's device 1, and the later tests read and change
 * that device. Refusals arrive with HTTP status 200 too, so the tests look at the error flag, code
 * and name in the reply body.
 */
#include "sandboxprocess.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using QStringMap = QMap<QString, QString>;

// Accounts and devices as the client asks for them: sign-up, sign-in, the
// account check, enrolment, reading a device and changing its identifier,
// access mode and profiles. Requests are written from the request table.
class SandboxAccountsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signUpMakesTheAddressTheAccountName();
    void signUpRefusals_data();
    void signUpRefusals();
    void signIn_data();
    void signIn();
    void passwordIsNeverStored();
    void accountCheck_data();
    void accountCheck();
    void enrolment();
    void enrolmentRefusals_data();
    void enrolmentRefusals();
    void readDevice_data();
    void readDevice();
    void changeIdentifier();
    void changeAccessMode();
    void changeProfiles_data();
    void changeProfiles();

private:
    SandboxProcess::Reply addUser(const QString &email, const QString &password,
                                  const QMap<QString, QString> &changes = {});
    SandboxProcess::Reply addDevice(const QString &user, const QString &udid,
                                    const QMap<QString, QString> &changes = {});
    SandboxProcess::Reply form(const QString &path, const QList<QPair<QString, QString>> &values);
    // A reply without a status object gives an empty one here. Callers that expect success
    // therefore read "error" with toBool(true), so that a missing flag counts as a failure.
    static QJsonObject status(const SandboxProcess::Reply &reply) { return reply.json["status"].toObject(); }
    // Writes n in lower-case hexadecimal, padded with zeros to 32 digits: udid(20) ends in 14 and
    // udid(0xabc) in abc. Different numbers give different devices, and the tests refer to a
    // device by its number.
    static QString udid(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }

    // Declared before the sandbox because members are destroyed in reverse order: the folder must
    // outlive the process object that keeps its data in it.
    QTemporaryDir dir;
    SandboxProcess sandbox{NORVANE_SANDBOX_PATH};
    const QString owner = QStringLiteral("owner@example.org");
    // "&", "+", "%" and a blank must all reach the backend as typed.
    const QString ownerPassword = QStringLiteral("p&ss+w%rd 1");
};

void SandboxAccountsTest::initTestCase()
{
    QVERIFY2(sandbox.start(dir.filePath("sandbox")), qPrintable(sandbox.errorText()));
    // This account is the ground for the later tests: sign-in, the "taken" rows and the enrolments
    // all need it.
    QCOMPARE(status(addUser(owner, ownerPassword))["error"].toBool(true), false);
}

void SandboxAccountsTest::cleanupTestCase()
{
    // Stopping is a test as well: a result other than 0 fails the run even if each request went
    // well.
    QCOMPARE(sandbox.stop(), 0);
}

// Sends a valid sign-up with the given changes. A key missing from changes keeps its default, a
// null QString leaves the field out of the request, and any other value replaces it, the empty one
// included. So {"password", ""} sends an empty password, while {"phoneNumber", QString()} sends no
// phone number at all. A key that is not in the list below has no effect.
SandboxProcess::Reply SandboxAccountsTest::addUser(const QString &email, const QString &password,
                                                   const QMap<QString, QString> &changes)
{
    // Keys in the order of the request table, "company=nv" last.
    QList<QPair<QString, QString>> values{
        {"check", sandbox.deployment("service/SignUpCheckCode")},
        {"creationDate", QString::number(QDateTime::currentSecsSinceEpoch())},
        {"user", email},
        {"password", password},
        {"name", "Ann Example"},
        {"email", email},
        {"phoneNumber", "+44 20 7946 0000"},
        {"company", "nv"},
    };
    QList<QPair<QString, QString>> sent;
    for (const auto &pair : values) {
        if (!changes.contains(pair.first))
            sent << pair;
        else if (!changes[pair.first].isNull())
            sent << qMakePair(pair.first, changes[pair.first]);
    }
    return sandbox.get("adduser.json?" + SandboxProcess::query(sent));
}

// Sends a valid enrolment with the given changes. Unlike addUser() it can only replace values: a
// null QString does not remove the field, and keys that are not in the list are ignored. The udid
// and user can be set through the parameters or through changes, and changes win.
SandboxProcess::Reply SandboxAccountsTest::addDevice(const QString &user, const QString &udid,
                                                     const QMap<QString, QString> &changes)
{
    QList<QPair<QString, QString>> values{
        {"check", sandbox.deployment("service/AccountCheckCode")},
        {"udid", udid},
        {"user", user},
        {"apn", "desktop"},
        {"nickName", "DESKTOP-1"},
        {"systemVersion", "10.0"},
        {"imageProfile", "medium"},
        {"videoProfile", "medium"},
        {"compression", "true"},
        {"blockAdvert", "false"},
        {"blockTracking", "true"},
        {"systemName", "Windows"},
        {"proxyServer", sandbox.deployment("service/DefaultVpnServer")},
        {"proxyPort", "iKev2"},
    };
    for (auto &pair : values) {
        if (changes.contains(pair.first))
            pair.second = changes[pair.first];
    }
    return sandbox.get("adddevice.json?" + SandboxProcess::query(values));
}

SandboxProcess::Reply SandboxAccountsTest::form(const QString &path, const QList<QPair<QString, QString>> &values)
{
    // A form posted without a content type of its own, as the client does.
    return sandbox.post(path, SandboxProcess::query(values).toUtf8());
}

void SandboxAccountsTest::signUpMakesTheAddressTheAccountName()
{
    const auto reply = addUser("new@example.org", "secret");
    QCOMPARE(reply.status, 200);
    QCOMPARE(status(reply)["error"].toBool(true), false);
    const QJsonObject user = reply.json["user"].toObject();
    QCOMPARE(user["user"].toString(), "new@example.org");
    QCOMPARE(user["email"].toString(), "new@example.org");
    QCOMPARE(user["name"].toString(), "Ann Example");
    QCOMPARE(user["phoneNumber"].toString(), "+44 20 7946 0000");
    QCOMPARE(user["company"].toString(), "nv");
    // The id has to be a JSON string; a number would fail here even with the right digits.
    QVERIFY(user["id"].isString() && !user["id"].toString().isEmpty());
    QCOMPARE(user["devices"].toArray().size(), 0);
    // The client keeps the whole record, the password included.
    QCOMPARE(user["password"].toString(), "secret");
}

void SandboxAccountsTest::signUpRefusals_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QStringMap>("changes");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    using Map = QMap<QString, QString>;
    QTest::newRow("wrong check") << "a1@example.org" << Map{{"check", "WRONG1"}} << 1 << "invalidCheck";
    // The null string drops the field, which has to be refused just like a wrong code.
    QTest::newRow("no check") << "a2@example.org" << Map{{"check", QString()}} << 1 << "invalidCheck";
    QTest::newRow("other tenant") << "a3@example.org" << Map{{"company", "xx"}} << 8 << "unknownCompany";
    // The email field keeps the address while the account name differs from it, so this row tests
    // that the two must agree.
    QTest::newRow("name not the address") << "a4@example.org" << Map{{"user", "ann"}} << 5 << "invalidValue";
    QTest::newRow("not an address") << "not-an-address" << Map{} << 5 << "invalidValue";
    // The field is in seconds; the same moment in milliseconds is a thousand times as large and
    // must not pass as a date.
    QTest::newRow("time in milliseconds")
        << "a5@example.org" << Map{{"creationDate", QString::number(QDateTime::currentMSecsSinceEpoch())}} << 5
        << "invalidValue";
    // Empty but not null, so the field is sent without a value; compare the next row, which leaves
    // its field out.
    QTest::newRow("empty password") << "a6@example.org" << Map{{"password", ""}} << 5 << "invalidValue";
    QTest::newRow("no phone") << "a7@example.org" << Map{{"phoneNumber", QString()}} << 5 << "invalidValue";
    // Needs no change to the request: initTestCase() has already created this account.
    QTest::newRow("taken") << "owner@example.org" << Map{} << 6 << "userExists";
}

void SandboxAccountsTest::signUpRefusals()
{
    QFETCH(QString, email);
    QFETCH(QStringMap, changes);
    QFETCH(int, code);
    QFETCH(QString, name);
    const auto reply = addUser(email, "secret", changes);
    QCOMPARE(reply.status, 200);
    QCOMPARE(status(reply)["error"].toBool(), true);
    QCOMPARE(status(reply)["code"].toInt(), code);
    QCOMPARE(status(reply)["name"].toString(), name);
    QVERIFY(!reply.json.contains("user"));
    // A refused sign-up must not leave an account behind, so the control interface has to answer
    // 404 for it. The taken address is left out because its account exists from before.
    if (name != "userExists")
        QCOMPARE(sandbox.control("control/account?" + SandboxProcess::query({{"user", email}})).status, 404);
}

void SandboxAccountsTest::signIn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("right") << owner << ownerPassword << 0 << "";
    // The right password without its last two characters, the blank and the digit. A backend that
    // cut the value at the blank would let it in.
    QTest::newRow("wrong password") << owner << "p&ss+w%rd" << 3 << "invalidPassword";
    QTest::newRow("password in another case") << owner << ownerPassword.toUpper() << 3 << "invalidPassword";
    QTest::newRow("unknown account") << "nobody@example.org" << ownerPassword << 2 << "unknownUser";
}

void SandboxAccountsTest::signIn()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, name);
    const auto reply = sandbox.get("getuser.json?" + SandboxProcess::query({{"user", user}, {"check", password}}));
    QCOMPARE(reply.status, 200);
    // Code 0 stands for success, so the error flag must be set for the other codes and only for
    // them.
    QCOMPARE(status(reply)["error"].toBool(), code != 0);
    QCOMPARE(status(reply)["code"].toInt(), code);
    QCOMPARE(status(reply)["name"].toString(), name);
    if (code == 0) {
        QCOMPARE(reply.json["user"].toObject()["user"].toString(), owner);
        // The password has to come back exactly as typed, which also shows that its special
        // characters survived the encoding in both requests.
        QCOMPARE(reply.json["user"].toObject()["password"].toString(), ownerPassword);
    } else {
        QVERIFY(!reply.json.contains("user"));
    }
}

// Sends a distinctive password through sign-up and sign-in, the two requests that carry it, and
// then searches the files in the data folder and the log for it.
void SandboxAccountsTest::passwordIsNeverStored()
{
    const QByteArray password = "Unmistakable-Password-4711";
    QCOMPARE(status(addUser("stored@example.org", QString::fromLatin1(password)))["error"].toBool(true), false);
    // Written by hand instead of through query(), so the password stands in the URL as it is; a
    // log of request lines would show it.
    QCOMPARE(status(sandbox.get("getuser.json?user=stored%40example.org&check=" + password))["error"].toBool(true), false);
    QDirIterator files(sandbox.dataDir(), QDir::Files, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(!content.contains(password), qPrintable(file.fileName()));
        // Catches a password that was merely written as lower-case hexadecimal digits.
        QVERIFY2(!content.contains(password.toHex()), qPrintable(file.fileName()));
        ++read;
    }
    // Guards against a search that proves nothing: with an empty or wrong folder the loop would
    // find no password either.
    QVERIFY(read > 3);
    QVERIFY(!sandbox.log().contains(password));
}

void SandboxAccountsTest::accountCheck_data()
{
    QTest::addColumn<bool>("rightCheck");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("name");
    // The sense is the reverse of a sign-up: an existing account is the answer without an error,
    // and a free address is reported as unknownUser.
    QTest::newRow("taken") << true << owner << false << "";
    QTest::newRow("free") << true << "free@example.org" << true << "unknownUser";
    QTest::newRow("wrong check") << false << owner << true << "invalidCheck";
}

void SandboxAccountsTest::accountCheck()
{
    QFETCH(bool, rightCheck);
    QFETCH(QString, user);
    QFETCH(bool, error);
    QFETCH(QString, name);
    // The code comes from the deployment settings; the fixed text is only there to be wrong.
    const QString check = rightCheck ? sandbox.deployment("service/AccountCheckCode") : QStringLiteral("Ch3ck-01");
    const auto reply = sandbox.get("checkUserAccount.json?" + SandboxProcess::query({{"check", check}, {"user", user}}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(status(reply)["error"].toBool(), error);
    QCOMPARE(status(reply)["name"].toString(), name);
}

void SandboxAccountsTest::enrolment()
{
    // Device 1 stays enrolled from here on. The "enrolled already" row, readDevice(),
    // changeIdentifier(), changeAccessMode() and changeProfiles() rely on it, so this test has to
    // run before them.
    const auto reply = addDevice(owner, udid(1));
    QCOMPARE(status(reply)["error"].toBool(true), false);
    const QJsonObject device = reply.json["device"].toObject();
    QVERIFY(device["id"].isString() && !device["id"].toString().isEmpty());
    QCOMPARE(device["udid"].toString(), udid(1));
    QCOMPARE(device["user"].toString(), owner);
    QCOMPARE(device["apn"].toString(), "desktop");
    QCOMPARE(device["nickName"].toString(), "DESKTOP-1");
    QCOMPARE(device["systemName"].toString(), "Windows");
    QCOMPARE(device["systemVersion"].toString(), "10.0");
    QCOMPARE(device["proxyServer"].toString(), sandbox.deployment("service/DefaultVpnServer"));
    QCOMPARE(device["proxyPort"].toString(), "iKev2");
    QCOMPARE(device["imageProfile"].toString(), "medium");
    QCOMPARE(device["videoProfile"].toString(), "medium");
    // The default given to toBool() is the opposite of the expected value here and in the next two
    // lines. A field that is missing or is a string such as "true" therefore fails instead of
    // passing by chance.
    QCOMPARE(device["compression"].toBool(false), true);
    QCOMPARE(device["blockAdvert"].toBool(true), false);
    QCOMPARE(device["blockTracking"].toBool(false), true);

    // The account now lists it.
    const auto user = sandbox.get("getuser.json?" + SandboxProcess::query({{"user", owner}, {"check", ownerPassword}}));
    const QJsonArray devices = user.json["user"].toObject()["devices"].toArray();
    // Exactly one device, so no earlier test may enrol one for the owner.
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].toObject()["udid"].toString(), udid(1));
    QCOMPARE(devices[0].toObject()["id"].toString(), device["id"].toString());
}

void SandboxAccountsTest::enrolmentRefusals_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("udid");
    QTest::addColumn<QStringMap>("changes");
    QTest::addColumn<QString>("name");
    using Map = QMap<QString, QString>;
    QTest::newRow("wrong check") << owner << udid(20) << Map{{"check", "Ch3ck-01"}} << "invalidCheck";
    QTest::newRow("unknown account") << "nobody@example.org" << udid(21) << Map{} << "unknownUser";
    // The number needs letters among its digits: udid(1) would be the same in upper case and would
    // only test a second enrolment.
    QTest::newRow("upper-case udid") << owner << udid(0xabc).toUpper() << Map{} << "invalidValue";
    QTest::newRow("short udid") << owner << "0123" << Map{} << "invalidValue";
    // Modes and profiles are compared with case: "desktop" is accepted in enrolment(), "Desktop"
    // is not.
    QTest::newRow("unknown mode") << owner << udid(22) << Map{{"apn", "Desktop"}} << "invalidValue";
    QTest::newRow("unknown profile") << owner << udid(23) << Map{{"imageProfile", "High"}} << "invalidValue";
    // The switches take the words true and false, as in the defaults of addDevice(); 1 is not read
    // as true.
    QTest::newRow("switch not a bool") << owner << udid(24) << Map{{"compression", "1"}} << "invalidValue";
    QTest::newRow("unknown server") << owner << udid(25) << Map{{"proxyServer", "vpn.example.org"}} << "unknownServer";
    // The request is valid in itself and fails only because enrolment() has used this identifier.
    QTest::newRow("enrolled already") << owner << udid(1) << Map{} << "deviceExists";
}

void SandboxAccountsTest::enrolmentRefusals()
{
    QFETCH(QString, user);
    QFETCH(QString, udid);
    QFETCH(QStringMap, changes);
    QFETCH(QString, name);
    const auto reply = addDevice(user, udid, changes);
    QCOMPARE(reply.status, 200);
    QCOMPARE(status(reply)["error"].toBool(), true);
    QCOMPARE(status(reply)["name"].toString(), name);
    QVERIFY(!reply.json.contains("device"));
}

void SandboxAccountsTest::readDevice_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("udid");
    QTest::addColumn<QString>("name");
    QTest::newRow("owner's password") << ownerPassword << udid(1) << "";
    QTest::newRow("wrong password") << "secret" << udid(1) << "invalidPassword";
    // No test enrols device 99. The password is the right one, so the unknown device is the only
    // reason to refuse.
    QTest::newRow("unknown device") << ownerPassword << udid(99) << "unknownDevice";
}

void SandboxAccountsTest::readDevice()
{
    QFETCH(QString, password);
    QFETCH(QString, udid);
    QFETCH(QString, name);
    const auto reply = sandbox.get("getdevice.json?" + SandboxProcess::query({{"check", password}, {"udid", udid}}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(status(reply)["name"].toString(), name);
    // A row with an empty name expects success, so one column gives both the error flag and the
    // name.
    QCOMPARE(status(reply)["error"].toBool(), !name.isEmpty());
    if (name.isEmpty())
        QCOMPARE(reply.json["device"].toObject()["udid"].toString(), udid);
}

// Moves a device from one identifier to another: UDID names the present one, UDIDMD5 the new one.
// Two refused requests come first, and the change that follows can succeed only if they left
// device 2 as it was.
void SandboxAccountsTest::changeIdentifier()
{
    // A device of its own, because the later tests still look for device 1 under its first
    // identifier.
    QCOMPARE(status(addDevice(owner, udid(2)))["error"].toBool(true), false);
    const QString apiId = sandbox.deployment("service/ApiId");

    const auto wrongKey = form("v3/nv/encp/", {{"APIID", "0123456789abcdefghijklmnopqrstuv"}, {"OPTION", "ON"},
                                               {"UDID", udid(2)}, {"UDIDMD5", udid(3)}});
    QCOMPARE(status(wrongKey)["name"].toString(), "invalidApiId");
    // Device 1 already has the new identifier, and two devices may not share one.
    const auto taken = form("v3/nv/encp/", {{"APIID", apiId}, {"OPTION", "ON"}, {"UDID", udid(2)}, {"UDIDMD5", udid(1)}});
    QCOMPARE(status(taken)["name"].toString(), "deviceExists");

    const auto reply = form("v3/nv/encp/", {{"APIID", apiId}, {"OPTION", "ON"}, {"UDID", udid(2)}, {"UDIDMD5", udid(3)}});
    QCOMPARE(status(reply)["error"].toBool(true), false);
    QCOMPARE(reply.json["device"].toObject()["udid"].toString(), udid(3));
    // Gives the name from the status of a device read: empty if the device was found, otherwise
    // the reason for the refusal.
    auto read = [&](const QString &id) {
        return status(sandbox.get("getdevice.json?" + SandboxProcess::query({{"check", ownerPassword}, {"udid", id}})))["name"]
            .toString();
    };
    QCOMPARE(read(udid(3)), QString());
    // The old identifier must stop working; otherwise the change would have made a copy.
    QCOMPARE(read(udid(2)), "unknownDevice");

    // The same old identifier as before, now without a device behind it, so the request is refused
    // although device 4 would be free.
    const auto unknown = form("v3/nv/encp/", {{"APIID", apiId}, {"OPTION", "ON"}, {"UDID", udid(2)}, {"UDIDMD5", udid(4)}});
    QCOMPARE(status(unknown)["name"].toString(), "unknownDevice");
}

// Uses the same path as changeIdentifier(), but without UDIDMD5. OPTION then sets the access mode
// of the device: ON makes it "portable" and OFF makes it "desktop".
void SandboxAccountsTest::changeAccessMode()
{
    const QString apiId = sandbox.deployment("service/ApiId");
    const auto on = form("v3/nv/encp/", {{"APIID", apiId}, {"OPTION", "ON"}, {"UDID", udid(1)}});
    QCOMPARE(status(on)["error"].toBool(true), false);
    QCOMPARE(on.json["device"].toObject()["apn"].toString(), "portable");
    // Also puts device 1 back into the mode it was enrolled with.
    const auto off = form("v3/nv/encp/", {{"APIID", apiId}, {"OPTION", "OFF"}, {"UDID", udid(1)}});
    QCOMPARE(off.json["device"].toObject()["apn"].toString(), "desktop");
    // Options are compared with case, so "on" is refused and not taken as ON.
    const auto other = form("v3/nv/encp/", {{"APIID", apiId}, {"OPTION", "on"}, {"UDID", udid(1)}});
    QCOMPARE(status(other)["name"].toString(), "invalidValue");
}

void SandboxAccountsTest::changeProfiles_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("name");
    QTest::newRow("image high") << "IMAGE" << "high" << "";
    QTest::newRow("video untouched") << "VIDEO" << "untouched" << "";
    // An empty value is an error, not a way to reset the profile.
    QTest::newRow("image empty") << "IMAGE" << "" << "invalidValue";
    QTest::newRow("video capitalised") << "VIDEO" << "High" << "invalidValue";
    // The value "low" goes with an option that does not exist, so the option has to be checked
    // too.
    QTest::newRow("unknown option") << "AUDIO" << "low" << "invalidValue";
}

void SandboxAccountsTest::changeProfiles()
{
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QString, name);
    const auto reply = form("v3/nv/deviceoption/", {{"APIID", sandbox.deployment("service/ApiId")}, {"UDID", udid(1)},
                                                    {"OPTION", option}, {"VALUE", value}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(status(reply)["name"].toString(), name);
    if (name.isEmpty()) {
        // Links the option in the request with the field of the device record that it changes; the
        // rows that succeed use only IMAGE and VIDEO.
        const QString key = option == "IMAGE" ? "imageProfile" : "videoProfile";
        QCOMPARE(reply.json["device"].toObject()[key].toString(), value);
        // Read again in a second request, so a backend that only echoed the new value without
        // keeping it would fail.
        const auto read = sandbox.get("getdevice.json?" + SandboxProcess::query({{"check", ownerPassword}, {"udid", udid(1)}}));
        QCOMPARE(read.json["device"].toObject()[key].toString(), value);
    }
}

QTEST_GUILESS_MAIN(SandboxAccountsTest)
#include "tst_sandboxaccounts.moc"
