// The build passes the options the library was compiled with.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include "testserver.h"

#include <QUrl>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The plus signs go first: "a%2Bb+c" becomes "a%2Bb c" and then "a+b c". In the other order the
// encoded plus would turn into a blank too.
QString decodeFormComponent(QByteArray text)
{
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

// Keeps the order and any repeated keys. Each pair is cut at its first "=", so "k=a=b" gives the
// key "k" and the value "a=b"; a piece without "=" gets a null value.
QList<QPair<QString, QString>> splitForm(const QByteArray &text)
{
    QList<QPair<QString, QString>> items;
    // Splitting an empty text would give one empty piece, and with it a key that was not sent.
    if (text.isEmpty())
        return items;
    for (const QByteArray &pair : text.split('&')) {
        const int equals = pair.indexOf('=');
        if (equals < 0)
            items.append({decodeFormComponent(pair), QString()});
        else
            items.append({decodeFormComponent(pair.left(equals)), decodeFormComponent(pair.mid(equals + 1))});
    }
    return items;
}

// The first of several equal keys wins. A null result means either that the key is absent or that
// it came without "=".
QString valueOf(const QByteArray &text, const QString &key)
{
    for (const auto &item : splitForm(text)) {
        if (item.first == key)
            return item.second;
    }
    return QString();
}

QStringList keysOf(const QByteArray &text)
{
    QStringList keys;
    for (const auto &item : splitForm(text))
        keys.append(item.first);
    return keys;
}

// Passes the size along, so that a body with zero bytes in it is not cut at the first one.
std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

QByteArray TestServer::Request::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

QString TestServer::Request::queryValue(const QString &key) const
{
    return valueOf(query, key);
}

QString TestServer::Request::formValue(const QString &key) const
{
    return valueOf(body, key);
}

QStringList TestServer::Request::queryKeys() const
{
    return keysOf(query);
}

QStringList TestServer::Request::formKeys() const
{
    return keysOf(body);
}

// State shared by the test's thread and the server's threads. The mutex guards the two flags, the
// recorded requests, the fixed answers and the handler; server, port and https are set during
// construction and only read as values afterwards.
struct TestServer::Private
{
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = -1;
    bool https = false;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool isReleased = false;
    bool stopping = false;
    QList<Request> requests;
    Response fallback;
    QMap<QByteArray, Response> responses;
    std::function<Response(const Request &)> handler;

    void setup();
    void handle(const httplib::Request &in, httplib::Response &out);
    // Waits for release(); false when the server stops instead.
    bool waitForRelease();
};

// Needs server to be set. The routes are registered before the accept thread starts, and one
// pattern sends all paths of a method to handle.
void TestServer::Private::setup()
{
    fallback.body = "{}";
    auto handler = [this](const httplib::Request &in, httplib::Response &out) { handle(in, out); };
    const std::string any = ".*";
    server->Get(any, handler);
    server->Post(any, handler);
    server->Put(any, handler);
    server->Patch(any, handler);
    server->Delete(any, handler);
    server->Options(any, handler);
    // Large enough for the benchmarks' in-flight requests.
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // One request per connection: an idle kept-alive connection would hold
    // the server's end for seconds.
    server->set_keep_alive_max_count(1);
    // The port is chosen before the thread starts, so it is known when the constructor returns.
    // Without a port no thread is started and isListening() is false. The wait below gives up
    // after 10000 sleeps of one millisecond, roughly ten seconds.
    port = server->bind_to_any_port("127.0.0.1");
    if (port > 0) {
        thread = std::thread([this] { server->listen_after_bind(); });
        // stop() does nothing until the accept loop runs, so a server
        // destroyed right after it was made would wait for that loop forever.
        for (int i = 0; i < 10000 && !server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs on a pool thread, so several calls can overlap. It records the request, picks the answer,
// waits out the delay and then chooses one of three ways to send the body: in chunks, whole, or
// with a cut at a given byte.
void TestServer::Private::handle(const httplib::Request &in, httplib::Response &out)
{
    Request request;
    request.method = QByteArray::fromStdString(in.method);
    const QByteArray target = QByteArray::fromStdString(in.target);
    // Only the first "?" separates: "/a?b=c?d" gives the path "/a" and the query "b=c?d".
    const int question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (const auto &header : in.headers)
        request.headers.append({QByteArray::fromStdString(header.first), QByteArray::fromStdString(header.second)});
    request.body = QByteArray::fromStdString(in.body);

    Response response;
    std::function<Response(const Request &)> compute;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before the answer is computed or delayed, so a test can see the request while
        // the client is still waiting.
        requests.append(request);
        // Copied under the lock but called after it is dropped; a handler may then use the
        // server's members, which take the same mutex, without a deadlock.
        compute = handler;
        // The lookup uses the decoded path: a request for "/a%20b" finds the answer set for "/a
        // b", although request.path stays encoded.
        if (!compute)
            response = responses.value(QUrl::fromPercentEncoding(request.path).toUtf8(), fallback);
    }
    if (compute)
        response = compute(request);

    if (response.delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(response.delay));

    out.status = response.status;
    for (const auto &header : response.headers)
        out.set_header(toStd(header.first), toStd(header.second));

    // The providers below capture this copy, because they run after handle has returned and
    // response is gone.
    const QByteArray body = response.body;
    // breakAfter has no effect on a chunked answer.
    if (response.chunked) {
        const qint64 hold = response.holdAfter;
        out.set_chunked_content_provider(toStd(response.contentType), [this, body, hold](size_t offset,
                                                                                        httplib::DataSink &sink) {
            // Checked before the hold, so a holdAfter at or past the end of the body does not
            // wait.
            if (qint64(offset) >= body.size()) {
                sink.done();
                return true;
            }
            if (hold >= 0 && qint64(offset) >= hold && !waitForRelease())
                return false; // drops the connection
            // Sends at most 64 KiB at once and ends a piece exactly at the hold. With a hold at
            // 100000 the pieces are 65536 and 34464 bytes, then the wait begins.
            qint64 length = qMin<qint64>(64 * 1024, body.size() - qint64(offset));
            if (hold > qint64(offset))
                length = qMin(length, hold - qint64(offset));
            return sink.write(body.constData() + offset, size_t(length));
        });
        return;
    }
    // breakAfter wins when both are set. If neither is, the body goes out whole.
    const qint64 cut = response.breakAfter >= 0 ? response.breakAfter : response.holdAfter;
    if (cut < 0) {
        out.set_content(toStd(body), toStd(response.contentType));
        return;
    }
    const bool hold = response.breakAfter < 0;
    out.set_content_provider(size_t(body.size()), toStd(response.contentType),
                             [this, body, cut, hold](size_t offset, size_t, httplib::DataSink &sink) {
                                 // With a body of 10 bytes and a cut at 4, the first call sends 4
                                 // bytes. The next one starts at offset 4 and either drops the
                                 // connection or waits and sends the other 6.
                                 if (qint64(offset) < cut) {
                                     const qint64 length = qMin<qint64>(cut, body.size()) - qint64(offset);
                                     sink.write(body.constData() + offset, size_t(length));
                                     return true;
                                 }
                                 if (!hold || !waitForRelease())
                                     return false; // drops the connection
                                 sink.write(body.constData() + offset, size_t(body.size() - qint64(offset)));
                                 return true;
                             });
}

// The wait gives up the mutex, so release() and the recording of other requests go on meanwhile.
// Stopping takes precedence over an earlier release.
bool TestServer::Private::waitForRelease()
{
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [this] { return isReleased || stopping; });
    return !stopping;
}

TestServer::TestServer()
    : d(new Private)
{
    d->server = std::make_unique<httplib::Server>();
    d->setup();
}

TestServer::TestServer(const QByteArray &certificatePem, const QByteArray &keyPem)
    : d(new Private)
{
    d->https = true;
    // The buffer reads the caller's bytes in place and remembers its position, so the loop further
    // down continues after the leaf certificate.
    BIO *certificateBio = BIO_new_mem_buf(certificatePem.constData(), certificatePem.size());
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), keyPem.size());
    X509 *certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    if (certificate && key) {
        auto server = std::make_unique<httplib::SSLServer>(certificate, key);
        // The rest of a chain follows the leaf in the PEM text.
        while (X509 *extra = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr)) {
            // On success the context takes ownership of the certificate; only a refused one is
            // freed here.
            if (SSL_CTX_add_extra_chain_cert(server->ssl_context(), extra) != 1)
                X509_free(extra);
        }
        d->server = std::move(server);
    } else {
        // Falls back to plain HTTP, and baseUrl() then says "http" as well.
        qWarning("TestServer: the certificate or the key cannot be read");
        d->server = std::make_unique<httplib::Server>();
        d->https = false;
    }
    // Drops this function's own references; the TLS context holds its own to the certificate and
    // key it uses.
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    d->setup();
}

// The flag is set and the waiting threads are woken before the join, since a body still held back
// would keep the server's thread from ending.
TestServer::~TestServer()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->released.notify_all();
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
}

bool TestServer::isListening() const
{
    return d->port > 0;
}

quint16 TestServer::port() const
{
    return d->port > 0 ? quint16(d->port) : 0;
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2/").arg(d->https ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

void TestServer::setResponse(const Response &response)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fallback = response;
}

// The path has to be given decoded, as handle decodes before it looks it up. A second answer for
// the same path replaces the first.
void TestServer::setResponse(const QByteArray &path, const Response &response)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->responses.insert(path, response);
}

// An empty function brings the fixed answers back.
void TestServer::setHandler(std::function<Response(const Request &)> handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->handler = std::move(handler);
}

// The flag is not reset, so bodies with a hold that are requested later pass without waiting.
void TestServer::release()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->isReleased = true;
    }
    d->released.notify_all();
}

// A copy taken under the lock; requests that arrive later do not change it.
QList<TestServer::Request> TestServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests;
}

int TestServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests.size();
}

// Gives an empty request when nothing has been recorded.
TestServer::Request TestServer::lastRequest() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests.isEmpty() ? Request() : d->requests.last();
}

// Forgets the recorded requests only; the answers and the handler stay.
void TestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requests.clear();
}
