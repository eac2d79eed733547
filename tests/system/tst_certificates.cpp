/*
 * Checks how Utility imports, finds and removes personal certificates, and what it leaves in the
 * host's certificate store. The certificate authorities and clients are made once and shared,
 * while init gives each test function and each data row its own TestEnvironment with a default
 * deployment. The tests pack identities into PKCS#12 data, hand them to Utility and then read the
 * store directly to compare names, fingerprints and keys. CountingStore stands in front of the
 * real store where a test has to count accesses or make an addition fail.
 */
#include "certificatefactory.h"
#include "common/deployment.h"
#include "platform/certstore.h"
#include "platform/host/hostcertstore.h"
#include "system/certificates.h"
#include "testenvironment.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// importPersonalCert is given no password by the tests, so files meant to import have to be made
// with this one; init compares it with the deployment.
const QString password = QStringLiteral("certpw"); // the test deployment's
// Serves both as the ending of the device names and as the fragment that removePersonalCerts looks
// for.
const QString domain = QStringLiteral("vpn.example.org");

// The host store, counting how often the store itself is reached.
class CountingStore final : public platform::CertStore
{
public:
    // Recognising and reading a file are not counted, because importFailures expects opened to
    // stay 0 for data that are refused at that stage.
    bool isPkcs12(const QByteArray &data) const override { return store.isPkcs12(data); }
    bool readPkcs12(const QByteArray &data, const QString &secret, QList<platform::Pkcs12Item> *items) const override
    {
        return store.readPkcs12(data, secret, items);
    }
    bool certificates(QList<platform::StoredCertificate> *list) const override
    {
        ++opened;
        return store.certificates(list);
    }
    bool add(const platform::Pkcs12Item &item) override
    {
        // Counted before the refusal, so a refused addition is an access as well.
        ++opened;
        // The system refuses this addition (counted from 1), as for a full
        // key set or a store locked meanwhile.
        if (++additions == refuseAddition)
            return false;
        return store.add(item);
    }
    bool remove(const QString &id) override
    {
        ++opened;
        return store.remove(id);
    }

    // Mutable because certificates() is const and still has to count.
    mutable int opened = 0;
    int additions = 0;
    // The default 0 refuses nothing, since additions is already 1 at the first comparison.
    int refuseAddition = 0;

private:
    platform::HostCertStore store;
};

// An unreadable store ends the whole run, so that it cannot pass for an empty one in a test that
// expects no certificates.
QList<platform::StoredCertificate> stored()
{
    QList<platform::StoredCertificate> list;
    if (!platform::certStore().certificates(&list))
        qFatal("the certificate store cannot be read");
    return list;
}

// Keeps the store's order, which several tests compare along with the names.
QStringList storedNames()
{
    QStringList names;
    for (const platform::StoredCertificate &certificate : stored())
        names << certificate.friendlyName;
    return names;
}

// Taken over the whole DER certificate, the form in which the tests expect the store's
// fingerprint.
QByteArray sha256(const QByteArray &der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}

// Turns the exception into its message, so that success compares equal to an empty string. Only
// std::runtime_error is caught; another exception would leave the test function.
QString importError(const QByteArray &p12)
{
    try {
        Utility::importPersonalCert(p12);
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace

class tst_Certificates : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once, but init and cleanup around every test function and every
    // row of its data.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name and runs before init,
    // so it must not use environment.
    void importTwiceLeavesOneCopy_data();
    void importTwiceLeavesOneCopy();
    void importInstallsTheChain();
    void importFailures_data();
    void importFailures();
    void storeUnavailable();
    void refusedAdditionKeepsTheEarlierOnes_data();
    void refusedAdditionKeepsTheEarlierOnes();
    void hasPersonalCert_data();
    void hasPersonalCert();
    void removePersonalCertRemovesOnlyTheFirst();
    void removePersonalCertsByFragment();
    void replacementKeepsTheNewCertificate();
    void keysReadableByOwnerOnly();

private:
    QByteArray makeWithOpenSslCommand(const QString &name, bool legacy);

    // A pointer, so that init can make a new environment and cleanup can end it while the test
    // object lives on.
    std::unique_ptr<TestEnvironment> environment;
    // Lives as long as the test object, because the openssl command needs a folder while the data
    // rows are built and no environment exists.
    QTemporaryDir files;
    CertificateFactory::Identity ca;
    CertificateFactory::Identity otherCa;
    CertificateFactory::Identity device;
    CertificateFactory::Identity secondDevice;
    CertificateFactory::Identity stranger;
};

void tst_Certificates::initTestCase()
{
    QVERIFY(files.isValid());
    ca = CertificateFactory::makeCa(QStringLiteral("Test CA"), CertificateFactory::KeyType::Ec);
    otherCa = CertificateFactory::makeCa(QStringLiteral("Other CA"), CertificateFactory::KeyType::Ec);
    device = CertificateFactory::makeClient(ca, QStringLiteral("dev1.") + domain, CertificateFactory::KeyType::Ec);
    // Has the same name as device but is a certificate of its own, so a fingerprint tells which of
    // the two is left in the store.
    secondDevice = CertificateFactory::makeClient(ca, QStringLiteral("dev1.") + domain, CertificateFactory::KeyType::Ec);
    // The one shared client that is issued by the other authority.
    stranger = CertificateFactory::makeClient(otherCa, QStringLiteral("someone"), CertificateFactory::KeyType::Ec);
}

void tst_Certificates::init()
{
    environment = std::make_unique<TestEnvironment>();
    environment->writeDeployment();
    // A mismatch is reported here, before it could show up as failing imports in the tests
    // themselves.
    QCOMPARE(Deployment::current().certificatePassword, password);
}

void tst_Certificates::cleanup()
{
    environment.reset();
}

// Packs device with the openssl program, so that the import also meets files from another writer.
// The name becomes the friendly name. Each call overwrites the same three files, so the result is
// returned as bytes.
QByteArray tst_Certificates::makeWithOpenSslCommand(const QString &name, bool legacy)
{
    const QString certificate = files.filePath(QStringLiteral("device.pem"));
    const QString key = files.filePath(QStringLiteral("device.key"));
    const QString out = files.filePath(QStringLiteral("device.p12"));
    CertificateFactory::save(certificate, device.certificatePem);
    CertificateFactory::save(key, device.keyPem);
    QStringList arguments{QStringLiteral("pkcs12"), QStringLiteral("-export"),  QStringLiteral("-in"), certificate,
                          QStringLiteral("-inkey"), key, QStringLiteral("-name"), name,
                          QStringLiteral("-passout"), QStringLiteral("pass:") + password, QStringLiteral("-out"), out};
    if (legacy)
        arguments << QStringLiteral("-legacy");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // Waits up to a minute. Failing to start, a crash and a non-zero exit code all end the run, as
    // the row would have no data to test.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        qFatal("openssl pkcs12 -export failed: %s", openssl.readAllStandardError().constData());
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no PKCS#12 file from openssl");
    return file.readAll();
}

// Four files with the same certificate and name: two encryptions, each from the factory and from
// the openssl command.
void tst_Certificates::importTwiceLeavesOneCopy_data()
{
    QTest::addColumn<QByteArray>("p12");
    const QString name = QStringLiteral("dev1.") + domain;
    QTest::newRow("current encryption")
        << CertificateFactory::pkcs12(device, name, password, CertificateFactory::Pkcs12Encryption::Current);
    QTest::newRow("legacy encryption")
        << CertificateFactory::pkcs12(device, name, password, CertificateFactory::Pkcs12Encryption::Legacy);
    QTest::newRow("openssl pkcs12 command") << makeWithOpenSslCommand(name, false);
    QTest::newRow("openssl pkcs12 command, legacy") << makeWithOpenSslCommand(name, true);
}

void tst_Certificates::importTwiceLeavesOneCopy()
{
    QFETCH(QByteArray, p12);
    const QString name = QStringLiteral("dev1.") + domain;
    // Shows that the certificate found at the end came from the imports below.
    QVERIFY(!Utility::hasPersonalCert(name));

    // The second round has to succeed too, not report a duplicate; the size of 1 below then shows
    // that it added no second entry.
    for (int round = 0; round < 2; ++round)
        QCOMPARE(importError(p12), QString());

    const QList<platform::StoredCertificate> list = stored();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().friendlyName, name);
    QCOMPARE(list.first().fingerprint, sha256(device.certificateDer()));
    QVERIFY(list.first().hasPrivateKey);
    QVERIFY(Utility::hasPersonalCert(name));
}

void tst_Certificates::importInstallsTheChain()
{
    const QString name = QStringLiteral("dev1.") + domain;
    // The authority travels in the same file as the device's certificate, without its private key
    // being expected in the store.
    QCOMPARE(importError(CertificateFactory::pkcs12(device, name, password,
                                                    CertificateFactory::Pkcs12Encryption::Current, {ca})),
             QString());
    const QList<platform::StoredCertificate> list = stored();
    // Two entries, with the device's certificate ahead of its issuer.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).friendlyName, name);
    QVERIFY(list.at(0).hasPrivateKey);
    // Without a friendly name of its own the store shows the subject's name.
    QCOMPARE(list.at(1).friendlyName, QStringLiteral("Test CA"));
    QCOMPARE(list.at(1).fingerprint, sha256(ca.certificateDer()));
    QVERIFY(!list.at(1).hasPrivateKey);
}

void tst_Certificates::importFailures_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");
    // The message tells the two stages apart: this one is for data that are no PKCS#12 file, the
    // other for a proper file that the deployment's password does not open.
    const QString notP12 = QStringLiteral("Data does not contain a valid p12 cert");
    const QByteArray good = CertificateFactory::pkcs12(device, QStringLiteral("dev1.") + domain, password);
    QTest::newRow("empty") << QByteArray() << notP12;
    QTest::newRow("certificate in PEM") << device.certificatePem << notP12;
    QTest::newRow("bare DER certificate") << device.certificateDer() << notP12;
    // The first half still begins like a valid file, so a check of the opening bytes alone would
    // not be enough.
    QTest::newRow("cut short") << good.left(good.size() / 2) << notP12;
    QTest::newRow("another password")
        << CertificateFactory::pkcs12(device, QStringLiteral("dev1.") + domain, QStringLiteral("otherp"))
        << QStringLiteral("Unable to export a cert (1)");
    QTest::newRow("another password, legacy")
        << CertificateFactory::pkcs12(device, QStringLiteral("dev1.") + domain, QStringLiteral("otherp"),
                                      CertificateFactory::Pkcs12Encryption::Legacy)
        << QStringLiteral("Unable to export a cert (1)");
}

void tst_Certificates::importFailures()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    CountingStore store;
    platform::Override<platform::CertStore> override(store);

    QCOMPARE(importError(data), message);
    // Refused before the personal store is opened.
    QCOMPARE(store.opened, 0);
    // Stands after the count, so that this listing cannot add to it.
    QVERIFY(storedNames().isEmpty());
}

void tst_Certificates::storeUnavailable()
{
    // A file where the store's folder belongs: the store cannot be opened,
    // whoever runs the test.
    const QString folder = environment->stateFolder() + QStringLiteral("/certificates");
    QVERIFY(CertificateFactory::save(folder, "not a folder"));
    const QString name = QStringLiteral("dev1.") + domain;

    // Searching and importing report the closed store by an exception, whereas the two removals
    // further down only log a warning and return.
    try {
        Utility::hasPersonalCert(name);
        QFAIL("no exception");
    } catch (const std::runtime_error &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Unable to open the cert store"));
    }
    QCOMPARE(importError(CertificateFactory::pkcs12(device, name, password)),
             QStringLiteral("Unable to open the cert store"));

    // Has to be announced before the call, and the text has to match the logged one to the letter,
    // spelling included. A message that does not come fails the test.
    QTest::ignoreMessage(QtWarningMsg, "Utlity::removePersonalCert - unable to open the cert store");
    Utility::removePersonalCert(name);
    QTest::ignoreMessage(QtInfoMsg, "removePersonalCerts");
    QTest::ignoreMessage(QtWarningMsg, "Utlity::removePersonalCerts - unable to open the cert store");
    Utility::removePersonalCerts(domain);
}

// The first column is the number of the addition to refuse, the second the names that must be in
// the store afterwards.
void tst_Certificates::refusedAdditionKeepsTheEarlierOnes_data()
{
    QTest::addColumn<int>("refused");
    QTest::addColumn<QStringList>("installed");
    const QString name = QStringLiteral("dev1.") + domain;
    QTest::newRow("the device certificate") << 1 << QStringList();
    QTest::newRow("the CA after it") << 2 << QStringList{name};
}

void tst_Certificates::refusedAdditionKeepsTheEarlierOnes()
{
    QFETCH(int, refused);
    QFETCH(QStringList, installed);
    CountingStore store;
    // The import adds the device's certificate first and the authority second, so 1 stops it
    // before anything is installed and 2 leaves the device's certificate.
    store.refuseAddition = refused;
    platform::Override<platform::CertStore> override(store);
    const QString name = QStringLiteral("dev1.") + domain;

    QCOMPARE(importError(CertificateFactory::pkcs12(device, name, password,
                                                    CertificateFactory::Pkcs12Encryption::Current, {ca})),
             QStringLiteral("Unable to export a cert (3)"));
    // Nothing is tried after the refused one, nothing before it is undone.
    QCOMPARE(store.additions, refused);
    QCOMPARE(storedNames(), installed);
    // When only the authority was refused, the import reports an error and the device's
    // certificate can be found all the same.
    QCOMPARE(Utility::hasPersonalCert(name), !installed.isEmpty());
}

// Each row gives the names to install, the name to look for and the result. Together they require
// a match of the whole name with its case.
void tst_Certificates::hasPersonalCert_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    const QString name = QStringLiteral("dev1.") + domain;
    // Longer than the 255 characters in the last two rows: the first 255 of these 300 find the
    // certificate, the full name does not.
    const QString longName = QString(300, QLatin1Char('n'));
    QTest::newRow("empty store") << QStringList() << name << false;
    QTest::newRow("exact name") << QStringList{QStringLiteral("other"), name} << name << true;
    QTest::newRow("part of a name") << QStringList{name} << domain << false;
    QTest::newRow("other case") << QStringList{name} << name.toUpper() << false;
    // The system hands out at most 255 characters of a name.
    QTest::newRow("long name, cut") << QStringList{longName} << longName.left(255) << true;
    QTest::newRow("long name, whole") << QStringList{longName} << longName << false;
}

void tst_Certificates::hasPersonalCert()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, name);
    QFETCH(bool, found);
    for (const QString &friendlyName : installed) {
        // Each name gets a new certificate, because importing the same one twice leaves a single
        // copy.
        const auto identity = CertificateFactory::makeClient(ca, QStringLiteral("x"), CertificateFactory::KeyType::Ec);
        Utility::importPersonalCert(CertificateFactory::pkcs12(identity, friendlyName, password));
    }
    QCOMPARE(Utility::hasPersonalCert(name), found);
}

void tst_Certificates::removePersonalCertRemovesOnlyTheFirst()
{
    const QString name = QStringLiteral("dev1.") + domain;
    Utility::importPersonalCert(CertificateFactory::pkcs12(device, name, password));
    Utility::importPersonalCert(CertificateFactory::pkcs12(secondDevice, name, password));
    // Sharing a name does not make two certificates duplicates; both stay.
    QCOMPARE(storedNames(), QStringList({name, name}));

    Utility::removePersonalCert(name);
    QList<platform::StoredCertificate> list = stored();
    QCOMPARE(list.size(), 1);
    // The one imported first is gone, so a single call removes one match and not every certificate
    // of that name.
    QCOMPARE(list.first().fingerprint, sha256(secondDevice.certificateDer()));

    Utility::removePersonalCert(QStringLiteral("dev1")); // a part of the name is not the name
    QCOMPARE(stored().size(), 1);
    Utility::removePersonalCert(name);
    QVERIFY(stored().isEmpty());
    Utility::removePersonalCert(name); // nothing left: nothing happens
}

void tst_Certificates::removePersonalCertsByFragment()
{
    // Both names contain the domain, "dev1.vpn.example.org" and "dev2.vpn.example.org", so both
    // have to go.
    const QStringList doomed{QStringLiteral("dev1.") + domain, QStringLiteral("dev2.") + domain};
    // The first lacks the fragment; the second has it in capitals only and shows that the match
    // respects case.
    const QStringList kept{QStringLiteral("other.example.com"), QStringLiteral("DEV3.VPN.EXAMPLE.ORG")};
    // Issued by different CAs: the issuer does not matter.
    Utility::importPersonalCert(CertificateFactory::pkcs12(device, doomed.at(0), password));
    Utility::importPersonalCert(CertificateFactory::pkcs12(stranger, kept.at(0), password));
    Utility::importPersonalCert(CertificateFactory::pkcs12(
        CertificateFactory::makeClient(otherCa, QStringLiteral("b"), CertificateFactory::KeyType::Ec), doomed.at(1),
        password, CertificateFactory::Pkcs12Encryption::Legacy));
    // Comes from the same authority as the removed device certificate and still stays, because
    // only the name decides.
    Utility::importPersonalCert(CertificateFactory::pkcs12(
        CertificateFactory::makeClient(ca, QStringLiteral("c"), CertificateFactory::KeyType::Ec), kept.at(1), password));

    QTest::ignoreMessage(QtInfoMsg, "removePersonalCerts");
    Utility::removePersonalCerts(domain);
    // Also compares the order, in which the two were imported.
    QCOMPARE(storedNames(), kept);
}

void tst_Certificates::replacementKeepsTheNewCertificate()
{
    // A replacement installs first and then removes the others by name, so the
    // store is never without the device's certificate; the new one must survive
    // its own name matching.
    const QString name = QStringLiteral("dev1.") + domain;
    Utility::importPersonalCert(CertificateFactory::pkcs12(device, name, password));
    // The import returns the SHA-256 fingerprints of what it installed, which the removal below
    // takes as the certificates to spare.
    const QList<QByteArray> installed =
        Utility::importPersonalCert(CertificateFactory::pkcs12(secondDevice, name, password));
    QCOMPARE(installed, QList<QByteArray>{sha256(secondDevice.certificateDer())});
    // Old and new stand side by side under one name until the removal.
    QCOMPARE(stored().size(), 2);

    QTest::ignoreMessage(QtInfoMsg, "removePersonalCerts");
    // Both names contain the domain, so only the fingerprint in the second argument keeps the new
    // certificate.
    Utility::removePersonalCerts(domain, installed);
    const QList<platform::StoredCertificate> list = stored();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().fingerprint, sha256(secondDevice.certificateDer()));
    QVERIFY(list.first().hasPrivateKey);

    // The same certificate again replaces itself and is kept.
    QTest::ignoreMessage(QtInfoMsg, "removePersonalCerts");
    // The import is an argument and therefore finishes before the removal starts.
    Utility::removePersonalCerts(domain, Utility::importPersonalCert(CertificateFactory::pkcs12(secondDevice, name, password)));
    QCOMPARE(stored().size(), 1);
}

void tst_Certificates::keysReadableByOwnerOnly()
{
    Utility::importPersonalCert(CertificateFactory::pkcs12(device, QStringLiteral("dev1.") + domain, password));
    const QList<platform::StoredCertificate> list = stored();
    QCOMPARE(list.size(), 1);
    // Follows the store's layout on disk: a folder for each certificate id, with the private key
    // in key.der.
    const QString key = platform::HostCertStore::folder() + QLatin1Char('/') + list.first().id + QStringLiteral("/key.der");
    QVERIFY(QFile::exists(key));
    // Qt reports the current user's rights next to the owner's, so those two bits are masked out.
    // What remains must be exactly read and write for the owner; a bit for the group or others
    // fails the test.
    QCOMPARE(QFile::permissions(key) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_Certificates)
#include "tst_certificates.moc"
