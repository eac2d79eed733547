/*
 * Sends a client certificate and its key through Pkcs12File::write() and checks the resulting
 * blob. Each test gets its item from clientItem(), which makes a fresh CA and client and reads
 * them out of a PKCS#12 file, so read() has to work before write() can be tested. The blob is then
 * examined with OpenSSL directly, or read back and compared, and an item without a key must give
 * an empty blob.
 */
#include "certificatefactory.h"
#include "platform/pkcs12file.h"

#include <QtTest>

#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

// The PKCS#12 blob in which a certificate and its key go to the system's
// import: checked by reading it back with OpenSSL, as any reader would.
class tst_Pkcs12File : public QObject
{
    Q_OBJECT

private slots:
    void blobForImportHasASha1Mac();
    void blobForImportReadsBack();
    void itemWithoutKeyMakesNoBlob();

private:
    platform::Pkcs12Item clientItem(const QString &name);
};

platform::Pkcs12Item tst_Pkcs12File::clientItem(const QString &name)
{
    const auto ca = CertificateFactory::makeCa(QStringLiteral("Norvane Test CA"));
    const auto client = CertificateFactory::makeClient(ca, name);
    QList<platform::Pkcs12Item> items;
    // Failure gives a default item instead of stopping the test, since QVERIFY cannot return from
    // a function with a result.
    if (!platform::Pkcs12File::read(CertificateFactory::pkcs12(client, name, QStringLiteral("pw")), QStringLiteral("pw"),
                                    &items)
        || items.isEmpty())
        return {};
    return items.first();
}

void tst_Pkcs12File::blobForImportHasASha1Mac()
{
    const QByteArray blob = platform::Pkcs12File::write(clientItem(QStringLiteral("device.vpn.example.org")), "one-time");
    QVERIFY(!blob.isEmpty());
    const auto *bytes = reinterpret_cast<const unsigned char *>(blob.constData());
    // d2i_PKCS12 moves the pointer it is given past what it has parsed, hence the separate
    // variable. The structure it allocates belongs to this test.
    PKCS12 *p12 = d2i_PKCS12(nullptr, &bytes, blob.size());
    QVERIFY(p12);
    const X509_ALGOR *algorithm = nullptr;
    // The get0 calls hand out pointers into p12. They must not be freed, and they are valid only
    // until PKCS12_free below.
    PKCS12_get0_mac(nullptr, &algorithm, nullptr, nullptr, p12);
    QVERIFY(algorithm);
    const ASN1_OBJECT *digest = nullptr;
    X509_ALGOR_get0(&digest, nullptr, nullptr, algorithm);
    // Windows before 10 1709 reads any other MAC as a wrong password.
    QCOMPARE(QByteArray(OBJ_nid2sn(OBJ_obj2nid(digest))), QByteArray(OBJ_nid2sn(NID_sha1)));
    // A length of -1 lets OpenSSL measure the null-terminated password. The second password has to
    // fail, which shows that the check depends on it.
    QVERIFY(PKCS12_verify_mac(p12, "one-time", -1));
    QVERIFY(!PKCS12_verify_mac(p12, "another", -1));
    PKCS12_free(p12);
}

void tst_Pkcs12File::blobForImportReadsBack()
{
    const platform::Pkcs12Item item = clientItem(QStringLiteral("device.vpn.example.org"));
    QList<platform::Pkcs12Item> items;
    QVERIFY(platform::Pkcs12File::read(platform::Pkcs12File::write(item, "one-time"), QStringLiteral("one-time"), &items));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().friendlyName, item.friendlyName);
    QCOMPARE(items.first().certificateDer, item.certificateDer);
    QCOMPARE(items.first().privateKeyDer, item.privateKeyDer);
}

void tst_Pkcs12File::itemWithoutKeyMakesNoBlob()
{
    platform::Pkcs12Item item = clientItem(QStringLiteral("device.vpn.example.org"));
    // Only the key is taken away; the name and certificate stay.
    item.privateKeyDer.clear();
    QVERIFY(platform::Pkcs12File::write(item, "one-time").isEmpty());
}

QTEST_GUILESS_MAIN(tst_Pkcs12File)
#include "tst_pkcs12file.moc"
