/*
 * Checks how dialling through strongSwan behaves without a running charon. The translation
 * functions are fed made-up log lines, listed SAs and settings, and their results are compared
 * directly. The dialling test goes through a whole call, from writing an entry to deleting it,
 * against a socket path where nobody listens. The outcome of a dial arrives through notifier,
 * which appends to a shared list that finished() and lastReport() read under the same lock. init()
 * empties the certificate store before every data row, and installDevice() fills it where a test
 * needs machine credentials.
 */
#include "certificatefactory.h"
#include "testenvironment.h"

#include "platform/certstore.h"
#include "platform/host/hostras.h"
#include "platform/host/strongswanras.h"

#include <QtTest>

#include <mutex>

using platform::Ras;
using platform::StrongSwanRas;
using platform::ViciMessage;

// QTest columns carry values through QVariant, so the type has to be known to the meta-type
// system; declaring the element type also covers the QList<ViciMessage> column below. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(ViciMessage)

namespace {

// Guards reports, so that a callback from another thread can append while the test polls.
std::mutex reportLock;
// State and error of each report in order of arrival. The list outlives a data row, so a dial has
// to start by clearing it.
QList<QPair<quint32, quint32>> reports;

// A plain function because dial() takes its address. It keeps just the state and the error, so
// reports from different connections could not be told apart here.
void notifier(quintptr, platform::RasConnection, quint32, quint32 state, quint32 error)
{
    std::lock_guard<std::mutex> guard(reportLock);
    reports.append({state, error});
}

// Returns a copy taken under the lock. Before the first report the state is 0xffffffff, which
// finished() reads as nothing heard yet.
QPair<quint32, quint32> lastReport()
{
    std::lock_guard<std::mutex> guard(reportLock);
    return reports.isEmpty() ? QPair<quint32, quint32>(0xffffffff, 0) : reports.last();
}

// A dial is over when its latest report carries an error or says Connected. Both halves come from
// one snapshot, so a state is never paired with the error of another report. A latest report of
// {some other state, 0} keeps the wait going, while {any state, 868} ends it.
bool finished()
{
    const auto last = lastReport();
    return last.first != 0xffffffff && (last.second != 0 || last.first == Ras::Connected);
}

// Builds one entry in the shape isEstablished() reads: a section named after the connection, the
// IKE state inside it, and the child under child-sas. listedSa("Other", "ESTABLISHED",
// "INSTALLED") gives Other { state, child-sas { Other-1 { name = Other, state = INSTALLED } } }.
ViciMessage listedSa(const QByteArray &name, const QByteArray &ikeState, const QByteArray &childState)
{
    ViciMessage child;
    child.set("name", name).set("state", childState).set("mode", "TUNNEL");
    ViciMessage ike;
    ike.set("uniqueid", "1").set("version", "2").set("state", ikeState).set("remote-host", "10.99.0.1");
    // An empty child state leaves child-sas out altogether, which stands for an IKE SA without a
    // child. The section key has a suffix, so the connection name has to be read from the child's
    // name value or the outer section.
    if (!childState.isEmpty())
        ike.setSection("child-sas", ViciMessage().setSection(name + "-1", child));
    return ViciMessage().setSection(name, ike);
}

} // namespace

class TestStrongSwanRas : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void failureCodes_data();
    void failureCodes();
    void establishedTunnels_data();
    void establishedTunnels();
    void connectionAsksForWhatTheServerMustProve();
    void machineCredentialsComeFromTheStore();
    void dialsWithoutCharonFail_data();
    void dialsWithoutCharonFail();

private:
    void installDevice();
    TestEnvironment env;
};

// Qt Test calls this before each test function and again before each data row, so certificates
// added by one row are gone when the next begins.
void TestStrongSwanRas::init()
{
    QList<platform::StoredCertificate> stored;
    QVERIFY(platform::certStore().certificates(&stored));
    for (const auto &certificate : qAsConst(stored))
        QVERIFY(platform::certStore().remove(certificate.id));
}

// Puts the device certificate, its key and its CA into the store. A failing check in here marks
// the test as failed but returns from this helper only; the calling test goes on.
void TestStrongSwanRas::installDevice()
{
    // Static, so the keys are generated once per run and the rows share one bundle. Since init()
    // empties the store, the same bytes are added afresh each time.
    static const auto ca = CertificateFactory::makeCa(QStringLiteral("Test CA"), CertificateFactory::KeyType::Ec);
    // The CA travels in the bundle beside the device certificate.
    // machineCredentialsComeFromTheStore() counts on it when it expects exactly one authority.
    static const QByteArray p12 = CertificateFactory::pkcs12(
        CertificateFactory::makeClient(ca, QStringLiteral("device.vpn.example.test"), CertificateFactory::KeyType::Ec),
        QStringLiteral("device.vpn.example.test"), QStringLiteral("pw"), CertificateFactory::Pkcs12Encryption::Current,
        {ca});
    QList<platform::Pkcs12Item> items;
    QVERIFY(platform::certStore().readPkcs12(p12, QStringLiteral("pw"), &items));
    for (const auto &item : qAsConst(items))
        QVERIFY(platform::certStore().add(item));
}

void TestStrongSwanRas::failureCodes_data()
{
    QTest::addColumn<QStringList>("log");
    // The codes are written as quint32(...) in the rows because QTest insists that a value has
    // exactly the type of its column; a bare int literal would abort the run.
    QTest::addColumn<quint32>("code");

    // Lines as charon 5.9 writes them at log level 1.
    QTest::newRow("server gave up on us") << QStringList{
        QStringLiteral("parsed IKE_AUTH response 1 [ N(AUTH_FAILED) ]"),
        QStringLiteral("received AUTHENTICATION_FAILED notify error")} << quint32(13801);
    // Here our own side turns the server down: AUTH_FAILED stands in a request it generates, not
    // in a response it parsed. The code is the same as when the server refuses us.
    QTest::newRow("server certificate not trusted") << QStringList{
        QStringLiteral("received end entity cert \"CN=vpn.example.test\""),
        QStringLiteral("no trusted ECDSA public key found for 'vpn.example.test'"),
        QStringLiteral("generating INFORMATIONAL request 2 [ N(AUTH_FAILED) ]")} << quint32(13801);
    QTest::newRow("server certificate for another name") << QStringList{
        QStringLiteral("constraint check failed: identity 'vpn.example.test' required")} << quint32(13801);
    // A missing key for the local certificate has its own code, apart from the 13801 of the failed
    // proofs above.
    QTest::newRow("no key for our certificate") << QStringList{
        QStringLiteral("no private key found for 'CN=device.vpn.example.test'")} << quint32(13806);
    QTest::newRow("nobody answers") << QStringList{
        QStringLiteral("initiating IKE_SA Norvane Tunnel[3] to 10.99.0.9"),
        QStringLiteral("retransmit 2 of request with message ID 0"),
        QStringLiteral("giving up after 2 retransmits"),
        QStringLiteral("establishing IKE_SA failed, peer not responding")} << quint32(809);
    // Said on every successful dial too: not a failure of authentication.
    QTest::newRow("status of the server certificate unknown, then silence") << QStringList{
        QStringLiteral("checking certificate status of \"CN=vpn.example.test\""),
        QStringLiteral("certificate status is not available"),
        QStringLiteral("authentication of 'vpn.example.test' with ECDSA_WITH_SHA256_DER successful"),
        QStringLiteral("giving up after 2 retransmits")} << quint32(809);
    // With no lines to go by, the result is the same as for a server that does not answer.
    QTest::newRow("nothing logged") << QStringList() << quint32(809);
}

void TestStrongSwanRas::failureCodes()
{
    QFETCH(QStringList, log);
    QFETCH(quint32, code);
    // The error text is the same for every row, so a difference in the code can come only from the
    // log lines.
    QCOMPARE(StrongSwanRas::failureCode(log, "establishing CHILD_SA 'Norvane Tunnel' failed"), code);
}

void TestStrongSwanRas::establishedTunnels_data()
{
    QTest::addColumn<QList<ViciMessage>>("listed");
    QTest::addColumn<bool>("up");

    // The one single-entry row that counts as up: right name, IKE SA established and child
    // installed. The rows after it each break one of these conditions.
    QTest::newRow("established, child installed") << QList<ViciMessage>{listedSa("Norvane Tunnel", "ESTABLISHED", "INSTALLED")} << true;
    QTest::newRow("nothing listed") << QList<ViciMessage>() << false;
    QTest::newRow("still connecting") << QList<ViciMessage>{listedSa("Norvane Tunnel", "CONNECTING", "")} << false;
    QTest::newRow("established, no child") << QList<ViciMessage>{listedSa("Norvane Tunnel", "ESTABLISHED", "")} << false;
    QTest::newRow("child being deleted") << QList<ViciMessage>{listedSa("Norvane Tunnel", "ESTABLISHED", "DELETING")} << false;
    // The child alone is not enough: it is still listed as installed while the IKE SA above it is
    // going away.
    QTest::newRow("IKE SA being deleted") << QList<ViciMessage>{listedSa("Norvane Tunnel", "DELETING", "INSTALLED")} << false;
    QTest::newRow("another connection's tunnel") << QList<ViciMessage>{listedSa("Other", "ESTABLISHED", "INSTALLED")} << false;
    // A dying SA listed first must not hide the live one after it, so the search has to go on past
    // an entry that does not qualify.
    QTest::newRow("an old SA and the live one") << QList<ViciMessage>{
        listedSa("Norvane Tunnel", "DELETING", ""), listedSa("Norvane Tunnel", "ESTABLISHED", "INSTALLED")} << true;
}

void TestStrongSwanRas::establishedTunnels()
{
    QFETCH(QList<ViciMessage>, listed);
    QFETCH(bool, up);
    QCOMPARE(StrongSwanRas::isEstablished(listed, "Norvane Tunnel"), up);
}

// Builds the message charon would be sent for one connection and reads it back key by key, without
// a socket. The first half runs without CA certificates, the second adds them to the same
// settings.
void TestStrongSwanRas::connectionAsksForWhatTheServerMustProve()
{
    StrongSwanRas::ConnectionSettings settings;
    settings.server = QStringLiteral("vpn.example.test");
    settings.address = QHostAddress(QStringLiteral("10.99.0.1"));
    // The length is given because the last byte is zero; without it the array would end there and
    // hold three bytes instead of four.
    settings.certificate = QByteArray("\x30\x82\x01\x00", 4);
    settings.dpdDelaySeconds = 7;
    const ViciMessage message = StrongSwanRas::connectionMessage(QStringLiteral("Norvane Tunnel"), settings);
    QCOMPARE(message.sectionNames(), QList<QByteArray>{"Norvane Tunnel"});
    const ViciMessage connection = message.section("Norvane Tunnel");
    QCOMPARE(connection.value("version"), QByteArray("2"));
    QCOMPARE(connection.list("remote_addrs"), QList<QByteArray>{"10.99.0.1"});
    QCOMPARE(connection.list("vips"), QList<QByteArray>{"0.0.0.0"});
    QCOMPARE(connection.value("dpd_delay"), QByteArray("7s"));
    QCOMPARE(connection.section("local").value("auth"), QByteArray("pubkey"));
    QCOMPARE(connection.section("local").list("certs"), QList<QByteArray>{settings.certificate});
    // The server proves the name it was dialled by; without CA certificates
    // of its own the connection leaves the choice of anchors to charon.
    QCOMPARE(connection.section("remote").value("auth"), QByteArray("pubkey"));
    QCOMPARE(connection.section("remote").value("id"), QByteArray("vpn.example.test"));
    // The key itself has to be missing; an empty list would still show up in keys().
    QVERIFY(!connection.section("remote").keys().contains("cacerts"));
    const ViciMessage child = connection.section("children").section("Norvane Tunnel");
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    QCOMPARE(child.list("remote_ts"), (QList<QByteArray>{"0.0.0.0/0", "::/0"}));
    // With both actions set to none, charon neither starts the child on loading nor reopens it
    // after a close, so it comes up only on request.
    QCOMPARE(child.value("start_action"), QByteArray("none"));
    QCOMPARE(child.value("close_action"), QByteArray("none"));
    // encode() returns nothing when a name or value does not fit the wire format, so output here
    // shows that the whole message can be sent.
    QVERIFY(!message.encode().isEmpty());

    // The entries need not be real certificates: the test expects them to be passed through
    // unchanged and in this order.
    settings.authorities = {QByteArray("ca-one"), QByteArray("ca-two")};
    const ViciMessage withAnchors = StrongSwanRas::connectionMessage(QStringLiteral("Norvane Tunnel"), settings);
    QCOMPARE(withAnchors.section("Norvane Tunnel").section("remote").list("cacerts"), settings.authorities);
}

void TestStrongSwanRas::machineCredentialsComeFromTheStore()
{
    StrongSwanRas::Credentials credentials;
    QVERIFY(!StrongSwanRas::machineCredentials(&credentials));

    // A server certificate without a key is neither the device's nor an anchor.
    const auto otherCa = CertificateFactory::makeCa(QStringLiteral("Other CA"));
    const auto server = CertificateFactory::makeServer(otherCa, QStringLiteral("somewhere"));
    // Only the name and the certificate are filled in, so the store receives an item without a
    // private key.
    platform::Pkcs12Item loose;
    loose.friendlyName = QStringLiteral("somewhere");
    loose.certificateDer = server.certificateDer();
    QVERIFY(platform::certStore().add(loose));
    QVERIFY(!StrongSwanRas::machineCredentials(&credentials));

    installDevice();
    // The loose server certificate is still in the store at this point, so the lookup has to
    // choose among three certificates.
    QVERIFY(StrongSwanRas::machineCredentials(&credentials));
    QVERIFY(!credentials.key.isEmpty());
    // One authority: the CA from the device's bundle, and neither the device certificate nor the
    // loose one.
    QCOMPARE(credentials.authorities.size(), 1);
    QVERIFY(credentials.authorities.first() != credentials.certificate);
    QVERIFY(credentials.authorities.first() != loose.certificateDer);
}

void TestStrongSwanRas::dialsWithoutCharonFail_data()
{
    QTest::addColumn<quint32>("strategy");
    QTest::addColumn<bool>("certificate");
    QTest::addColumn<QString>("server");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<int>("unanswered"); // warnings that charon did not answer

    // An IKEv2 entry with a certificate tries to hand charon the key when it
    // is written, and again when it is dialled.
    QTest::newRow("L2TP/IPsec has no device") << quint32(3) << true << QStringLiteral("127.0.0.1") << quint32(633) << 0;
    // One warning, from writing the entry: the dial ends at the name lookup, before it gets to the
    // key. The top-level domain invalid is reserved and does not resolve.
    QTest::newRow("name not resolved") << quint32(7) << true << QStringLiteral("nosuch.invalid") << quint32(868) << 1;
    // Without a certificate there is no key to hand over, so no warning is expected although
    // charon is missing here too.
    QTest::newRow("no machine certificate") << quint32(7) << false << QStringLiteral("127.0.0.1") << quint32(13806) << 0;
    // The address needs no lookup, so the dial gets as far as the key: one warning on writing the
    // entry and one on dialling.
    QTest::newRow("charon gone") << quint32(7) << true << QStringLiteral("127.0.0.1") << quint32(633) << 2;
}

void TestStrongSwanRas::dialsWithoutCharonFail()
{
    QFETCH(quint32, strategy);
    QFETCH(bool, certificate);
    QFETCH(QString, server);
    QFETCH(quint32, code);
    QFETCH(int, unanswered);

    if (certificate)
        installDevice();
    const QRegularExpression noAnswer(QStringLiteral("^StrongSwanRas::loadKey - no answer from charon: "));
    // Each call covers one warning, and one that never comes fails the test, so the row's count is
    // a minimum that must be reached. The calls have to come before setEntryProperties(), which
    // already causes the first warning.
    for (int i = 0; i < unanswered; ++i)
        QTest::ignoreMessage(QtWarningMsg, noAnswer);
    StrongSwanRas ras(env.path() + QStringLiteral("/no-charon.vici"));
    platform::RasEntry entry = platform::HostRas::defaultEntry();
    entry.dwVpnStrategy = strategy;
    entry.dwType = Ras::EntryTypeVpn;
    const QString name = QStringLiteral("Norvane Tunnel");
    // Writing the entry succeeds even when charon could not be given the key; the failure shows
    // when dialling.
    QCOMPARE(ras.setEntryProperties(name, entry), Ras::Success);

    {
        // The last report of the row before would otherwise satisfy finished() at once.
        std::lock_guard<std::mutex> guard(reportLock);
        reports.clear();
    }
    platform::RasDialParams params;
    params.dwSize = Ras::DialParamsSize;
    params.szEntryName = name;
    params.szPhoneNumber = server;
    std::atomic<platform::RasConnection> connection{0};
    // Success here means only that the dial has begun. The failure itself comes later through
    // notifier, hence the wait below.
    QCOMPARE(ras.dial(params, &notifier, &connection), Ras::Success);
    QVERIFY(connection.load() != 0);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), 10000);
    QCOMPARE(lastReport().second, code);

    platform::RasConnStatus status;
    // A failed dial keeps its handle and its error until hangUp(); only after that does the handle
    // become invalid.
    QCOMPARE(ras.connectStatus(connection, &status), Ras::Success);
    QCOMPARE(status.dwError, code);
    QCOMPARE(ras.hangUp(connection), Ras::Success);
    QCOMPARE(ras.connectStatus(connection, &status), Ras::ErrorInvalidHandle);
    QCOMPARE(ras.deleteEntry(name), Ras::Success);
}

QTEST_GUILESS_MAIN(TestStrongSwanRas)
#include "tst_strongswanras.moc"
