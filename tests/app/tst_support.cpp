// The support window's two services: the problem check, which borrows a real
// VPN connection, and the support request, which goes to the help desk with
// four echo-test results filled into its text. The help desk is the loopback
// backend; the echo tests run against a scripted ICMP layer.

#include "appfixture.h"
#include "common/deployment.h"
#include "fakeicmp.h"
#include "system/pingthread.h"
#include "vpn/vpncontrol.h"
#include "windows/supportwindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QTextEdit>
#include <QtTest>

#include <atomic>

namespace {

constexpr quint32 backendAddress = 0x7f000001;    // 127.0.0.1, the backend's host
constexpr quint32 diagnosticAddress = 0x7f000009; // 127.0.0.9, the latency target

QString labelText(QWidget *window, const char *name)
{
    auto *label = window ? window->findChild<QLabel *>(QLatin1String(name)) : nullptr;
    return label ? label->text() : QStringLiteral("<no label>");
}

QByteArray actionReply(const QString &action)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("rasdialerror"),
                                      QJsonObject{{QStringLiteral("Action"), action}, {QStringLiteral("error"), "720"}}}})
        .toJson(QJsonDocument::Compact);
}

// An echo reply to request, as the raw socket receives it from source.
QByteArray replyTo(const QByteArray &request, quint32 source)
{
    return FakeIcmp::datagram(source, 0, FakeIcmp::identifierOf(request), FakeIcmp::sequenceOf(request));
}

} // namespace

class TestSupport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ticketCarriesTheEchoResults();
    void ticketSendingFails();
    void problemCheckWhileConnected();
    void problemCheckWhileOffline();
    void problemCheckTestConnection_data();
    void problemCheckTestConnection();
    void problemCheckShowsItsWaitBeforePausing();

private:
    void startMain(bool autoConnect);
    SupportWindow *showSupport();

    QScopedPointer<AppFixture> f;
    QScopedPointer<FakeIcmp> icmp;
    QScopedPointer<platform::Override<platform::Icmp>> icmpOverride;
};

void TestSupport::init()
{
    f.reset(new AppFixture);
    // The latency test gets a host of its own, so that its echoes can be
    // answered differently from the backend's.
    QSettings(QString::fromLocal8Bit(qgetenv("NORVANE_DEPLOYMENT")), QSettings::IniFormat)
        .setValue(QStringLiteral("service/DiagnosticServer"), QStringLiteral("127.0.0.9"));
    // The backend loses every second echo; the latency host answers all;
    // the reachability host ("localhost") does not resolve.
    icmp.reset(new FakeIcmp);
    icmp->setResponder([](const QByteArray &request, quint32 address, int) {
        if (address == diagnosticAddress)
            return QList<QByteArray>{replyTo(request, address)};
        if (address == backendAddress && FakeIcmp::sequenceOf(request) % 2 == 1)
            return QList<QByteArray>{replyTo(request, address)};
        return QList<QByteArray>{};
    });
    icmpOverride.reset(new platform::Override<platform::Icmp>(*icmp));
}

void TestSupport::cleanup()
{
    f.reset();
    icmpOverride.reset();
    icmp.reset();
}

void TestSupport::startMain(bool autoConnect)
{
    if (!autoConnect)
        f->saveAutoConnect(false);
    f->saveAccount();
    f->installCertificate();
    f->create();
    f->app->setPingTimings(5, 300);
    f->app->startSignIn();
    QVERIFY(QTest::qWaitFor([this] { return f->app->mainWindow != nullptr; }, 10000));
    if (autoConnect)
        QTRY_COMPARE_WITH_TIMEOUT(f->app->turnOnAction->text(), QStringLiteral("Turn OFF"), 10000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("portableapi/getcert")), 1, 10000);
}

SupportWindow *TestSupport::showSupport()
{
    SupportWindow *support = f->app->supportWindow;
    support->show();
    return support;
}

// The user's text comes first, then the block with the installation id and
// the four results; the ticket goes out once, after the last echo test.
void TestSupport::ticketCarriesTheEchoResults()
{
    std::atomic<int> echoesAtUpload{-1};
    f->backend.answer(QStringLiteral("helpdesk/api/v2/uploads.json"), [this, &echoesAtUpload](const TestServer::Request &) {
        echoesAtUpload = icmp->sent().size();
        TestServer::Response response;
        response.body = R"({"upload":{"token":"up-7"}})";
        return response;
    });
    f->backend.answer(QStringLiteral("helpdesk/api/v2/tickets.json"), QByteArray(R"({"ticket":{"id":1}})"));
    startMain(true);

    SupportWindow *support = showSupport();
    const QString userText = QStringLiteral("The VPN drops & \"reconnects\"\nevery minute  ");
    support->findChild<QTextEdit *>(QStringLiteral("problemEdit"))->setPlainText(userText);
    auto *send = support->findChild<QAbstractButton *>(QStringLiteral("sendButton"));
    send->click();
    QVERIFY(!support->isEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.seen.size(), 1, 15000);
    const DialogAnswerer::Seen confirmation = f->dialogs.seen.first();
    QCOMPARE(confirmation.message, QStringLiteral("Support ticket was created, Expect a reply within the next 24 hours"));
    QCOMPARE(confirmation.buttons, QStringList{"Ok"});
    QCOMPARE(confirmation.parent.data(), static_cast<QWidget *>(support));
    QTRY_VERIFY(support->isEnabled());
    QVERIFY(send->isHidden());
    QCOMPARE(labelText(support, "infoLabel"), QString());

    // Three measurements of four echoes were sent before the upload; the
    // unresolvable host sent none.
    QCOMPARE(echoesAtUpload.load(), 12);
    QStringList helpDesk = f->backend.endpoints().filter(QStringLiteral("helpdesk/"));
    QCOMPARE(helpDesk, (QStringList{"helpdesk/api/v2/uploads.json", "helpdesk/api/v2/tickets.json"}));

    const TestServer::Request upload = f->backend.last(QStringLiteral("helpdesk/api/v2/uploads.json"));
    QCOMPARE(upload.method, QByteArray("POST"));
    QCOMPARE(upload.queryValue(QStringLiteral("filename")), QStringLiteral("log.txt"));
    const TestServer::Request ticket = f->backend.last(QStringLiteral("helpdesk/api/v2/tickets.json"));
    QCOMPARE(ticket.method, QByteArray("POST"));
    const QJsonObject sent = QJsonDocument::fromJson(ticket.body).object().value(QStringLiteral("ticket")).toObject();
    QCOMPARE(sent.value(QStringLiteral("subject")).toString(), QStringLiteral("Support request from desktop app"));
    const QJsonObject comment = sent.value(QStringLiteral("comment")).toObject();
    QCOMPARE(comment.value(QStringLiteral("uploads")).toArray(), QJsonArray{QStringLiteral("up-7")});
    QCOMPARE(sent.value(QStringLiteral("requester")).toObject().value(QStringLiteral("email")).toString(),
             AppFixture::userName());

    const QString body = comment.value(QStringLiteral("body")).toString();
    const QRegularExpression block(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(userText + QStringLiteral("\n\n######################################\n"
                                                             "InstallationID: ")
                                   + AppFixture::deviceId()
                                   + QStringLiteral("\nGoogle Test: failure\n"
                                                    "Server1 Test: success: 50% loss\n"
                                                    "Server2 Test: success: 50% loss\n"
                                                    "Latency: "))
        + QStringLiteral("\\d+ms") + QRegularExpression::escape(QStringLiteral("\n######################################"))));
    QVERIFY2(block.match(body).hasMatch(), qPrintable(body));

    // Every echo thread has reported and gone.
    QTRY_VERIFY(f->app->findChildren<PingThread *>().isEmpty());
}

// A help desk that refuses the upload: the window says so and can be used
// again; no ticket is created and no confirmation shown.
void TestSupport::ticketSendingFails()
{
    f->backend.answer(QStringLiteral("helpdesk/api/v2/uploads.json"), QByteArray(R"({"error":"Couldn't authenticate you"})"),
                      401);
    startMain(true);

    SupportWindow *support = showSupport();
    support->findChild<QTextEdit *>(QStringLiteral("problemEdit"))->setPlainText(QStringLiteral("Help"));
    support->findChild<QAbstractButton *>(QStringLiteral("sendButton"))->click();

    QTRY_COMPARE_WITH_TIMEOUT(labelText(support, "infoLabel"),
                              QStringLiteral("<font color=\"red\">Sending failed. Please try again later</font>"), 15000);
    QVERIFY(support->isEnabled());
    QVERIFY(!support->findChild<QAbstractButton *>(QStringLiteral("sendButton"))->isHidden());
    QCOMPARE(f->backend.count(QStringLiteral("helpdesk/api/v2/uploads.json")), 1);
    QCOMPARE(f->backend.count(QStringLiteral("helpdesk/api/v2/tickets.json")), 0);
    QVERIFY(f->dialogs.seen.isEmpty());
}

// With the VPN up there is nothing to test: the message, no new dial.
void TestSupport::problemCheckWhileConnected()
{
    startMain(true);
    SupportWindow *support = showSupport();
    support->findChild<QAbstractButton *>(QStringLiteral("detectButton"))->click();

    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.seen.size(), 1, 10000);
    QCOMPARE(f->dialogs.seen.first().message, QStringLiteral("No errors were detected"));
    QCOMPARE(f->dialogs.seen.first().buttons, QStringList{"Close"});
    QCOMPARE(f->dialogs.seen.first().parent.data(), static_cast<QWidget *>(support));
    QTRY_VERIFY(support->isEnabled());
    QCOMPARE(labelText(support, "infoLabel"), QString());
    QCOMPARE(f->ras.dials().size(), 1);
    QVERIFY(f->app->vpnControl->isConnected());
    QVERIFY(!f->app->problemCheckPending);
}

// Offline nothing can be tested: the message and nothing started.
void TestSupport::problemCheckWhileOffline()
{
    startMain(false);
    f->app->onlineStateChanged(false);
    const int requests = f->backend.requests().size();

    SupportWindow *support = showSupport();
    support->findChild<QAbstractButton *>(QStringLiteral("detectButton"))->click();

    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.seen.size(), 1, 10000);
    QCOMPARE(f->dialogs.seen.first().message, QStringLiteral("Please check your internet connection"));
    QTRY_VERIFY(support->isEnabled());
    QCOMPARE(labelText(support, "infoLabel"), QString());
    QCOMPARE(f->ras.dials().size(), 0);
    QVERIFY(!f->app->problemCheckPending);
    QVERIFY(!f->app->vpnControl->isActive());
    QCOMPARE(f->backend.requests().size(), requests);
}

void TestSupport::problemCheckTestConnection_data()
{
    QTest::addColumn<bool>("firstDialFails");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("servers");

    QTest::newRow("nothing wrong") << false << "No errors were detected" << QStringList{AppFixture::vpnServer()};
    // The backend's repair (L2TP/IPsec to the alternate server) made it work.
    QTest::newRow("repaired on the way") << true << "Errors fixed"
                                         << QStringList{AppFixture::vpnServer(), QStringLiteral("127.0.0.2")};
}

// With the VPN off, the check dials; once connected the test connection is
// turned off again and the user learns whether a repair was needed.
void TestSupport::problemCheckTestConnection()
{
    QFETCH(bool, firstDialFails);
    QFETCH(QString, message);
    QFETCH(QStringList, servers);

    f->backend.answer(QStringLiteral("portableapi/rasdialerror"), actionReply(QStringLiteral("L2TP.noupdate")));
    startMain(false);
    if (firstDialFails)
        f->ras.queueOutcome({720, platform::Ras::ConnectDevice});

    SupportWindow *support = showSupport();
    support->findChild<QAbstractButton *>(QStringLiteral("detectButton"))->click();

    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.seen.size(), 1, 10000);
    QCOMPARE(f->dialogs.seen.first().message, message);
    QCOMPARE(f->dialogs.seen.first().parent.data(), static_cast<QWidget *>(support));
    QTRY_VERIFY(support->isEnabled());
    QCOMPARE(labelText(support, "infoLabel"), QString());

    QStringList dialled;
    for (const platform::RasDialParams &dial : f->ras.dials())
        dialled.append(dial.szPhoneNumber);
    QCOMPARE(dialled, servers);
    QCOMPARE(f->backend.count(QStringLiteral("portableapi/rasdialerror")), firstDialFails ? 1 : 0);
    // The test connection does not stay.
    QTRY_COMPARE_WITH_TIMEOUT(f->app->turnOnAction->text(), QStringLiteral("Turn ON"), 10000);
    QVERIFY(!f->app->vpnControl->isActive());
    QVERIFY(!f->app->problemCheckPending);
    QVERIFY(!f->app->dialErrorSeen);
}

// The check pauses before its test dial. The pause must not hold the event
// loop: the window shows "Please wait" first, and the click returns at once.
void TestSupport::problemCheckShowsItsWaitBeforePausing()
{
    startMain(false);
    QVERIFY(f->settled());
    f->app->setRetryPause(300);
    SupportWindow *support = showSupport();
    support->findChild<QAbstractButton *>(QStringLiteral("detectButton"))->click();
    // Nothing has been dialled yet, and the window has said why it waits.
    QCOMPARE(f->ras.dials().size(), 0);
    QVERIFY(!support->isEnabled());
    QCOMPARE(labelText(support, "infoLabel"), QStringLiteral("Please wait. Detecting problems"));
    QTRY_COMPARE_WITH_TIMEOUT(f->ras.dials().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f->dialogs.messages(), QStringList{QStringLiteral("No errors were detected")}, 10000);
}

QTEST_APPLESS_MAIN(TestSupport)
#include "tst_support.moc"
