/*
 * Drives ServerApi::sendSupportTicket against a local HTTP server and checks both what travels and
 * what the client reports back. A submission is two requests in a row: the log file is posted
 * first, and the token in that reply goes into the ticket posted second. The usual path of a test
 * is to point the logger at a file, set the server's replies, attach spies to supportTicketSent
 * and error, submit, wait until no reply is left, and then compare the requests the server
 * recorded. One test puts a bare socket server in its place, since the order of headers has to be
 * read from the raw bytes.
 */
#include "api/serverapi.h"
#include "common/logger.h"
#include "testenvironment.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <memory>

// Table columns are stored through Qt's meta-type system, so registering the type lets a whole
// reply stand as one column in failures_data.
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

// The leading /helpdesk comes from the base URL that init writes, and the client appends the rest.
// Neither constant holds a query: the file name sent with the upload is checked on its own in
// ticket().
const QByteArray uploadPath = "/helpdesk/api/v2/uploads.json";
const QByteArray ticketPath = "/helpdesk/api/v2/tickets.json";

// Sets status and body and leaves the other fields at their defaults, so that a table row can
// state a reply in one expression.
TestServer::Response answer(int status, const QByteArray &body)
{
    TestServer::Response response;
    response.status = status;
    response.body = body;
    return response;
}

// The login and the email differ so that ticket() can tell which of the two reaches the requester
// field; with equal values a mix-up would pass. The name has letters outside ASCII to exercise the
// encoding of the JSON body.
User zoe()
{
    User user;
    user.user = QStringLiteral("zoe@example.org");
    user.email = QStringLiteral("zoe.mail@example.org");
    user.name = QStringLiteral("Zoë Ünal");
    return user;
}

} // namespace

// Qt Test runs init and cleanup around every row of every test function, so the server and the
// client start fresh each time and no request count or reply carries over. The environment lives
// as long as the test object.
class tst_ServerApiHelpDesk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ticket_data();
    void ticket();
    void failures_data();
    void failures();
    void unreadableLog();
    void independentSubmissions();
    void headerOrderOnTheWire();

private:
    // Points the logger at a file of that name holding text, leaving the
    // test's own message handler in place.
    QString useLog(const QString &name, const QByteArray &text);
    bool settled();

    TestEnvironment environment;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<ServerApi> api;
    // The header value expected on both requests, worked out once per row in init.
    QByteArray authorization;
};

void tst_ServerApiHelpDesk::init()
{
    server = std::make_unique<TestServer>();
    QVERIFY(server->isListening());
    // Written before the client is made, so that it finds this server's address whenever it reads
    // the setting. The port belongs to the server of this row, hence the rewrite each time.
    environment.writeDeployment({{QStringLiteral("service/HelpDeskBaseUrl"), server->baseUrl() + QStringLiteral("helpdesk/")}});
    // Basic authentication is the scheme name followed by the Base64 of user and password joined
    // by a colon. init sets nothing but the base URL, so this pair has to agree with the
    // credentials the client gets from the rest of the test setup.
    authorization = "Basic " + QByteArray("support@example.org:help-desk-password").toBase64();
    api = std::make_unique<ServerApi>();
}

void tst_ServerApiHelpDesk::cleanup()
{
    // The client goes first, together with the replies it owns, so no request is still open when
    // the server it talks to disappears.
    api.reset();
    server.reset();
}

QString tst_ServerApiHelpDesk::useLog(const QString &name, const QByteArray &text)
{
    const QString folder = environment.path() + QStringLiteral("/logs");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
    // Closing flushes the text, so the logger and the later upload find the whole content on disk.
    file.close();
    // Installing nullptr is the way to read the current handler: the call returns it and puts Qt's
    // default in its place for a moment. Whatever handler setup may leave behind is then replaced
    // by the saved one, so Qt Test goes on seeing the messages.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Logger::setup(path);
    qInstallMessageHandler(testHandler);
    return path;
}

// Looks for replies anywhere below the client in the object tree. While one exists a request is
// running or its result is not yet cleared away; qWaitFor spins the event loop, which also carries
// out deferred deletions. Gives false when replies remain after ten seconds.
bool tst_ServerApiHelpDesk::settled()
{
    return QTest::qWaitFor([this] { return api->findChildren<QNetworkReply *>().isEmpty(); }, 10000);
}

void tst_ServerApiHelpDesk::ticket_data()
{
    QTest::addColumn<QString>("logName");
    QTest::addColumn<QByteArray>("dispositionName");
    QTest::addColumn<QByteArray>("uploadReply");
    QTest::addColumn<QString>("token");

    QTest::newRow("plain name") << QStringLiteral("log.txt") << QByteArray("log.txt")
                                << QByteArray(R"({"upload":{"token":"6bk3gql82em5nmf"}})") << QStringLiteral("6bk3gql82em5nmf");
    // The header can carry Latin-1 at most: ł and € have no code there and become one question
    // mark each, while é becomes the single byte E9. The query keeps the name whole, and its #
    // would cut the address short if it were not encoded.
    QTest::newRow("letters outside Latin-1")
        << QStringLiteral("journal ł€é #1.txt") << QByteArray("journal ??\xe9 #1.txt")
        << QByteArray(R"({"upload":{"token":"t2"}})") << QStringLiteral("t2");
    // Valid JSON without a token is no error to the client: the ticket still goes out, and its
    // uploads array holds one empty string instead of being empty.
    QTest::newRow("upload reply without upload") << QStringLiteral("log.txt") << QByteArray("log.txt") << QByteArray("{}")
                                                 << QString();
}

// The log goes up with both headers, then the ticket refers to its token.
void tst_ServerApiHelpDesk::ticket()
{
    QFETCH(QString, logName);
    QFETCH(QByteArray, dispositionName);
    QFETCH(QByteArray, uploadReply);
    QFETCH(QString, token);

    const QString logPath = useLog(logName, "first line\nsecond line ✓\n");
    server->setResponse(uploadPath, answer(201, uploadReply));
    server->setResponse(ticketPath, answer(201, R"({"ticket":{"id":35436}})"));
    // The spies have to be connected before the submission, or an early signal would be missed.
    QSignalSpy sent(api.get(), &ServerApi::supportTicketSent);
    QSignalSpy errors(api.get(), &ServerApi::error);

    api->sendSupportTicket(zoe(), QStringLiteral("Problem ✓"), QStringLiteral("It fails.\nTests: ok"));
    // wait() returns at the first signal. Letting the replies settle afterwards gives a second
    // signal or a late error the time to show up, which is what makes the two counts below
    // meaningful.
    QVERIFY(sent.wait());
    QVERIFY(settled());
    QCOMPARE(sent.count(), 1);
    QCOMPARE(errors.count(), 0);

    const QList<TestServer::Request> requests = server->requests();
    // Also guards the at(0) and at(1) below: a failed comparison leaves the function.
    QCOMPARE(requests.size(), 2);
    const TestServer::Request upload = requests.at(0);
    QCOMPARE(upload.method, QByteArray("POST"));
    QCOMPARE(upload.path, uploadPath);
    QCOMPARE(upload.queryValue(QStringLiteral("filename")), logName);
    QCOMPARE(upload.header("Content-Type"), QByteArray("application/binary"));
    QCOMPARE(upload.header("Authorization"), authorization);
    QCOMPARE(upload.header("Content-Disposition"),
             QByteArray("form-data; name=\"AttachedFile1\"; filename=\"") + dispositionName + '"');
    // The upload is compared with the file as it stands on disk, not with the literal above. The
    // check for the second line then rules out that both were merely empty, and its ✓ shows that
    // the UTF-8 bytes went through unchanged.
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(upload.body, log.readAll());
    QVERIFY(upload.body.contains("second line ✓"));

    const TestServer::Request ticket = requests.at(1);
    QCOMPARE(ticket.method, QByteArray("POST"));
    QCOMPARE(ticket.path, ticketPath);
    QCOMPARE(ticket.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(ticket.header("Authorization"), authorization);
    QVERIFY2(ticket.body.contains("\n    "), "the ticket is indented JSON");
    const QJsonObject document = QJsonDocument::fromJson(ticket.body).object();
    const QJsonObject fields = document.value(QLatin1String("ticket")).toObject();
    QCOMPARE(fields.value(QLatin1String("subject")).toString(), QStringLiteral("Problem ✓"));
    const QJsonObject comment = fields.value(QLatin1String("comment")).toObject();
    QCOMPARE(comment.value(QLatin1String("body")).toString(), QStringLiteral("It fails.\nTests: ok"));
    QCOMPARE(comment.value(QLatin1String("uploads")).toArray(), QJsonArray{token});
    const QJsonObject requester = fields.value(QLatin1String("requester")).toObject();
    QCOMPARE(requester.value(QLatin1String("name")).toString(), QStringLiteral("Zoë Ünal"));
    QCOMPARE(requester.value(QLatin1String("email")).toString(), QStringLiteral("zoe.mail@example.org"));
    // JSON has a single number type, which Qt reports as double, so a quoted "1" fails here.
    QVERIFY(requester.value(QLatin1String("locale_id")).isDouble());
    QCOMPARE(requester.value(QLatin1String("locale_id")).toInt(), 1);
}

// The requests column tells how far a submission gets: 1 when the upload fails and the ticket must
// stay unsent, 2 when both go out. Rows with a failing upload still hold a good ticket reply, so a
// ticket sent against that rule would be answered normally and show up in the count.
void tst_ServerApiHelpDesk::failures_data()
{
    QTest::addColumn<TestServer::Response>("uploadResponse");
    QTest::addColumn<TestServer::Response>("ticketResponse");
    QTest::addColumn<int>("type"); // -1: the ticket counts as sent
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("code"); // -1: not compared
    QTest::addColumn<int>("requests");

    const TestServer::Response uploaded = answer(201, R"({"upload":{"token":"tok"}})");
    const TestServer::Response created = answer(201, R"({"ticket":{"id":1}})");
    QTest::newRow("credentials refused") << answer(401, R"({"error":"Couldn't authenticate you"})") << created
                                         << int(ServerApi::Error::Network) << QStringLiteral("sendAttachment")
                                         << int(QNetworkReply::AuthenticationRequiredError) << 1;
    // Status 200 satisfies the network layer, so the failure comes from parsing the body and is
    // reported as a Parse error under the same request name.
    QTest::newRow("upload reply not JSON") << answer(200, "<html>maintenance</html>") << created
                                           << int(ServerApi::Error::Parse) << QStringLiteral("sendAttachment") << -1 << 1;
    QTest::newRow("ticket refused") << uploaded << answer(500, "{}") << int(ServerApi::Error::Network)
                                    << QStringLiteral("sentTicket") << int(QNetworkReply::InternalServerError) << 2;
    QTest::newRow("ticket reply not JSON") << uploaded << answer(201, "created") << int(ServerApi::Error::Parse)
                                           << QStringLiteral("sentTicket") << -1 << 2;
    QTest::newRow("help desk's error description still counts as sent")
        << uploaded << answer(200, R"({"error":"RecordInvalid","description":"Record validation errors"})") << -1
        << QString() << -1 << 2;
}

void tst_ServerApiHelpDesk::failures()
{
    QFETCH(TestServer::Response, uploadResponse);
    QFETCH(TestServer::Response, ticketResponse);
    QFETCH(int, type);
    QFETCH(QString, request);
    QFETCH(int, code);
    QFETCH(int, requests);

    useLog(QStringLiteral("log.txt"), "log\n");
    server->setResponse(uploadPath, uploadResponse);
    server->setResponse(ticketPath, ticketResponse);
    QSignalSpy sent(api.get(), &ServerApi::supportTicketSent);
    QSignalSpy errors(api.get(), &ServerApi::error);

    api->sendSupportTicket(zoe(), QStringLiteral("s"), QStringLiteral("t"));
    // The server may count a request before the client has handled its answer. Hence three steps:
    // wait for the expected number, let the replies finish, then compare again to catch a request
    // too many.
    QTRY_COMPARE(server->requestCount(), requests);
    QVERIFY(settled());
    QCOMPARE(server->requestCount(), requests);
    if (type < 0) {
        QCOMPARE(sent.count(), 1);
        QCOMPARE(errors.count(), 0);
        return;
    }
    QCOMPARE(sent.count(), 0);
    QCOMPARE(errors.count(), 1);
    // Reached just when there is exactly one error, so first() has something to return; the
    // signal's single argument is the error itself.
    const auto error = errors.first().first().value<ServerApi::Error>();
    QCOMPARE(error.type, type);
    QCOMPARE(error.request, request);
    if (code >= 0)
        QCOMPARE(error.code, code);
}

// A log that cannot be read goes up empty; the ticket follows.
void tst_ServerApiHelpDesk::unreadableLog()
{
    // The logger keeps the name of a file it could not open: its folder
    // would have to be inside a plain file.
    const QString blocker = environment.path() + QStringLiteral("/not-a-folder");
    // Opening and closing leaves an empty plain file. A path below it cannot be opened by anybody,
    // whereas a permission bit would not stop a user who may read everything.
    QFile plain(blocker);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = blocker + QStringLiteral("/gone.txt");
    // The same exchange of handlers as in useLog, which cannot serve here because it would create
    // the folder and the file.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Logger::setup(path);
    qInstallMessageHandler(testHandler);
    // These two checks secure the premise: the logger names the file, yet nobody can read it.
    // Otherwise an empty upload would prove nothing.
    QCOMPARE(Logger::fileName(), path);
    QVERIFY(!QFile(path).open(QIODevice::ReadOnly));
    server->setResponse(uploadPath, answer(201, R"({"upload":{"token":"tok"}})"));
    QSignalSpy sent(api.get(), &ServerApi::supportTicketSent);
    api->sendSupportTicket(zoe(), QStringLiteral("s"), QStringLiteral("t"));
    QVERIFY(sent.wait());
    QCOMPARE(server->requests().at(0).body, QByteArray());
    QCOMPARE(server->requests().at(0).queryValue(QStringLiteral("filename")), QStringLiteral("gone.txt"));
}

// Each submission keeps its own ticket with its own upload.
void tst_ServerApiHelpDesk::independentSubmissions()
{
    useLog(QStringLiteral("log.txt"), "log\n");
    // Atomic, so that the count holds even if the handler runs on another thread than the test.
    std::atomic<int> uploads{0};
    server->setHandler([&uploads](const TestServer::Request &request) {
        if (request.path == uploadPath)
            return answer(201, QStringLiteral(R"({"upload":{"token":"tok-%1"}})").arg(++uploads).toUtf8());
        return answer(201, "{}");
    });
    QSignalSpy sent(api.get(), &ServerApi::supportTicketSent);
    // Both calls are made before the event loop runs again, so the two submissions overlap. Had
    // they shared one pending ticket, the second would replace the first, and one subject would
    // appear twice.
    api->sendSupportTicket(zoe(), QStringLiteral("first"), QStringLiteral("1"));
    api->sendSupportTicket(zoe(), QStringLiteral("second"), QStringLiteral("2"));
    QTRY_COMPARE(sent.count(), 2);

    QStringList tokens;
    QStringList subjects;
    for (const TestServer::Request &request : server->requests()) {
        if (request.path != ticketPath)
            continue;
        const QJsonObject ticket = QJsonDocument::fromJson(request.body).object().value(QLatin1String("ticket")).toObject();
        subjects.append(ticket.value(QLatin1String("subject")).toString());
        const QJsonArray ids = ticket.value(QLatin1String("comment")).toObject().value(QLatin1String("uploads")).toArray();
        QCOMPARE(ids.size(), 1);
        tokens.append(ids.first().toString());
    }
    // Which upload arrives first is not fixed, so both lists are sorted. The check is that each
    // subject and each token turns up once: tok-2 used by both tickets would give two equal
    // entries and fail.
    subjects.sort();
    tokens.sort();
    QCOMPARE(subjects, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    QCOMPARE(tokens, QStringList({QStringLiteral("tok-1"), QStringLiteral("tok-2")}));
}

// The test server's HTTP library hands headers back sorted by name, so the
// order in which they were sent is read here from the raw bytes: a plain
// socket server on the loopback that answers each request itself.
void tst_ServerApiHelpDesk::headerOrderOnTheWire()
{
    // Listening without a port number lets the system pick a free one, which is why the address is
    // put together afterwards.
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost));
    environment.writeDeployment({{QStringLiteral("service/HelpDeskBaseUrl"),
                                  QStringLiteral("http://127.0.0.1:%1/helpdesk/").arg(raw.serverPort())}});
    // Replaces the client from init, which was made when the deployment still named the other
    // server.
    api = std::make_unique<ServerApi>();
    useLog(QStringLiteral("log.txt"), "a line\n");

    // The header names of each request in the order they arrived, by path.
    QMap<QByteArray, QList<QByteArray>> names;
    connect(&raw, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = raw.nextPendingConnection();
        // A request may arrive in several pieces, so each connection gathers its own bytes. The
        // shared pointer keeps the buffer alive inside the readyRead handler after this function
        // has returned.
        const auto received = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, received, &names] {
            received->append(socket->readAll());
            const int end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting at the line feed leaves a carriage return at the end of each line, which
            // trimmed() removes. mid(1) below skips the request line.
            const QList<QByteArray> lines = received->left(end).split('\n');
            qint64 length = 0;
            QList<QByteArray> order;
            for (const QByteArray &line : lines.mid(1)) {
                const QByteArray name = line.left(line.indexOf(':')).trimmed();
                order.append(name.toLower());
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
            // The 4 is the blank line that ends the header. With the header ending at 200 and a
            // Content-Length of 7, nothing is answered before 211 bytes have arrived; until then
            // the next readyRead tries again.
            if (received->size() < end + 4 + length)
                return;
            // From "POST /helpdesk/api/v2/uploads.json?filename=log.txt HTTP/1.1" this takes the
            // second word and drops the query, which leaves uploadPath.
            const QByteArray path = lines.first().split(' ').value(1).split('?').first();
            names.insert(path, order);
            const QByteArray body = path == uploadPath ? R"({"upload":{"token":"t1"}})" : "{}";
            socket->write("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nConnection: close\r\n"
                          "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            // Qt sends what is still queued before it closes. Closing after each answer puts the
            // ticket on a connection of its own, with an empty buffer.
            socket->disconnectFromHost();
            received->clear();
        });
    });

    QSignalSpy sent(api.get(), &ServerApi::supportTicketSent);
    api->sendSupportTicket(zoe(), QStringLiteral("Order"), QStringLiteral("Text"));
    QVERIFY(sent.wait());
    QVERIFY(settled());

    // Keeps the names that are in ours, in the order they arrived, and compares the two lists. For
    // host, content-type, content-length, authorization this gives content-type, authorization. A
    // missing or repeated header fails as well as a wrong order.
    const auto inOrder = [](const QList<QByteArray> &all, const QList<QByteArray> &ours) {
        QList<QByteArray> seen;
        for (const QByteArray &name : all) {
            if (ours.contains(name))
                seen.append(name);
        }
        return seen == ours;
    };
    QVERIFY2(inOrder(names.value(uploadPath), {"content-type", "authorization", "content-disposition"}),
             names.value(uploadPath).join(", ").constData());
    QVERIFY2(inOrder(names.value(ticketPath), {"content-type", "authorization"}),
             names.value(ticketPath).join(", ").constData());
}

QTEST_GUILESS_MAIN(tst_ServerApiHelpDesk)
#include "tst_serverapi_helpdesk.moc"
