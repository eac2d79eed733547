/*
 * Runs a sandbox server and questions it over HTTP as a client would, checking status codes, JSON
 * fields, certificates and signed downloads. One server, with one account and two devices
 * registered at the start, is shared by most of the tests, so what one test changes there is
 * visible to the next. Requests go through small helpers that add the service identifier and fetch
 * tokens and certificates. Tests that need other command line options start a server of their own
 * in a separate folder. Downloaded programs are written to a temporary directory and checked
 * against the publisher key the server keeps in its data folder.
 */
#include "sandboxprocess.h"

#include "platform/host/hostcodesign.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

// The VPN service requests ("portableapi/"), the update check and the
// downloads, written from the request table.
class SandboxVpnTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order declared here, with initTestCase first and
    // cleanupTestCase last. A slot ending in _data is not a test itself but supplies the rows for
    // the slot it is named after.
    void initTestCase();
    void cleanupTestCase();
    void refusesWrongApiId();
    void servers();
    void serverChoice_data();
    void serverChoice();
    void certificateForTheDevice();
    void tokensAreSingleUse();
    void certificateRefusals_data();
    void certificateRefusals();
    void expiredToken();
    void regenerationFlag();
    void counters();
    void countersRefusals_data();
    void countersRefusals();
    void dialErrorAdvice();
    void adviceFromTheCommandLine();
    // Has to stay ahead of updateArchiveIsSigned and tamperedArchiveDoesNotVerify: it expects that
    // no update is published yet, and both of those publish one.
    void versionCheck();
    void updateArchiveIsSigned();
    void tamperedArchiveDoesNotVerify();
    void installerIsSigned();
    void servesTheBuiltInstaller();
    void refusesAMissingInstaller();

private:
    SandboxProcess::Reply portable(const QString &api, const QList<QPair<QString, QString>> &values,
                                   const QString &tail = {});
    QString token();
    QByteArray certificate(const QString &token, const QString &password = {}, const QString &udid = {},
                           int *status = nullptr);
    QByteArray publisherKey() const;
    // Gives n in hexadecimal, padded with zeros to 32 characters: udid(1) is 31 zeros and a 1,
    // udid(77) ends in 4d.
    static QString udid(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }

    // Declared before the sandbox so that it is destroyed after it; members go in reverse order,
    // and the server's folder lies inside this directory.
    QTemporaryDir dir;
    SandboxProcess sandbox{NORVANE_SANDBOX_PATH};
    const QString user = QStringLiteral("vpn@example.org");
    // The ampersand is deliberate test data: a value that is not escaped in the query would be cut
    // off after "vpn".
    const QString password = QStringLiteral("vpn&secret");
};

// Registers the account and devices 1 and 2, on which the other tests rely. Qt Test skips the
// remaining tests if a check fails here.
void SandboxVpnTest::initTestCase()
{
    QVERIFY2(sandbox.start(dir.filePath("sandbox")), qPrintable(sandbox.errorText()));
    const auto added = sandbox.get("adduser.json?" + SandboxProcess::query({
        {"check", sandbox.deployment("service/SignUpCheckCode")},
        {"creationDate", QString::number(QDateTime::currentSecsSinceEpoch())},
        {"user", user}, {"password", password}, {"name", "V"}, {"email", user}, {"phoneNumber", "1"}}) + "&company=nv");
    // The default of true makes a reply without a status, or without its error field, count as a
    // failure.
    QCOMPARE(added.json["status"].toObject()["error"].toBool(true), false);
    // Device 1 serves the certificate, counter and dial error tests. Device 2 takes the changes of
    // server and of the regeneration flag, so these do not disturb the others. Higher numbers,
    // such as 55 or 77, are used as unknown devices and must stay unregistered.
    for (int n : {1, 2}) {
        const auto device = sandbox.get("adddevice.json?" + SandboxProcess::query({
            {"check", sandbox.deployment("service/AccountCheckCode")}, {"udid", udid(n)}, {"user", user},
            {"apn", "desktop"}, {"nickName", "PC"}, {"systemVersion", "10.0"}, {"imageProfile", "medium"},
            {"videoProfile", "medium"}, {"compression", "true"}, {"blockAdvert", "false"}, {"blockTracking", "true"},
            {"systemName", "Windows"}, {"proxyServer", sandbox.deployment("service/DefaultVpnServer")},
            {"proxyPort", "iKev2"}}));
        QCOMPARE(device.json["status"].toObject()["error"].toBool(true), false);
    }
}

void SandboxVpnTest::cleanupTestCase()
{
    QCOMPARE(sandbox.stop(), 0);
}

// Puts the deployment's ApiID in front of the given values. The tail is appended as it stands, so
// it must start with an ampersand and be encoded already; this lets a test send a deliberately
// malformed date.
SandboxProcess::Reply SandboxVpnTest::portable(const QString &api, const QList<QPair<QString, QString>> &values,
                                               const QString &tail)
{
    QList<QPair<QString, QString>> all{{"ApiID", sandbox.deployment("service/ApiId")}};
    all += values;
    return sandbox.get("portableapi/?api=" + api + "&" + SandboxProcess::query(all) + tail);
}

// Asks for a new token at each call. If the reply holds none, the result is an empty string and
// the failure shows up only where the token is used.
QString SandboxVpnTest::token()
{
    const auto reply = portable("gen_token", {});
    return reply.json["token"].toObject()["name"].toString();
}

// A null password or device, which is what {} gives, stands for the account's password and device
// 1; an empty string that is not null is sent as it is. The body is returned only with status 200,
// so an empty result means a refusal, and the status tells which.
QByteArray SandboxVpnTest::certificate(const QString &token, const QString &passwordUsed, const QString &udidUsed,
                                       int *status)
{
    const auto reply = portable("getcert", {{"password", passwordUsed.isNull() ? password : passwordUsed},
                                            {"Deviceudid", udidUsed.isNull() ? udid(1) : udidUsed},
                                            {"Userid", user},
                                            {"token", token}},
                                "&crt_type=p12");
    if (status)
        *status = reply.status;
    return reply.status == 200 ? reply.body : QByteArray();
}

// Read from the server's own data folder, so the key belongs to the shared sandbox and does not
// fit one started by a single test. Empty if the file cannot be opened.
QByteArray SandboxVpnTest::publisherKey() const
{
    QFile file(sandbox.dataDir() + "/" + sandbox.deployment("service/PublisherKeyFile"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void SandboxVpnTest::refusesWrongApiId()
{
    // Written out by hand because portable() would add the right ApiID. The wrong one also has 32
    // characters.
    const auto reply = sandbox.get("portableapi/?api=populateservers&ApiID=0123456789abcdefghijklmnopqrstuv&os=win");
    QCOMPARE(reply.status, 403);
    QVERIFY(!reply.json.contains("Servers"));
    // With the right ApiID an unknown request name gives 400, which keeps the two mistakes apart.
    QCOMPARE(portable("nosuchapi", {}).status, 400);
}

void SandboxVpnTest::servers()
{
    const auto reply = portable("populateservers", {}, "&os=win");
    QCOMPARE(reply.status, 200);
    const QJsonArray list = reply.json["Servers"].toArray();
    // The order counts too: the default server comes first, and serverChoice picks its hosts by
    // index 0 and 1.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].toObject()["name"].toString(), "US");
    QCOMPARE(list[0].toObject()["server"].toString(), sandbox.deployment("service/DefaultVpnServer"));
    QVERIFY(list[1].toObject()["name"].toString() != "US");
    QVERIFY(!list[1].toObject()["server"].toString().isEmpty());
}

void SandboxVpnTest::serverChoice_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("server"); // index in the list, -1 for an unknown host
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("result");
    // The rows build on each other. The second one puts device 2 back on the first server, so a
    // refused request for server 1 that took effect all the same would show as a change.
    QTest::newRow("second server") << "norvanedesktop" << 1 << udid(2) << "Successful";
    QTest::newRow("back to the first") << "norvanedesktop" << 0 << udid(2) << "Successful";
    QTest::newRow("unknown host") << "norvanedesktop" << -1 << udid(2) << "Failed";
    QTest::newRow("other client") << "norvanemobile" << 1 << udid(2) << "Failed";
    QTest::newRow("unknown device") << "norvanedesktop" << 1 << udid(77) << "Failed";
}

// A refusal also comes with status 200; only the result field tells it from a success. The test
// therefore reads the stored server before and after the request.
void SandboxVpnTest::serverChoice()
{
    QFETCH(QString, client);
    QFETCH(int, server);
    QFETCH(QString, device);
    QFETCH(QString, result);
    const QJsonArray list = portable("populateservers", {}, "&os=win").json["Servers"].toArray();
    const QString host = server < 0 ? QStringLiteral("vpn.example.org") : list[server].toObject()["server"].toString();
    // Looks at device 2 even when the row names another device, so a request for an unknown device
    // must leave the known one alone.
    const QString before = sandbox.get("getdevice.json?" + SandboxProcess::query({{"check", password}, {"udid", udid(2)}}))
                               .json["device"].toObject()["proxyServer"].toString();
    const auto reply = portable("setudidserver", {{"udid", device}, {"client", client}, {"server", host}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json["Status"].toObject()["result"].toString(), result);
    const QString after = sandbox.get("getdevice.json?" + SandboxProcess::query({{"check", password}, {"udid", udid(2)}}))
                              .json["device"].toObject()["proxyServer"].toString();
    // After a success the device has the requested host, otherwise the one it had before.
    QCOMPARE(after, result == "Successful" ? host : before);
}

// Opens the PKCS#12 bundle, then checks the name in it, that key and certificate belong together,
// and who signed the certificate.
void SandboxVpnTest::certificateForTheDevice()
{
    const QByteArray p12 = certificate(token());
    QVERIFY(!p12.isEmpty());
    // d2i_PKCS12 moves the pointer it is given past the data it has read, so it gets a separate
    // variable.
    const auto *bytes = reinterpret_cast<const unsigned char *>(p12.constData());
    PKCS12 *bundle = d2i_PKCS12(nullptr, &bytes, p12.size());
    QVERIFY(bundle);
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *chain = nullptr;
    // The bundle is locked with a password from the deployment, not with the account's password
    // sent in the request.
    const QByteArray secret = sandbox.deployment("client/certificatePassword").toUtf8();
    // Tried first with a wrong password, since a bundle that opens with anything would pass the
    // next check as well.
    QCOMPARE(PKCS12_parse(bundle, "wrong", &key, &cert, &chain), 0);
    QCOMPARE(PKCS12_parse(bundle, secret.constData(), &key, &cert, &chain), 1);
    QVERIFY(key && cert);
    int length = 0;
    // PKCS12_parse stores the bundle's friendly name as the certificate's alias. It comes with a
    // length, which is used here instead of relying on a closing zero byte. The expected text is
    // the device's udid, a dot and the service domain.
    const unsigned char *alias = X509_alias_get0(cert, &length);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(alias), length),
             (udid(1) + "." + sandbox.deployment("client/serviceDomain")).toUtf8());
    QCOMPARE(X509_check_private_key(cert, key), 1);

    // Issued by the CA the deployment file trusts.
    FILE *caFile = std::fopen(QFile::encodeName(sandbox.dataDir() + "/" + sandbox.deployment("service/TrustedCaFile")).constData(), "r");
    QVERIFY(caFile);
    X509 *ca = PEM_read_X509(caFile, nullptr, nullptr, nullptr);
    std::fclose(caFile);
    QVERIFY(ca);
    // Borrowed from the certificate: it is not freed on its own and is valid only until ca is
    // freed.
    EVP_PKEY *caKey = X509_get0_pubkey(ca);
    QCOMPARE(X509_verify(cert, caKey), 1);
    X509_free(ca);
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);
    PKCS12_free(bundle);
}

void SandboxVpnTest::tokensAreSingleUse()
{
    // Both tokens are issued before either is used, so the test also shows that a newer token does
    // not cancel an older one.
    const QString first = token();
    const QString second = token();
    QCOMPARE(first.size(), 32);
    QVERIFY(first != second);
    int status = 0;
    QVERIFY(!certificate(first, {}, {}, &status).isEmpty());
    QCOMPARE(status, 200);
    QVERIFY(certificate(first, {}, {}, &status).isEmpty());
    QCOMPARE(status, 403);
    // Spending the first token, and the refused second try with it, leaves the other token usable.
    QVERIFY(!certificate(second, {}, {}, &status).isEmpty());
}

void SandboxVpnTest::certificateRefusals_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("status");
    // The word "fresh" in the rows below is replaced by a newly issued token; other values are
    // sent as they stand.
    QTest::newRow("unknown token") << "00000000000000000000000000000000" << password << udid(1) << 403;
    QTest::newRow("no token") << "" << password << udid(1) << 403;
    // Differs from the right password only in its last letter, after the ampersand. A comparison
    // that ignored case, or a value cut off at the ampersand, would let it through.
    QTest::newRow("wrong password") << "fresh" << "vpn&secreT" << udid(1) << 403;
    // Token and password are right here, so the unknown device alone leads to the 404.
    QTest::newRow("device of nobody") << "fresh" << password << udid(55) << 404;
}

void SandboxVpnTest::certificateRefusals()
{
    QFETCH(QString, token);
    QFETCH(QString, password);
    QFETCH(QString, device);
    QFETCH(int, status);
    // The fetched variable hides the method of the same name, hence this->.
    const QString used = token == "fresh" ? this->token() : token;
    // Overwritten by each call. In the last check the comma makes the request run before the
    // status is compared; that request uses the right password and device 1, which leaves the
    // spent token as the reason for the 403.
    int answered = 0;
    QVERIFY(certificate(used, password, device, &answered).isEmpty());
    QCOMPARE(answered, status);
    // A refused attempt still used up its token.
    if (token == "fresh")
        QCOMPARE((certificate(used, {}, {}, &answered), answered), 403);
}

void SandboxVpnTest::expiredToken()
{
    // Needs its own server because the token lifetime is set at the start. portable() cannot be
    // used, as it always asks the shared one.
    SandboxProcess quick(NORVANE_SANDBOX_PATH);
    QVERIFY(quick.start(dir.filePath("quick"), {"--token-lifetime", "0"}));
    const auto reply = quick.get("portableapi/?api=gen_token&" + SandboxProcess::query({{"ApiID", quick.deployment("service/ApiId")}}));
    const QString token = reply.json["token"].toObject()["name"].toString();
    QVERIFY(!token.isEmpty());
    // A token lives until the end of the second it expires in.
    const qint64 issued = QDateTime::currentSecsSinceEpoch();
    // With a lifetime of 0, a token issued in second 1000 is still good during 1000 and refused
    // from 1001 on. The time is read after the reply, so it is never earlier than the second of
    // issue, and waiting for the next second is enough.
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() > issued, 3000);
    const auto refused = quick.get("portableapi/?api=getcert&" + SandboxProcess::query({
        {"ApiID", quick.deployment("service/ApiId")}, {"password", "x"}, {"Deviceudid", udid(1)}, {"Userid", "x"},
        {"token", token}}) + "&crt_type=p12");
    QCOMPARE(refused.status, 403);
}

void SandboxVpnTest::regenerationFlag()
{
    // Returns the raw JSON value instead of a bool: a missing field is then undefined and does not
    // compare equal to false.
    auto flag = [&]() -> QJsonValue {
        return portable("checkcertregenerate", {{"udid", udid(2)}}).json.value("Status").toObject().value("regenerate");
    };
    QCOMPARE(flag(), QJsonValue(false));
    QCOMPARE(sandbox.control("control/regenerate", "udid=" + udid(2).toLatin1() + "&value=true").status, 200);
    QCOMPARE(flag(), QJsonValue(true));
    // Fetching the new certificate clears it.
    QVERIFY(!certificate(token(), {}, udid(2)).isEmpty());
    QCOMPARE(flag(), QJsonValue(false));
    // An unknown device is an error, not a device whose flag is unset.
    QCOMPARE(portable("checkcertregenerate", {{"udid", udid(66)}}).status, 404);
}

void SandboxVpnTest::counters()
{
    // Taken in UTC to match the tz=0 in the request; a local date could be a day off around
    // midnight.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    auto ask = [&] {
        // Month and day are padded to two digits, as the server demands: 9 March 2026 becomes
        // y=2026&m=03&d=09.
        return portable("getdesktopdevicehistoricalusage", {{"deviceudid", udid(1)}},
                        QStringLiteral("&tz=0&y=%1&m=%2&d=%3").arg(today.year()).arg(today.month(), 2, 10, QLatin1Char('0'))
                            .arg(today.day(), 2, 10, QLatin1Char('0')));
    };
    const auto reply = ask();
    QCOMPARE(reply.status, 200);
    const QJsonObject usage = reply.json["device_usage"].toObject();
    const QJsonArray summary = usage["summary"].toArray();
    // One entry for each day from the first of the month up to today, in order: on the 9th there
    // are nine, and entry 0 is the 1st.
    QCOMPARE(summary.size(), today.day());
    quint64 sum = 0;
    for (int i = 0; i < summary.size(); ++i) {
        const QJsonObject day = summary[i].toObject();
        QCOMPARE(day["date"].toString(), QDate(today.year(), today.month(), i + 1).toString("yyyy-MM-dd"));
        // The figures arrive as strings. The flag catches text that is not a whole number, which
        // would otherwise count silently as 0.
        bool number = false;
        sum += day["usage"].toString().toULongLong(&number);
        QVERIFY(number);
        day["average"].toString().toULongLong(&number);
        QVERIFY(number);
    }
    // The monthly figure has to be the exact sum of the daily ones.
    QCOMPARE(usage["info"].toObject()["MonthlyUsage"].toString().toULongLong(), sum);
    // The figures stay the same from one request to the next.
    QCOMPARE(ask().body, reply.body);
}

void SandboxVpnTest::countersRefusals_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<int>("status");
    QTest::newRow("month without zero") << udid(1) << "&tz=0&y=2026&m=3&d=09" << 400;
    QTest::newRow("day without zero") << udid(1) << "&tz=0&y=2026&m=03&d=9" << 400;
    QTest::newRow("no time zone") << udid(1) << "&y=2026&m=03&d=09" << 400;
    // Well formed but not in the calendar, so checking the digits alone is not enough.
    QTest::newRow("no such day") << udid(1) << "&tz=0&y=2026&m=02&d=30" << 400;
    // The one accepted row: 2028 is a leap year, so 29 February must not be refused along with the
    // 30th.
    QTest::newRow("leap day") << udid(1) << "&tz=0&y=2028&m=02&d=29" << 200;
    QTest::newRow("unknown device") << udid(88) << "&tz=0&y=2026&m=03&d=09" << 404;
}

void SandboxVpnTest::countersRefusals()
{
    QFETCH(QString, device);
    QFETCH(QString, tail);
    QFETCH(int, status);
    QCOMPARE(portable("getdesktopdevicehistoricalusage", {{"deviceudid", device}}, tail).status, status);
}

void SandboxVpnTest::dialErrorAdvice()
{
    // Every accepted call also adds a report on the server, which the end of this test counts on.
    auto advise = [&](const QString &code) {
        const auto reply = portable("rasdialerror", {{"errorcode", code}, {"udid", udid(1)}});
        return reply.json["rasdialerror"].toObject();
    };
    QCOMPARE(advise("13806")["Action"].toString(), "re-import-user-cert");
    QCOMPARE(advise("13806")["error"].toString(), "13806");
    QCOMPARE(advise("809")["Action"].toString(), "L2TP.noupdate");
    // A code without advice is still answered, only with an empty action.
    QCOMPARE(advise("4242")["Action"].toString(), QString());

    // The table changes at run time.
    QCOMPARE(sandbox.control("control/advice", "code=4242&action=Restart").status, 200);
    QCOMPARE(advise("4242")["Action"].toString(), "Restart");
    // An empty action takes the row out again, so the table ends as it began.
    QCOMPARE(sandbox.control("control/advice", "code=4242&action=").status, 200);
    QCOMPARE(advise("4242")["Action"].toString(), QString());
    QCOMPARE(sandbox.control("control/advice", "code=x&action=Restart").status, 400);

    // A malformed code gives 400, and a valid code from an unknown device gives 404.
    QCOMPARE(portable("rasdialerror", {{"errorcode", "12a"}, {"udid", udid(1)}}).status, 400);
    QCOMPARE(portable("rasdialerror", {{"errorcode", "720"}, {"udid", udid(99)}}).status, 404);

    // The reports are kept for tests to read.
    const QJsonArray reports = sandbox.control("control/dial-errors").json["dial_errors"].toArray();
    // Six advice requests were accepted above. The last report is still the one for 4242, although
    // two refused requests came after it, so refused ones leave no report.
    QVERIFY(reports.size() >= 5);
    QCOMPARE(reports.last().toObject()["code"].toInt(), 4242);
    QCOMPARE(reports.last().toObject()["udid"].toString(), udid(1));
    // Control requests need the key.
    QCOMPARE(sandbox.get("control/dial-errors").status, 401);
    // A wrong key is turned away just like a missing one.
    QCOMPARE(sandbox.get("control/dial-errors", {{"Authorization", "Bearer 1234"}}).status, 401);
}

void SandboxVpnTest::adviceFromTheCommandLine()
{
    SandboxProcess other(NORVANE_SANDBOX_PATH);
    // The option can be repeated and takes a code, an equals sign and an action. Nothing after the
    // sign removes a built-in row: 13806 has advice by default, as dialErrorAdvice shows.
    QVERIFY(other.start(dir.filePath("advice"), {"--advice", "720=L2TP.update", "--advice", "13806="}));
    const QJsonArray table = other.control("control/advice").json["advice"].toArray();
    QString for720;
    bool has13806 = false;
    for (const QJsonValue &row : table) {
        if (row.toObject()["code"].toInt() == 720)
            for720 = row.toObject()["action"].toString();
        has13806 = has13806 || row.toObject()["code"].toInt() == 13806;
    }
    QCOMPARE(for720, "L2TP.update");
    QVERIFY(!has13806);
}

void SandboxVpnTest::versionCheck()
{
    auto check = [&](const QString &version) {
        return sandbox.get("v3/nv/checkupdates/?version=" + version + "&os=win").json["status"].toObject();
    };
    // Nothing published: the envelope says so.
    QCOMPARE(check("3.0.9")["error"].toBool(), true);
    QCOMPARE(check("3.0.9")["name"].toString(), "noUpdate");

    // Compared number by number, 3.0.10 is newer than 3.0.9; compared as text it would come first
    // and no update would be offered.
    QCOMPARE(sandbox.control("control/update", "version=3.0.10").status, 200);
    const QJsonObject status = check("3.0.9");
    QCOMPARE(status["error"].toBool(true), false);
    QCOMPARE(status["softwareversion"].toString(), "3.0.10");
    // The name field has two uses: with an update it holds the download address, otherwise a word
    // for the outcome such as noUpdate.
    QCOMPARE(status["name"].toString(), sandbox.baseUrl() + "download/update.zip");
    QCOMPARE(check("three")["name"].toString(), "invalidValue");
}

void SandboxVpnTest::updateArchiveIsSigned()
{
    // Publishes the version again, so this test does not depend on versionCheck having run.
    QCOMPARE(sandbox.control("control/update", "version=3.0.10&tampered=false").status, 200);
    const auto reply = sandbox.get("download/update.zip");
    QCOMPARE(reply.status, 200);
    // The archive is unpacked from memory; the buffer must outlive the QuaZip object that reads
    // from it.
    QBuffer buffer;
    buffer.setData(reply.body);
    QuaZip zip(&buffer);
    QVERIFY(zip.open(QuaZip::mdUnzip));
    QVERIFY(zip.setCurrentFile("Updater.exe"));
    QuaZipFile entry(&zip);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray updater = entry.readAll();
    entry.close();
    zip.close();

    // The signature check takes a path, so the program is written to disk, and closed first so
    // that all its bytes are there.
    const QString path = dir.filePath("Updater.exe");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(updater);
    file.close();
    QString reason;
    QVERIFY2(platform::HostCodeSign::verifyWithKey(path, publisherKey(), &reason), qPrintable(reason));

    // The stand-in runs, leaves its marker with its arguments, and ends.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The working directory is set to a known folder because the marker records it, and the last
    // check looks for it.
    QProcess updaterRun;
    updaterRun.setWorkingDirectory(dir.path());
    updaterRun.start(path, {"-u"});
    QVERIFY(updaterRun.waitForFinished(30000));
    QCOMPARE(updaterRun.exitCode(), 0);
    // The marker lands in the server's data folder, not in the folder the program was started
    // from.
    QFile marker(sandbox.dataDir() + "/markers/updater-ran");
    QVERIFY(marker.open(QIODevice::ReadOnly));
    const QByteArray recorded = marker.readAll();
    QVERIFY2(recorded.startsWith("arguments: -u\n"), recorded.constData());
    QVERIFY(recorded.contains("folder: " + QFile::encodeName(dir.path())));
}

// The archive still opens and still holds the program; the damage shows only when the signature is
// checked.
void SandboxVpnTest::tamperedArchiveDoesNotVerify()
{
    QCOMPARE(sandbox.control("control/update", "version=3.0.10&tampered=true").status, 200);
    const auto reply = sandbox.get("download/update.zip");
    QCOMPARE(reply.status, 200);
    QBuffer buffer;
    buffer.setData(reply.body);
    QuaZip zip(&buffer);
    QVERIFY(zip.open(QuaZip::mdUnzip));
    QVERIFY(zip.setCurrentFile("Updater.exe"));
    QuaZipFile entry(&zip);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString path = dir.filePath("Tampered.exe");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(entry.readAll());
    file.close();
    QVERIFY(!platform::HostCodeSign::verifyWithKey(path, publisherKey()));
    // An empty version withdraws the update, after which the download gives 404. Resetting the
    // flag as well leaves the shared server without a damaged archive.
    QCOMPARE(sandbox.control("control/update", "version=&tampered=false").status, 200);
    QCOMPARE(sandbox.get("download/update.zip").status, 404);
}

void SandboxVpnTest::installerIsSigned()
{
    const QString url = sandbox.deployment("service/InstallerUrl");
    QVERIFY(url.startsWith(sandbox.baseUrl()));
    // The deployment holds a full address while get() takes the part after the base address, so
    // the front is cut off.
    const auto reply = sandbox.get(url.mid(sandbox.baseUrl().size()));
    QCOMPARE(reply.status, 200);
    const QString path = dir.filePath("NorvaneSetup.exe");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reply.body);
    file.close();
    QVERIFY(platform::HostCodeSign::verifyWithKey(path, publisherKey()));
    // The signed file still begins with its script line.
    QVERIFY(reply.body.startsWith("#!/bin/sh\n"));
}

// A setup program that was built is served in place of the stand-in, signed
// by the publisher, as it is at the time of each download.
void SandboxVpnTest::servesTheBuiltInstaller()
{
    const QString path = dir.filePath("NorvaneSetup-built.exe");
    // The file is closed when the lambda returns, so the server sees the complete contents at the
    // next request.
    auto write = [&path](const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    // Makes 300002 bytes, mostly zeros, with every seventh byte from index 2 set to the low byte
    // of i * 31: 62 at index 2, 23 at index 9. Zero bytes in the middle would expose code that
    // treats the program as text.
    QByteArray program = "MZ" + QByteArray(300000, '\0');
    for (int i = 2; i < program.size(); i += 7)
        program[i] = char(i * 31);
    QVERIFY(write(program));

    SandboxProcess other(NORVANE_SANDBOX_PATH);
    QVERIFY2(other.start(dir.filePath("built-installer"), {"--installer", path}), qPrintable(other.errorText()));
    // This server has its own publisher key, so publisherKey(), which reads the shared one's,
    // would not do.
    const QString key = other.dataDir() + "/" + other.deployment("service/PublisherKeyFile");
    QFile keyFile(key);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray publisher = keyFile.readAll();
    // The second round replaces the file while the server is running, with contents ten bytes
    // longer. A copy kept from the start or from the first download would fail the comparison.
    for (const QByteArray &content : {program, "MZ rebuilt" + program}) {
        QVERIFY(write(content));
        const auto reply = other.get("download/NorvaneSetup.exe");
        QCOMPARE(reply.status, 200);
        // The program comes first and unchanged, and the reply is longer than it because of what
        // signing adds.
        QVERIFY(reply.body.startsWith(content));
        QVERIFY(reply.body.size() > content.size());
        const QString downloaded = dir.filePath("downloaded.exe");
        QFile file(downloaded);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reply.body);
        file.close();
        QVERIFY(platform::HostCodeSign::verifyWithKey(downloaded, publisher));
    }
    QVERIFY(QFile::remove(path));
    QCOMPARE(other.get("download/NorvaneSetup.exe").status, 500);
}

// A path that is wrong from the beginning stops the server from starting, and the error must name
// the file.
void SandboxVpnTest::refusesAMissingInstaller()
{
    SandboxProcess other(NORVANE_SANDBOX_PATH);
    QVERIFY(!other.start(dir.filePath("no-installer"), {"--installer", dir.filePath("missing.exe")}));
    QVERIFY2(other.errorText().contains("missing.exe"), qPrintable(other.errorText()));
}

// Guiless means the tests run without a display. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SandboxVpnTest)
#include "tst_sandboxvpn.moc"
