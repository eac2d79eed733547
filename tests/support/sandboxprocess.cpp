/*
 * Runs the sandbox program as a child process and talks to it over HTTPS for tests. start() has to
 * succeed first: it takes the base address from the child's first output line and loads the CA
 * certificate from the data folder, and the request methods, port() and rawExchange() build on
 * these two. get(), post() and control() pass through send(), which blocks in a local event loop
 * until the reply or a time-out. Error output gathers in one buffer that the signal handler,
 * stop() and log() add to.
 */
#include "sandboxprocess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int startTimeout = 30000;
constexpr int requestTimeout = 30000;

} // namespace

QByteArray SandboxProcess::Reply::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

SandboxProcess::SandboxProcess(const QString &program) : program(program)
{
    // Standard output has to stay free of error text, since start() parses its first line.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&process, &QProcess::readyReadStandardError, [this] {
        errorOutput += process.readAllStandardError();
    });
}

SandboxProcess::~SandboxProcess()
{
    // errorOutput is declared after process and so destroyed before it. Stopping here keeps the
    // handler from writing to it while QProcess ends a child that still runs.
    if (isRunning())
        stop();
}

// A false result does not mean the child is gone: after a time-out or an unexpected first line it
// runs on until stop() or the destructor ends it.
bool SandboxProcess::start(const QString &dataDir, const QStringList &arguments)
{
    folder = dataDir;
    base.clear();
    error.clear();
    // The sandbox ends with the test process, even when that one crashes.
    process.start(program, QStringList{QStringLiteral("--data-dir"), dataDir, QStringLiteral("--stop-at-end-of-input")}
                               + arguments);
    if (!process.waitForStarted(startTimeout)) {
        error = process.errorString();
        return false;
    }
    QByteArray line;
    // One deadline covers the whole loop, so a later wait gets only the time that is left.
    QDeadlineTimer deadline(startTimeout);
    while (!line.contains('\n')) {
        if (process.state() != QProcess::Running || deadline.hasExpired()
            || (!process.canReadLine() && !process.waitForReadyRead(int(deadline.remainingTime())))) {
            if (process.canReadLine())
                break;
            error = QStringLiteral("no listening line: ") + QString::fromLocal8Bit(errorOutput + process.readAllStandardError());
            return false;
        }
        if (process.canReadLine())
            line = process.readLine();
    }
    const QByteArray prefix = "listening on ";
    if (!line.startsWith(prefix)) {
        error = QStringLiteral("unexpected first line: ") + QString::fromLocal8Bit(line);
        return false;
    }
    // Request paths are appended to this address as they are, so it has to bring its own trailing
    // slash.
    base = QString::fromLatin1(line.mid(prefix.size()).trimmed());

    // The CA file is read once per start, so it has to be in the data folder by the time the
    // listening line is printed. Setting the list replaces the system's authorities.
    ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(folder + QStringLiteral("/ca.pem")));
    return true;
}

int SandboxProcess::stop()
{
    // With no child running this reports how the last one ended, so a second stop() gives the same
    // answer again.
    if (process.state() == QProcess::NotRunning)
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    process.terminate();
    if (!process.waitForFinished(startTimeout)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    errorOutput += process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool SandboxProcess::isRunning() const
{
    return process.state() != QProcess::NotRunning;
}

QByteArray SandboxProcess::log()
{
    // Read from the pipe here too: a process started before the test's
    // application object has no notifier that would read it.
    if (process.state() == QProcess::Running) {
        // waitForReadyRead() watches only the current read channel. start() reads its line from
        // standard output, so that channel is put back afterwards.
        process.setReadChannel(QProcess::StandardError);
        while (process.waitForReadyRead(0)) {
        }
        process.setReadChannel(QProcess::StandardOutput);
    }
    errorOutput += process.readAllStandardError();
    return errorOutput;
}

qint64 SandboxProcess::peakMemoryKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (process.processId() <= 0 || !status.open(QIODevice::ReadOnly))
        return -1;
    // A line "VmHWM:    5120 kB" loses its first 6 characters, is trimmed to "5120 kB" and cut at
    // the blank, giving 5120.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

quint16 SandboxProcess::port() const
{
    return quint16(QUrl(base).port());
}

QString SandboxProcess::deployment(const QString &key) const
{
    QSettings file(deploymentPath(), QSettings::IniFormat);
    const QVariant value = file.value(key);
    // QSettings splits an unquoted ini value at its commas: a stored a,b comes back as a list of
    // two and is joined to a,b again.
    return value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}

QByteArray SandboxProcess::controlKey() const
{
    QFile file(folder + QStringLiteral("/control.key"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

SandboxProcess::Reply SandboxProcess::get(const QString &pathAndQuery, const Headers &headers)
{
    return send("GET", pathAndQuery, {}, headers);
}

SandboxProcess::Reply SandboxProcess::post(const QString &pathAndQuery, const QByteArray &body, const Headers &headers)
{
    return send("POST", pathAndQuery, body, headers);
}

SandboxProcess::Reply SandboxProcess::control(const QString &pathAndQuery, const QByteArray &form)
{
    const Headers headers{{"Authorization", "Bearer " + controlKey()},
                          {"Content-Type", "application/x-www-form-urlencoded"}};
    // A null form means GET, an empty but non-null one means POST, so a POST without fields needs
    // QByteArray("").
    return form.isNull() ? send("GET", pathAndQuery, {}, headers) : send("POST", pathAndQuery, form, headers);
}

QString SandboxProcess::query(const QList<QPair<QString, QString>> &values)
{
    // Keys go in as given, only values are encoded: the pair a and "x&y" gives a=x%26y.
    QStringList parts;
    for (const auto &pair : values)
        parts << pair.first + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(pair.second));
    return parts.join(QLatin1Char('&'));
}

SandboxProcess::Reply SandboxProcess::send(const QByteArray &method, const QString &pathAndQuery,
                                           const QByteArray &body, const Headers &headers)
{
    QNetworkRequest request(QUrl(base + pathAndQuery, QUrl::StrictMode));
    request.setSslConfiguration(ssl);
    for (const auto &pair : headers)
        request.setRawHeader(pair.first, pair.second);
    QNetworkReply *reply = method == "GET" ? network.get(request) : network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(requestTimeout, &loop, &QEventLoop::quit);
    // Entering the loop with a finished reply would wait for the timer, as no further finished
    // signal comes.
    if (!reply->isFinished())
        loop.exec();
    Reply result;
    if (!reply->isFinished()) {
        reply->abort();
        result.networkError = QNetworkReply::TimeoutError;
    } else {
        result.networkError = reply->error();
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        result.headers << pair;
    result.json = QJsonDocument::fromJson(result.body).object();
    reply->deleteLater();
    return result;
}

// An empty result can mean a failed handshake as well as a connection closed without an answer.
QByteArray SandboxProcess::rawExchange(const QByteArray &bytes)
{
    QSslSocket socket;
    socket.setSslConfiguration(ssl);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port());
    if (!socket.waitForEncrypted(requestTimeout))
        return {};
    socket.write(bytes);
    QByteArray answer;
    QDeadlineTimer deadline(requestTimeout);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        if (socket.waitForReadyRead(int(deadline.remainingTime())))
            answer += socket.readAll();
    }
    // Bytes that came in together with the close are still buffered when the loop has ended.
    return answer + socket.readAll();
}
