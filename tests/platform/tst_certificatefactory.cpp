/*
 * Generates certificates, keys and PKCS#12 containers with CertificateFactory and checks them
 * against OpenSSL, mostly by running its command and in one test through its library. One CA is
 * made before the first test and shared, except where the key type of the CA is itself part of the
 * test data. The bytes from the factory go through file() to a path and from there to openssl(),
 * whose exit code gives the verdict and whose output is searched for details. The openssl program
 * therefore has to be on the search path.
 */
#include "certificatefactory.h"

#include <QProcess>
#include <QSslCertificateExtension>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

using KeyType = CertificateFactory::KeyType;
using Encryption = CertificateFactory::Pkcs12Encryption;

// Test data columns carry their values through the meta type system, so both enums must be
// declared before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(CertificateFactory::KeyType)
Q_DECLARE_METATYPE(CertificateFactory::Pkcs12Encryption)

// The fixtures are checked with the openssl command, so the tests that rely
// on them test against what OpenSSL itself accepts.
class TestCertificateFactory : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before all others. If a check in it fails, the tests are not
    // run, so they can rely on ca.
    void initTestCase();

    // A slot ending in _data is not a test itself: it fills a table, and Qt Test then runs the
    // slot of the same name once for each row.
    void chainVerifies_data();
    void chainVerifies();
    void serverNames();
    void untrustedAndExpired();
    void derForms_data();
    void derForms();
    void pkcs12_data();
    void pkcs12();
    void pkcs12FriendlyNameIsUtf8();

private:
    QString file(const QString &name, const QByteArray &content);
    // Runs openssl; the exit code, with its output in output.
    static int openssl(const QStringList &arguments, QByteArray *output = nullptr, const QByteArray &input = {});

    // Deleted with all its files when the test object is destroyed.
    QTemporaryDir dir;
    CertificateFactory::Identity ca;
    int counter = 0;
};

void TestCertificateFactory::initTestCase()
{
    QVERIFY(dir.isValid());
    ca = CertificateFactory::makeCa(QStringLiteral("Norvane Test CA"));
    QVERIFY(!ca.isNull());
}

QString TestCertificateFactory::file(const QString &name, const QByteArray &content)
{
    // The counter makes each path unique, so rows that use the same name do not overwrite each
    // other. In a full run the first chainVerifies row writes 1-ca.pem to 4-key.pem and the second
    // starts with 5-ca.pem.
    const QString path = dir.filePath(QString::number(++counter) + QLatin1Char('-') + name);
    // QVERIFY would return without a value, which does not fit a function returning QString. A
    // failed write is therefore only a warning, and the caller still gets the path.
    if (!CertificateFactory::save(path, content))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

int TestCertificateFactory::openssl(const QStringList &arguments, QByteArray *output, const QByteArray &input)
{
    QProcess process;
    // Error messages come on the error channel, so both are merged to let the tests search one
    // text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    process.write(input);
    // Gives openssl the end of its input. A command that reads standard input would otherwise wait
    // for more until the timeout.
    process.closeWriteChannel();
    // Covers a program that could not be started as well as one still running after 60 seconds;
    // output stays as it was.
    if (!process.waitForFinished(60000))
        return -1;
    if (output)
        *output = process.readAll();
    // An exit code means something only after a normal exit, so a crash is mapped to -1 too.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestCertificateFactory::chainVerifies_data()
{
    QTest::addColumn<KeyType>("caType");
    // Used for the server and the client certificate alike.
    QTest::addColumn<KeyType>("leafType");

    QTest::newRow("rsa") << KeyType::Rsa << KeyType::Rsa;
    QTest::newRow("ec leaf under rsa") << KeyType::Rsa << KeyType::Ec;
    QTest::newRow("ec") << KeyType::Ec << KeyType::Ec;
    QTest::newRow("ed25519") << KeyType::Ed25519 << KeyType::Ed25519;
}

void TestCertificateFactory::chainVerifies()
{
    QFETCH(KeyType, caType);
    QFETCH(KeyType, leafType);

    const auto authority = CertificateFactory::makeCa(QStringLiteral("CA"), caType);
    const auto server = CertificateFactory::makeServer(authority, QStringLiteral("localhost"), {QStringLiteral("localhost")},
                                                       {QStringLiteral("127.0.0.1")}, leafType);
    const auto client = CertificateFactory::makeClient(authority, QStringLiteral("device"), leafType);
    const QString caPath = file(QStringLiteral("ca.pem"), authority.certificatePem);
    const QString serverPath = file(QStringLiteral("server.pem"), server.certificatePem);
    const QString clientPath = file(QStringLiteral("client.pem"), client.certificatePem);

    QByteArray output;
    // Exit code 0 needs both a valid chain up to the CA file and a leaf that permits the given
    // purpose.
    QCOMPARE(openssl({"verify", "-CAfile", caPath, "-purpose", "sslserver", serverPath}, &output), 0);
    QCOMPARE(openssl({"verify", "-CAfile", caPath, "-purpose", "sslclient", clientPath}, &output), 0);
    // Each leaf is good for its own side only.
    QVERIFY(openssl({"verify", "-CAfile", caPath, "-purpose", "sslclient", serverPath}, &output) != 0);
    QVERIFY(openssl({"verify", "-CAfile", caPath, "-purpose", "sslserver", clientPath}, &output) != 0);

    // The key belongs to the certificate.
    QByteArray fromCertificate, fromKey;
    // One public key is read from the certificate, the other derived from the private key. Both
    // are printed as PEM, so equal text means that the two belong together.
    QCOMPARE(openssl({"x509", "-noout", "-pubkey", "-in", serverPath}, &fromCertificate), 0);
    QCOMPARE(openssl({"pkey", "-pubout", "-in", file(QStringLiteral("key.pem"), server.keyPem)}, &fromKey), 0);
    QCOMPARE(fromCertificate, fromKey);
    // QSslKey has no Ed25519 algorithm, so key() has to be null for that type and valid for the
    // others.
    QCOMPARE(server.key().isNull(), leafType == KeyType::Ed25519);
}

void TestCertificateFactory::serverNames()
{
    const auto server = CertificateFactory::makeServer(
        ca, QStringLiteral("backend"), {QStringLiteral("localhost"), QStringLiteral("backend.test")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("::1")});
    const QSslCertificate certificate = server.certificate();
    QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList{"backend"});
    const auto names = certificate.subjectAlternativeNames();
    // values() of a multi map returns the latest insertion first, hence the reverse of the order
    // passed to makeServer.
    QCOMPARE(names.values(QSsl::DnsEntry), (QList<QString>{"backend.test", "localhost"}));
    QByteArray output;
    QCOMPARE(openssl({"x509", "-noout", "-ext", "subjectAltName", "-in", file("server.pem", server.certificatePem)},
                     &output),
             0);
    // OpenSSL prints IPv6 addresses without shortening, so ::1 appears with all eight groups.
    QVERIFY2(output.contains("IP Address:127.0.0.1") && output.contains("IP Address:0:0:0:0:0:0:0:1"),
             output.constData());

    // Fresh serial numbers every time.
    const auto again = CertificateFactory::makeServer(ca, QStringLiteral("backend"));
    QVERIFY(again.certificate().serialNumber() != certificate.serialNumber());
}

void TestCertificateFactory::untrustedAndExpired()
{
    const QString caPath = file(QStringLiteral("ca.pem"), ca.certificatePem);
    QByteArray output;

    const auto selfSigned = CertificateFactory::makeSelfSignedServer(QStringLiteral("localhost"));
    QCOMPARE(selfSigned.certificate().issuerDisplayName(), selfSigned.certificate().subjectDisplayName());
    QVERIFY(openssl({"verify", "-CAfile", caPath, file("self.pem", selfSigned.certificatePem)}, &output) != 0);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Signed by the trusted CA, but valid only from ten days ago until yesterday. The search for
    // "expired" below makes sure that verification fails for this reason and not for another.
    const auto expired = CertificateFactory::makeServer(ca, QStringLiteral("localhost"), {"localhost"}, {},
                                                        KeyType::Ec, {now.addDays(-10), now.addDays(-1)});
    QVERIFY(openssl({"verify", "-CAfile", caPath, file("expired.pem", expired.certificatePem)}, &output) != 0);
    QVERIFY2(output.contains("expired"), output.constData());
    // Compares the day only, because certificate times hold whole seconds while now has
    // milliseconds.
    QCOMPARE(expired.certificate().expiryDate().date(), now.addDays(-1).date());
}

void TestCertificateFactory::derForms_data()
{
    QTest::addColumn<KeyType>("type");
    QTest::newRow("rsa") << KeyType::Rsa;
    QTest::newRow("ec") << KeyType::Ec;
}

void TestCertificateFactory::derForms()
{
    QFETCH(KeyType, type);
    const auto client = CertificateFactory::makeClient(ca, QStringLiteral("device"), type);

    QByteArray pem;
    // openssl turns the DER form back into PEM, which must equal the factory's PEM byte for byte,
    // including header and line breaks.
    QCOMPARE(openssl({"x509", "-inform", "DER", "-in", file("client.der", client.certificateDer())}, &pem), 0);
    QCOMPARE(pem, client.certificatePem);
    QCOMPARE(QSslCertificate(client.certificateDer(), QSsl::Der), client.certificate());

    QCOMPARE(openssl({"pkey", "-inform", "DER", "-in", file("client.key.der", client.keyDer())}, &pem), 0);
    QCOMPARE(pem, client.keyPem);

    const auto pair = CertificateFactory::makeKeyPair(type);
    QByteArray publicPem;
    QCOMPARE(openssl({"pkey", "-pubout", "-in", file("pair.pem", pair.privatePem)}, &publicPem), 0);
    QCOMPARE(publicPem, pair.publicPem);
}

void TestCertificateFactory::pkcs12_data()
{
    QTest::addColumn<Encryption>("encryption");
    // Pieces of the -info listing: the MAC digest, the encryption of the certificates and that of
    // the key.
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<bool>("needsLegacy");

    QTest::newRow("current") << Encryption::Current
                             << QByteArrayList{"MAC: sha256", "PBES2, PBKDF2, AES-256-CBC", "Shrouded Keybag: PBES2"}
                             << false;
    QTest::newRow("legacy") << Encryption::Legacy
                            << QByteArrayList{"MAC: sha1", "pbeWithSHA1And40BitRC2-CBC",
                                              "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC"}
                            << true;
}

void TestCertificateFactory::pkcs12()
{
    QFETCH(Encryption, encryption);
    QFETCH(QByteArrayList, expected);
    QFETCH(bool, needsLegacy);

    const auto client = CertificateFactory::makeClient(ca, QStringLiteral("device"));
    // The space and the special characters reach openssl unchanged, since QProcess passes
    // arguments as a list without a shell.
    const QString password = QStringLiteral("p&ss =word#1");
    const QString path = file(QStringLiteral("device.p12"),
                              CertificateFactory::pkcs12(client, QStringLiteral("abc.vpn.example"), password,
                                                         encryption, {ca}));
    const QStringList legacy = needsLegacy ? QStringList{"-legacy"} : QStringList{};

    QByteArray output;
    QCOMPARE(openssl(QStringList{"pkcs12", "-info", "-noout", "-in", path, "-passin", "pass:" + password} + legacy,
                     &output),
             0);
    for (const QByteArray &text : expected)
        QVERIFY2(output.contains(text), output.constData());

    QCOMPARE(openssl(QStringList{"pkcs12", "-nokeys", "-in", path, "-passin", "pass:" + password} + legacy, &output),
             0);
    QVERIFY2(output.contains("friendlyName: abc.vpn.example"), output.constData());
    // The client certificate and the CA passed as an extra one.
    QCOMPARE(output.count("BEGIN CERTIFICATE"), 2);
    // With -nodes the key is written unencrypted; otherwise the header would read BEGIN ENCRYPTED
    // PRIVATE KEY.
    QCOMPARE(openssl(QStringList{"pkcs12", "-nocerts", "-nodes", "-in", path, "-passin", "pass:" + password} + legacy,
                     &output),
             0);
    QVERIFY(output.contains("BEGIN PRIVATE KEY"));

    QVERIFY(openssl(QStringList{"pkcs12", "-info", "-noout", "-in", path, "-passin", "pass:wrong"} + legacy, &output)
            != 0);
    // Without the switch the old algorithms must be unavailable, which shows that the container
    // really uses them.
    if (needsLegacy)
        QVERIFY(openssl({"pkcs12", "-nokeys", "-in", path, "-passin", "pass:" + password}, &output) != 0);
}

void TestCertificateFactory::pkcs12FriendlyNameIsUtf8()
{
    const auto client = CertificateFactory::makeClient(ca, QStringLiteral("device"), KeyType::Ec);
    // The umlauts exist in Latin-1 but the dash does not, so a name stored as Latin-1 could not
    // come back equal.
    const QString name = QStringLiteral("Gerät – Büro");
    const QByteArray p12 = CertificateFactory::pkcs12(client, name, QStringLiteral("pässwort"));

    // d2i_PKCS12 moves the pointer it is given past the parsed data, so it gets a variable of its
    // own.
    const auto *bytes = reinterpret_cast<const unsigned char *>(p12.constData());
    PKCS12 *parsed = d2i_PKCS12(nullptr, &bytes, p12.size());
    QVERIFY(parsed);
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    // The key and the certificate are handed to the caller, who must free them; they stay valid
    // after PKCS12_free. The friendly name arrives as the alias of the certificate.
    const bool ok = PKCS12_parse(parsed, QStringLiteral("pässwort").toUtf8().constData(), &key, &certificate, nullptr);
    PKCS12_free(parsed);
    QVERIFY(ok && certificate);
    // The alias belongs to the certificate, so it is copied into a QString before X509_free. The
    // comparison comes last because a failing QCOMPARE returns at once and would skip the cleanup.
    const unsigned char *alias = X509_alias_get0(certificate, nullptr);
    const QString found = alias ? QString::fromUtf8(reinterpret_cast<const char *>(alias)) : QString();
    X509_free(certificate);
    EVP_PKEY_free(key);
    QCOMPARE(found, name);
}

QTEST_GUILESS_MAIN(TestCertificateFactory)
#include "tst_certificatefactory.moc"
