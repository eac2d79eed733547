// 1,000 getDevice requests in flight at once against a loopback server:
// every one must be answered; prints the median and 99th percentile of the
// time from sending to deviceAnswer, and the same for bare
// QNetworkAccessManager GETs of the same URLs measured in the same run, with
// their ratio.
#include "api/serverapi.h"
#include "testenvironment.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

namespace {

// Both runs send this many requests, and waitFor() compares its counter with the same number, so a
// run that sent fewer would sit out the full 60 s.
constexpr int requestCount = 1000;
constexpr int rounds = 5;

// Times are in milliseconds. The median and p99 cover answered requests only; wall is the whole
// run, including any wait for answers that did not come.
struct Figures
{
    double median = 0;
    double p99 = 0;
    double wall = 0;
    int answered = 0;
};

// Takes its values by copy, because it sorts them and the caller's list must keep its order.
double percentile(QVector<double> values, double fraction)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank, rounded by adding 0.5: for 1000 values, 0.99 gives 989.51 and so index 989,
    // while 0.5 gives index 500, the upper of the two middle values. No interpolation takes place.
    const int index = qBound(0, int(fraction * (values.size() - 1) + 0.5), values.size() - 1);
    return values.at(index);
}

// Zero-padded hexadecimal of fixed width, so 255 becomes thirty zeros and ff. Each index yields a
// different value, which lets an answer be matched to its request.
QString udidOf(int i)
{
    return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
}

// Runs the event loop until every request is answered or 60 s have passed.
void waitFor(const int &answered)
{
    // The counter comes in by reference because the answer handlers change it while this loop
    // runs; a copy would never reach the target.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (answered >= requestCount)
            loop.quit();
    });
    // Polling each millisecond keeps the handlers free of any knowledge of the loop, at the price
    // of about a millisecond added to the wall time.
    check.start(1);
    // The loop is the context object of this timer, so once the loop is destroyed the pending call
    // is dropped.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
}

Figures runServerApi()
{
    ServerApi api;
    User user;
    user.user = QStringLiteral("bench@example.org");
    user.password = QStringLiteral("bench-password");
    QElapsedTimer clock;
    // deviceAnswer hands over the device but no request handle, so send times are looked up by
    // udid. This relies on the server echoing the udid it was asked for.
    QHash<QString, qint64> sent;
    QVector<double> times;
    times.reserve(requestCount);
    int answered = 0;
    QObject::connect(&api, &ServerApi::deviceAnswer, [&](const User::Device &device, bool) {
        times.append((clock.nsecsElapsed() - sent.value(device.udid)) / 1e6);
        ++answered;
    });
    clock.start();
    for (int i = 0; i < requestCount; ++i) {
        const QString udid = udidOf(i);
        // Recorded before the call, so that the time getDevice() itself takes is part of the
        // figure.
        sent.insert(udid, clock.nsecsElapsed());
        api.getDevice(user, udid);
    }
    // All requests have been issued by now; only here does this function run the event loop.
    waitFor(answered);
    Figures figures;
    figures.wall = clock.nsecsElapsed() / 1e6;
    figures.answered = answered;
    figures.median = percentile(times, 0.5);
    figures.p99 = percentile(times, 0.99);
    return figures;
}

// The baseline: the same GETs without ServerApi, the body parsed as JSON.
Figures runBareManager(const QString &base)
{
    QNetworkAccessManager manager;
    QElapsedTimer clock;
    QVector<double> times;
    times.reserve(requestCount);
    int answered = 0;
    clock.start();
    for (int i = 0; i < requestCount; ++i) {
        // Each handler captures its own start and reply by value, since both go out of scope with
        // the iteration; the counter, clock and list outlive the loop and are shared by reference.
        const qint64 start = clock.nsecsElapsed();
        QNetworkReply *reply = manager.get(QNetworkRequest(
            QUrl(base + QStringLiteral("getdevice.json?check=bench-password&udid=") + udidOf(i))));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply, start] {
            // Deletion is deferred because the reply is still emitting its signal.
            reply->deleteLater();
            // Parsing happens before the clock is read, so its cost counts as in a real client. A
            // failed or unparsable reply is not counted, which leaves the round short and makes
            // waitFor() run to its limit.
            if (reply->error() == QNetworkReply::NoError && !QJsonDocument::fromJson(reply->readAll()).isNull()) {
                times.append((clock.nsecsElapsed() - start) / 1e6);
                ++answered;
            }
        });
    }
    waitFor(answered);
    Figures figures;
    figures.wall = clock.nsecsElapsed() / 1e6;
    figures.answered = answered;
    figures.median = percentile(times, 0.5);
    figures.p99 = percentile(times, 0.99);
    return figures;
}

// With five rounds the index is int(0.5 * 4 + 0.5) = 2, the true middle value.
double medianOf(QVector<double> values)
{
    return percentile(std::move(values), 0.5);
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    // As in the client, debug lines go nowhere.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    TestServer server;
    // The udid is copied from the query into the answer; runServerApi() could not find the send
    // time without it.
    server.setHandler([](const TestServer::Request &request) {
        TestServer::Response response;
        const QJsonObject device{{QStringLiteral("id"), QStringLiteral("1")},
                                 {QStringLiteral("udid"), request.queryValue(QStringLiteral("udid"))},
                                 {QStringLiteral("user"), QStringLiteral("bench@example.org")},
                                 {QStringLiteral("apn"), QStringLiteral("desktop")},
                                 {QStringLiteral("proxyServer"), QStringLiteral("vpn1.example.org")}};
        response.body = QJsonDocument(QJsonObject{{QStringLiteral("status"), QJsonObject{{QStringLiteral("error"), false}}},
                                                  {QStringLiteral("device"), device}})
                            .toJson(QJsonDocument::Compact);
        return response;
    });
    // Written before the first ServerApi is made, and after the server exists because its base URL
    // goes into the file.
    environment.writeDeployment({{QStringLiteral("service/BackendBaseUrl"), server.baseUrl()},
                                 {QStringLiteral("service/TenantApiBase"), server.baseUrl() + QStringLiteral("v3/nv/")}});

    QVector<double> apiMedian, apiP99, apiWall, bareMedian, bareP99, bareWall;
    bool allAnswered = true;
    for (int round = 0; round < rounds; ++round) {
        // Both variants run in every round, so a slow phase of the machine weighs on both sides of
        // the ratio.
        const Figures bare = runBareManager(server.baseUrl());
        const Figures api = runServerApi();
        // One missing answer in any round makes the whole benchmark fail at the end.
        allAnswered = allAnswered && bare.answered == requestCount && api.answered == requestCount;
        std::printf("round %d: ServerApi %d/%d answered, median %.1f ms, p99 %.1f ms, all in %.0f ms; "
                    "bare QNetworkAccessManager %d/%d, median %.1f ms, p99 %.1f ms, all in %.0f ms\n",
                    round + 1, api.answered, requestCount, api.median, api.p99, api.wall, bare.answered, requestCount,
                    bare.median, bare.p99, bare.wall);
        apiMedian.append(api.median);
        apiP99.append(api.p99);
        apiWall.append(api.wall);
        bareMedian.append(bare.median);
        bareP99.append(bare.p99);
        bareWall.append(bare.wall);
    }

    // The ratio compares medians of the wall times, not of single requests. For example, 300 ms
    // against 200 ms prints 1.50.
    const double apiTotal = medianOf(apiWall);
    const double bareTotal = medianOf(bareWall);
    std::printf("\n%d getDevice requests in flight, medians of %d rounds:\n", requestCount, rounds);
    std::printf("  ServerApi:                 send to deviceAnswer median %.1f ms, p99 %.1f ms, all answered in %.0f ms\n",
                medianOf(apiMedian), medianOf(apiP99), apiTotal);
    std::printf("  bare QNetworkAccessManager: send to finished median %.1f ms, p99 %.1f ms, all answered in %.0f ms\n",
                medianOf(bareMedian), medianOf(bareP99), bareTotal);
    std::printf("  ratio ServerApi / bare (time for all): %.2f\n", bareTotal > 0 ? apiTotal / bareTotal : 0.0);
    std::printf("  every request answered: %s\n", allAnswered ? "yes" : "NO");
    // The exit code reflects completeness only; a slow result still returns 0.
    return allAnswered ? 0 : 1;
}
