/*
 * Starts one sandbox for all tests and checks what its help desk paths accept, store and refuse. A
 * ticket is filed in two steps: the upload answers with a token, and the ticket's JSON lists that
 * token. What was stored is read back through the control listing, not from the help desk's own
 * answer. The tests of refusals compare the number of tickets before and after, so they do not
 * depend on what earlier tests have filed.
 */
#include "sandboxprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

// The help desk: an attachment upload, then a ticket that names it, both
// with Basic authorization; and the listing that tests read back.
class SandboxHelpDeskTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void ticketWithAttachment();
    void refusedCredentials_data();
    void refusedCredentials();
    void badTickets_data();
    void badTickets();

private:
    // Returns a list with this one header, to which callers append their content type and others.
    SandboxProcess::Headers auth(const QByteArray &credentials) const
    {
        return {{"Authorization", "Basic " + credentials.toBase64()}};
    }
    // Read from the deployment on each call, so it can be used only once initTestCase has started
    // the sandbox.
    QByteArray credentials() const { return sandbox.deployment("service/HelpDeskCredentials").toUtf8(); }
    // Returns the token to name in a ticket, or an empty string when the answer is not 201.
    QString upload(const QByteArray &content);
    static QByteArray ticketJson(const QJsonArray &uploads);
    // An answer without a list of tickets counts as 0.
    int ticketCount() { return sandbox.control("control/tickets").json["tickets"].toArray().size(); }

    QTemporaryDir dir;
    SandboxProcess sandbox{NORVANE_SANDBOX_PATH};
};

void SandboxHelpDeskTest::initTestCase()
{
    QVERIFY2(sandbox.start(dir.filePath("sandbox")), qPrintable(sandbox.errorText()));
}

void SandboxHelpDeskTest::cleanupTestCase()
{
    QCOMPARE(sandbox.stop(), 0);
}

QString SandboxHelpDeskTest::upload(const QByteArray &content)
{
    auto headers = auth(credentials());
    headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/binary"))
            << qMakePair(QByteArray("Content-Disposition"), QByteArray("form-data; name=\"AttachedFile1\"; filename=\"log.txt\""));
    const auto reply = sandbox.post("helpdesk/api/v2/uploads.json?filename=log.txt", content, headers);
    return reply.status == 201 ? reply.json["upload"].toObject()["token"].toString() : QString();
}

// An empty list gives a ticket without attachments that is otherwise complete, so a test can vary
// the credentials or the content type alone.
QByteArray SandboxHelpDeskTest::ticketJson(const QJsonArray &uploads)
{
    const QJsonObject ticket{
        {"subject", "Support request from desktop app"},
        {"comment", QJsonObject{{"body", "It does not connect.\n\n####\nInstallationID: 7\n####"}, {"uploads", uploads}}},
        {"requester", QJsonObject{{"name", "Ann Example"}, {"email", "ann@example.org"}, {"locale_id", 1}}},
    };
    return QJsonDocument(QJsonObject{{"ticket", ticket}}).toJson(QJsonDocument::Indented);
}

void SandboxHelpDeskTest::ticketWithAttachment()
{
    QByteArray log;
    for (int i = 0; i < 2000; ++i)
        log += "2026-12-15 10:00:00 Info: line " + QByteArray::number(i) + "\n";
    // The length must be given, because the text starts with a zero byte and would otherwise end
    // there: 3 bytes plus the 12 of " binary tail" make 15. These bytes show whether the content
    // is kept as binary and not as text.
    log += QByteArray("\x00\xff\xfe binary tail", 15);
    const QString token = upload(log);
    QVERIFY(!token.isEmpty());

    auto headers = auth(credentials());
    headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    const auto reply = sandbox.post("helpdesk/api/v2/tickets.json", ticketJson({token}), headers);
    QCOMPARE(reply.status, 201);
    QVERIFY(reply.json["ticket"].toObject()["id"].toInt() > 0);

    const QJsonArray tickets = sandbox.control("control/tickets").json["tickets"].toArray();
    // Exactly one ticket, as this test runs before the others that post tickets. A test that files
    // one must not be declared ahead of it.
    QCOMPARE(tickets.size(), 1);
    const QJsonObject stored = tickets[0].toObject();
    QCOMPARE(stored["subject"].toString(), "Support request from desktop app");
    QVERIFY(stored["body"].toString().contains("InstallationID: 7"));
    QCOMPARE(stored["requester"].toObject()["name"].toString(), "Ann Example");
    QCOMPARE(stored["requester"].toObject()["email"].toString(), "ann@example.org");
    QCOMPARE(stored["requester"].toObject()["locale_id"].toInt(), 1);
    const QJsonArray attachments = stored["attachments"].toArray();
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(attachments[0].toObject()["file_name"].toString(), "log.txt");
    // The listing carries the content in Base64, since JSON strings cannot hold arbitrary bytes.
    // Decoding it must give back the whole log, its zero byte included.
    QCOMPARE(QByteArray::fromBase64(attachments[0].toObject()["content_base64"].toString().toLatin1()), log);
}

void SandboxHelpDeskTest::refusedCredentials_data()
{
    // The whole value of the Authorization header; an empty one means that the header is not sent.
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("none") << QByteArray();
    QTest::newRow("wrong password") << QByteArray("Basic " + QByteArray("support@sandbox.test:wrong").toBase64());
    // Asterisks are not in the Base64 alphabet, so this has the right scheme but nothing to
    // decode.
    QTest::newRow("not Base64") << QByteArray("Basic ***");
    QTest::newRow("other scheme") << QByteArray("Bearer abc");
}

void SandboxHelpDeskTest::refusedCredentials()
{
    QFETCH(QByteArray, authorization);
    const int before = ticketCount();
    SandboxProcess::Headers headers;
    if (!authorization.isEmpty())
        headers << qMakePair(QByteArray("Authorization"), authorization);
    // Sent without a content type of its own, and the answer must still be 401: the missing
    // credentials decide.
    const auto uploaded = sandbox.post("helpdesk/api/v2/uploads.json?filename=log.txt", "log", headers);
    QCOMPARE(uploaded.status, 401);
    QVERIFY(uploaded.header("WWW-Authenticate").startsWith("Basic"));
    headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    // The ticket itself is well formed, so the refusal can only come from the credentials.
    QCOMPARE(sandbox.post("helpdesk/api/v2/tickets.json", ticketJson({}), headers).status, 401);
    QCOMPARE(ticketCount(), before);
}

void SandboxHelpDeskTest::badTickets_data()
{
    // Each row changes one thing about a request that carries valid credentials, so its status
    // belongs to that one defect: 400 for text that does not parse, 422 for JSON with unusable
    // content, 415 for the wrong type.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // No upload in these tests answers with this token as far as the ticket is concerned: it is
    // made up here, not taken from upload().
    QTest::newRow("unknown upload") << QByteArray("application/json") << ticketJson({"0123"}) << 422;
    QTest::newRow("empty upload token") << QByteArray("application/json") << ticketJson({""}) << 422;
    QTest::newRow("not JSON") << QByteArray("application/json") << QByteArray("{\"ticket\": [") << 400;
    QTest::newRow("no subject") << QByteArray("application/json") << QByteArray("{\"ticket\":{\"comment\":{\"body\":\"x\"}}}") << 422;
    // The body is the JSON of a complete ticket; only the announced type is wrong.
    QTest::newRow("form") << QByteArray("application/x-www-form-urlencoded") << ticketJson({}) << 415;
}

void SandboxHelpDeskTest::badTickets()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const int before = ticketCount();
    auto headers = auth(credentials());
    headers << qMakePair(QByteArray("Content-Type"), contentType);
    QCOMPARE(sandbox.post("helpdesk/api/v2/tickets.json", body, headers).status, status);
    // A refused ticket must leave nothing behind, not even a partly filled entry.
    QCOMPARE(ticketCount(), before);
}

QTEST_GUILESS_MAIN(SandboxHelpDeskTest)
#include "tst_sandboxhelpdesk.moc"
