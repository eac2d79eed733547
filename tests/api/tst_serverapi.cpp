/*
 * Tests ServerApi, the HTTP client for the account backend, against a local TestServer that
 * records requests and plays back prepared answers. The fixture writes the server's address into
 * the deployment settings, builds a client with a fixed clock and collects debug output. A test
 * then calls the client, waits for a signal or for all replies to be gone, and compares the
 * recorded request, the signals and the debug lines. Most tests share that server and client,
 * which are rebuilt for each data row; those about TLS and time-outs build their own. Waiting by
 * reply objects matters because some failures are dropped without a signal.
 */
#include "api/serverapi.h"
#include "certificatefactory.h"
#include "platform/sysinfo.h"
#include "testenvironment.h"
#include "testserver.h"
#include "fakesysinfo.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>

using Call = std::function<void(ServerApi &)>;
// QtTest keeps table cells in QVariant, so both types must be declared as metatypes before
// addColumn and QFETCH can use them. The alias above is needed because a macro argument cannot
// hold a comma-bearing template type in general, and QFETCH looks types up by name.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

// Every character a form or query could misread.
const QString password = QStringLiteral("p&ss=w+rd #1 %41 ĉu ñ");
// Two udids that differ from the first character on, so a request that mixes up the old and the
// new one cannot compare equal.
const QString udid = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString newUdid = QStringLiteral("fedcba9876543210fedcba9876543210");
// No test here hands this value to the client. It has to equal the one the client already works
// with, or the rows of endpoints() that expect ApiID or APIID fail.
const QString apiId = QStringLiteral("0123456789abcdefghijklmnopqrstuv");

// An account whose login and e-mail are the same text and whose password is the awkward one above.
// It has no devices; rows that need one append it themselves.
User alice()
{
    User user;
    user.user = QStringLiteral("alice@example.org");
    user.password = password;
    user.name = QStringLiteral("Alice");
    user.email = QStringLiteral("alice@example.org");
    return user;
}

// The device most calls act on. Requests are expected to identify it by udid, while the id "d1"
// does not appear in any expected request.
User::Device aliceDevice()
{
    User::Device device(udid, QStringLiteral("alice@example.org"));
    device.id = QStringLiteral("d1");
    return device;
}

// 2026-03-09 10:00 UTC, a Monday in a 31-day month.
QDateTime pinnedNow()
{
    // Both month and day have one digit, so the counters row can show that they are padded: m=03
    // and d=09. In seconds since the epoch this moment is 1773050400, which addUser is expected to
    // send as creationDate.
    return QDateTime(QDate(2026, 3, 9), QTime(10, 0), Qt::UTC);
}

// Sets status and body only. The other fields of the response keep their defaults, and tests that
// need a delay, extra headers or a broken connection change the returned object afterwards.
TestServer::Response answer(int status, const QByteArray &body)
{
    TestServer::Response response;
    response.status = status;
    response.body = body;
    return response;
}

// These two are globals because a Qt message handler is a plain function pointer and cannot carry
// state of its own. init() empties the list for each run.
QStringList debugLines;
QtMessageHandler previousHandler = nullptr;

// Swallows debug messages into debugLines and passes every other type on, so warnings and fatal
// messages still reach the handler that was installed before, as QtTest expects.
void captureDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        debugLines.append(message);
        return;
    }
    // The pointer is assigned only after qInstallMessageHandler has returned, so a message
    // arriving in between during the first init() would find it null.
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// QtTest finds the private slots by name through the meta-object. A slot ending in _data fills the
// table for the slot without that ending, which then runs once per row and reads the cells with
// QFETCH.
class tst_ServerApi : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once before all tests. init and cleanup run around each test, and for a
    // test with a table around each row, so no row sees the server, client or debug lines of
    // another.
    void initTestCase();
    void init();
    void cleanup();

    void endpoints_data();
    void endpoints();
    void failures_data();
    void failures();
    void userAnswers();
    void userExistsAnswers_data();
    void userExistsAnswers();
    void deviceAnswers();
    void serviceAnswers();
    void counters_data();
    void counters();
    void redirectIsTheReply();
    void unparsedBodyIsMasked_data();
    void unparsedBodyIsMasked();
    void backToBack();
    void untrustedBackend();
    void privateBackendCa();
    void silentBackend_data();
    void silentBackend();
    void settings();
    void onlineState();

private:
    // Waits until every reply has been handled and deleted.
    bool settled();

    TestEnvironment environment;
    // The addDevice row expects systemVersion=6.2, the first two of these numbers. A change here
    // must be carried over to that row.
    FakeSysInfo sysInfo{{6, 2, 9200}};
    // Built from sysInfo, so it must stay declared after it: members are initialised in order of
    // declaration and destroyed in reverse.
    platform::Override<platform::SysInfo> sysInfoOverride{sysInfo};
    std::unique_ptr<TestServer> server;
    // Declared after the server, so the client is destroyed first even when cleanup() has not
    // reset the two.
    std::unique_ptr<ServerApi> api;
};

void tst_ServerApi::initTestCase()
{
    // The checkNewVersion row expects this value as version=3.0.9. It is set once, since it
    // belongs to the application object and not to a client.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.9"));
}

// Order matters here. The server must listen before its address is known, the settings must be
// written before the client starts to use them, and the message handler comes last, which keeps
// anything logged during construction out of debugLines.
void tst_ServerApi::init()
{
    server = std::make_unique<TestServer>();
    QVERIFY(server->isListening());
    const QString base = server->baseUrl();
    // The base URL ends in a slash, so the paths are appended without one. The tenant and help
    // desk addresses lie on the same server, and the tests tell them apart by path.
    environment.writeDeployment({{QStringLiteral("service/BackendBaseUrl"), base},
                                 {QStringLiteral("service/TenantApiBase"), base + QStringLiteral("v3/nv/")},
                                 {QStringLiteral("service/HelpDeskBaseUrl"), base + QStringLiteral("helpdesk/")}});
    api = std::make_unique<ServerApi>();
    api->setClock(pinnedNow);
    // endpoints() and failures() take the first captured line for the request's own, so lines left
    // from the row before must go.
    debugLines.clear();
    previousHandler = qInstallMessageHandler(captureDebug);
}

// Puts the old message handler back first, so nothing logged while the objects are torn down lands
// in the list. The client then goes before the server it talks to.
void tst_ServerApi::cleanup()
{
    qInstallMessageHandler(previousHandler);
    api.reset();
    server.reset();
}

// Searches all descendants of the client, so it also finds replies whose parent is the network
// manager. The wait runs the event loop, which both the transfer and a deferred deletion need. It
// returns false if a reply is still there after 10 seconds.
bool tst_ServerApi::settled()
{
    return QTest::qWaitFor([this] { return api->findChildren<QNetworkReply *>().isEmpty(); }, 10000);
}

// One row per request. The query and form columns hold decoded key=value texts in the order of
// sending, while debugLine holds the percent-encoded form with {B} in place of the server's base
// URL. A masked value is shown as eight asterisks whatever its length.
void tst_ServerApi::endpoints_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QStringList>("query");
    QTest::addColumn<QStringList>("form");
    QTest::addColumn<QString>("debugLine");

    const QString creationDate = QString::number(pinnedNow().toSecsSinceEpoch());
    // Shared pieces of the expected lists. The key is spelt ApiID in a query but APIID in a form
    // body, and the comparison is case-sensitive.
    const QString device = QStringLiteral("udid=") + udid;
    const QString api = QStringLiteral("ApiID=") + apiId;
    const QString form = QStringLiteral("APIID=") + apiId;

    QTest::newRow("getUser") << Call([](ServerApi &a) { a.getUser(QStringLiteral("alice@example.org"), password); })
                             << QByteArray("GET") << QByteArray("/getuser.json")
                             << QStringList{QStringLiteral("user=alice@example.org"), QStringLiteral("check=") + password}
                             << QStringList()
                             << QStringLiteral("ServerApi::getUser - {B}getuser.json?user=alice%40example.org&check=********");
    // The plus sign must go out as %2B, since a form-style reader takes a bare plus for a space.
    // Letters outside ASCII are encoded as UTF-8 bytes, so ë becomes %C3%AB. arg() fills only the
    // lowest-numbered marker, %1, and leaves %40 and %20 alone; a second arg() would wrongly
    // replace the %2 in %2B1.
    QTest::newRow("addUser")
        << Call([](ServerApi &a) {
               a.addUser(QStringLiteral("Zoë Ünal"), QStringLiteral("alice@example.org"), password, QStringLiteral("+1 555-0100"));
           })
        << QByteArray("GET") << QByteArray("/adduser.json")
        << QStringList{QStringLiteral("check=SIGN01"), QStringLiteral("creationDate=") + creationDate,
                       QStringLiteral("user=alice@example.org"), QStringLiteral("password=") + password,
                       QStringLiteral("name=Zoë Ünal"), QStringLiteral("email=alice@example.org"),
                       QStringLiteral("phoneNumber=+1 555-0100"), QStringLiteral("company=nv")}
        << QStringList()
        << QStringLiteral("ServerApi::addUser - {B}adduser.json?check=********&creationDate=%1&user=alice%40example.org"
                          "&password=********&name=Zo%C3%AB%20%C3%9Cnal&email=alice%40example.org"
                          "&phoneNumber=%2B1%20555-0100&company=nv")
               .arg(creationDate);
    // The address contains an ampersand, which would end the value early unless it is sent as %26.
    // The check value is a fixed text here, not the user's password, and is masked all the same.
    QTest::newRow("userExists") << Call([](ServerApi &a) { a.userExists(QStringLiteral("bob & co@example.org")); })
                                << QByteArray("GET") << QByteArray("/checkUserAccount.json")
                                << QStringList{QStringLiteral("check=Ch3ck-01"), QStringLiteral("user=bob & co@example.org")}
                                << QStringList()
                                << QStringLiteral("ServerApi::userExists - {B}checkUserAccount.json?check=********"
                                                  "&user=bob%20%26%20co%40example.org");
    // The user already owns a device with the udid "other". The request must name the udid passed
    // as argument, so a client that took the first device of the list would fail this row.
    QTest::newRow("addDevice")
        << Call([](ServerApi &a) {
               User user = alice();
               user.devices.append(User::Device(QStringLiteral("other"), QStringLiteral("x")));
               a.addDevice(user, udid);
           })
        << QByteArray("GET") << QByteArray("/adddevice.json")
        << QStringList{QStringLiteral("check=Ch3ck-01"), device, QStringLiteral("user=alice@example.org"),
                       QStringLiteral("apn=desktop"), QStringLiteral("nickName=DESK-42"), QStringLiteral("systemVersion=6.2"),
                       QStringLiteral("imageProfile=medium"), QStringLiteral("videoProfile=medium"),
                       QStringLiteral("compression=true"), QStringLiteral("blockAdvert=false"),
                       QStringLiteral("blockTracking=true"), QStringLiteral("systemName=Windows"),
                       QStringLiteral("proxyServer=vpn1.example.org"), QStringLiteral("proxyPort=iKev2")}
        << QStringList()
        << QStringLiteral("ServerApi::addDevice - {B}adddevice.json?check=********&%1&user=alice%40example.org&apn=desktop"
                          "&nickName=DESK-42&systemVersion=6.2&imageProfile=medium&videoProfile=medium&compression=true"
                          "&blockAdvert=false&blockTracking=true&systemName=Windows&proxyServer=vpn1.example.org"
                          "&proxyPort=iKev2")
               .arg(device);
    // Here check carries the user's password, whereas addDevice above sends the fixed check value.
    QTest::newRow("getDevice") << Call([](ServerApi &a) { a.getDevice(alice(), udid); }) << QByteArray("GET")
                               << QByteArray("/getdevice.json")
                               << QStringList{QStringLiteral("check=") + password, device} << QStringList()
                               << QStringLiteral("ServerApi::getDevice - {B}getdevice.json?check=********&") + device;
    // A form post: the query stays empty and the values travel in the body. UDID is the device's
    // present value and UDIDMD5 the new one. The debug line shows the body after the URL,
    // separated by a space.
    QTest::newRow("changeDeviceId") << Call([](ServerApi &a) { a.changeDeviceId(aliceDevice(), newUdid); })
                                    << QByteArray("POST") << QByteArray("/v3/nv/encp/") << QStringList()
                                    << QStringList{form, QStringLiteral("OPTION=ON"), QStringLiteral("UDID=") + udid,
                                                   QStringLiteral("UDIDMD5=") + newUdid}
                                    << QStringLiteral("ServerApi::changeDeviceId {B}v3/nv/encp/ APIID=********&OPTION=ON"
                                                      "&UDID=%1&UDIDMD5=%2")
                                           .arg(udid, newUdid);
    // Portable is sent as OPTION=ON and Desktop, in the next row, as OPTION=OFF. The two rows
    // together pin the direction of the switch.
    QTest::newRow("changeDeviceApn portable")
        << Call([](ServerApi &a) { a.changeDeviceApn(aliceDevice(), User::Device::Portable); }) << QByteArray("POST")
        << QByteArray("/v3/nv/encp/") << QStringList()
        << QStringList{form, QStringLiteral("OPTION=ON"), QStringLiteral("UDID=") + udid}
        << QStringLiteral("ServerApi::changeDeviceApn {B}v3/nv/encp/ APIID=********&OPTION=ON&UDID=") + udid;
    QTest::newRow("changeDeviceApn desktop")
        << Call([](ServerApi &a) { a.changeDeviceApn(aliceDevice(), User::Device::Desktop); }) << QByteArray("POST")
        << QByteArray("/v3/nv/encp/") << QStringList()
        << QStringList{form, QStringLiteral("OPTION=OFF"), QStringLiteral("UDID=") + udid}
        << QStringLiteral("ServerApi::changeDeviceApn {B}v3/nv/encp/ APIID=********&OPTION=OFF&UDID=") + udid;
    QTest::newRow("changeDeviceImageProfile")
        << Call([](ServerApi &a) { a.changeDeviceImageProfile(aliceDevice(), User::Device::High); }) << QByteArray("POST")
        << QByteArray("/v3/nv/deviceoption/") << QStringList()
        << QStringList{form, QStringLiteral("UDID=") + udid, QStringLiteral("OPTION=IMAGE"), QStringLiteral("VALUE=high")}
        << QStringLiteral("ServerApi::changeDeviceImageProfile - {B}v3/nv/deviceoption/ APIID=********&UDID=%1"
                          "&OPTION=IMAGE&VALUE=high")
               .arg(udid);
    // 9 is outside the named profiles. The request is still sent, with an empty VALUE, rather than
    // being held back or reading past a table of names.
    QTest::newRow("changeDeviceImageProfile out of range")
        << Call([](ServerApi &a) { a.changeDeviceImageProfile(aliceDevice(), User::Device::Profile(9)); })
        << QByteArray("POST") << QByteArray("/v3/nv/deviceoption/") << QStringList()
        << QStringList{form, QStringLiteral("UDID=") + udid, QStringLiteral("OPTION=IMAGE"), QStringLiteral("VALUE=")}
        << QStringLiteral("ServerApi::changeDeviceImageProfile - {B}v3/nv/deviceoption/ APIID=********&UDID=%1"
                          "&OPTION=IMAGE&VALUE=")
               .arg(udid);
    QTest::newRow("changeDeviceVideoProfile")
        << Call([](ServerApi &a) { a.changeDeviceVideoProfile(aliceDevice(), User::Device::Excellent); })
        << QByteArray("POST") << QByteArray("/v3/nv/deviceoption/") << QStringList()
        << QStringList{form, QStringLiteral("UDID=") + udid, QStringLiteral("OPTION=VIDEO"), QStringLiteral("VALUE=excellent")}
        << QStringLiteral("ServerApi::changeDeviceVideoProfile - {B}v3/nv/deviceoption/ APIID=********&UDID=%1"
                          "&OPTION=VIDEO&VALUE=excellent")
               .arg(udid);
    // The date is split into y, m and d, with month and day padded to two digits, and comes from
    // the pinned clock. Here the device's key is deviceudid, not udid as in the neighbouring rows.
    QTest::newRow("getDeviceCounters")
        << Call([](ServerApi &a) { a.getDeviceCounters(aliceDevice()); }) << QByteArray("GET") << QByteArray("/portableapi/")
        << QStringList{QStringLiteral("api=getdesktopdevicehistoricalusage"), api, QStringLiteral("deviceudid=") + udid,
                       QStringLiteral("tz=0"), QStringLiteral("y=2026"), QStringLiteral("m=03"), QStringLiteral("d=09")}
        << QStringList()
        << QStringLiteral("ServerApi::getDeviceCounters - {B}portableapi/?api=getdesktopdevicehistoricalusage"
                          "&ApiID=********&deviceudid=%1&tz=0&y=2026&m=03&d=09")
               .arg(udid);
    QTest::newRow("checkRasDialError")
        << Call([](ServerApi &a) { a.checkRasDialError(aliceDevice(), 691); }) << QByteArray("GET")
        << QByteArray("/portableapi/")
        << QStringList{QStringLiteral("api=rasdialerror"), api, QStringLiteral("errorcode=691"), device} << QStringList()
        << QStringLiteral("ServerApi::checkRasDialError {B}portableapi/?api=rasdialerror&ApiID=********&errorcode=691&")
               + device;
    QTest::newRow("getToken") << Call([](ServerApi &a) { a.getToken(); }) << QByteArray("GET") << QByteArray("/portableapi/")
                              << QStringList{QStringLiteral("api=gen_token"), api} << QStringList()
                              << QStringLiteral("ServerApi::getToken - {B}portableapi/?api=gen_token&ApiID=********");
    // The token contains a plus, a slash and an equals sign, which must arrive unchanged. Three
    // values are masked in the debug line: the ApiID, the password and the token. The capitals in
    // Deviceudid and Userid are part of what is compared.
    QTest::newRow("getCert")
        << Call([](ServerApi &a) { a.getCert(alice(), aliceDevice(), QStringLiteral("t0k+en/=")); }) << QByteArray("GET")
        << QByteArray("/portableapi/")
        << QStringList{QStringLiteral("api=getcert"), api, QStringLiteral("password=") + password,
                       QStringLiteral("Deviceudid=") + udid, QStringLiteral("Userid=alice@example.org"),
                       QStringLiteral("token=t0k+en/="), QStringLiteral("crt_type=p12")}
        << QStringList()
        << QStringLiteral("ServerApi::getCert - {B}portableapi/?api=getcert&ApiID=********&password=********"
                          "&Deviceudid=%1&Userid=alice%40example.org&token=********&crt_type=p12")
               .arg(udid);
    // The debug line says checkCert although the method is checkNewCert. The comparison is exact,
    // so renaming either side alone breaks the row.
    QTest::newRow("checkNewCert") << Call([](ServerApi &a) { a.checkNewCert(udid); }) << QByteArray("GET")
                                  << QByteArray("/portableapi/")
                                  << QStringList{QStringLiteral("api=checkcertregenerate"), api, device} << QStringList()
                                  << QStringLiteral("ServerApi::checkCert - {B}portableapi/?api=checkcertregenerate"
                                                    "&ApiID=********&")
                                         + device;
    QTest::newRow("populateServers") << Call([](ServerApi &a) { a.populateServers(); }) << QByteArray("GET")
                                     << QByteArray("/portableapi/")
                                     << QStringList{QStringLiteral("api=populateservers"), api, QStringLiteral("os=win")}
                                     << QStringList()
                                     << QStringLiteral("ServerApi::populateServers - {B}portableapi/?api=populateservers"
                                                       "&ApiID=********&os=win");
    // Only the server's address goes into the request; its name, "US", must not appear.
    QTest::newRow("selectServer")
        << Call([](ServerApi &a) {
               Server server;
               server.name = QStringLiteral("US");
               server.server = QStringLiteral("us1.example.org");
               a.selectServer(aliceDevice(), server);
           })
        << QByteArray("GET") << QByteArray("/portableapi/")
        << QStringList{QStringLiteral("api=setudidserver"), api, device, QStringLiteral("client=norvanedesktop"),
                       QStringLiteral("server=us1.example.org")}
        << QStringList()
        << QStringLiteral("ServerApi::selectServer - {B}portableapi/?api=setudidserver&ApiID=********&%1"
                          "&client=norvanedesktop&server=us1.example.org")
               .arg(device);
    // No value in this request is secret, so the debug line equals the request with nothing
    // masked.
    QTest::newRow("checkNewVersion") << Call([](ServerApi &a) { a.checkNewVersion(); }) << QByteArray("GET")
                                     << QByteArray("/v3/nv/checkupdates/")
                                     << QStringList{QStringLiteral("version=3.0.9"), QStringLiteral("os=win")}
                                     << QStringList()
                                     << QStringLiteral("ServerApi::checkNewVersion - {B}v3/nv/checkupdates/?version=3.0.9&os=win");
}

// Each request arrives with exactly its method, path, values in order and
// body; the debug line shows the filled request with every secret masked.
void tst_ServerApi::endpoints()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QStringList, query);
    QFETCH(QStringList, form);
    QFETCH(QString, debugLine);

    QList<int> timeouts;
    auto *network = api->findChild<QNetworkAccessManager *>();
    QVERIFY(network);
    // The time-out is read inside the finished signal, while the reply still exists. The lambda
    // writes to a local list, so no reply may be left running when the function returns; settled()
    // below waits for that.
    connect(network, &QNetworkAccessManager::finished, this,
            [&](QNetworkReply *reply) { timeouts.append(reply->request().transferTimeout()); });
    call(*api);
    QTRY_COMPARE(server->requestCount(), 1);
    QVERIFY(settled());
    // The product gives every request a minute of silence before it fails.
    QCOMPARE(timeouts, QList<int>{60000});

    const TestServer::Request request = server->lastRequest();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    // Rebuilding the whole list and comparing it at once catches a missing key, an extra key and a
    // changed order, not just a wrong value.
    QStringList gotQuery;
    for (const QString &key : request.queryKeys())
        gotQuery.append(key + QLatin1Char('=') + request.queryValue(key));
    QCOMPARE(gotQuery, query);
    QStringList gotForm;
    for (const QString &key : request.formKeys())
        gotForm.append(key + QLatin1Char('=') + request.formValue(key));
    QCOMPARE(gotForm, form);
    // Only posts carry a body here, and a server reads it as form fields only under this content
    // type.
    if (method == "POST")
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // A null value means the header is absent, which is stricter than present but empty.
    QVERIFY(request.header("Authorization").isNull());

    // The port of the test server is known only at run time, hence the placeholder in the table.
    // The base URL ends in a slash, so {B}getuser.json needs none.
    const QString expected = debugLine.replace(QStringLiteral("{B}"), server->baseUrl());
    QVERIFY2(!debugLines.isEmpty(), "no debug line");
    QCOMPARE(debugLines.first(), expected);
    // No secret shows in any debug line, the reply's included.
    const QStringList secrets{password, QString::fromLatin1(QUrl::toPercentEncoding(password)), apiId,
                              QStringLiteral("Ch3ck-01"), QStringLiteral("SIGN01"), QStringLiteral("t0k")};
    // The password is looked for both raw and percent-encoded, as either form would give it away.
    // For the token its start "t0k" is enough, since those characters are the same in both forms.
    for (const QString &line : qAsConst(debugLines)) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

// A type of -1 stands for a failure that must stay silent; the three columns after it are then not
// read. For reported failures a code of -1 or an empty message skips that one comparison, but
// failures() still requires some message text.
void tst_ServerApi::failures_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<TestServer::Response>("response");
    QTest::addColumn<int>("type"); // -1: no signal at all
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("code"); // -1: not compared
    QTest::addColumn<QString>("message");

    const Call getUser = [](ServerApi &a) { a.getUser(QStringLiteral("alice@example.org"), password); };
    const Call counters = [](ServerApi &a) { a.getDeviceCounters(aliceDevice()); };
    const Call video = [](ServerApi &a) { a.changeDeviceVideoProfile(aliceDevice(), User::Device::High); };
    const Call image = [](ServerApi &a) { a.changeDeviceImageProfile(aliceDevice(), User::Device::High); };

    // The expected code and text are taken from Qt's own parser on the same bytes instead of being
    // written out, so the row holds whichever error that parser reports for a body cut off here.
    const QByteArray brokenArray = R"({"status":{"error":false},"device":{"id":"d1","tags":["a","b")";
    QJsonParseError brokenError{};
    QJsonDocument::fromJson(brokenArray, &brokenError);

    // 203 is the numeric value of QNetworkReply::ContentNotFoundError, which Qt gives for a 404.
    // The HTTP status itself is not what the error carries.
    QTest::newRow("404 on getUser") << getUser << answer(404, "{}") << int(ServerApi::Error::Network)
                                    << QStringLiteral("getUser") << 203 << QString();
    QTest::newRow("404 on counters is dropped") << counters << answer(404, "{}") << -1 << QString() << -1 << QString();
    QTest::newRow("500 on video profile is dropped") << video << answer(500, "{}") << -1 << QString() << -1 << QString();
    QTest::newRow("not JSON on image profile is dropped") << image << answer(200, "<html>") << -1 << QString() << -1 << QString();
    QTest::newRow("not JSON on version check is dropped")
        << Call([](ServerApi &a) { a.checkNewVersion(); }) << answer(200, "oops") << -1 << QString() << -1 << QString();
    QTest::newRow("body broken off inside an array")
        << Call([](ServerApi &a) { a.addDevice(alice(), udid); }) << answer(200, brokenArray)
        << int(ServerApi::Error::Parse) << QStringLiteral("addDevice") << int(brokenError.error) << brokenError.errorString();
    // A name twice in one object: the parser would drop the first object
    // and lose its memory. Written differently, it is the same name.
    QTest::newRow("repeated name on getUser")
        << getUser << answer(200, R"({"status":{},"user":{"user":"a"},"user":{"user":"b"}})")
        << int(ServerApi::Error::Parse) << QStringLiteral("getUser") << int(QJsonParseError::IllegalValue)
        << QStringLiteral("illegal value");
    QTest::newRow("repeated name written with an escape")
        << Call([](ServerApi &a) { a.getDevice(alice(), udid); })
        << answer(200, R"({"status":{},"device":{"tags":["a"],"t\u0061gs":[]}})") << int(ServerApi::Error::Parse)
        << QStringLiteral("getDevice") << int(QJsonParseError::IllegalValue) << QStringLiteral("illegal value");
    // An answer with status 200 but no bytes counts as a parse failure, not as an empty object.
    // The exact code is left open.
    QTest::newRow("empty body on getToken") << Call([](ServerApi &a) { a.getToken(); }) << answer(200, "")
                                            << int(ServerApi::Error::Parse) << QStringLiteral("getToken") << -1 << QString();
    QTest::newRow("not JSON on populateServers")
        << Call([](ServerApi &a) { a.populateServers(); }) << answer(200, "Servers: none") << int(ServerApi::Error::Parse)
        << QStringLiteral("populateServers") << -1 << QString();
    // The backend reports its own errors with HTTP status 200. The code and name inside "status"
    // become the code and message of the signal.
    QTest::newRow("backend error on getUser")
        << getUser << answer(200, R"({"status":{"error":true,"code":3,"name":"invalidPassword"}})")
        << int(ServerApi::Error::Backend) << QStringLiteral("getUser") << 3 << QStringLiteral("invalidPassword");
    // Without a "code" in the answer the reported code is 0. The fullUpdate flag set in this call
    // makes no difference to the error.
    QTest::newRow("backend error without code")
        << Call([](ServerApi &a) { a.getDevice(alice(), udid, true); })
        << answer(200, R"({"status":{"error":true,"name":"unknownDevice"}})") << int(ServerApi::Error::Backend)
        << QStringLiteral("getDevice") << 0 << QStringLiteral("unknownDevice");
    // The same call drops a 500 and a cut connection in other rows. Only failures of transport or
    // parsing are silent for it; an error stated by the backend is still passed on.
    QTest::newRow("backend error on video profile is reported")
        << video << answer(200, R"({"status":{"error":true,"code":12,"name":"unknownDevice"}})")
        << int(ServerApi::Error::Backend) << QStringLiteral("changeDeviceVideoProfile") << 12 << QStringLiteral("unknownDevice");
    QTest::newRow("backend error on checkNewCert is no error")
        << Call([](ServerApi &a) { a.checkNewCert(udid); })
        << answer(200, R"({"status":{"error":true,"code":3,"name":"x"}})") << -1 << QString() << -1 << QString();
    // The part of the body that did arrive must not be handed to the parser as if it were
    // complete: the row expects Network, not Parse, and no deviceAnswer.
    TestServer::Response dropped = answer(200, R"({"status":{},"device":{"id":"d1","udid":"u1"}})");
    dropped.breakAfter = 10;
    QTest::newRow("connection dropped mid-body") << Call([](ServerApi &a) { a.getDevice(alice(), udid); }) << dropped
                                                 << int(ServerApi::Error::Network) << QStringLiteral("getDevice") << -1
                                                 << QString();
    // A transport failure (the connection closes before any answer) on the
    // device options and the version check: dropped where the row ignores
    // errors, reported where it does not.
    TestServer::Response cutOff = answer(200, R"({"status":{}})");
    cutOff.breakAfter = 0;
    QTest::newRow("network failure on image profile is dropped") << image << cutOff << -1 << QString() << -1 << QString();
    QTest::newRow("network failure on video profile is dropped") << video << cutOff << -1 << QString() << -1 << QString();
    QTest::newRow("network failure on version check is dropped")
        << Call([](ServerApi &a) { a.checkNewVersion(); }) << cutOff << -1 << QString() << -1 << QString();
    QTest::newRow("404 on version check is dropped")
        << Call([](ServerApi &a) { a.checkNewVersion(); }) << answer(404, "{}") << -1 << QString() << -1 << QString();
    QTest::newRow("network failure on changeDeviceApn")
        << Call([](ServerApi &a) { a.changeDeviceApn(aliceDevice(), User::Device::Portable); }) << cutOff << int(ServerApi::Error::Network)
        << QStringLiteral("changeDeviceApn") << -1 << QString();
    // The named constant here is the same 203 that the first row writes as a number.
    QTest::newRow("404 on changeDeviceId")
        << Call([](ServerApi &a) { a.changeDeviceId(aliceDevice(), newUdid); }) << answer(404, "{}")
        << int(ServerApi::Error::Network) << QStringLiteral("changeDeviceId") << int(QNetworkReply::ContentNotFoundError)
        << QString();
    // A 403 maps to ContentAccessDenied, which shows that different HTTP errors keep different
    // codes.
    QTest::newRow("403 on checkRasDialError")
        << Call([](ServerApi &a) { a.checkRasDialError(aliceDevice(), 809); }) << answer(403, "{}")
        << int(ServerApi::Error::Network) << QStringLiteral("checkRasDialError") << int(QNetworkReply::ContentAccessDenied)
        << QString();
}

// Checks three things for each row: no answer signal of the four watched here, the right number of
// error signals, and for a reported error its type, request name, code and message.
void tst_ServerApi::failures()
{
    QFETCH(Call, call);
    QFETCH(TestServer::Response, response);
    QFETCH(int, type);
    QFETCH(QString, request);
    QFETCH(int, code);
    QFETCH(QString, message);

    server->setResponse(response);
    // The spies are connected before the call, so no emission can be missed.
    QSignalSpy errors(api.get(), &ServerApi::error);
    QSignalSpy users(api.get(), &ServerApi::userAnswer);
    QSignalSpy devices(api.get(), &ServerApi::deviceAnswer);
    QSignalSpy counters(api.get(), &ServerApi::monthCounterAnswer);
    QSignalSpy versions(api.get(), &ServerApi::versionAnswer);
    // What the network layer said about the reply, while it still lives.
    QStringList replyErrors;
    QList<int> replyCodes;
    QStringList replyUrls;
    auto *network = api->findChild<QNetworkAccessManager *>();
    QVERIFY(network);
    // The error signal carries only a code and a text, so the originals are copied here to compare
    // against. The URL is kept in the form that toString() gives, for the replacement further
    // down.
    connect(network, &QNetworkAccessManager::finished, this, [&](QNetworkReply *reply) {
        replyErrors.append(reply->errorString());
        replyCodes.append(int(reply->error()));
        replyUrls.append(reply->url().toString());
    });
    call(*api);
    // A row with a broken connection may see its request twice, so this waits for at least one
    // instead of an exact number.
    QTRY_VERIFY(server->requestCount() >= 1);
    QVERIFY(settled());
    // The HTTP client may send a request once more when the connection
    // closes under it before it has read anything; never more.
    QVERIFY(server->requestCount() <= (response.breakAfter >= 0 ? 2 : 1));

    QCOMPARE(users.count() + devices.count() + counters.count() + versions.count(), 0);
    // Zero errors means something only because settled() has already waited for every reply to be
    // handled; checked earlier, a late error would go unnoticed.
    if (type < 0) {
        QCOMPARE(errors.count(), 0);
        return;
    }
    QCOMPARE(errors.count(), 1);
    const auto error = errors.first().first().value<ServerApi::Error>();
    QCOMPARE(error.type, type);
    QCOMPARE(error.request, request);
    // Zero is a real expected value, used by the row without a code, so only negative numbers skip
    // the comparison.
    if (code >= 0)
        QCOMPARE(error.code, code);
    if (!message.isEmpty())
        QCOMPARE(error.message, message);
    QVERIFY(!error.message.isEmpty());
    if (type == int(ServerApi::Error::Network)) {
        // The reply's own error value and text, with the URL that the text
        // may name shown as the request line shows it: secrets masked.
        QCOMPARE(replyErrors.size(), 1);
        QCOMPARE(error.code, replyCodes.first());
        QVERIFY(!debugLines.isEmpty());
        // Cuts the masked URL out of the request's debug line, from "http" up to the next space.
        // For a get that is the rest of the line; for a post it drops the form body that follows
        // the URL.
        const int urlAt = debugLines.first().indexOf(QLatin1String("http"));
        const QString shownUrl = debugLines.first().mid(urlAt).section(QLatin1Char(' '), 0, 0);
        // Both parts are needed: if "http" is not found, mid(-1) still returns text, so the second
        // condition alone would not notice.
        QVERIFY(urlAt >= 0 && !shownUrl.isEmpty());
        // Qt's text for an HTTP error names the full URL with its query, password included. The
        // expected message is that text with the URL swapped for the masked one. If the text names
        // no URL the replacement changes nothing and the two must be equal as they are.
        QCOMPARE(error.message, QString(replyErrors.first()).replace(replyUrls.first(), shownUrl));
        QVERIFY(!error.message.contains(password));
        QVERIFY(!error.message.contains(apiId));
        QVERIFY(error.code != int(QNetworkReply::NoError));
    }
}

void tst_ServerApi::userAnswers()
{
    // Answers are set per path, so the two calls below get different bodies from the same server.
    // The udid is given as "u 1" and expected as "u1", which shows that the space is taken out on
    // reading.
    server->setResponse("/getuser.json",
                        answer(200, R"({"status":{"error":false},"user":{"id":"7","user":"alice@example.org",
                            "password":"secret-pw","name":"Alice","devices":[{"id":"d1","udid":"u 1"}]}})"));
    server->setResponse("/adduser.json", answer(200, R"({"status":{}})"));
    QSignalSpy users(api.get(), &ServerApi::userAnswer);

    api->getUser(QStringLiteral("alice@example.org"), password);
    // wait() returns true only for an emission that happens during the wait. That works because
    // the answer needs the event loop and cannot arrive before this line.
    QVERIFY(users.wait());
    const User user = users.first().first().value<User>();
    QCOMPARE(user.id, QStringLiteral("7"));
    QCOMPARE(user.name, QStringLiteral("Alice"));
    QCOMPARE(user.devices.size(), 1);
    QCOMPARE(user.devices.first().udid, QStringLiteral("u1"));
    // The one device in the answer has a udid, yet that alone does not make it the user's current
    // device.
    QVERIFY(!user.hasCurrentDevice());
    // The account's password in the reply is masked in the debug lines too.
    QVERIFY(settled());
    for (const QString &line : qAsConst(debugLines))
        QVERIFY2(!line.contains(QStringLiteral("secret-pw")), qPrintable(line));

    // A reply without "user" gives an empty record.
    api->addUser(QStringLiteral("Alice"), QStringLiteral("alice@example.org"), password, QString());
    QVERIFY(users.wait());
    QVERIFY(users.last().first().value<User>().user.isEmpty());
}

// The status column is the second argument of userExistsAnswer: true when the name is taken. Only
// an error stated by the backend makes it false; an answer without any "status" counts as taken.
void tst_ServerApi::userExistsAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("status");

    QTest::newRow("empty object: taken") << QByteArray("{}") << true;
    QTest::newRow("no error: taken") << QByteArray(R"({"status":{"error":false}})") << true;
    QTest::newRow("backend error: free") << QByteArray(R"({"status":{"error":true,"code":1,"name":"unknownUser"}})") << false;
}

void tst_ServerApi::userExistsAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, status);

    server->setResponse(answer(200, body));
    QSignalSpy answers(api.get(), &ServerApi::userExistsAnswer);
    QSignalSpy errors(api.get(), &ServerApi::error);
    api->userExists(QStringLiteral("bob@example.org"));
    QVERIFY(answers.wait());
    QCOMPARE(answers.first().at(0).toString(), QStringLiteral("bob@example.org"));
    QCOMPARE(answers.first().at(1).toBool(), status);
    // The backend's error is the normal way to learn that a name is free, so it must not also come
    // out as an error signal.
    QCOMPARE(errors.count(), 0);
}

// fullUpdate is echoed by getDevice only; every device row answers the record.
void tst_ServerApi::deviceAnswers()
{
    server->setResponse(answer(200, R"({"status":{"error":false},"device":{"id":"d1","udid":"u1","apn":"portable"}})"));
    QSignalSpy devices(api.get(), &ServerApi::deviceAnswer);

    api->getDevice(alice(), udid);
    QVERIFY(devices.wait());
    // The second argument of the signal is the fullUpdate flag. It is false when the caller leaves
    // it out, as here.
    QCOMPARE(devices.last().at(1).toBool(), false);
    QCOMPARE(devices.last().at(0).value<User::Device>().apn, User::Device::Portable);

    api->getDevice(alice(), udid, true);
    QVERIFY(devices.wait());
    QCOMPARE(devices.last().at(1).toBool(), true);

    api->changeDeviceId(aliceDevice(), newUdid);
    QVERIFY(devices.wait());
    // The previous call set the flag to true. The false here shows that it belongs to that one
    // request and is not remembered by the client.
    QCOMPARE(devices.last().at(1).toBool(), false);
    QCOMPARE(devices.last().at(0).value<User::Device>().id, QStringLiteral("d1"));

    // No "device": the record of an empty object.
    server->setResponse(answer(200, R"({"status":{}})"));
    // The call asks for Low but the answer contains no device. The record must show the default,
    // Original, so what is emitted comes from the answer and not from the value requested.
    api->changeDeviceImageProfile(aliceDevice(), User::Device::Low);
    QVERIFY(devices.wait());
    const auto empty = devices.last().at(0).value<User::Device>();
    QVERIFY(empty.id.isEmpty());
    QCOMPARE(empty.imageProfile, User::Device::Original);
}

// Runs the calls that share /portableapi/ through one handler and checks what each signal makes of
// the answer. The handler chooses by the "api" value and, for some, by an argument, so one test
// can produce both outcomes of a call.
void tst_ServerApi::serviceAnswers()
{
    server->setHandler([](const TestServer::Request &request) {
        const QString api = request.queryValue(QStringLiteral("api"));
        if (api == QLatin1String("setudidserver")) {
            const bool ok = request.queryValue(QStringLiteral("server")) == QLatin1String("good.example.org");
            // The two bodies differ only in the capital S of the result. The selection counts as
            // successful only for exactly "Successful".
            return answer(200, ok ? R"({"Status":{"result":"Successful"}})" : R"({"Status":{"result":"successful"}})");
        }
        // A "Status" without "regenerate" must read as false, so the second body leaves the field
        // out instead of setting it to false.
        if (api == QLatin1String("checkcertregenerate"))
            return answer(200, request.queryValue(QStringLiteral("udid")) == QLatin1String("yes")
                                   ? R"({"Status":{"regenerate":true}})" : R"({"Status":{}})");
        if (api == QLatin1String("rasdialerror"))
            return answer(200, R"({"rasdialerror":{"Action":"L2TP","error":"809"}})");
        if (api == QLatin1String("gen_token"))
            return answer(200, R"({"token":{"name":"tok-1"}})");
        // The bytes include a zero, so the length 4 is given explicitly; without it the array
        // would end after two bytes. The same holds for the comparison below.
        if (api == QLatin1String("getcert"))
            return answer(200, request.queryValue(QStringLiteral("token")) == QLatin1String("empty") ? QByteArray()
                                                                                                     : QByteArray("\x30\x82\x00\x01", 4));
        if (api == QLatin1String("populateservers"))
            return answer(200, R"({"Servers":[{"name":"US","server":"us1"},{"name":"GB","server":"gb1"}]})");
        // A misspelt or unexpected api value ends in a 404, and the wait for the matching signal
        // then fails.
        return answer(404, "{}");
    });

    QSignalSpy selected(api.get(), &ServerApi::selectServerAnswer);
    Server good;
    good.server = QStringLiteral("good.example.org");
    Server other;
    other.server = QStringLiteral("other.example.org");
    api->selectServer(aliceDevice(), good);
    QVERIFY(selected.wait());
    QCOMPARE(selected.last().first().toBool(), true);
    api->selectServer(aliceDevice(), other);
    QVERIFY(selected.wait());
    QCOMPARE(selected.last().first().toBool(), false);

    QSignalSpy regenerate(api.get(), &ServerApi::checkNewCertAnswer);
    api->checkNewCert(QStringLiteral("yes"));
    QVERIFY(regenerate.wait());
    QCOMPARE(regenerate.last().first().toBool(), true);
    api->checkNewCert(QStringLiteral("no"));
    QVERIFY(regenerate.wait());
    QCOMPARE(regenerate.last().first().toBool(), false);

    QSignalSpy advice(api.get(), &ServerApi::checkRasDialErrorAnswer);
    api->checkRasDialError(aliceDevice(), 809);
    QVERIFY(advice.wait());
    QCOMPARE(advice.last().at(0).toString(), QStringLiteral("L2TP"));
    QCOMPARE(advice.last().at(1).toString(), QStringLiteral("809"));

    QSignalSpy tokens(api.get(), &ServerApi::getTokenAnswer);
    api->getToken();
    QVERIFY(tokens.wait());
    QCOMPARE(tokens.last().first().toString(), QStringLiteral("tok-1"));

    QSignalSpy certificates(api.get(), &ServerApi::getCertAnswer);
    api->getCert(alice(), aliceDevice(), QStringLiteral("t"));
    QVERIFY(certificates.wait());
    QCOMPARE(certificates.last().first().toByteArray(), QByteArray("\x30\x82\x00\x01", 4));
    // An empty body is not an error for this call: the answer signal still comes, with an empty
    // array, and the receiver has to check for it.
    api->getCert(alice(), aliceDevice(), QStringLiteral("empty"));
    QVERIFY(certificates.wait());
    QVERIFY(certificates.last().first().toByteArray().isEmpty());

    QSignalSpy servers(api.get(), &ServerApi::populateServersAnswer);
    api->populateServers();
    QVERIFY(servers.wait());
    const auto list = servers.last().first().value<QList<Server *>>();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0)->name, QStringLiteral("US"));
    QCOMPARE(list.at(1)->name, QStringLiteral("GB"));
    // The label is not in the answer. It is derived from the name: US gives "USA Server" and GB
    // gives "UK Server".
    QCOMPARE(list.at(0)->label, QStringLiteral("USA Server"));
    QCOMPARE(list.at(1)->label, QStringLiteral("UK Server"));
    QCOMPARE(list.at(1)->server, QStringLiteral("gb1"));
    // The signal hands out plain pointers, and the receiver has to delete them.
    qDeleteAll(list);
}

// Each row fixes the zone, the clock and the answer, and states the average for today, one value
// per day and the month's total. The list of days is filled with zeros up to the length of the
// current month.
void tst_ServerApi::counters_data()
{
    QTest::addColumn<QByteArray>("timeZone");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("requestedDay"); // y-m-d as sent
    QTest::addColumn<qulonglong>("average");
    QTest::addColumn<QList<qulonglong>>("days");
    QTest::addColumn<qulonglong>("total");

    // Builds entries for 1 to 12 January with 1000 bytes of usage per day of the month, so day 3
    // is dated 2026-01-03 with usage 3000. The total is written as text, needs more than 32 bits
    // and differs from the sum of the days, 78000, so a client that added them up would fail.
    QByteArray twelveDays = R"({"device_usage":{"info":{"MonthlyUsage":"123456789012"},"summary":[)";
    QList<qulonglong> twelve;
    for (int day = 1; day <= 12; ++day) {
        twelveDays += QStringLiteral(R"(%1{"date":"2026-01-%2","usage":%3,"average":99})")
                          .arg(day > 1 ? QStringLiteral(",") : QString())
                          .arg(day, 2, 10, QLatin1Char('0'))
                          .arg(day * 1000)
                          .toUtf8();
        twelve.append(qulonglong(day) * 1000);
    }
    twelveDays += "]}}";
    QList<qulonglong> thirtyOne = twelve;
    while (thirtyOne.size() < 31)
        thirtyOne.append(0);

    // Today is the 31st and has no entry, so the average is 0 although every entry holds 99. The
    // 19 days after the last entry are zeros.
    QTest::newRow("31st of a 31-day month, 12 entries")
        << QByteArray("UTC") << QDateTime(QDate(2026, 1, 31), QTime(12, 0), Qt::UTC) << twelveDays
        << QStringLiteral("2026-01-31") << qulonglong(0) << thirtyOne << qulonglong(123456789012ULL);

    QList<qulonglong> withToday = twelve;
    while (withToday.size() < 31)
        withToday.append(0);
    // One entry gets the average 77, written as text, while the others keep 99. Only the entry
    // dated today may supply the average, and digits in quotes count as a number.
    QTest::newRow("average of today only")
        << QByteArray("UTC") << QDateTime(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC)
        << QByteArray(twelveDays).replace(R"("date":"2026-01-05","usage":5000,"average":99)",
                                          R"("date":"2026-01-05","usage":5000,"average":"77")")
        << QStringLiteral("2026-01-05") << qulonglong(77) << withToday << qulonglong(123456789012ULL);

    // Just after midnight east of UTC: the request asks for the UTC day, the
    // reply is matched against the new local day.
    QList<qulonglong> march{10, 20};
    while (march.size() < 31)
        march.append(0);
    // In the TZ notation the sign is reversed: JST-9 is nine hours ahead of UTC. 15:30 UTC on 9
    // March is 00:30 on the 10th there, so the request still names the 9th while the average is 5,
    // from the entry of the 10th, and not 1.
    QTest::newRow("east of UTC after midnight")
        << QByteArray("JST-9") << QDateTime(QDate(2026, 3, 9), QTime(15, 30), Qt::UTC)
        << QByteArray(R"({"device_usage":{"info":{"MonthlyUsage":30},"summary":[
               {"date":"2026-03-09","usage":10,"average":1},{"date":"2026-03-10","usage":"20","average":5}]}})")
        << QStringLiteral("2026-03-09") << qulonglong(5) << march << qulonglong(30);

    QList<qulonglong> february;
    while (february.size() < 28)
        february.append(0);
    // February 2026 has 28 days, so the list is 28 zeros even with no summary at all. "12a" is not
    // read up to the letter; the whole text counts as 0.
    QTest::newRow("no summary, unreadable total")
        << QByteArray("UTC") << QDateTime(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC)
        << QByteArray(R"({"device_usage":{"info":{"MonthlyUsage":"12a"}}})") << QStringLiteral("2026-02-03")
        << qulonglong(0) << february << qulonglong(0);

    // Texts of digits only; numbers beyond the counter's range are clamped.
    QList<qulonglong> texts{12, 0, 0, 0, 0, 0, 0, 12, std::numeric_limits<qulonglong>::max(),
                            std::numeric_limits<qulonglong>::max(), std::numeric_limits<qulonglong>::max(), 0, 12,
                            18446744073709549568ULL};
    QByteArray readings = R"({"device_usage":{"info":{"MonthlyUsage":"99999999999999999999"},"summary":[)";
    // In order: "12" is read; blanks, signs, an exponent, an empty text and full-width digits give
    // 0; "0012" gives 12. 18446744073709551616 is 2 to the power 64, one above the largest
    // counter, and is clamped both as text and as number, like 1e300. A negative number gives 0
    // and 12.9 gives 12. The last, 2 to the power 64 minus 2048, is the largest double that still
    // fits and must come through exactly.
    const QList<QByteArray> usages{R"("12")", R"(" 12 ")", R"("+12")", R"("-12")", R"("1e3")", R"("")", R"("１２")",
                                   R"("0012")", R"("18446744073709551616")", "18446744073709551616", "1e300", "-5",
                                   "12.9", "18446744073709549568"};
    // The date "x" matches no day, so no entry can supply an average. Values are placed by their
    // position in the list, not by date.
    for (int i = 0; i < usages.size(); ++i)
        readings += (i ? "," : "") + QByteArray(R"({"date":"x","usage":)") + usages.at(i) + "}";
    readings += "]}}";
    // April has 30 days, so the 14 readings are followed by 16 zeros.
    while (texts.size() < 30)
        texts.append(0);
    QTest::newRow("counter texts and large numbers")
        << QByteArray("UTC") << QDateTime(QDate(2026, 4, 1), QTime(9, 0), Qt::UTC) << readings
        << QStringLiteral("2026-04-01") << qulonglong(0) << texts << std::numeric_limits<qulonglong>::max();

    QList<qulonglong> longer;
    QByteArray many = R"({"device_usage":{"summary":[)";
    // 33 entries are more than April has days. The month's length is a minimum for the list, not a
    // limit. With no "info" in the answer the total is 0.
    for (int i = 0; i < 33; ++i) {
        many += (i ? "," : "") + QByteArray(R"({"usage":1,"date":"x"})");
        longer.append(1);
    }
    many += "]}}";
    QTest::newRow("a longer list is not cut") << QByteArray("UTC") << QDateTime(QDate(2026, 4, 1), QTime(9, 0), Qt::UTC)
                                              << many << QStringLiteral("2026-04-01") << qulonglong(0) << longer
                                              << qulonglong(0);
}

// Sets zone and clock, asks for the counters once, and checks the day requested, the values of
// both signals and the order in which they come.
void tst_ServerApi::counters()
{
    QFETCH(QByteArray, timeZone);
    QFETCH(QDateTime, now);
    QFETCH(QByteArray, body);
    QFETCH(QString, requestedDay);
    QFETCH(qulonglong, average);
    QFETCH(QList<qulonglong>, days);
    QFETCH(qulonglong, total);

    // TZ belongs to the whole process and would affect later tests. A null result means it was not
    // set at all, which is different from set but empty and is restored differently.
    const QByteArray savedZone = qgetenv("TZ");
    qputenv("TZ", timeZone);
    // The C library keeps the zone it has read, so it must be told to read TZ again after each
    // change.
    tzset();
    // A failed check returns from the function at once. The guard restores the zone on that path
    // too.
    auto restore = qScopeGuard([&savedZone] {
        if (savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone);
        tzset();
    });

    // The time is captured by value because the client keeps the clock function after this test
    // function has returned.
    api->setClock([now] { return now; });
    server->setResponse(answer(200, body));
    QSignalSpy averages(api.get(), &ServerApi::counterHourlyAverageAnswer);
    QSignalSpy months(api.get(), &ServerApi::monthCounterAnswer);
    int order = 0;
    int averageOrder = 0;
    int monthOrder = 0;
    // A shared counter records which signal came first. Expected are 1 for the average and 2 for
    // the month.
    connect(api.get(), &ServerApi::counterHourlyAverageAnswer, this, [&] { averageOrder = ++order; });
    connect(api.get(), &ServerApi::monthCounterAnswer, this, [&] { monthOrder = ++order; });

    api->getDeviceCounters(aliceDevice());
    // The month's signal is the later of the two, so once it has come the average must already be
    // recorded and can be checked without another wait.
    QVERIFY(months.wait());
    const TestServer::Request request = server->lastRequest();
    QCOMPARE(QStringLiteral("%1-%2-%3").arg(request.queryValue(QStringLiteral("y")), request.queryValue(QStringLiteral("m")),
                                            request.queryValue(QStringLiteral("d"))),
             requestedDay);
    QCOMPARE(averages.count(), 1);
    QCOMPARE(averages.first().first().value<qulonglong>(), average);
    QCOMPARE(months.first().at(0).value<QList<qulonglong>>(), days);
    QCOMPARE(months.first().at(1).value<qulonglong>(), total);
    QCOMPARE(averageOrder, 1);
    QCOMPARE(monthOrder, 2);
}

// Pairs of a damaged body and the text the log may show for it. Everything but the secrets stays
// byte for byte, including odd spacing.
void tst_ServerApi::unparsedBodyIsMasked_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("shown"); // the body as the debug line shows it

    // The blank before the colon must not keep the name from being recognised, and it appears
    // unchanged in the log.
    QTest::newRow("cut off after a password")
        << QByteArray(R"({"status":{},"user":{"name":"Alice","password" : "secret-pw","devices":[{"id":"d1")")
        << QByteArray(R"({"status":{},"user":{"name":"Alice","password" : "********","devices":[{"id":"d1")");
    // The escaped quote does not end the secret: stopping there would leave en-1 in the log.
    // Within "token" every string value is masked, also inside the list, while "next" after it is
    // shown. The stray word at the end makes the body invalid.
    QTest::newRow("token object and escaped quotes")
        << QByteArray(R"({"token":{"name":"tok\"en-1","list":["a-secret"]},"next":"shown"  trailing)")
        << QByteArray(R"({"token":{"name":"********","list":["********"]},"next":"shown"  trailing)");
    // The secret has no closing quote because the body ends inside it. It is masked to the end of
    // the body, and the shown text gets a closing quote that was not received.
    QTest::newRow("cut off inside the secret")
        << QByteArray(R"({"user":{"password":"secret-p)") << QByteArray(R"({"user":{"password":"********")");
    QTest::newRow("not JSON at all") << QByteArray("<html>Service Unavailable</html>")
                                     << QByteArray("<html>Service Unavailable</html>");
}

// A body that is not valid JSON is shown in the debug line with its secrets
// masked as a parsed one would be.
void tst_ServerApi::unparsedBodyIsMasked()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, shown);

    server->setResponse(answer(200, body));
    QSignalSpy errors(api.get(), &ServerApi::error);
    api->getUser(QStringLiteral("alice@example.org"), password);
    QVERIFY(errors.wait());
    QVERIFY(settled());
    QCOMPARE(errors.first().first().value<ServerApi::Error>().type, int(ServerApi::Error::Parse));
    QStringList bodyLines;
    for (const QString &line : qAsConst(debugLines)) {
        // "en-1" is the part of the token after the escaped quote, which a search for "secret"
        // would not find.
        QVERIFY2(!line.contains(QStringLiteral("secret")) && !line.contains(QStringLiteral("en-1")), qPrintable(line));
        // Lines about the reply object share this prefix; leaving out those that mention
        // QNetworkReply keeps only the ones that show a body.
        if (line.startsWith(QStringLiteral("ServerApi::jsonReply - ")) && !line.contains(QStringLiteral("QNetworkReply")))
            bodyLines.append(line);
    }
    // Comparing lists also requires that the body is logged exactly once.
    QCOMPARE(bodyLines, QStringList{QStringLiteral("ServerApi::jsonReply - ") + QString::fromUtf8(shown) + QStringLiteral(" \n")});
}

// A redirection is not followed: its body is the answer.
void tst_ServerApi::redirectIsTheReply()
{
    TestServer::Response redirect = answer(302, R"({"status":{},"user":{"user":"moved@example.org"}})");
    // The location points to a path on the same server, so following it would show up as a second
    // request. The count of 1 below rules that out.
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere.json")));
    server->setResponse(redirect);
    QSignalSpy users(api.get(), &ServerApi::userAnswer);
    QSignalSpy errors(api.get(), &ServerApi::error);
    api->getUser(QStringLiteral("alice@example.org"), password);
    QVERIFY(users.wait());
    QCOMPARE(users.first().first().value<User>().user, QStringLiteral("moved@example.org"));
    QVERIFY(settled());
    QCOMPARE(server->requestCount(), 1);
    QCOMPARE(errors.count(), 0);
}

// Two requests overlap and finish in reverse order. Each answer must still reach the signal of its
// own call.
void tst_ServerApi::backToBack()
{
    server->setHandler([](const TestServer::Request &request) {
        TestServer::Response response;
        if (request.path == "/getuser.json") {
            response.body = R"({"status":{},"user":{"user":"alice@example.org"}})";
            response.delay = 50; // the first request finishes last
        } else {
            response.body = R"({"token":{"name":"tok"}})";
        }
        return response;
    });
    QSignalSpy users(api.get(), &ServerApi::userAnswer);
    QSignalSpy tokens(api.get(), &ServerApi::getTokenAnswer);
    api->getUser(QStringLiteral("alice@example.org"), password);
    api->getToken();
    // The token may arrive while this waits for the user. QTRY_COMPARE checks the running count,
    // whereas wait() on the second spy would miss a signal that had already come.
    QTRY_COMPARE(users.count(), 1);
    QTRY_COMPARE(tokens.count(), 1);
    QCOMPARE(server->requestCount(), 2);
}

// The certificate fits the host name, but its CA exists only in this test and the settings name no
// trusted file, so the handshake must fail.
void tst_ServerApi::untrustedBackend()
{
    const auto ca = CertificateFactory::makeCa(QStringLiteral("Private backend CA"));
    const auto identity = CertificateFactory::makeServer(ca, QStringLiteral("localhost"));
    TestServer https(identity.certificatePem, identity.keyPem);
    QVERIFY(https.isListening());
    environment.writeDeployment({{QStringLiteral("service/BackendBaseUrl"), https.baseUrl()},
                                 {QStringLiteral("service/TenantApiBase"), https.baseUrl() + QStringLiteral("v3/nv/")}});
    // Uses a client of its own, created after the settings point at the TLS server. The fixture's
    // server and client stay idle.
    ServerApi client;
    QSignalSpy errors(&client, &ServerApi::error);
    QSignalSpy users(&client, &ServerApi::userAnswer);
    client.getUser(QStringLiteral("alice@example.org"), password);
    QVERIFY(errors.wait(10000));
    const auto error = errors.first().first().value<ServerApi::Error>();
    QCOMPARE(error.type, int(ServerApi::Error::Network));
    QCOMPARE(error.request, QStringLiteral("getUser"));
    QCOMPARE(error.code, int(QNetworkReply::SslHandshakeFailedError));
    QCOMPARE(users.count(), 0);
    // The handshake failed before any request reached the server.
    QCOMPARE(https.requestCount(), 0);
}

// The counterpart of the test above: the same kind of certificate is accepted once its CA is named
// in the settings, and that acceptance does not extend to other issuers.
void tst_ServerApi::privateBackendCa()
{
    if (TestEnvironment::underWine())
        QSKIP("Qt hands its CA list to Windows as a PKCS#12 file without a key, which Wine's import refuses");
    const auto ca = CertificateFactory::makeCa(QStringLiteral("Private backend CA"));
    const auto identity = CertificateFactory::makeServer(ca, QStringLiteral("localhost"));
    TestServer https(identity.certificatePem, identity.keyPem);
    https.setResponse(answer(200, R"({"status":{},"user":{"user":"alice@example.org"}})"));
    // The CA is stored in the test environment's directory as PEM, without its key; checking a
    // signature needs only the certificate.
    const QString caFile = environment.path() + QStringLiteral("/backend-ca.pem");
    QVERIFY(CertificateFactory::save(caFile, ca.certificatePem));
    environment.writeDeployment({{QStringLiteral("service/BackendBaseUrl"), https.baseUrl()},
                                 {QStringLiteral("service/TenantApiBase"), https.baseUrl() + QStringLiteral("v3/nv/")},
                                 {QStringLiteral("service/TrustedCaFile"), caFile}});
    ServerApi client;
    QSignalSpy errors(&client, &ServerApi::error);
    QSignalSpy users(&client, &ServerApi::userAnswer);
    client.getUser(QStringLiteral("alice@example.org"), password);
    QVERIFY(users.wait(10000));
    QCOMPARE(errors.count(), 0);
    // The password arrives with its special characters intact over TLS as well.
    QCOMPARE(https.lastRequest().queryValue(QStringLiteral("check")), password);

    // Another CA's certificate is still refused.
    const auto stranger = CertificateFactory::makeSelfSignedServer(QStringLiteral("localhost"));
    TestServer strangerServer(stranger.certificatePem, stranger.keyPem);
    environment.writeDeployment({{QStringLiteral("service/BackendBaseUrl"), strangerServer.baseUrl()},
                                 {QStringLiteral("service/TrustedCaFile"), caFile}});
    // The client is the one used before, not a new one. It has to follow the changed base address
    // on its next request while still holding to the trusted file.
    client.getToken();
    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.first().first().value<ServerApi::Error>().code, int(QNetworkReply::SslHandshakeFailedError));
}

// One row for each kind of request: plain get, form post, certificate, installer, help desk and a
// call that drops network failures. The request column is the name the error must carry, which for
// the support ticket is sendAttachment.
void tst_ServerApi::silentBackend_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("request"); // empty: the row drops network failures

    QTest::newRow("account") << Call([](ServerApi &a) { a.getUser(QStringLiteral("alice@example.org"), password); })
                             << QStringLiteral("getUser");
    QTest::newRow("form post") << Call([](ServerApi &a) { a.changeDeviceId(aliceDevice(), newUdid); })
                               << QStringLiteral("changeDeviceId");
    QTest::newRow("certificate") << Call([](ServerApi &a) { a.getCert(alice(), aliceDevice(), QStringLiteral("t0k")); })
                                 << QStringLiteral("getCert");
    QTest::newRow("installer") << Call([](ServerApi &a) { a.getLastVersion(); }) << QStringLiteral("getLastVersion");
    QTest::newRow("help desk") << Call([](ServerApi &a) { a.sendSupportTicket(alice(), QStringLiteral("s"), QStringLiteral("t")); })
                               << QStringLiteral("sendAttachment");
    QTest::newRow("counters drop it") << Call([](ServerApi &a) { a.getDeviceCounters(aliceDevice()); }) << QString();
}

// A backend that accepts the connection and never answers: the request ends
// as a network failure once the transfer time-out has passed, never before.
void tst_ServerApi::silentBackend()
{
    QFETCH(Call, call);
    QFETCH(QString, request);

    // A bare TCP server rather than TestServer: it completes the connection but never reads or
    // answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // Shows that a connection was made. The sockets are children of the server and are deleted
    // with it, so the list does not own them.
    QList<QTcpSocket *> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held.append(socket);
    });
    // listen() without a port lets the system choose a free one, which is read back here.
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());
    environment.writeDeployment({{QStringLiteral("service/BackendBaseUrl"), base},
                                 {QStringLiteral("service/TenantApiBase"), base + QStringLiteral("v3/nv/")},
                                 {QStringLiteral("service/HelpDeskBaseUrl"), base + QStringLiteral("helpdesk/")},
                                 {QStringLiteral("service/InstallerUrl"), base + QStringLiteral("download/Setup.exe")}});
    ServerApi client;
    constexpr int timeout = 400;
    // Replaces the usual 60000 ms. The value must stay well below the 10 second limit of the wait
    // further down.
    client.setTransferTimeout(timeout);
    QSignalSpy errors(&client, &ServerApi::error);
    QElapsedTimer clock;
    // Started before the call, so the measured time cannot be shorter than the request's own
    // waiting time. The bound below works out to 380 ms.
    clock.start();
    call(client);
    // Makes sure the client got as far as a connection; a refused one would also be a network
    // failure, but not the one under test.
    QTRY_VERIFY(!held.isEmpty());
    // Waits for the replies to disappear instead of for an error, because the counters row ends
    // without any signal.
    QVERIFY(QTest::qWaitFor([&] { return client.findChildren<QNetworkReply *>().isEmpty(); }, 10000));
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= timeout * 95 / 100, qPrintable(QString::number(clock.elapsed())));
    if (request.isEmpty()) {
        QCOMPARE(errors.count(), 0);
        return;
    }
    QCOMPARE(errors.count(), 1);
    const auto error = errors.first().first().value<ServerApi::Error>();
    QCOMPARE(error.type, int(ServerApi::Error::Network));
    QCOMPARE(error.request, request);
    QCOMPARE(error.code, int(QNetworkReply::TimeoutError));
    // The text states the time-out that was set, here 400 ms, and not a general message from Qt.
    QCOMPARE(error.message, QStringLiteral("nothing received for %1 ms").arg(timeout));
}

void tst_ServerApi::settings()
{
    // The host alone is expected, without scheme or port.
    QCOMPARE(api->backendHost(), QStringLiteral("127.0.0.1"));
    // The address is read from a property of the application object, and the result is the same
    // for a filled and an empty user. The property remains set after this test.
    QCoreApplication::instance()->setProperty("account_link", QStringLiteral("https://www.example.org/account"));
    QCOMPARE(api->getManageAccountUrl(alice()), QUrl(QStringLiteral("https://www.example.org/account")));
    QCOMPARE(api->getManageAccountUrl(User()), QUrl(QStringLiteral("https://www.example.org/account")));
    QVERIFY(settled());
    // These getters must work from local settings alone; an accidental request would be counted
    // here.
    QCOMPARE(server->requestCount(), 0);
}

// The online state comes from the configuration manager unchanged.
void tst_ServerApi::onlineState()
{
    // Looks the manager up among the client's direct children by class name, which needs no header
    // for the class.
    QObject *manager = nullptr;
    for (QObject *child : api->children()) {
        if (child->inherits("QNetworkConfigurationManager"))
            manager = child;
    }
    QVERIFY(manager);
    QSignalSpy states(api.get(), &ServerApi::onlineStateChanged);
    // Invoking the signal by name emits it as if the system had reported a change. invokeMethod
    // returns false when no such signature exists, so a renamed signal fails here and not in the
    // count below.
    QVERIFY(QMetaObject::invokeMethod(manager, "onlineStateChanged", Q_ARG(bool, false)));
    QVERIFY(QMetaObject::invokeMethod(manager, "onlineStateChanged", Q_ARG(bool, true)));
    // No wait is needed: everything lives in one thread, so both emissions have been passed on by
    // the time invokeMethod returns.
    QCOMPARE(states.count(), 2);
    QCOMPARE(states.at(0).first().toBool(), false);
    QCOMPARE(states.at(1).first().toBool(), true);
}

// Builds main() around a QCoreApplication, so the tests run without a display. The moc include
// after it is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_ServerApi)
#include "tst_serverapi.moc"
