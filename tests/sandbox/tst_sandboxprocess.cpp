#include "sandboxprocess.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <zlib.h>

#include <memory>

// The sandbox as a process: its command line, the deployment file it writes,
// restarts, stopping, its log, and requests that are malformed, oversized,
// encoded, slow or many at once.
class SandboxProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void writesDeploymentForItself();
    void keepsItsFilesToTheUser();
    void freshSecretsPerDataFolder();
    void restartKeepsAccountsAndSecrets();
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
    void refusesLinkedDataFolder();
    void stopsWhenItsInputEnds();
    void malformedRequestsGetHttpErrors_data();
    void malformedRequestsGetHttpErrors();
    void oversizedBodyIsRefused();
    void unreadableBodiesAreRefused_data();
    void unreadableBodiesAreRefused();
    void encodedBodyIsNeverInflated();
    void trickledHeadIsCutOff();
    void slowClientsKeepNoOneWaiting();
    void loggedTextCannotForgeLines_data();
    void loggedTextCannotForgeLines();
    void servesManyClientsAtOnce();

private:
    QString signUp(SandboxProcess &sandbox, const QString &email, const QString &password);
    // A client that sends a request head a byte at a time and never ends it.
    std::unique_ptr<QSslSocket> trickle(SandboxProcess &sandbox);
    QTemporaryDir dir;
};

namespace {

// The gzip form of data repeated count times, made a piece at a time.
QByteArray gzip(const QByteArray &data, int count = 1)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    char buffer[65536];
    for (int i = 0; i < count; ++i) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = uInt(data.size());
        const int flush = i + 1 == count ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, int(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

} // namespace

QString SandboxProcessTest::signUp(SandboxProcess &sandbox, const QString &email, const QString &password)
{
    const auto reply = sandbox.get(QStringLiteral("adduser.json?")
                                   + SandboxProcess::query({{"check", sandbox.deployment("service/SignUpCheckCode")},
                                                            {"creationDate", QString::number(QDateTime::currentSecsSinceEpoch())},
                                                            {"user", email},
                                                            {"password", password},
                                                            {"name", "Ann Example"},
                                                            {"email", email},
                                                            {"phoneNumber", "+1 555 0100"}})
                                   + QStringLiteral("&company=nv"));
    return reply.json.value("status").toObject().value("name").toString();
}

void SandboxProcessTest::writesDeploymentForItself()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY2(sandbox.start(dir.filePath("deployment")), qPrintable(sandbox.errorText()));
    QVERIFY(QRegularExpression("^https://127\\.0\\.0\\.1:\\d+/$").match(sandbox.baseUrl()).hasMatch());
    QVERIFY(sandbox.port() > 0);

    QCOMPARE(sandbox.deployment("service/BackendBaseUrl"), sandbox.baseUrl());
    QCOMPARE(sandbox.deployment("service/TenantApiBase"), sandbox.baseUrl() + "v3/nv/");
    QCOMPARE(sandbox.deployment("service/HelpDeskBaseUrl"), sandbox.baseUrl() + "helpdesk/");
    QVERIFY(sandbox.deployment("service/InstallerUrl").startsWith(sandbox.baseUrl()));
    const QList<QPair<QString, QString>> forms{
        {"service/ApiId", "^[a-z0-9]{32}$"},
        {"service/AccountCheckCode", "^[\\x21-\\x7e]{8}$"},
        {"service/SignUpCheckCode", "^[A-Z0-9]{6}$"},
        {"service/HelpDeskCredentials", "^[^@:\\s]+@[^@:\\s]+:\\S+$"},
        {"client/vpnUser", "^[a-z]{7}$"},
        {"client/vpnPassword", "^[\\x21-\\x7e]{11}$"},
        {"client/vpnPresharedKey", "^[a-z]{7}$"},
        {"client/userFileKey", "^[\\x21-\\x7e]{32}$"},
        {"client/userFileIv", "^[\\x21-\\x7e]{16}$"},
        {"client/certificatePassword", "^[a-z]{6}$"},
        {"client/serviceDomain", "^[a-z0-9.-]+$"},
    };
    for (const auto &form : forms) {
        const QString value = sandbox.deployment(form.first);
        QVERIFY2(QRegularExpression(form.second).match(value).hasMatch(), qPrintable(form.first));
    }
    for (const char *key : {"DefaultVpnServer", "AlternateVpnServer", "DiagnosticServer", "ReachabilityHost"})
        QVERIFY(!sandbox.deployment(QStringLiteral("service/") + key).isEmpty());
    // The trust anchor and the publisher key sit beside the file.
    const QDir folder(sandbox.dataDir());
    QVERIFY(QFileInfo(folder.filePath(sandbox.deployment("service/TrustedCaFile"))).isFile());
    QVERIFY(QFileInfo(folder.filePath(sandbox.deployment("service/PublisherKeyFile"))).isFile());
    QVERIFY(!sandbox.deployment("client/WebSiteUrl").isEmpty());
    QCOMPARE(sandbox.get("site/help").status, 200);

    QCOMPARE(sandbox.stop(), 0);
}

void SandboxProcessTest::keepsItsFilesToTheUser()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(QDir().mkpath(dir.filePath("open")));
    QFile::setPermissions(dir.filePath("open"), QFileDevice::Permissions(0x7777));
    QVERIFY2(sandbox.start(dir.filePath("open")), qPrintable(sandbox.errorText()));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(sandbox.dataDir()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QDirIterator files(sandbox.dataDir(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY2((info.st_mode & 077) == 0, qPrintable(path));
    }
}

void SandboxProcessTest::freshSecretsPerDataFolder()
{
    SandboxProcess first(NORVANE_SANDBOX_PATH);
    SandboxProcess second(NORVANE_SANDBOX_PATH);
    QVERIFY(first.start(dir.filePath("first")));
    QVERIFY(second.start(dir.filePath("second")));
    QVERIFY(first.port() != second.port());
    for (const char *key : {"service/ApiId", "service/AccountCheckCode", "service/HelpDeskCredentials",
                            "client/userFileKey", "client/vpnPassword", "client/certificatePassword"})
        QVERIFY2(first.deployment(key) != second.deployment(key), key);
    QVERIFY(first.controlKey() != second.controlKey());
    // Each trusts its own CA only.
    QVERIFY(QFile(first.dataDir() + "/ca.pem").open(QIODevice::ReadOnly));
}

void SandboxProcessTest::restartKeepsAccountsAndSecrets()
{
    const QString folder = dir.filePath("restart");
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(folder));
    QCOMPARE(signUp(sandbox, "kept@example.org", "kept-secret"), QString());
    const QString apiId = sandbox.deployment("service/ApiId");
    const QString userFileKey = sandbox.deployment("client/userFileKey");
    QByteArray ca;
    {
        QFile file(folder + "/ca.pem");
        QVERIFY(file.open(QIODevice::ReadOnly));
        ca = file.readAll();
    }
    // SIGTERM ends it cleanly.
    QCOMPARE(sandbox.stop(), 0);
    QVERIFY(sandbox.log().contains("stopped"));

    QVERIFY2(sandbox.start(folder), qPrintable(sandbox.errorText()));
    QCOMPARE(sandbox.deployment("service/ApiId"), apiId);
    QCOMPARE(sandbox.deployment("client/userFileKey"), userFileKey);
    QFile file(folder + "/ca.pem");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ca);
    const auto reply = sandbox.get("getuser.json?" + SandboxProcess::query({{"user", "kept@example.org"}, {"check", "kept-secret"}}));
    QCOMPARE(reply.json["status"].toObject()["error"].toBool(), false);
    QCOMPARE(reply.json["user"].toObject()["email"].toString(), "kept@example.org");
    QCOMPARE(signUp(sandbox, "kept@example.org", "other"), "userExists");
    QCOMPARE(sandbox.stop(), 0);
}

void SandboxProcessTest::refusesBadCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no data folder") << QStringList{};
    QTest::newRow("data folder without value") << QStringList{"--data-dir"};
    QTest::newRow("port out of range") << QStringList{"--data-dir", dir.filePath("bad"), "--port", "70000"};
    QTest::newRow("port not a number") << QStringList{"--data-dir", dir.filePath("bad"), "--port", "8x"};
    QTest::newRow("advice without action") << QStringList{"--data-dir", dir.filePath("bad"), "--advice", "720"};
    QTest::newRow("unknown option") << QStringList{"--data-dir", dir.filePath("bad"), "--verbose"};
}

void SandboxProcessTest::refusesBadCommandLines()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(NORVANE_SANDBOX_PATH, arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("usage:"));
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

// A test that crashes closes the sandbox's input: the sandbox must not
// outlive it.
void SandboxProcessTest::stopsWhenItsInputEnds()
{
    QProcess process;
    process.start(NORVANE_SANDBOX_PATH, {"--data-dir", dir.filePath("input-ends"), "--stop-at-end-of-input"});
    QVERIFY(process.waitForStarted(30000));
    QVERIFY(process.waitForReadyRead(30000));
    QVERIFY(process.readLine().startsWith("listening on https://127.0.0.1:"));
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardError().contains("norvane-sandbox: stopped"));
}

void SandboxProcessTest::refusesLinkedDataFolder()
{
    // A data folder planted as a link to somewhere else is not used.
    QVERIFY(QDir().mkpath(dir.filePath("target")));
    QVERIFY(QFile::link(dir.filePath("target"), dir.filePath("link")));
    QProcess process;
    process.start(NORVANE_SANDBOX_PATH, {"--data-dir", dir.filePath("link")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("link"));
    QVERIFY(QDir(dir.filePath("target")).isEmpty());
}

void SandboxProcessTest::malformedRequestsGetHttpErrors_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("not HTTP") << QByteArray("\x01\x02 garbage\r\n\r\n") << QByteArray("400");
    QTest::newRow("broken escape") << QByteArray("GET /getuser.json?user=%zz&check=x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                                   << QByteArray("400");
    QTest::newRow("escape cut short") << QByteArray("GET /getuser.json?user=a&check=%4 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                                      << QByteArray("400");
    QTest::newRow("key twice") << QByteArray("GET /getuser.json?user=a&user=b&check=x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                               << QByteArray("400");
    QTest::newRow("not UTF-8") << QByteArray("GET /getuser.json?user=%ff%fe&check=x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                               << QByteArray("400");
    QTest::newRow("unknown path") << QByteArray("GET /portableapi HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                                  << QByteArray("404");
    QTest::newRow("form of another type")
        << QByteArray("POST /v3/nv/encp/ HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
                      "Connection: close\r\n\r\nA=B")
        << QByteArray("415");
    QTest::newRow("body shorter than announced")
        << QByteArray("POST /v3/nv/encp/ HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\nConnection: close\r\n\r\nAPIID=")
        << QByteArray("");
}

void SandboxProcessTest::malformedRequestsGetHttpErrors()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    static SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    if (!sandbox.isRunning())
        QVERIFY2(sandbox.start(dir.filePath("malformed")), qPrintable(sandbox.errorText()));
    const QByteArray answer = sandbox.rawExchange(request);
    if (status.isEmpty())
        QVERIFY2(!answer.startsWith("HTTP/1.1 2"), answer.constData());
    else
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    // And it goes on serving.
    QVERIFY(sandbox.isRunning());
    QCOMPARE(sandbox.get("getuser.json?user=nobody&check=x").json["status"].toObject()["name"].toString(),
             "unknownUser");
}

void SandboxProcessTest::oversizedBodyIsRefused()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(dir.filePath("oversized")));
    const QByteArray credentials = sandbox.deployment("service/HelpDeskCredentials").toUtf8();
    const SandboxProcess::Headers headers{{"Authorization", "Basic " + credentials.toBase64()},
                                          {"Content-Type", "application/binary"}};
    const auto refused = sandbox.post("helpdesk/api/v2/uploads.json?filename=log.txt",
                                      QByteArray(9 * 1024 * 1024, 'x'), headers);
    QCOMPARE(refused.status, 413);
    const auto accepted = sandbox.post("helpdesk/api/v2/uploads.json?filename=log.txt",
                                       QByteArray(1024 * 1024, 'x'), headers);
    QCOMPARE(accepted.status, 201);
}

std::unique_ptr<QSslSocket> SandboxProcessTest::trickle(SandboxProcess &sandbox)
{
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(sandbox.dataDir() + "/ca.pem"));
    socket->setSslConfiguration(ssl);
    // Well within the server's time-out for one read.
    auto *timer = new QTimer(socket.get());
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, socket.get(), [socket = socket.get(), sent = 0]() mutable {
        static const QByteArray head = "GET /site/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        socket->write(sent < head.size() ? head.mid(sent, 1) : QByteArray("a"));
        ++sent;
    });
    QObject::connect(socket.get(), &QSslSocket::encrypted, timer, qOverload<>(&QTimer::start));
    QObject::connect(socket.get(), &QSslSocket::disconnected, timer, &QTimer::stop);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), sandbox.port());
    return socket;
}

void SandboxProcessTest::unreadableBodiesAreRefused_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("status");
    // Each body would be read, decoded and handed to the handler if the
    // request were let through.
    const QByteArray chunks = "3\r\nA=B\r\n0\r\n\r\n";
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << chunks << QByteArray("411");
    QTest::newRow("chunked with a length") << QByteArray("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n")
                                           << chunks << QByteArray("411");
    QTest::newRow("gzip") << "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzip("A=B").size()) + "\r\n"
                          << gzip("A=B") << QByteArray("415");
    QTest::newRow("brotli") << QByteArray("Content-Encoding: br\r\nContent-Length: 7\r\n")
                            << QByteArray("\x0b\x01\x80" "A=B\x03") << QByteArray("415");
    QTest::newRow("identity") << QByteArray("Content-Encoding: identity\r\nContent-Length: 3\r\n") << QByteArray("A=B")
                              << QByteArray("415");
    QTest::newRow("no length") << QByteArray() << QByteArray("A=B") << QByteArray("411");
    QTest::newRow("two lengths") << QByteArray("Content-Length: 3\r\nContent-Length: 300\r\n") << QByteArray("A=B")
                                 << QByteArray("400");
    QTest::newRow("length with a tail") << QByteArray("Content-Length: 3x\r\n") << QByteArray("A=B") << QByteArray("400");
    QTest::newRow("signed length") << QByteArray("Content-Length: +3\r\n") << QByteArray("A=B") << QByteArray("400");
}

// Bodies whose length is not known before they are read, or that would grow
// when decoded, are refused on their headers alone, and the connection ends
// there: what follows the head is never read as a body or as a request.
void SandboxProcessTest::unreadableBodiesAreRefused()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, status);
    static SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    if (!sandbox.isRunning())
        QVERIFY2(sandbox.start(dir.filePath("unreadable")), qPrintable(sandbox.errorText()));
    const QByteArray answer = sandbox.rawExchange("POST /v3/nv/deviceoption/ HTTP/1.1\r\nHost: a\r\n"
                                                  "Content-Type: application/x-www-form-urlencoded\r\n"
                                                  + headers + "\r\n" + body);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    QVERIFY2(answer.contains("\r\nConnection: close\r\n"), answer.constData());
    QCOMPARE(answer.count("HTTP/1.1 "), 1);
    QVERIFY(sandbox.isRunning());
}

void SandboxProcessTest::encodedBodyIsNeverInflated()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(dir.filePath("inflate")));
    // 128 MiB of zeros in about 128 KB, sent without credentials.
    const QByteArray bomb = gzip(QByteArray(1024 * 1024, '\0'), 128);
    QVERIFY(bomb.size() < 1024 * 1024);
    QCOMPARE(sandbox.get("getuser.json?user=nobody&check=x").status, 200);
    const qint64 before = sandbox.peakMemoryKiB();
    QVERIFY(before > 0);
    const QByteArray answer = sandbox.rawExchange("POST /v3/nv/deviceoption/ HTTP/1.1\r\nHost: a\r\n"
                                                  "Content-Type: application/x-www-form-urlencoded\r\n"
                                                  "Content-Encoding: gzip\r\nContent-Length: "
                                                  + QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb);
    QVERIFY2(answer.startsWith("HTTP/1.1 415"), answer.left(200).constData());
    QCOMPARE(sandbox.get("getuser.json?user=nobody&check=x").status, 200);
    const qint64 after = sandbox.peakMemoryKiB();
    QVERIFY2(after - before < 32 * 1024, qPrintable(QStringLiteral("peak grew from %1 to %2 KiB").arg(before).arg(after)));
}

// A client that takes too long over a request head loses its connection,
// however regularly it sends.
void SandboxProcessTest::trickledHeadIsCutOff()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(dir.filePath("trickle")));
    const auto socket = trickle(sandbox);
    QSignalSpy disconnected(socket.get(), &QSslSocket::disconnected);
    QVERIFY(QSignalSpy(socket.get(), &QSslSocket::encrypted).wait(30000));
    QVERIFY(disconnected.wait(30000));
    QVERIFY(socket->readAll().isEmpty());
    QVERIFY(sandbox.isRunning());
    QCOMPARE(sandbox.get("site/").status, 200);
}

// More slow clients than the server once had threads: a request from
// anyone else is answered at once, while they are all still connected.
void SandboxProcessTest::slowClientsKeepNoOneWaiting()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(dir.filePath("slow")));
    std::vector<std::unique_ptr<QSslSocket>> slow;
    int encrypted = 0;
    int cut = 0;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(trickle(sandbox));
        connect(slow.back().get(), &QSslSocket::encrypted, this, [&encrypted] { ++encrypted; });
        connect(slow.back().get(), &QSslSocket::disconnected, this, [&cut] { ++cut; });
    }
    QTRY_VERIFY_WITH_TIMEOUT(encrypted >= 32, 30000);

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(sandbox.baseUrl() + "portableapi/?api=populateservers&os=win&ApiID="
                                 + sandbox.deployment("service/ApiId")));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(sandbox.dataDir() + "/ca.pem"));
    request.setSslConfiguration(ssl);
    QNetworkReply *reply = network.get(request);
    int cutWhenAnswered = -1;
    connect(reply, &QNetworkReply::finished, this, [&] { cutWhenAnswered = cut; });
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(cutWhenAnswered, 0);
    reply->deleteLater();
}

void SandboxProcessTest::loggedTextCannotForgeLines_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("line feed in the path")
        << QByteArray("GET /site/%0aGET%20/forged%20200 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        << QByteArray("GET /site/\\x0aGET /forged 200 404");
    QTest::newRow("carriage return and terminal escape")
        << QByteArray("GET /site/%0d%1b[2J%7f HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        << QByteArray("GET /site/\\x0d\\x1b[2J\\x7f 404");
    QTest::newRow("backslash") << QByteArray("GET /site/%5cx0a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                               << QByteArray("GET /site/\\\\x0a 200");
    QTest::newRow("bytes beyond ASCII")
        << QByteArray("GET /site/%c2%85%e2%80%a8 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        << QByteArray("GET /site/\\xc2\\x85\\xe2\\x80\\xa8 200");
    QTest::newRow("control bytes in the method") << QByteArray("\x01\x02 garbage\r\n\r\n")
                                                 << QByteArray("\\x01\\x02  400");
}

// One request, one line: what a client puts in a path or method is logged
// with every byte outside printable ASCII (and the backslash) escaped.
void SandboxProcessTest::loggedTextCannotForgeLines()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, line);
    static SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    if (!sandbox.isRunning())
        QVERIFY2(sandbox.start(dir.filePath("log")), qPrintable(sandbox.errorText()));
    const int before = sandbox.log().size();
    QVERIFY(!sandbox.rawExchange(request).isEmpty());
    QTRY_VERIFY(sandbox.log().size() > before && sandbox.log().endsWith('\n'));
    QCOMPARE(sandbox.log().mid(before), line + '\n');
}

void SandboxProcessTest::servesManyClientsAtOnce()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(dir.filePath("many")));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(sandbox.dataDir() + "/ca.pem"));
    const QString check = sandbox.deployment("service/SignUpCheckCode");

    // Four clients, each with its own connections, send their requests at
    // the same time: one sign-up each, then account checks, server lists
    // and tokens, all of which must be answered.
    constexpr int clients = 4;
    constexpr int perClient = 12;
    QNetworkAccessManager managers[clients];
    QList<QNetworkReply *> replies;
    auto send = [&](int client, const QString &pathAndQuery) {
        QNetworkRequest request(QUrl(sandbox.baseUrl() + pathAndQuery));
        request.setSslConfiguration(ssl);
        replies << managers[client].get(request);
    };
    const QString apiId = sandbox.deployment("service/ApiId");
    const QString accountCheck = sandbox.deployment("service/AccountCheckCode");
    for (int c = 0; c < clients; ++c) {
        const QString email = QStringLiteral("user%1@example.org").arg(c);
        send(c, "adduser.json?" + SandboxProcess::query({{"check", check},
                                                         {"creationDate", QString::number(QDateTime::currentSecsSinceEpoch())},
                                                         {"user", email}, {"password", "pw"}, {"name", "N"},
                                                         {"email", email}, {"phoneNumber", ""}}) + "&company=nv");
        for (int i = 0; i < perClient; ++i) {
            if (i % 3 == 0)
                send(c, "checkUserAccount.json?" + SandboxProcess::query({{"check", accountCheck}, {"user", "nobody@example.org"}}));
            else if (i % 3 == 1)
                send(c, "portableapi/?api=populateservers&" + SandboxProcess::query({{"ApiID", apiId}}) + "&os=win");
            else
                send(c, "portableapi/?api=gen_token&" + SandboxProcess::query({{"ApiID", apiId}}));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.cbegin(), replies.cend(), [](QNetworkReply *r) { return r->isFinished(); }),
                             60000);
    int answered = 0;
    for (QNetworkReply *reply : qAsConst(replies)) {
        if (reply->error() == QNetworkReply::NoError && !QJsonDocument::fromJson(reply->readAll()).object().isEmpty())
            ++answered;
        reply->deleteLater();
    }
    QCOMPARE(answered, clients * (perClient + 1));
    for (int c = 0; c < clients; ++c) {
        const auto reply = sandbox.get("getuser.json?" + SandboxProcess::query({{"user", QStringLiteral("user%1@example.org").arg(c)}, {"check", "pw"}}));
        QCOMPARE(reply.json["status"].toObject()["error"].toBool(true), false);
    }
    QCOMPARE(sandbox.stop(), 0);
}

QTEST_GUILESS_MAIN(SandboxProcessTest)
#include "tst_sandboxprocess.moc"
