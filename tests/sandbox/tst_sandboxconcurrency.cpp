/*
 * Runs one sandbox with one account and one device, and lets several chains of asynchronous
 * requests change that device's row at once. The slots that start and stop the sandbox use
 * blocking calls, while the test itself works through callbacks on its own event loop, so the map
 * of expected values, the fault list and the counters are shared without locks. In each round a
 * writer reads the row, compares its column with the value last answered as done, sends a new
 * value and waits for the answer before it looks again. Certificate fetches and repeated setting
 * of the flag overlap with this until the fetches are answered. A round ends when its counters
 * reach zero, and the first fault ends the run.
 */
#include "sandboxprocess.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

// Requests that change one device at the same time: certificate fetches
// (which clear the regeneration flag and take a while to issue), the server
// choice, the access mode, both profiles and the regeneration flag itself.
// Each column has one writer; before each change the writer reads the row
// back, so a change that another request undid shows up as a stored value
// other than the one the writer last set. The values and delays are drawn
// from a seed that a failure prints (NORVANE_TEST_SEED=N draws them again;
// the timing of the requests themselves still varies).
class SandboxConcurrencyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyAnsweredChangeStays();

private:
    // A null form makes a GET, any other form a POST; the bearer is added only when it is not
    // empty. The caller owns the outcome: it connects to finished and calls deleteLater on the
    // reply.
    QNetworkReply *send(QNetworkAccessManager &manager, const QString &pathAndQuery, const QByteArray &form = {},
                        const QByteArray &bearer = {});
    QString token();

    // Declared before the sandbox, so it is destroyed after it: the folder is still there when the
    // sandbox object goes.
    QTemporaryDir dir;
    SandboxProcess sandbox{NORVANE_SANDBOX_PATH};
    QSslConfiguration ssl;
    const QString user = QStringLiteral("race@example.org");
    const QString password = QStringLiteral("race-secret");
    const QString udid = QStringLiteral("00000000000000000000000000000abc");
};

void SandboxConcurrencyTest::initTestCase()
{
    QVERIFY2(sandbox.start(dir.filePath("sandbox")), qPrintable(sandbox.errorText()));
    // Has to follow start(), because ca.pem is read from the running sandbox's data folder. Every
    // request made through send() relies on this configuration to accept the sandbox's
    // certificate.
    ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(sandbox.dataDir() + "/ca.pem"));
    const auto added = sandbox.get("adduser.json?" + SandboxProcess::query({
        {"check", sandbox.deployment("service/SignUpCheckCode")},
        {"creationDate", QString::number(QDateTime::currentSecsSinceEpoch())},
        {"user", user}, {"password", password}, {"name", "R"}, {"email", user}, {"phoneNumber", "1"}}) + "&company=nv");
    // toBool(true) turns a missing or unreadable error field into an error, so an answer that is
    // not the expected JSON fails here too.
    QCOMPARE(added.json["status"].toObject()["error"].toBool(true), false);
    // The device starts with the values that the test's expected map starts with: apn "desktop",
    // both profiles "medium" and the default server. Changing one here without the other makes a
    // writer's first look report a fault.
    const auto device = sandbox.get("adddevice.json?" + SandboxProcess::query({
        {"check", sandbox.deployment("service/AccountCheckCode")}, {"udid", udid}, {"user", user},
        {"apn", "desktop"}, {"nickName", "PC"}, {"systemVersion", "10.0"}, {"imageProfile", "medium"},
        {"videoProfile", "medium"}, {"compression", "true"}, {"blockAdvert", "false"}, {"blockTracking", "true"},
        {"systemName", "Windows"}, {"proxyServer", sandbox.deployment("service/DefaultVpnServer")},
        {"proxyPort", "iKev2"}}));
    QCOMPARE(device.json["status"].toObject()["error"].toBool(true), false);
}

void SandboxConcurrencyTest::cleanupTestCase()
{
    QCOMPARE(sandbox.stop(), 0);
}

QNetworkReply *SandboxConcurrencyTest::send(QNetworkAccessManager &manager, const QString &pathAndQuery,
                                            const QByteArray &form, const QByteArray &bearer)
{
    // StrictMode makes a badly encoded path an invalid URL instead of letting Qt repair it, so
    // what is sent is exactly what the caller wrote.
    QNetworkRequest request(QUrl(sandbox.baseUrl() + pathAndQuery, QUrl::StrictMode));
    request.setSslConfiguration(ssl);
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer);
    // Tests for null rather than empty: the writer that returns a default-constructed QByteArray
    // gets a GET, while an empty but non-null form would still be posted.
    if (form.isNull())
        return manager.get(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    return manager.post(request, form);
}

QString SandboxConcurrencyTest::token()
{
    const auto reply = sandbox.get("portableapi/?api=gen_token&" + SandboxProcess::query({{"ApiID", sandbox.deployment("service/ApiId")}}));
    return reply.json["token"].toObject()["name"].toString();
}

void SandboxConcurrencyTest::everyAnsweredChangeStays()
{
    const quint32 seed = qEnvironmentVariableIsSet("NORVANE_TEST_SEED")
        ? quint32(qEnvironmentVariableIntValue("NORVANE_TEST_SEED"))
        : QRandomGenerator::global()->generate();
    qInfo("seed %u (NORVANE_TEST_SEED=%u draws the same values and delays)", seed, seed);
    // All writers draw from this one generator in the order their callbacks run, so the sequence
    // of numbers follows from the seed, while the answers' timing decides which writer takes which
    // number.
    QRandomGenerator random(seed);

    const QString apiId = sandbox.deployment("service/ApiId");
    const QByteArray controlKey = sandbox.controlKey();
    QStringList servers;
    const auto list = sandbox.get("portableapi/?api=populateservers&" + SandboxProcess::query({{"ApiID", apiId}}) + "&os=win");
    for (const QJsonValue &server : list.json["Servers"].toArray())
        servers << server.toObject()["server"].toString();
    // The writer of proxyServer needs two servers to switch between, and the first must be the one
    // the device was created with, since the expected value starts as servers[0].
    QCOMPARE(servers.size(), 2);
    QCOMPARE(servers[0], sandbox.deployment("service/DefaultVpnServer"));
    const QStringList profiles{"low", "medium", "high", "excellent", "untouched", "original"};
    const QByteArray udidForm = "UDID=" + udid.toLatin1();

    // What each writer last set and had answered as done; the stored row
    // must show it whenever the writer looks.
    QMap<QString, QString> expected{{"proxyServer", servers[0]}, {"apn", "desktop"},
                                    {"imageProfile", "medium"}, {"videoProfile", "medium"}};
    // Shared by every callback. One entry makes each writer stop at its next look, ends the flag
    // chain and keeps the next round from starting.
    QStringList faults;

    // Ties a column of the stored device to the request that changes it. The column name is both
    // the key in the expected map and the field read from the control answer, so the two must be
    // spelled alike.
    struct Writer
    {
        QString column;
        // The request that sets a value, and the value the row then holds.
        std::function<QPair<QString, QByteArray>(const QString &value)> request;
        // May return the value that is already set; the step then still sends a request and checks
        // its answer.
        std::function<QString(QRandomGenerator &)> draw;
        // Judges the answer's JSON, not its HTTP status. An answer that is not a JSON object is
        // parsed to an empty one and counts as refused.
        std::function<bool(const QJsonObject &)> done;
    };
    auto backendDone = [](const QJsonObject &answer) { return !answer["status"].toObject()["error"].toBool(true); };
    // The functions hold references to servers, profiles, apiId and udidForm, all locals of this
    // test declared earlier, so the list must not be used beyond it.
    const QList<Writer> writers{
        {"proxyServer",
         [&](const QString &value) {
             return qMakePair("portableapi/?api=setudidserver&" + SandboxProcess::query({{"ApiID", apiId}, {"udid", udid},
                                                                                       {"server", value}})
                                  + "&client=norvanedesktop",
                              QByteArray());
         },
         [&](QRandomGenerator &r) { return servers[int(r.bounded(servers.size()))]; },
         [](const QJsonObject &answer) { return answer["Status"].toObject()["result"].toString() == "Successful"; }},
        {"apn",
         [&](const QString &value) {
             // The request speaks of ON and OFF, the row of "portable" and "desktop": drawing
             // "portable" sends OPTION=ON, and the next look expects apn to read "portable".
             return qMakePair(QStringLiteral("v3/nv/encp/"), "APIID=" + apiId.toLatin1() + "&" + udidForm
                                                                 + (value == "portable" ? "&OPTION=ON" : "&OPTION=OFF"));
         },
         [](QRandomGenerator &r) { return r.bounded(2) ? QStringLiteral("portable") : QStringLiteral("desktop"); },
         backendDone},
        {"imageProfile",
         [&](const QString &value) {
             // This writer and the next post to the same path and differ only in IMAGE or VIDEO,
             // so a handler that wrote back both profiles would undo the other's change.
             return qMakePair(QStringLiteral("v3/nv/deviceoption/"),
                              "APIID=" + apiId.toLatin1() + "&" + udidForm + "&OPTION=IMAGE&VALUE=" + value.toLatin1());
         },
         [&](QRandomGenerator &r) { return profiles[int(r.bounded(profiles.size()))]; }, backendDone},
        {"videoProfile",
         [&](const QString &value) {
             return qMakePair(QStringLiteral("v3/nv/deviceoption/"),
                              "APIID=" + apiId.toLatin1() + "&" + udidForm + "&OPTION=VIDEO&VALUE=" + value.toLatin1());
         },
         [&](QRandomGenerator &r) { return profiles[int(r.bounded(profiles.size()))]; }, backendDone},
    };

    // With four fetches in each, a full run makes 16 * 4 = 64 certificate fetches.
    constexpr int rounds = 16;
    constexpr int certificatesPerRound = 4;
    for (int round = 0; round < rounds && faults.isEmpty(); ++round) {
        QStringList tokens;
        // The tokens are collected before anything runs in parallel, one for each fetch, so the
        // four fetches below can leave together.
        for (int i = 0; i < certificatesPerRound; ++i)
            tokens << token();
        // Sets the flag before the first fetch is sent. toLower() turns the key "UDID=" into the
        // "udid=" this path takes; the device id is already in lower case and stays the same.
        QCOMPARE(sandbox.control("control/regenerate", udidForm.toLower() + "&value=true").status, 200);

        QNetworkAccessManager certificateManager;
        // The callbacks hold references to this and other locals of the round, which is why the
        // round waits for both counters to reach zero before it leaves this scope.
        int certificatesLeft = certificatesPerRound;
        for (const QString &token : qAsConst(tokens)) {
            QNetworkReply *reply = send(certificateManager, "portableapi/?api=getcert&" + SandboxProcess::query({
                {"ApiID", apiId}, {"password", password}, {"Deviceudid", udid}, {"Userid", user}, {"token", token}})
                + "&crt_type=p12");
            connect(reply, &QNetworkReply::finished, this, [&, reply] {
                // A fetch that got no HTTP answer at all has no status attribute, which converts
                // to 0 and is reported as well.
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                    faults << QStringLiteral("a certificate fetch answered %1").arg(reply->errorString());
                // Counted down on failure too, as the writers and the flag chain take zero as
                // their sign to finish.
                --certificatesLeft;
                reply->deleteLater();
            });
        }

        // Every writer starts after a drawn delay, pauses a drawn time
        // between steps, and goes on until the fetches are answered and it
        // has taken two more steps; a last look at the row ends it.
        QList<std::shared_ptr<QNetworkAccessManager>> managers;
        // The four writers plus the chain that sets the flag: five chains, each of which counts
        // itself off once.
        int writersLeft = writers.size() + 1;
        // The function must call itself from later callbacks, so it lives behind a shared pointer
        // that it also captures. That is a cycle, which the assignment of nullptr after the wait
        // breaks; without it each round would leave its function behind.
        auto look = std::make_shared<std::function<void(int, int, int)>>();
        *look = [&, look](int w, int stepsAfter, int step) {
            // A manager for each writer keeps one writer's requests from queuing behind another's
            // for a connection.
            QNetworkAccessManager &manager = *managers[w];
            QNetworkReply *read = send(manager, "control/account?" + SandboxProcess::query({{"user", user}}), {}, controlKey);
            connect(read, &QNetworkReply::finished, this, [&, look, read, w, stepsAfter, step] {
                read->deleteLater();
                const Writer &writer = writers[w];
                // The account has one device, so the first entry is the row. An unreadable answer
                // gives an empty string here, which differs from what is expected and is reported.
                const QJsonObject device = QJsonDocument::fromJson(read->readAll()).object()["devices"].toArray()[0].toObject();
                const QString stored = device[writer.column].toString();
                // This writer has no change under way at this point, since the next look is
                // scheduled only after the previous change was answered. The stored value must
                // therefore match exactly.
                if (stored != expected[writer.column])
                    faults << QStringLiteral("round %1, step %2: %3 is \"%4\" but \"%5\" was answered as set")
                                  .arg(round).arg(step).arg(writer.column, stored, expected[writer.column]);
                // The check above comes first, so the last change is still looked at before the
                // writer ends.
                if (!faults.isEmpty() || stepsAfter >= 2) {
                    --writersLeft;
                    return;
                }
                const QString value = writer.draw(random);
                const auto request = writer.request(value);
                QNetworkReply *change = send(manager, request.first, request.second);
                connect(change, &QNetworkReply::finished, this, [&, look, change, value, w, stepsAfter, step] {
                    change->deleteLater();
                    const QJsonObject answer = QJsonDocument::fromJson(change->readAll()).object();
                    // The expected value moves only after the server has confirmed the change. A
                    // refused one leaves it alone and records a fault, which ends the chain at its
                    // next look.
                    if (writers[w].done(answer))
                        expected[writers[w].column] = value;
                    else
                        faults << QStringLiteral("%1 change refused: %2").arg(writers[w].column,
                                                                            QJsonDocument(answer).toJson(QJsonDocument::Compact));
                    // Counts steps only once all fetches are answered. The first change answered
                    // after that gives 1, the next 2, and the look that follows it ends the
                    // writer.
                    const int after = certificatesLeft == 0 ? stepsAfter + 1 : 0;
                    // Waits 0 to 3 ms. Going through a timer also returns to the event loop
                    // instead of nesting one step in another.
                    QTimer::singleShot(int(random.bounded(4)), this, [look, w, after, step] { (*look)(w, after, step + 1); });
                });
            });
        };
        for (int w = 0; w < writers.size(); ++w) {
            managers << std::make_shared<QNetworkAccessManager>();
            // Starts are spread over 0 to 19 ms. No timer fires before the wait below runs the
            // event loop, so the list of managers is complete when the first look indexes it.
            QTimer::singleShot(int(random.bounded(20)), this, [look, w] { (*look)(w, 0, 0); });
        }
        // The regeneration flag is set again and again, so that each fetch
        // that reads the row finds it set and writes it back.
        auto flag = std::make_shared<std::function<void()>>();
        auto flagManager = std::make_shared<QNetworkAccessManager>();
        *flag = [&, flag, flagManager] {
            // Stops with the last fetch, after which the writers take their remaining steps
            // without further changes to the flag.
            if (certificatesLeft == 0 || !faults.isEmpty()) {
                --writersLeft;
                return;
            }
            // One request at a time: the next is sent when this one has finished, so the flag is
            // set as often as the server answers.
            QNetworkReply *set = send(*flagManager, "control/regenerate", udidForm.toLower() + "&value=true", controlKey);
            connect(set, &QNetworkReply::finished, this, [flag, set] {
                set->deleteLater();
                (*flag)();
            });
        };
        (*flag)();

        // Runs the event loop that drives all chains. Both counters are needed, since a fault can
        // end the writers while fetches are still unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(writersLeft == 0 && certificatesLeft == 0, 60000);
        *look = nullptr;
        *flag = nullptr;
    }
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(faults.join("; "))));
}

QTEST_GUILESS_MAIN(SandboxConcurrencyTest)
#include "tst_sandboxconcurrency.moc"
