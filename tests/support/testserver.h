#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

// An HTTP or HTTPS server on 127.0.0.1 (a free port) that records every
// request and answers what the test asks for: any status, headers and body,
// after a delay, with a body that stops mid-way (the connection is dropped),
// or with a body held back after some bytes until release() is called.
//
//     TestServer server;                       // or TestServer(certPem, keyPem)
//     server.setResponse("/getuser.json", {200, R"({"status":{}})"});
//     api.getUser(...);
//     QTRY_COMPARE(server.requestCount(), 1);
//     QCOMPARE(server.lastRequest().queryValue("user"), "name");
//
// Requests are handled on the server's own threads; every member may be
// called from the test's thread at any time.
class TestServer final
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray path;  // as sent, still percent-encoded
        QByteArray query; // as sent, without "?"
        // Sorted by name, case-insensitively: the HTTP library keeps no
        // order. A test of the order on the wire reads the raw request.
        Headers headers;
        QByteArray body;

        // The first value of a header, case-insensitive name; null when absent.
        QByteArray header(const QByteArray &name) const;
        // A value of the query, or of a form-encoded body, decoded the way a
        // web backend does ("+" is a blank, then percent-decoding as UTF-8).
        QString queryValue(const QString &key) const;
        QString formValue(const QString &key) const;
        // The query's or form's keys in their order.
        QStringList queryKeys() const;
        QStringList formKeys() const;
    };

    struct Response
    {
        int status = 200;
        QByteArray body;
        Headers headers;
        QByteArray contentType = "application/json";
        // Milliseconds to wait before answering.
        int delay = 0;
        // When not negative: the headers announce the whole body, this many
        // bytes of it are sent and then the connection is dropped.
        qint64 breakAfter = -1;
        // When not negative: this many bytes are sent, then the rest waits
        // until release() (or the server's end).
        qint64 holdAfter = -1;
        // Sent in chunks without announcing its length (holdAfter applies).
        bool chunked = false;
    };

    // Plain HTTP.
    TestServer();
    // HTTPS with this certificate (chain) and key, both PEM.
    TestServer(const QByteArray &certificatePem, const QByteArray &keyPem);
    ~TestServer();
    Q_DISABLE_COPY_MOVE(TestServer)

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>/" or "https://127.0.0.1:<port>/".
    QString baseUrl() const;

    // The answer to every path without an answer of its own (default: 200
    // with an empty JSON object).
    void setResponse(const Response &response);
    // The answer to one path (without the query).
    void setResponse(const QByteArray &path, const Response &response);
    // Computes the answer itself; replaces the fixed answers.
    void setHandler(std::function<Response(const Request &)> handler);

    // Lets held bodies go on.
    void release();

    QList<Request> requests() const;
    int requestCount() const;
    Request lastRequest() const;
    void clearRequests();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
