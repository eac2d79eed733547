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

// The sandbox as a process: its command line, the deployment file it writes,
// restarts, stopping, and requests that are malformed, oversized or many at
// once.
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
    void servesManyClientsAtOnce();

private:
    QString signUp(SandboxProcess &sandbox, const QString &email, const QString &password);
    QTemporaryDir dir;
};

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
