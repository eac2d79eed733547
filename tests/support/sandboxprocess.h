#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

// A running norvane-sandbox for tests: started on a free port with a data
// folder of the test's, stopped with SIGTERM. Requests go over real HTTPS
// that trusts only the sandbox's own CA.
//
//     SandboxProcess sandbox(NORVANE_SANDBOX_PATH);
//     QVERIFY(sandbox.start(dir.filePath("sandbox")));
//     const auto reply = sandbox.get("getuser.json?user=a&check=b");
//     QCOMPARE(reply.json["status"].toObject()["name"].toString(), "unknownUser");
class SandboxProcess final
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Reply
    {
        int status = 0;          // HTTP status, 0 when no answer came
        int networkError = 0;    // QNetworkReply::NetworkError
        QByteArray body;
        QJsonObject json;        // the body when it is a JSON object
        QByteArray header(const QByteArray &name) const;
        Headers headers;
    };

    explicit SandboxProcess(const QString &program);
    ~SandboxProcess();
    Q_DISABLE_COPY_MOVE(SandboxProcess)

    // Starts the sandbox and waits for its "listening on" line; false (with
    // the reason in errorText) when it exits or does not answer in time.
    bool start(const QString &dataDir, const QStringList &arguments = {});
    // SIGTERM, then waits; returns the exit code (-1 on a crash or time-out).
    int stop();
    bool isRunning() const;
    QString errorText() const { return error; }
    // What the sandbox wrote to its standard error so far.
    QByteArray log();

    qint64 processId() const { return process.processId(); }
    // The most memory the process has held resident so far, in KiB (-1
    // when it cannot be read).
    qint64 peakMemoryKiB() const;

    QString dataDir() const { return folder; }
    QString baseUrl() const { return base; }
    quint16 port() const;
    QString deploymentPath() const { return folder + QStringLiteral("/deployment.ini"); }
    // A value of the deployment file, "group/key".
    QString deployment(const QString &key) const;
    QByteArray controlKey() const;

    // Requests relative to baseUrl(), whose query is sent as written.
    Reply get(const QString &pathAndQuery, const Headers &headers = {});
    Reply post(const QString &pathAndQuery, const QByteArray &body, const Headers &headers = {});
    // A control request with the bearer key.
    Reply control(const QString &pathAndQuery, const QByteArray &form = {});

    // Writes bytes on a fresh TLS connection and returns everything the
    // sandbox answers until it closes the connection (or a time-out).
    QByteArray rawExchange(const QByteArray &bytes);

    // "key=value&..." with every value percent-encoded as a query component.
    static QString query(const QList<QPair<QString, QString>> &values);

private:
    Reply send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body, const Headers &headers);

    QString program;
    QString folder;
    QString base;
    QString error;
    QProcess process;
    QByteArray errorOutput;
    QNetworkAccessManager network;
    QSslConfiguration ssl;
};
