/*
 * Starts the sandbox program again and again, mostly with a data folder of its own for each test,
 * and checks it from outside: exit codes, output, files, log, memory and the answers to
 * hand-written requests. Well-formed requests go through the sandbox helper or Qt's network
 * classes, while malformed ones are written byte by byte, because those classes would not send
 * them. Clients made by trickle() depend on the test's event loop, whereas the prober measures
 * answer times on a thread of its own. The last test puts these pieces together: it takes a
 * snapshot of the stored state, loads the server from all sides and compares the state afterwards.
 */
#include "sandboxprocess.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include <signal.h>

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
    void stopSignalsEndItCleanly_data();
    void stopSignalsEndItCleanly();
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
    void refusesLinkedDataFolder();
    void refusesATakenPort();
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
    void holdsUnderAbuse();

private:
    // Gives back the name in the answer's status: the tests take an empty one as success and
    // expect "userExists" when the address is taken.
    QString signUp(SandboxProcess &sandbox, const QString &email, const QString &password);
    // A client that sends head a byte at a time and then goes on sending
    // "a" for ever.
    std::unique_ptr<QSslSocket> trickle(SandboxProcess &sandbox,
                                        const QByteArray &head = "GET /site/ HTTP/1.1\r\nHost: a\r\nX-Slow: ");
    // Shared by all tests, so each names its own subfolder; two that used the same name would
    // start on each other's accounts and secrets.
    QTemporaryDir dir;
};

namespace {

// The gzip form of data repeated count times, made a piece at a time.
QByteArray gzip(const QByteArray &data, int count = 1)
{
    // Zeroed, which tells zlib to use its default allocation functions.
    z_stream stream{};
    // 15 window bits plus 16 ask zlib for a gzip header and trailer instead of its own wrapper. A
    // failure returns an empty array, with nothing to free.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    char buffer[65536];
    for (int i = 0; i < count; ++i) {
        // The same bytes are fed again in every pass, so the whole input is never held in memory.
        // The cast is needed because next_in may not be const; deflate only reads from it.
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = uInt(data.size());
        // Z_FINISH belongs to the last pass alone, as it closes the stream. With count 1 that is
        // the first pass; with 128 it is the one where i is 127.
        const int flush = i + 1 == count ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again until it leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            // Appends only what this call produced: with 60000 bytes of the buffer left, 65536 -
            // 60000 = 5536.
            out.append(buffer, int(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// Normal requests, each on a fresh connection, one after another on a thread
// of their own, so that the test's event loop, busy with hundreds of
// clients, adds nothing to the times they take.
class Prober final : public QThread
{
public:
    // Keeps copies of all it needs, so the thread does not touch the test's objects. The thread
    // runs only after start().
    Prober(quint16 port, const QList<QSslCertificate> &authority, const QByteArray &request)
        : port(port), authority(authority), request(request)
    {
    }
    // Only raises a flag, which the loop sees after the current probe and its pause. Call wait()
    // before reading the results or destroying the object.
    void stop() { stopping = true; }

    // Milliseconds from connecting to the whole answer, per answered probe.
    QList<qint64> latencies;
    // Like the latencies, written by the probing thread without a lock, so read both only after
    // wait() has returned.
    int unanswered = 0;

protected:
    void run() override
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(authority);
        while (!stopping) {
            QElapsedTimer timer;
            // Started before the connection, so each time includes the TCP and TLS handshakes,
            // which is where a server short of threads would keep a client waiting.
            timer.start();
            QSslSocket socket;
            socket.setSslConfiguration(ssl);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
            QByteArray answer;
            // If the handshake fails or takes over ten seconds, the answer stays empty and the
            // probe counts as unanswered.
            if (socket.waitForEncrypted(10000)) {
                socket.write(request);
                // The request asks the server to close after its answer.
                while (socket.waitForReadyRead(10000))
                    answer += socket.readAll();
                // Picks up what may have arrived together with the close, when the wait above has
                // already returned false.
                answer += socket.readAll();
            }
            // Any other status counts as unanswered too, so a quick refusal cannot pass as a good
            // time.
            if (answer.startsWith("HTTP/1.1 200"))
                latencies << timer.elapsed();
            else
                ++unanswered;
            // Paces the probes; each still measures one request alone.
            QThread::msleep(100);
        }
    }

private:
    const quint16 port;
    const QList<QSslCertificate> authority;
    const QByteArray request;
    // Atomic because the test's thread sets it while run() reads it.
    std::atomic<bool> stopping{false};
};

// Takes the list by value, so sorting leaves the caller's order alone.
qint64 percentile(QList<qint64> values, int percent)
{
    // -1 marks that there was nothing to measure, which no elapsed time can be mistaken for.
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    // With 20 values, 50 gives index 10 and 95 gives index 19. For 100 the index would be 20, one
    // past the end, and is held at 19, the largest value.
    return values[std::min<int>(values.size() - 1, values.size() * percent / 100)];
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
    // No port was asked for here, so the address must show the one the sandbox took.
    QVERIFY(QRegularExpression("^https://127\\.0\\.0\\.1:\\d+/$").match(sandbox.baseUrl()).hasMatch());
    QVERIFY(sandbox.port() > 0);

    // The port differs between runs, so every address in the file must be built on the base
    // address; one left over from elsewhere would send the client to another server.
    QCOMPARE(sandbox.deployment("service/BackendBaseUrl"), sandbox.baseUrl());
    QCOMPARE(sandbox.deployment("service/TenantApiBase"), sandbox.baseUrl() + "v3/nv/");
    QCOMPARE(sandbox.deployment("service/HelpDeskBaseUrl"), sandbox.baseUrl() + "helpdesk/");
    QVERIFY(sandbox.deployment("service/InstallerUrl").startsWith(sandbox.baseUrl()));
    // Each pattern is anchored at both ends, so it checks the length and the characters of the
    // whole value. The range from \x21 to \x7e is printable ASCII without the space.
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
    // On a mismatch the message names the key and not its value.
    for (const auto &form : forms) {
        const QString value = sandbox.deployment(form.first);
        QVERIFY2(QRegularExpression(form.second).match(value).hasMatch(), qPrintable(form.first));
    }
    for (const char *key : {"DefaultVpnServer", "AlternateVpnServer", "DiagnosticServer", "ReachabilityHost"})
        QVERIFY(!sandbox.deployment(QStringLiteral("service/") + key).isEmpty());
    // The trust anchor and the publisher key sit beside the file.
    const QDir folder(sandbox.dataDir());
    // The deployment gives file names relative to the data folder, which filePath() resolves.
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
    // Qt's permission flags use one hexadecimal digit for each class of user, so 0x7777 opens the
    // folder to everyone. The sandbox must narrow a folder that exists already, not just create
    // new ones privately.
    QFile::setPermissions(dir.filePath("open"), QFileDevice::Permissions(0x7777));
    QVERIFY2(sandbox.start(dir.filePath("open")), qPrintable(sandbox.errorText()));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(sandbox.dataDir()).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions to
    // compare.
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QDirIterator files(sandbox.dataDir(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // 077 selects the bits of the group and of others: a file with 0600 gives 0, one with 0640
        // gives 040 and fails.
        QVERIFY2((info.st_mode & 077) == 0, qPrintable(path));
    }
}

void SandboxProcessTest::freshSecretsPerDataFolder()
{
    SandboxProcess first(NORVANE_SANDBOX_PATH);
    SandboxProcess second(NORVANE_SANDBOX_PATH);
    QVERIFY(first.start(dir.filePath("first")));
    QVERIFY(second.start(dir.filePath("second")));
    // Both run at the same time here, so each must have found a port of its own.
    QVERIFY(first.port() != second.port());
    // Compares values that are drawn for each folder. Names such as the servers are left out,
    // since two sandboxes may share those.
    for (const char *key : {"service/ApiId", "service/AccountCheckCode", "service/HelpDeskCredentials",
                            "client/userFileKey", "client/vpnPassword", "client/certificatePassword"})
        QVERIFY2(first.deployment(key) != second.deployment(key), key);
    QVERIFY(first.controlKey() != second.controlKey());
    // Each trusts its own CA only.
    QVERIFY(QFile(first.dataDir() + "/ca.pem").open(QIODevice::ReadOnly));
}

void SandboxProcessTest::stopSignalsEndItCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP (its terminal closed)") << int(SIGHUP);
}

void SandboxProcessTest::stopSignalsEndItCleanly()
{
    QFETCH(int, signal);
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    // A folder for each signal, for example "signal-15", so every row starts from nothing.
    QVERIFY(sandbox.start(dir.filePath(QStringLiteral("signal-%1").arg(signal))));
    // Sent straight to the process instead of through stop(), so that the signal under test is
    // what ends it.
    QCOMPARE(::kill(pid_t(sandbox.processId()), signal), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sandbox.isRunning(), 10000);
    // The process is gone by now; the call gives its exit code, which must be 0 and not the mark
    // of death by signal.
    QCOMPARE(sandbox.stop(), 0);
    QVERIFY(sandbox.log().contains("stopped"));
}

void SandboxProcessTest::restartKeepsAccountsAndSecrets()
{
    const QString folder = dir.filePath("restart");
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(folder));
    // An empty name means that the account was created, which the second half of the test builds
    // on.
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

    // The same folder again: the sandbox must read what it finds there instead of creating new
    // secrets.
    QVERIFY2(sandbox.start(folder), qPrintable(sandbox.errorText()));
    QCOMPARE(sandbox.deployment("service/ApiId"), apiId);
    QCOMPARE(sandbox.deployment("client/userFileKey"), userFileKey);
    QFile file(folder + "/ca.pem");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte for byte the same CA, so a client that trusted the sandbox before the restart can still
    // verify it.
    QCOMPARE(file.readAll(), ca);
    const auto reply = sandbox.get("getuser.json?" + SandboxProcess::query({{"user", "kept@example.org"}, {"check", "kept-secret"}}));
    QCOMPARE(reply.json["status"].toObject()["error"].toBool(), false);
    // Shows that the account itself came back from the stored data, beyond the status saying so.
    QCOMPARE(reply.json["user"].toObject()["email"].toString(), "kept@example.org");
    // A different password must not replace the stored account either.
    QCOMPARE(signUp(sandbox, "kept@example.org", "other"), "userExists");
    QCOMPARE(sandbox.stop(), 0);
}

void SandboxProcessTest::refusesBadCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no data folder") << QStringList{};
    QTest::newRow("data folder without value") << QStringList{"--data-dir"};
    // 70000 is beyond 65535, the largest port.
    QTest::newRow("port out of range") << QStringList{"--data-dir", dir.filePath("bad"), "--port", "70000"};
    // Starts with a digit, so it would pass a parser that stops at the first character it cannot
    // use.
    QTest::newRow("port not a number") << QStringList{"--data-dir", dir.filePath("bad"), "--port", "8x"};
    QTest::newRow("advice without action") << QStringList{"--data-dir", dir.filePath("bad"), "--advice", "720"};
    QTest::newRow("unknown option") << QStringList{"--data-dir", dir.filePath("bad"), "--verbose"};
}

void SandboxProcessTest::refusesBadCommandLines()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(NORVANE_SANDBOX_PATH, arguments);
    // A sandbox that accepted the arguments would go on serving, and this wait would run out and
    // fail the row.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 2 stands for a command line that cannot be used; the tests of a linked folder and a taken
    // port expect 1, for a start that failed.
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("usage:"));
    // Standard output is where a running sandbox announces its address, so a caller that waits for
    // that must find nothing there.
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

// A test that crashes closes the sandbox's input: the sandbox must not
// outlive it.
void SandboxProcessTest::stopsWhenItsInputEnds()
{
    QProcess process;
    process.start(NORVANE_SANDBOX_PATH, {"--data-dir", dir.filePath("input-ends"), "--stop-at-end-of-input"});
    QVERIFY(process.waitForStarted(30000));
    // Input is closed only after the address was announced, so the test sees a serving sandbox
    // stop and not one that gave up during its start.
    QVERIFY(process.waitForReadyRead(30000));
    QVERIFY(process.readLine().startsWith("listening on https://127.0.0.1:"));
    // Closes the pipe to the process, which reads it as the end of its input, just as it would if
    // this test had died.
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
    // The link must be refused before anything is written, as files created through it would land
    // in its target.
    QVERIFY(QDir(dir.filePath("target")).isEmpty());
}

// A second sandbox on the port of a running one does not start: it would
// otherwise get a share of the first one's clients.
void SandboxProcessTest::refusesATakenPort()
{
    SandboxProcess first(NORVANE_SANDBOX_PATH);
    QVERIFY2(first.start(dir.filePath("port-first")), qPrintable(first.errorText()));
    QProcess second;
    // Has its own data folder, so the port is the only thing the two compete for.
    second.start(NORVANE_SANDBOX_PATH, {"--data-dir", dir.filePath("port-second"), "--port", QString::number(first.port())});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    // The message must name the address and port, since the exit code alone does not tell this
    // from other failed starts.
    QVERIFY(second.readAllStandardError().contains("unable to listen on 127.0.0.1:" + QByteArray::number(first.port())));
}

void SandboxProcessTest::malformedRequestsGetHttpErrors_data()
{
    QTest::addColumn<QByteArray>("request");
    // The start of the status expected, or empty where any answer but a 2xx one will do, no answer
    // included.
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("not HTTP") << QByteArray("\x01\x02 garbage\r\n\r\n") << QByteArray("400");
    QTest::newRow("broken escape") << QByteArray("GET /getuser.json?user=%zz&check=x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                                   << QByteArray("400");
    // An escape needs two hexadecimal digits; here the value ends after one.
    QTest::newRow("escape cut short") << QByteArray("GET /getuser.json?user=a&check=%4 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                                      << QByteArray("400");
    // With two values for one key, picking either would be a guess, so the request is refused.
    QTest::newRow("key twice") << QByteArray("GET /getuser.json?user=a&user=b&check=x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                               << QByteArray("400");
    // The escapes themselves are valid, but the bytes 0xff and 0xfe do not occur in UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("GET /getuser.json?user=%ff%fe&check=x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                               << QByteArray("400");
    QTest::newRow("unknown path") << QByteArray("GET /portableapi HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                                  << QByteArray("404");
    QTest::newRow("form of another type")
        << QByteArray("POST /v3/nv/encp/ HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
                      "Connection: close\r\n\r\nA=B")
        << QByteArray("415");
    // Announces 100 bytes and sends the 6 of "APIID=", so the server can only see the body break
    // off.
    QTest::newRow("body shorter than announced")
        << QByteArray("POST /v3/nv/encp/ HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\nConnection: close\r\n\r\nAPIID=")
        << QByteArray("");
}

void SandboxProcessTest::malformedRequestsGetHttpErrors()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    // Static, so one sandbox takes every row in turn. If a row brought it down, the next one would
    // start it again instead of failing because of it.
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
    // A normal request must still get its normal JSON answer, which shows more than that the
    // process exists.
    QCOMPARE(sandbox.get("getuser.json?user=nobody&check=x").json["status"].toObject()["name"].toString(),
             "unknownUser");
}

void SandboxProcessTest::oversizedBodyIsRefused()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(dir.filePath("oversized")));
    const QByteArray credentials = sandbox.deployment("service/HelpDeskCredentials").toUtf8();
    // Valid credentials and a plain type, so the size is the only thing the two uploads differ in.
    const SandboxProcess::Headers headers{{"Authorization", "Basic " + credentials.toBase64()},
                                          {"Content-Type", "application/binary"}};
    const auto refused = sandbox.post("helpdesk/api/v2/uploads.json?filename=log.txt",
                                      QByteArray(9 * 1024 * 1024, 'x'), headers);
    // 9 MiB is too much and 1 MiB below is accepted, so the limit lies in between.
    QCOMPARE(refused.status, 413);
    const auto accepted = sandbox.post("helpdesk/api/v2/uploads.json?filename=log.txt",
                                       QByteArray(1024 * 1024, 'x'), headers);
    QCOMPARE(accepted.status, 201);
}

std::unique_ptr<QSslSocket> SandboxProcessTest::trickle(SandboxProcess &sandbox, const QByteArray &head)
{
    // The caller owns the socket. The timer is its child, so destroying the socket also ends the
    // sending.
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(sandbox.dataDir() + "/ca.pem"));
    socket->setSslConfiguration(ssl);
    // Well within the server's time-out for one read.
    auto *timer = new QTimer(socket.get());
    // Four bytes a second, so the connection is never idle for long and only a limit on the whole
    // head can end it.
    timer->setInterval(250);
    // Captures the plain pointer, since the handler belongs to the socket and must not own it.
    // sent counts the bytes written: with a head of 3, ticks 0 to 2 send it and every later tick
    // adds an "a". The default head stops inside a header's value, so the additions keep extending
    // that value.
    QObject::connect(timer, &QTimer::timeout, socket.get(), [socket = socket.get(), head, sent = 0]() mutable {
        socket->write(sent < head.size() ? head.mid(sent, 1) : QByteArray("a"));
        ++sent;
    });
    // Starts only after the handshake, so it is the HTTP request that is slow and not the TLS
    // setup.
    QObject::connect(socket.get(), &QSslSocket::encrypted, timer, qOverload<>(&QTimer::start));
    QObject::connect(socket.get(), &QSslSocket::disconnected, timer, &QTimer::stop);
    // Returns at once: nothing connects or is sent until the caller runs the event loop.
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), sandbox.port());
    return socket;
}

void SandboxProcessTest::unreadableBodiesAreRefused_data()
{
    // Inserted into a fixed head by the test, so each line must bring its own line end; the empty
    // line that closes the head is added there.
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("method");
    // Each body would be read, decoded and handed to the handler if the
    // request were let through.
    const QByteArray chunks = "3\r\nA=B\r\n0\r\n\r\n";
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << chunks << QByteArray("411")
                             << QByteArray("POST");
    // The length is correct for "A=B", but the chunked encoding still decides, so a length given
    // along with it does not get the body read.
    QTest::newRow("chunked with a length") << QByteArray("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n")
                                           << chunks << QByteArray("411") << QByteArray("POST");
    // The length is taken from the compressed bytes, so the framing is right and the encoding is
    // all there is to refuse.
    QTest::newRow("gzip") << "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzip("A=B").size()) + "\r\n"
                          << gzip("A=B") << QByteArray("415") << QByteArray("POST");
    QTest::newRow("brotli") << QByteArray("Content-Encoding: br\r\nContent-Length: 7\r\n")
                            << QByteArray("\x0b\x01\x80" "A=B\x03") << QByteArray("415") << QByteArray("POST");
    // This encoding changes nothing about the body. It is refused all the same: the header being
    // there is enough.
    QTest::newRow("identity") << QByteArray("Content-Encoding: identity\r\nContent-Length: 3\r\n") << QByteArray("A=B")
                              << QByteArray("415") << QByteArray("POST");
    QTest::newRow("no length") << QByteArray() << QByteArray("A=B") << QByteArray("411") << QByteArray("POST");
    // Two readers could disagree on where the body ends, after 3 bytes or after 300, so neither
    // length is taken.
    QTest::newRow("two lengths") << QByteArray("Content-Length: 3\r\nContent-Length: 300\r\n") << QByteArray("A=B")
                                 << QByteArray("400") << QByteArray("POST");
    QTest::newRow("length with a tail") << QByteArray("Content-Length: 3x\r\n") << QByteArray("A=B") << QByteArray("400")
                                        << QByteArray("POST");
    // Many number parsers accept a leading plus sign, but a length consists of digits only.
    QTest::newRow("signed length") << QByteArray("Content-Length: +3\r\n") << QByteArray("A=B") << QByteArray("400")
                                   << QByteArray("POST");
    // The HTTP library reads a body for these too, without a length until
    // the client stops.
    for (const char *method : {"PUT", "PATCH", "DELETE", "PRI"})
        QTest::addRow("%s without a length", method) << QByteArray() << QByteArray("A=B") << QByteArray("411")
                                                      << QByteArray(method);
}

// Bodies whose length is not known before they are read, or that would grow
// when decoded, are refused on their headers alone, and the connection ends
// there: what follows the head is never read as a body or as a request.
void SandboxProcessTest::unreadableBodiesAreRefused()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, method);
    static SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    if (!sandbox.isRunning())
        QVERIFY2(sandbox.start(dir.filePath("unreadable")), qPrintable(sandbox.errorText()));
    const QByteArray answer = sandbox.rawExchange(method + " /v3/nv/deviceoption/ HTTP/1.1\r\nHost: a\r\n"
                                                  "Content-Type: application/x-www-form-urlencoded\r\n"
                                                  + headers + "\r\n" + body);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    QVERIFY2(answer.contains("\r\nConnection: close\r\n"), answer.constData());
    // Counts the answers: a second one would mean that the bytes after the head were taken for
    // another request.
    QCOMPARE(answer.count("HTTP/1.1 "), 1);
    QVERIFY(sandbox.isRunning());
}

void SandboxProcessTest::encodedBodyIsNeverInflated()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(dir.filePath("inflate")));
    // 128 MiB of zeros in about 128 KB, sent without credentials.
    const QByteArray bomb = gzip(QByteArray(1024 * 1024, '\0'), 128);
    // Checks the input of the test: the body that is sent is small next to the 32 MiB allowed
    // below, so it can use that up only if it is inflated.
    QVERIFY(bomb.size() < 1024 * 1024);
    // One normal request first, so that what the server sets up for its first client is already
    // part of the peak taken next.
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
    // The peak only ever rises, so a brief inflation would still show. The allowance of 32 * 1024
    // KiB is a quarter of the 128 MiB the body would grow to.
    QVERIFY2(after - before < 32 * 1024, qPrintable(QStringLiteral("peak grew from %1 to %2 KiB").arg(before).arg(after)));
}

// A client that takes too long over a request head loses its connection,
// however regularly it sends.
void SandboxProcessTest::trickledHeadIsCutOff()
{
    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY(sandbox.start(dir.filePath("trickle")));
    const auto socket = trickle(sandbox);
    // Watches from before the event loop runs, so it exists by the time the handshake is waited
    // for.
    QSignalSpy disconnected(socket.get(), &QSslSocket::disconnected);
    QVERIFY(QSignalSpy(socket.get(), &QSslSocket::encrypted).wait(30000));
    QVERIFY(disconnected.wait(30000));
    // The connection is closed without any answer, as there was no complete request to answer.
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
    // Counted by callbacks on this thread, which run while the waits below turn the event loop.
    int encrypted = 0;
    int cut = 0;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(trickle(sandbox));
        connect(slow.back().get(), &QSslSocket::encrypted, this, [&encrypted] { ++encrypted; });
        connect(slow.back().get(), &QSslSocket::disconnected, this, [&cut] { ++cut; });
    }
    // 32 of the 40 are enough to go on, so a few late handshakes do not hold up the request that
    // is to be measured.
    QTRY_VERIFY_WITH_TIMEOUT(encrypted >= 32, 30000);

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(sandbox.baseUrl() + "portableapi/?api=populateservers&os=win&ApiID="
                                 + sandbox.deployment("service/ApiId")));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(sandbox.dataDir() + "/ca.pem"));
    request.setSslConfiguration(ssl);
    QNetworkReply *reply = network.get(request);
    // Stays -1 until the answer arrives, so no answer cannot be confused with zero clients cut.
    int cutWhenAnswered = -1;
    // Takes the count at the moment of the answer; read after the wait, it could include clients
    // cut off later.
    connect(reply, &QNetworkReply::finished, this, [&] { cutWhenAnswered = cut; });
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Zero shows that the request did not have to wait for a slow client to be dropped and make
    // room.
    QCOMPARE(cutWhenAnswered, 0);
    reply->deleteLater();
}

void SandboxProcessTest::loggedTextCannotForgeLines_data()
{
    QTest::addColumn<QByteArray>("request");
    // The complete line expected in the log: method, path and status, with the escapes written out
    // as text.
    QTest::addColumn<QByteArray>("line");
    // The escaped %0a stays on the line as \x0a, while %20 becomes a real space. The "200" is part
    // of the client's path; the status is the last field, 404.
    QTest::newRow("line feed in the path")
        << QByteArray("GET /site/%0aGET%20/forged%20200 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        << QByteArray("GET /site/\\x0aGET /forged 200 404");
    QTest::newRow("carriage return and terminal escape")
        << QByteArray("GET /site/%0d%1b[2J%7f HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        << QByteArray("GET /site/\\x0d\\x1b[2J\\x7f 404");
    // The client sends a backslash followed by "x0a". Doubling the backslash tells this text apart
    // from an escaped line feed, which is logged with a single one.
    QTest::newRow("backslash") << QByteArray("GET /site/%5cx0a HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                               << QByteArray("GET /site/\\\\x0a 200");
    QTest::newRow("bytes beyond ASCII")
        << QByteArray("GET /site/%c2%85%e2%80%a8 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        << QByteArray("GET /site/\\xc2\\x85\\xe2\\x80\\xa8 200");
    // The request has no path, so the line holds two spaces between the method and the status.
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
    // The log grows from row to row, as they share a sandbox; only what follows this position
    // belongs to the request below.
    const int before = sandbox.log().size();
    QVERIFY(!sandbox.rawExchange(request).isEmpty());
    // The log line reaches the test separately from the answer, so it may arrive later. The line
    // end shows that it is complete.
    QTRY_VERIFY(sandbox.log().size() > before && sandbox.log().endsWith('\n'));
    // Compares everything that was added, so an extra line fails the test as much as a wrong one.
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
    // Four each of the three kinds chosen by i % 3: account checks at 0, 3, 6 and 9, server lists
    // at 1, 4, 7 and 10, tokens at 2, 5, 8 and 11.
    constexpr int perClient = 12;
    QNetworkAccessManager managers[clients];
    QList<QNetworkReply *> replies;
    // Only hands the request to the manager; no answer is handled before the wait below, so all
    // clients have queued everything by then.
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
        // Needs a JSON object with content as well as an answer without error, so an empty page
        // does not count.
        if (reply->error() == QNetworkReply::NoError && !QJsonDocument::fromJson(reply->readAll()).object().isEmpty())
            ++answered;
        reply->deleteLater();
    }
    // The sign-up comes on top of the twelve, so 4 * (12 + 1) = 52.
    QCOMPARE(answered, clients * (perClient + 1));
    // Signs in to each new account, since an answered sign-up does not yet show that all four were
    // stored side by side.
    for (int c = 0; c < clients; ++c) {
        const auto reply = sandbox.get("getuser.json?" + SandboxProcess::query({{"user", QStringLiteral("user%1@example.org").arg(c)}, {"check", "pw"}}));
        QCOMPARE(reply.json["status"].toObject()["error"].toBool(true), false);
    }
    QCOMPARE(sandbox.stop(), 0);
}

// A bounded abuse run: 300 sign-ins at once, 64 slow clients (most slow over
// their head, some over their body), and oversized, encoded, chunked and
// malformed requests aimed at requests that would change what is stored,
// all at the same time. Throughout, a normal request on a fresh connection
// is answered within a second; the sandbox's peak memory stays under a
// bound; and what was stored before is unchanged after. It ends by itself
// once the sign-ins are answered, and prints its figures.
void SandboxProcessTest::holdsUnderAbuse()
{
    // The sign-ins are spread evenly over these, so each account is signed in to 30 times in a run
    // of 300.
    constexpr int accounts = 10;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator makes each password hash about five times
    // slower: a fifth of the sign-ins keep the run as short.
    constexpr int signIns = 60;
#else
    constexpr int signIns = 300;
#endif
    constexpr int slowHeads = 48;
    constexpr int slowBodies = 16;
    constexpr int hostileClients = 4;
    // Both bounds are several times what a run takes on an idle machine (the
    // figures below), for a loaded two-core one.
    constexpr qint64 latencyBound = 1000;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory and its quarantine of freed blocks.
    constexpr qint64 memoryBoundKiB = 1536 * 1024;
#else
    // 256 MiB, written in the unit that peakMemoryKiB() returns.
    constexpr qint64 memoryBoundKiB = 256 * 1024;
#endif

    SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
    QVERIFY2(sandbox.start(dir.filePath("abuse")), qPrintable(sandbox.errorText()));
    const QByteArray apiId = sandbox.deployment("service/ApiId").toLatin1();
    const QByteArray controlKey = sandbox.controlKey();
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(sandbox.dataDir() + "/ca.pem");
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(authority);

    auto userName = [](int n) { return QStringLiteral("abuse%1@example.org").arg(n); };
    // The number in hexadecimal, filled with zeros to 32 characters: n = 3 gives 28 zeros and
    // "ab03". Each account thus has a device id that differs from the others.
    auto udid = [](int n) { return QStringLiteral("%1").arg(0xab00 + n, 32, 16, QLatin1Char('0')); };
    for (int n = 0; n < accounts; ++n) {
        QCOMPARE(signUp(sandbox, userName(n), "pw" + QString::number(n)), QString());
        const auto device = sandbox.get("adddevice.json?" + SandboxProcess::query({
            {"check", sandbox.deployment("service/AccountCheckCode")}, {"udid", udid(n)}, {"user", userName(n)},
            {"apn", "desktop"}, {"nickName", "PC"}, {"systemVersion", "10.0"}, {"imageProfile", "medium"},
            {"videoProfile", "medium"}, {"compression", "true"}, {"blockAdvert", "false"}, {"blockTracking", "true"},
            {"systemName", "Windows"}, {"proxyServer", sandbox.deployment("service/DefaultVpnServer")},
            {"proxyPort", "iKev2"}}));
        QCOMPARE(device.json["status"].toObject()["error"].toBool(true), false);
    }
    // Gives the advice a value that two of the requests below try to replace, so a change to it
    // would show.
    QCOMPARE(sandbox.control("control/advice", "code=4242&action=Restart").status, 200);
    // Collects what the refused requests aim at, the advice, the tickets, the update and every
    // account with its devices, into one object that can be compared as a whole.
    auto stored = [&] {
        QJsonObject state{{"advice", sandbox.control("control/advice").json},
                          {"tickets", sandbox.control("control/tickets").json},
                          {"update", sandbox.get("v3/nv/checkupdates/?version=1.0&os=win").json}};
        for (int n = 0; n < accounts; ++n)
            state.insert(userName(n), sandbox.control("control/account?" + SandboxProcess::query({{"user", userName(n)}})).json);
        return state;
    };
    const QJsonObject before = stored();
    // Guards the comparison at the end: two snapshots that are equal because they are both empty
    // would prove nothing.
    QVERIFY(!before[userName(0)].toObject()["devices"].toArray().isEmpty());
    const qint64 memoryBefore = sandbox.peakMemoryKiB();

    // Requests that would change what is stored if they were taken, each
    // with the status that refuses it.
    const QByteArray bearer = "Authorization: Bearer " + controlKey + "\r\n";
    // Asks for the connection to be closed, because the clients below take the disconnection as
    // the end of the answer.
    const QByteArray form = "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n";
    // Adds no length of its own: the headers passed in must bring it, and some leave it out or
    // give it twice on purpose.
    auto post = [](const QByteArray &path, const QByteArray &headers, const QByteArray &body) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
    };
    auto length = [](const QByteArray &body) { return "Content-Length: " + QByteArray::number(body.size()) + "\r\n"; };
    const QByteArray deleteUser = "user=" + userName(0).toLatin1();
    // Names another action than the one stored, so accepting it would change the advice.
    const QByteArray advice = gzip("code=4242&action=Reinstall");
    const QByteArray bomb = gzip(QByteArray(1024 * 1024, '\0'), 128);
    const QByteArray oversized(9 * 1024 * 1024, 'x');
    const QByteArray help = "Authorization: Basic " + sandbox.deployment("service/HelpDeskCredentials").toUtf8().toBase64()
        + "\r\nContent-Type: application/binary\r\nConnection: close\r\n";
    const QList<QPair<QByteArray, QByteArray>> hostile{
        {post("/control/delete-user", bearer + form + "Transfer-Encoding: chunked\r\n",
              QByteArray::number(deleteUser.size(), 16) + "\r\n" + deleteUser + "\r\n0\r\n\r\n"), "411"},
        {post("/control/advice", bearer + form + "Content-Encoding: gzip\r\n" + length(advice), advice), "415"},
        {post("/v3/nv/deviceoption/", form + "Content-Encoding: gzip\r\n" + length(bomb), bomb), "415"},
        {post("/control/delete-device", bearer + form, "udid=" + udid(0).toLatin1()), "411"},
        {post("/control/update", bearer + form + "Content-Length: 11\r\nContent-Length: 11\r\n", "version=9.9"), "400"},
        {post("/helpdesk/api/v2/uploads.json?filename=big.bin", help + length(oversized), oversized), "413"},
        {post("/control/advice", bearer + form + length("code=4242&action=%zz"), "code=4242&action=%zz"), "400"},
        {post("/control/delete-user", bearer + form + length("user=a&" + deleteUser), "user=a&" + deleteUser), "400"},
        {post("/v3/nv/encp/", form + length("APIID=" + apiId + "&UDID=" + udid(1).toLatin1() + "&OPTION=%ff"),
              "APIID=" + apiId + "&UDID=" + udid(1).toLatin1() + "&OPTION=%ff"), "400"},
        {post("/control/delete-device", bearer + "Content-Type: text/plain\r\nConnection: close\r\n"
                  + length("udid=" + udid(2).toLatin1()), "udid=" + udid(2).toLatin1()), "415"},
        {"GET /getuser.json?user=%zz&check=x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "400"},
    };

    // Read by the callbacks that start a new client when one ends. Once it is false they do
    // nothing more, so no replacements appear while the run is being taken down.
    bool running = true;
    // Sockets are added and stay here until the test ends, also after their connection was cut.
    // Growing the vector moves the owning pointers and not the sockets, so the plain pointers in
    // the callbacks stay valid.
    std::vector<std::unique_ptr<QSslSocket>> sockets;

    // Slow clients; the server cuts them off at its deadline, and each one
    // cut comes back at once.
    int slowEncrypted = 0;
    int slowCut = 0;
    // A std::function, since the callback below has to call it again for the replacement.
    std::function<void(bool)> slowClient = [&](bool overBody) {
        // The slow body announces 100000 bytes, and the letters added by trickle() lengthen its
        // action value, four a second, so it does not get complete during the run.
        const QByteArray head = overBody ? post("/control/advice", bearer + form + "Content-Length: 100000\r\n", "code=4242&action=")
                                         : QByteArray("GET /site/ HTTP/1.1\r\nHost: a\r\nX-Slow: ");
        sockets.push_back(trickle(sandbox, head));
        QSslSocket *socket = sockets.back().get();
        connect(socket, &QSslSocket::encrypted, this, [&slowEncrypted] { ++slowEncrypted; });
        connect(socket, &QSslSocket::disconnected, this, [&, overBody] {
            if (!running)
                return;
            ++slowCut;
            // The replacement is made from the event loop, after the handlers of the closing
            // socket have returned.
            QTimer::singleShot(0, this, [&, overBody] { slowClient(overBody); });
        });
    };
    // With 48 and 16 clients, numbers 0 to 47 are slow over the head and 48 to 63 over the body.
    for (int i = 0; i < slowHeads + slowBodies; ++i)
        slowClient(i >= slowHeads);
    // All of them are connected before anything is measured. Replacements count as well, hence a
    // comparison with >= and not with ==.
    QTRY_VERIFY_WITH_TIMEOUT(slowEncrypted >= slowHeads + slowBodies, 30000);

    QElapsedTimer run;
    run.start();
    // A request that changes nothing and asks for the close that run() waits for.
    Prober prober(sandbox.port(), authority,
                  "GET /portableapi/?api=populateservers&os=win&ApiID=" + apiId
                      + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    prober.start();
    // Whichever way the run ends, no client goes on after it.
    const auto end = qScopeGuard([&] {
        running = false;
        prober.stop();
        prober.wait();
        for (auto &socket : sockets)
            socket->abort();
    });

    // Hostile requests, one after another on each of a few connections.
    int hostileSent = 0;
    QStringList hostileFaults;
    // Each request gets a new connection. The client then moves four places on: with 11 requests,
    // the one starting at 0 goes through 4, 8, 1, 5, 9, 2, 6, 10, 3 and 7 before it comes back to
    // 0. The step and the number of requests share no factor, so each client reaches every
    // request; keep that in mind when changing either.
    std::function<void(int)> hostileClient = [&](int next) {
        if (!running)
            return;
        sockets.push_back(std::make_unique<QSslSocket>());
        QSslSocket *socket = sockets.back().get();
        socket->setSslConfiguration(ssl);
        // Shared by the two handlers that add to it, and released with the socket they are
        // connected to.
        auto answer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::encrypted, this, [socket, &hostile, next] { socket->write(hostile[next].first); });
        connect(socket, &QSslSocket::readyRead, this, [socket, answer] { *answer += socket->readAll(); });
        // Takes the last bytes and judges the answer here, because it may arrive in several pieces
        // and is complete only at the close.
        connect(socket, &QSslSocket::disconnected, this, [&, socket, answer, next] {
            if (!running)
                return;
            *answer += socket->readAll();
            ++hostileSent;
            // Keeps going after a wrong answer, so the report at the end can list every request
            // that went wrong.
            if (!answer->startsWith("HTTP/1.1 " + hostile[next].second))
                hostileFaults << QStringLiteral("request %1 answered %2").arg(next).arg(QString::fromLatin1(answer->left(40)));
            QTimer::singleShot(0, this, [&, next] { hostileClient((next + hostileClients) % hostile.size()); });
        });
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), sandbox.port());
    };
    for (int i = 0; i < hostileClients; ++i)
        hostileClient(i);

    // The sign-ins, all sent at once: each manager keeps six connections.
    QList<qint64> signInTimes;
    int signedIn = 0;
    int signInsAnswered = 0;
    // 300 / 6 = 50 managers, which get six requests each. With six connections to a manager, none
    // has to queue in the client, and all 300 reach the server together.
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers(signIns / 6);
    for (auto &manager : managers)
        manager = std::make_unique<QNetworkAccessManager>();
    for (int i = 0; i < signIns; ++i) {
        const int n = i % accounts;
        QNetworkRequest request(QUrl(sandbox.baseUrl() + "getuser.json?"
                                     + SandboxProcess::query({{"user", userName(n)}, {"check", "pw" + QString::number(n)}})));
        request.setSslConfiguration(ssl);
        QNetworkReply *reply = managers[std::size_t(i) % managers.size()]->get(request);
        // Kept for each request, so its time can be worked out on the same clock as the whole run.
        const qint64 sent = run.elapsed();
        connect(reply, &QNetworkReply::finished, this, [&, reply, n, sent] {
            ++signInsAnswered;
            signInTimes << run.elapsed() - sent;
            const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
            // Checks that the answer is for the account that asked, since a mix-up between
            // parallel requests could still carry a status without error.
            if (!answer["status"].toObject()["error"].toBool(true) && answer["user"].toObject()["user"].toString() == userName(n))
                ++signedIn;
            reply->deleteLater();
        });
    }
    // Waits for answers, not for successes; a refused sign-in shows up in the count checked at the
    // end.
    QTRY_VERIFY_WITH_TIMEOUT(signInsAnswered == signIns, 120000);
    // Taken before the wait for the slow clients, so the printed figure covers the sign-ins alone.
    const qint64 signInsTook = run.elapsed();
    // The run goes on at least until the server has cut off every client
    // that was slow over its head.
    QTRY_VERIFY_WITH_TIMEOUT(slowCut >= slowHeads, 30000);

    // Cleared as soon as the load has done its work, so the callbacks start no more clients while
    // the results are read.
    running = false;
    prober.stop();
    // The thread has ended after this, and only then may its latencies and its count be read.
    QVERIFY(prober.wait(30000));
    const qint64 memoryPeak = sandbox.peakMemoryKiB();

    // Printed ahead of the checks, so the figures are there even when one of them fails.
    qInfo("abuse run: %lld ms; sign-ins: %d of %d succeeded, all answered after %lld ms (each: median %lld ms, "
          "slowest %lld ms)",
          run.elapsed(), signedIn, signIns, signInsTook, percentile(signInTimes, 50), percentile(signInTimes, 100));
    qInfo("normal requests on fresh connections: %d answered, %d not; median %lld ms, 95th percentile %lld ms, "
          "slowest %lld ms (bound %lld ms)",
          int(prober.latencies.size()), prober.unanswered, percentile(prober.latencies, 50),
          percentile(prober.latencies, 95), percentile(prober.latencies, 100), latencyBound);
    qInfo("sandbox peak resident memory: %lld KiB before the run, %lld KiB after (bound %lld KiB)", memoryBefore,
          memoryPeak, memoryBoundKiB);
    qInfo("slow clients cut off by the server: %d; hostile requests answered: %d", slowCut, hostileSent);

    QCOMPARE(signedIn, signIns);
    QCOMPARE(prober.unanswered, 0);
    // Enough probes for the slowest one to say something; with an empty list the percentile would
    // be -1 and pass the bound.
    QVERIFY(prober.latencies.size() >= 10);
    // The 100th percentile is the slowest probe, so the bound holds for every single one.
    QVERIFY2(percentile(prober.latencies, 100) < latencyBound, "a normal request waited too long");
    QVERIFY2(memoryPeak < memoryBoundKiB, "the sandbox held too much memory");
    QVERIFY2(hostileFaults.isEmpty(), qPrintable(hostileFaults.join("; ")));
    // At least as many answers as there are different requests in the list.
    QVERIFY(hostileSent >= hostile.size());
    // Read after the load has ended and compared as a whole, so a single changed field in the
    // advice, the tickets, the update or an account fails the test.
    QCOMPARE(stored(), before);
    QCOMPARE(sandbox.stop(), 0);
}

QTEST_GUILESS_MAIN(SandboxProcessTest)
#include "tst_sandboxprocess.moc"
