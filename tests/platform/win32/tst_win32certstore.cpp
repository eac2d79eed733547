#include "certificatefactory.h"
#include "platform/win32/win32certstore.h"

#include <QCryptographicHash>
#include <QUuid>
#include <QtTest>

// The computer's personal store through crypt32: what the client does with
// the device certificate, from the PKCS#12 file to its removal.
class tst_Win32CertStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recognisesPkcs12();
    void readsWithThePasswordOnly_data();
    void readsWithThePasswordOnly();
    void importListsTheCertificateWithItsNameAndKey();
    void secondImportReplacesInsteadOfDuplicating();
    void removeDeletesOnlyTheEntryNamed();
    void certificateWithoutKeyIsStoredToo();
    void removalDeletesTheKey();
    void replacementDeletesTheReplacedKey();

private:
    QList<platform::StoredCertificate> named(const QString &name) const;
    platform::Pkcs12Item readFirst(const QByteArray &p12, const QString &password) const;

    platform::Win32CertStore store;
    CertificateFactory::Identity ca;
    QString prefix; // unique per test, so that entries of other runs do not count
};

void tst_Win32CertStore::init()
{
    if (ca.isNull())
        ca = CertificateFactory::makeCa(QStringLiteral("Norvane Test CA"));
    prefix = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

void tst_Win32CertStore::cleanup()
{
    QList<platform::StoredCertificate> all;
    QVERIFY(store.certificates(&all));
    for (const platform::StoredCertificate &certificate : qAsConst(all)) {
        if (certificate.friendlyName.startsWith(prefix))
            store.remove(certificate.id);
    }
}

QList<platform::StoredCertificate> tst_Win32CertStore::named(const QString &name) const
{
    QList<platform::StoredCertificate> all;
    if (!store.certificates(&all))
        return {};
    QList<platform::StoredCertificate> found;
    for (const platform::StoredCertificate &certificate : qAsConst(all)) {
        if (certificate.friendlyName == name)
            found << certificate;
    }
    return found;
}

platform::Pkcs12Item tst_Win32CertStore::readFirst(const QByteArray &p12, const QString &password) const
{
    QList<platform::Pkcs12Item> items;
    if (!store.readPkcs12(p12, password, &items) || items.isEmpty())
        return {};
    return items.first();
}

void tst_Win32CertStore::recognisesPkcs12()
{
    const auto client = CertificateFactory::makeClient(ca, prefix);
    QVERIFY(store.isPkcs12(CertificateFactory::pkcs12(client, prefix, QStringLiteral("certpw"))));
    QVERIFY(!store.isPkcs12(client.certificateDer()));
    QVERIFY(!store.isPkcs12(QByteArrayLiteral("not a certificate at all")));
}

void tst_Win32CertStore::readsWithThePasswordOnly_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("readable");
    QTest::newRow("right") << QStringLiteral("certpw") << true;
    QTest::newRow("wrong") << QStringLiteral("certpx") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_Win32CertStore::readsWithThePasswordOnly()
{
    QFETCH(QString, password);
    QFETCH(bool, readable);
    const auto client = CertificateFactory::makeClient(ca, prefix);
    const QByteArray p12 = CertificateFactory::pkcs12(client, prefix + QStringLiteral(".vpn.example.org"),
                                                      QStringLiteral("certpw"));
    QList<platform::Pkcs12Item> items;
    QCOMPARE(store.readPkcs12(p12, password, &items), readable);
    if (readable) {
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().friendlyName, prefix + QStringLiteral(".vpn.example.org"));
        QCOMPARE(items.first().certificateDer, client.certificateDer());
        QVERIFY(!items.first().privateKeyDer.isEmpty());
    }
}

void tst_Win32CertStore::importListsTheCertificateWithItsNameAndKey()
{
    const QString name = prefix + QStringLiteral(".vpn.example.org");
    const auto client = CertificateFactory::makeClient(ca, name);
    const platform::Pkcs12Item item = readFirst(CertificateFactory::pkcs12(client, name, QStringLiteral("certpw")),
                                                QStringLiteral("certpw"));
    QVERIFY(!item.certificateDer.isEmpty());
    QVERIFY(named(name).isEmpty());

    QVERIFY(store.add(item));
    const auto found = named(name);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().fingerprint, QCryptographicHash::hash(client.certificateDer(), QCryptographicHash::Sha256));
    // The key went into the computer's key set and is linked to the entry.
    QVERIFY(found.first().hasPrivateKey);
    QCOMPARE(found.first().id.size(), 40);
}

void tst_Win32CertStore::secondImportReplacesInsteadOfDuplicating()
{
    const QString name = prefix + QStringLiteral(".vpn.example.org");
    const auto client = CertificateFactory::makeClient(ca, name);
    const platform::Pkcs12Item item = readFirst(CertificateFactory::pkcs12(client, name, QStringLiteral("certpw")),
                                                QStringLiteral("certpw"));
    QVERIFY(store.add(item));
    QVERIFY(store.add(item));
    QCOMPARE(named(name).size(), 1);
}

void tst_Win32CertStore::removeDeletesOnlyTheEntryNamed()
{
    // Two different certificates under one name, and a third one.
    const QString name = prefix + QStringLiteral(".vpn.example.org");
    const QString other = prefix + QStringLiteral(".other.example.org");
    for (const QString &itemName : {name, name, other}) {
        const auto client = CertificateFactory::makeClient(ca, itemName);
        QVERIFY(store.add(readFirst(CertificateFactory::pkcs12(client, itemName, QStringLiteral("pw")),
                                    QStringLiteral("pw"))));
    }
    const auto twins = named(name);
    QCOMPARE(twins.size(), 2);
    QVERIFY(twins.at(0).id != twins.at(1).id);

    QVERIFY(store.remove(twins.first().id));
    const auto left = named(name);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().id, twins.at(1).id);
    QCOMPARE(named(other).size(), 1);
    // A removed entry cannot be removed twice; an id that is no thumbprint
    // names nothing.
    QVERIFY(!store.remove(twins.first().id));
    QVERIFY(!store.remove(QStringLiteral("not-an-id")));
}

void tst_Win32CertStore::certificateWithoutKeyIsStoredToo()
{
    const QString name = prefix + QStringLiteral(".chain.example.org");
    const auto client = CertificateFactory::makeClient(ca, name);
    platform::Pkcs12Item item;
    item.friendlyName = name;
    item.certificateDer = client.certificateDer();
    QVERIFY(store.add(item));
    const auto found = named(name);
    QCOMPARE(found.size(), 1);
    QVERIFY(!found.first().hasPrivateKey);
}

void tst_Win32CertStore::removalDeletesTheKey()
{
    const QString name = prefix + QStringLiteral(".vpn.example.org");
    const auto client = CertificateFactory::makeClient(ca, name);
    QVERIFY(store.add(readFirst(CertificateFactory::pkcs12(client, name, QStringLiteral("pw")), QStringLiteral("pw"))));
    const auto found = named(name);
    QCOMPARE(found.size(), 1);
    const auto key = platform::Win32CertStore::keyContainer(found.first().id);
    QVERIFY(!key.name.isEmpty());
    QVERIFY(platform::Win32CertStore::exists(key));

    QVERIFY(store.remove(found.first().id));
    // The key went with its entry instead of staying on the disk.
    QVERIFY(!platform::Win32CertStore::exists(key));
}

void tst_Win32CertStore::replacementDeletesTheReplacedKey()
{
    const QString name = prefix + QStringLiteral(".vpn.example.org");
    const auto client = CertificateFactory::makeClient(ca, name);
    const platform::Pkcs12Item item = readFirst(CertificateFactory::pkcs12(client, name, QStringLiteral("pw")),
                                                QStringLiteral("pw"));
    QVERIFY(store.add(item));
    const QString id = named(name).value(0).id;
    const auto first = platform::Win32CertStore::keyContainer(id);
    QVERIFY(platform::Win32CertStore::exists(first));

    QVERIFY(store.add(item));
    const auto second = platform::Win32CertStore::keyContainer(id);
    QVERIFY(platform::Win32CertStore::exists(second));
    if (second.name != first.name)
        QVERIFY(!platform::Win32CertStore::exists(first));
}

QTEST_GUILESS_MAIN(tst_Win32CertStore)
#include "tst_win32certstore.moc"
