// Whatever way a request fails, neither the error it reports nor the log
// holds a password, token, check code or API identifier: the request's URL
// appears only with its secrets masked.

#include "api/serverapi.h"
#include "certificatefactory.h"
#include "common/deployment.h"
#include "common/logger.h"
#include "fakesysinfo.h"
#include "platform/sysinfo.h"
#include "secretforms.h"
#include "testenvironment.h"
#include "testserver.h"

#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using Call = std::function<void(ServerApi &)>;
// Makes a call on the client usable as a table column, so that one test function can serve all the
// requests.
Q_DECLARE_METATYPE(Call)

namespace {

// Each secret carries a run of letters and digits of its own, which every
// encoding leaves as it is: finding that run finds the secret in any form.
const QString password = QStringLiteral("Pw3Zk&ss=w+rd #1 %41 ĉu ñ/?");
// The plus, slash and equals sign are characters that URL encoding may rewrite, so the token can
// look different in a log; its first five characters stay the same in any of those forms.
const QString token = QStringLiteral("Tk6Jd+en/=");
// In the user information of the download addresses, which are taken as
// they come.
const QString downloadPassword = QStringLiteral("Dl7Vb x&y[z]:@");
// Written into every row's deployment, with the addresses of that row added. Each value holds one
// of the markers below.
const QMap<QString, QString> deploymentSecrets{
    {QStringLiteral("service/ApiId"), QStringLiteral("ApiQ7xR2m9")},
    {QStringLiteral("service/AccountCheckCode"), QStringLiteral("Chk9Kq&=+ %")},
    {QStringLiteral("service/SignUpCheckCode"), QStringLiteral("Sgn4Wz/?#")},
    {QStringLiteral("service/HelpDeskCredentials"), QStringLiteral("desk@example.org:Hd5Rv pw&")},
    {QStringLiteral("client/vpnPassword"), QStringLiteral("Vpn2Lx")},
    {QStringLiteral("client/vpnPresharedKey"), QStringLiteral("Psk8Tn")},
    {QStringLiteral("client/certificatePassword"), QStringLiteral("Crt5Bw")},
    {QStringLiteral("client/userFileKey"), QStringLiteral("Ufk1Qm0123456789abcdef0123456789")},
    {QStringLiteral("client/userFileIv"), QStringLiteral("Ufi6Yp0123456789")},
};
// One entry for each of the nine deployment secrets and the three constants above. A secret added
// there needs its marker here, or an encoded form of it would go unnoticed.
const QStringList markers{QStringLiteral("Pw3Zk"), QStringLiteral("Tk6Jd"), QStringLiteral("ApiQ7xR2m9"),
                          QStringLiteral("Chk9Kq"), QStringLiteral("Sgn4Wz"), QStringLiteral("Hd5Rv"),
                          QStringLiteral("Vpn2Lx"), QStringLiteral("Psk8Tn"), QStringLiteral("Crt5Bw"),
                          QStringLiteral("Ufk1Qm"), QStringLiteral("Ufi6Yp"), QStringLiteral("Dl7Vb")};

QStringList allSecrets()
{
    // The full values come first and the markers last, so the search covers a secret as written,
    // and through its marker a piece of it or a percent-encoded form.
    QStringList secrets{password, token, downloadPassword};
    secrets += deploymentSecrets.values();
    // The help desk's credentials travel as a Basic authorization.
    secrets += QString::fromLatin1(deploymentSecrets.value(QStringLiteral("service/HelpDeskCredentials")).toUtf8().toBase64());
    return secrets + markers;
}

// base with a user and downloadPassword in its user information.
QString withPassword(const QString &base)
{
    // The password holds an @, a colon and brackets, which would break the address if they were
    // pasted in as text. Setting it through QUrl and asking for the fully encoded form turns the
    // space into %20, for example, while the marker Dl7Vb stays readable.
    QUrl url(base);
    url.setUserName(QStringLiteral("dl"));
    url.setPassword(downloadPassword);
    return url.toString(QUrl::FullyEncoded);
}

User alice()
{
    User user;
    user.user = QStringLiteral("alice@example.org");
    user.email = QStringLiteral("alice@example.org");
    user.name = QStringLiteral("Alice");
    user.password = password;
    return user;
}

// The udid and the user name are not among the secrets, so an error may show them.
User::Device aliceDevice()
{
    return User::Device(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("alice@example.org"));
}

// The stages at which a request can fail: an error status, a connection that closes before or
// during the answer, no listener, a certificate nobody vouches for, and an answer that never
// comes. Each takes another way through the network code and so gives a different error text.
enum class Failure { HttpStatus, DroppedBeforeAnswer, DroppedMidBody, Refused, UntrustedTls, Silent };

// Every message goes to the log file as the client writes it, and on to the
// test's own output.
QtMessageHandler testHandler = nullptr;
// Debug messages are written to the log too, where the test inspects them, but are kept out of the
// test's output. The null check covers a message that arrives after this handler is installed and
// before testHandler has been assigned.
void logAndShow(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Logger::messageHandler(type, context, message);
    if (testHandler && type != QtDebugMsg)
        testHandler(type, context, message);
}

} // namespace

// The macro specialises a Qt template and so has to stand outside the unnamed namespace that holds
// the enum.
Q_DECLARE_METATYPE(Failure)

class tst_ServerApiSecrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void failuresKeepSecrets_data();
    void failuresKeepSecrets();

private:
    QByteArray logText() const;

    TestEnvironment environment;
    FakeSysInfo sysInfo{{10, 0, 19045}};
    // Takes sysInfo and therefore has to be declared after it: members are built in this order and
    // destroyed in the reverse one.
    platform::Override<platform::SysInfo> sysInfoOverride{sysInfo};
    CertificateFactory::Identity stranger;
    QString logPath;
};

void tst_ServerApiSecrets::initTestCase()
{
    // Made once and shared by the TLS rows. It is self-signed, so no authority stands behind it.
    stranger = CertificateFactory::makeSelfSignedServer(QStringLiteral("localhost"));
    logPath = environment.path() + QStringLiteral("/log.txt");
    // The logger gets its file before the handler is installed, so the first message passed on
    // already has a place to go.
    Logger::setup(logPath);
    testHandler = qInstallMessageHandler(logAndShow);
}

void tst_ServerApiSecrets::cleanupTestCase()
{
    qInstallMessageHandler(testHandler);
}

QByteArray tst_ServerApiSecrets::logText() const
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Crosses 20 requests with 6 failures, which makes 120 rows, and adds two for the ticket that
// follows its attachment. A new request placed in the list is thereby tried against each failure.
void tst_ServerApiSecrets::failuresKeepSecrets_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("failingPath"); // where the failure is served; others answer
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("reports"); // whether the request tells of its failure

    // Captured by value in the calls below, because they run long after this function has
    // returned. The client is their argument, since it does not exist until a row runs.
    const auto device = aliceDevice();
    const QList<QPair<const char *, Call>> requests{
        {"getUser", [](ServerApi &a) { a.getUser(QStringLiteral("alice@example.org"), password); }},
        {"addUser",
         [](ServerApi &a) { a.addUser(QStringLiteral("Alice"), QStringLiteral("alice@example.org"), password, QStringLiteral("+1")); }},
        {"userExists", [](ServerApi &a) { a.userExists(QStringLiteral("alice@example.org")); }},
        {"addDevice", [](ServerApi &a) { a.addDevice(alice(), aliceDevice().udid); }},
        {"getDevice", [](ServerApi &a) { a.getDevice(alice(), aliceDevice().udid, true); }},
        {"changeDeviceId", [device](ServerApi &a) { a.changeDeviceId(device, QStringLiteral("fedcba")); }},
        {"changeDeviceApn", [device](ServerApi &a) { a.changeDeviceApn(device, User::Device::Portable); }},
        {"changeDeviceImageProfile", [device](ServerApi &a) { a.changeDeviceImageProfile(device, User::Device::High); }},
        {"changeDeviceVideoProfile", [device](ServerApi &a) { a.changeDeviceVideoProfile(device, User::Device::Low); }},
        {"getDeviceCounters", [device](ServerApi &a) { a.getDeviceCounters(device); }},
        {"checkRasDialError", [device](ServerApi &a) { a.checkRasDialError(device, 691); }},
        {"getToken", [](ServerApi &a) { a.getToken(); }},
        {"getCert", [device](ServerApi &a) { a.getCert(alice(), device, token); }},
        {"checkNewCert", [device](ServerApi &a) { a.checkNewCert(device.udid); }},
        {"populateServers", [](ServerApi &a) { a.populateServers(); }},
        {"selectServer",
         [device](ServerApi &a) {
             Server server;
             server.server = QStringLiteral("us1.example.org");
             a.selectServer(device, server);
         }},
        {"checkNewVersion", [](ServerApi &a) { a.checkNewVersion(); }},
        {"getNewVersion",
         [](ServerApi &a) {
             // Evaluated when the row runs, not when the table is built, so the address holds the
             // port of that row's server.
             a.getNewVersion(withPassword(Deployment::current().BackendBaseUrl) + QStringLiteral("updates/Norvane.zip"));
         }},
        {"getLastVersion", [](ServerApi &a) { a.getLastVersion(); }},
        {"sendSupportTicket", [](ServerApi &a) { a.sendSupportTicket(alice(), QStringLiteral("Help"), QStringLiteral("text")); }},
    };
    const QList<QPair<const char *, Failure>> failures{
        {"HTTP 500", Failure::HttpStatus},
        {"dropped before the answer", Failure::DroppedBeforeAnswer},
        {"dropped mid-body", Failure::DroppedMidBody},
        {"refused", Failure::Refused},
        {"untrusted TLS", Failure::UntrustedTls},
        {"silent", Failure::Silent},
    };
    // Requests whose network and parse failures the backend client drops.
    const QList<QByteArray> silentOnFailure{"getDeviceCounters", "changeDeviceImageProfile", "changeDeviceVideoProfile",
                                            "checkNewVersion"};
    for (const auto &request : requests) {
        // request.first is converted to a QByteArray, so names are compared by content and not by
        // pointer.
        const bool reports = !silentOnFailure.contains(request.first);
        for (const auto &failure : failures) {
            QTest::addRow("%s, %s", request.first, failure.first)
                << request.second << QByteArray() << failure.second << reports;
        }
    }
    // The ticket goes out once its attachment is up.
    const Call ticket = requests.last().second;
    // ticket is the last element of requests, so sendSupportTicket has to stay at the end of that
    // list. In the crossed rows the attachment already fails; here it gets status 201 and a token,
    // and the failure waits for the second request.
    QTest::newRow("ticket after its attachment, HTTP 500") << ticket << QByteArray("/helpdesk/api/v2/tickets.json")
                                                           << Failure::HttpStatus << true;
    QTest::newRow("ticket after its attachment, dropped")
        << ticket << QByteArray("/helpdesk/api/v2/tickets.json") << Failure::DroppedBeforeAnswer << true;
}

void tst_ServerApiSecrets::failuresKeepSecrets()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, failingPath);
    QFETCH(Failure, failure);
    QFETCH(bool, reports);

    // Both servers are declared outside the switch because they have to be there until the call
    // has run its course. The client is declared after them and is destroyed before them.
    std::unique_ptr<TestServer> server;
    QTcpServer silent;
    QString base;
    switch (failure) {
    case Failure::HttpStatus:
    case Failure::DroppedBeforeAnswer:
    case Failure::DroppedMidBody: {
        TestServer::Response failed;
        failed.status = failure == Failure::HttpStatus ? 500 : 200;
        failed.body = R"({"status":{"error":false},"upload":{"token":"up"}})";
        // 0 breaks off before anything is sent, 12 breaks off part of the way, and -1 sends the
        // whole answer. The body is complete JSON, so in the dropped rows it is the early end that
        // fails and not the content.
        failed.breakAfter = failure == Failure::DroppedBeforeAnswer ? 0 : failure == Failure::DroppedMidBody ? 12 : -1;
        server = std::make_unique<TestServer>();
        // Captures copies, since failed goes out of scope with this case while the handler is
        // called later.
        server->setHandler([failingPath, failed](const TestServer::Request &request) {
            // An empty path means that every request gets the failure.
            if (failingPath.isEmpty() || request.path == failingPath)
                return failed;
            TestServer::Response fine;
            fine.status = 201;
            fine.body = R"({"upload":{"token":"up"}})";
            return fine;
        });
        base = server->baseUrl();
        break;
    }
    case Failure::Refused: {
        // This server exists to find a free port. It is destroyed at the end of the block, so
        // nobody listens on that port when the client connects and the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        base = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
        break;
    }
    case Failure::UntrustedTls:
        server = std::make_unique<TestServer>(stranger.certificatePem, stranger.keyPem);
        base = server->baseUrl();
        break;
    case Failure::Silent:
        // The connection is accepted by the system but nothing ever reads or answers it, so the
        // request ends through the transfer timeout set below.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        base = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());
        break;
    }
    // A copy, so that one row's addresses do not reach the next. base ends in a slash in each
    // case, which is why the parts below are appended without one.
    QMap<QString, QString> values = deploymentSecrets;
    values.insert(QStringLiteral("service/BackendBaseUrl"), base);
    values.insert(QStringLiteral("service/TenantApiBase"), base + QStringLiteral("v3/nv/"));
    values.insert(QStringLiteral("service/HelpDeskBaseUrl"), base + QStringLiteral("helpdesk/"));
    values.insert(QStringLiteral("service/InstallerUrl"), withPassword(base) + QStringLiteral("download/NorvaneSetup.exe"));
    environment.writeDeployment(values);

    // Empties the log, so that what is read at the end comes from this row alone.
    QFile::resize(logPath, 0);
    ServerApi api;
    // Milliseconds. This decides how long a silent row takes, and stays far below the 20 seconds
    // allowed further down.
    api.setTransferTimeout(300);
    QStringList messages;
    // As the controller does with every error.
    connect(&api, &ServerApi::error, this, [&messages](const ServerApi::Error &error) {
        messages.append(error.message);
        // Puts the message into the log too, so one secret in it would be caught twice. noquote
        // writes the text as it is, without quotes or escapes that could change how a secret
        // looks.
        qCritical().noquote() << "error -" << error.type << error.request << error.code << error.message;
    });
    call(api);
    QVERIFY(QTest::qWaitFor([&] { return api.findChildren<QNetworkReply *>().isEmpty(); }, 20000));

    // One failure gives one error, not several, and the requests marked as silent give none.
    QCOMPARE(messages.size(), reports ? 1 : 0);
    const QStringList secrets = allSecrets();
    for (const QString &message : qAsConst(messages)) {
        const QString found = findSecret(message, secrets);
        QVERIFY2(found.isEmpty(), qPrintable(found + QStringLiteral(" in: ") + message));
        // Rules out that the secrets are absent merely because the message says nothing.
        QVERIFY(!message.isEmpty());
    }
    const QString log = QString::fromLocal8Bit(logText());
    const QString found = findSecret(log, secrets);
    QVERIFY2(found.isEmpty(), qPrintable(found + QStringLiteral(" in:\n") + log));
    // Nothing else reaches the log than the error and the client's own
    // notes of the certificate requests.
    const QStringList expected{QStringLiteral("Critical: error - "), QStringLiteral("Info: ServerApi::getToken"),
                               QStringLiteral("Info: ServerApi::getCert")};
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // The text of a message starts behind the first "): " of its line, 3 characters further
        // on. A line without that mark gives -1 + 3, so the text starts at its third character and
        // in practice matches none of the expected openings.
        const QString text = line.mid(line.indexOf(QLatin1String("): ")) + 3);
        const bool known = std::any_of(expected.cbegin(), expected.cend(),
                                       [&text](const QString &start) { return text.startsWith(start); });
        QVERIFY2(known, qPrintable(line));
    }
    // What the message still says about the failure.
    if (failure == Failure::HttpStatus && reports)
        QVERIFY2(messages.first().contains(QLatin1String("Internal Server Error")), qPrintable(messages.first()));
}

QTEST_GUILESS_MAIN(tst_ServerApiSecrets)
#include "tst_serverapi_secrets.moc"
