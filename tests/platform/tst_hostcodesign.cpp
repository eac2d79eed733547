/*
 * Signs generated program files with HostCodeSign and checks which files and publisher keys the
 * verification accepts. A signed file consists of the program, the signature, its length as four
 * big-endian bytes and a marker at the very end; several tests damage or rebuild this tail by
 * hand. The publisher key is shared state: usePublisherKey puts it into the current Deployment,
 * verifyProgram reads it from there and cleanup resets it, so a test has to set the key before it
 * verifies. The last tests compare the format with the openssl command and run the signing tool as
 * a separate process.
 */
#include "certificatefactory.h"

#include "common/deployment.h"
#include "platform/codesign.h"
#include "platform/host/hostcodesign.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using platform::HostCodeSign;
using KeyType = CertificateFactory::KeyType;

Q_DECLARE_METATYPE(CertificateFactory::KeyType)

namespace {

// The callers pass the publisher key of the deployment.
bool verifyProgram(const QString &path)
{
    // The key path is looked up at each call, so the result follows the Deployment that was set
    // last.
    return platform::codeSign().verify(path, Deployment::current().PublisherKeyFile);
}

} // namespace

class TestHostCodeSign : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void signedProgramVerifies_data();
    void signedProgramVerifies();
    void changedByteFails_data();
    void changedByteFails();
    void cutFileFails_data();
    void cutFileFails();
    void wrongKeyFails();
    void missingOrBadKeyFails_data();
    void missingOrBadKeyFails();
    void unsignedFileFails_data();
    void unsignedFileFails();
    void signRefusesSignedFileAndBadKeys();
    void interoperatesWithOpensslDgst_data();
    void interoperatesWithOpensslDgst();
    void signingTool();

private:
    QString writeProgram(const QString &name, const QByteArray &content);
    QString signedProgram(const QString &name, const QByteArray &content, const CertificateFactory::KeyPair &keys);
    void usePublisherKey(const QByteArray &publicPem);
    static QByteArray readAll(const QString &path);
    static void writeAll(const QString &path, const QByteArray &content);
    static QByteArray randomBytes(int size);

    QTemporaryDir dir;
    // Made once in initTestCase and shared by the tests that need no key of their own, as making
    // RSA keys is slow.
    CertificateFactory::KeyPair rsa;
    int counter = 0;
};

void TestHostCodeSign::initTestCase()
{
    QVERIFY(dir.isValid());
    rsa = CertificateFactory::makeKeyPair(KeyType::Rsa);
}

// Qt Test calls this after every test function and every data row, also after a failed one, so no
// publisher key reaches the next.
void TestHostCodeSign::cleanup()
{
    Deployment::setCurrent(Deployment());
}

QByteArray TestHostCodeSign::randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The array starts uninitialized and each byte is set here. The upper bound is exclusive, so
    // the values run from 0 to 255.
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray TestHostCodeSign::readAll(const QString &path)
{
    // A file that cannot be opened gives the same empty result as an empty file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TestHostCodeSign::writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Truncating matters when a file is rewritten with less content, as in cutFileFails: old bytes
    // left behind would still end in a marker. A failing check returns only from this helper; the
    // calling test is marked as failed but goes on.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QString TestHostCodeSign::writeProgram(const QString &name, const QByteArray &content)
{
    // The counter keeps paths apart when a test uses a name twice, while the file name still ends
    // as requested. Key files are written this way too.
    const QString path = dir.filePath(QString::number(++counter) + QLatin1Char('-') + name);
    writeAll(path, content);
    return path;
}

QString TestHostCodeSign::signedProgram(const QString &name, const QByteArray &content,
                                        const CertificateFactory::KeyPair &keys)
{
    // The file is signed in place, so the returned path names the signed program. If signing fails
    // there is only a warning, and the path is returned all the same.
    const QString path = writeProgram(name, content);
    QString error;
    if (!HostCodeSign::sign(path, keys.privatePem, &error))
        qWarning("signing failed: %s", qPrintable(error));
    return path;
}

void TestHostCodeSign::usePublisherKey(const QByteArray &publicPem)
{
    // Each key gets a file of its own, so an earlier publisher key is not overwritten.
    const QString keyPath = dir.filePath(QStringLiteral("publisher-%1.pem").arg(++counter));
    QVERIFY(CertificateFactory::save(keyPath, publicPem));
    // Starts from a default Deployment, so nothing but the key file is configured.
    Deployment deployment;
    deployment.PublisherKeyFile = keyPath;
    Deployment::setCurrent(deployment);
}

void TestHostCodeSign::signedProgramVerifies_data()
{
    QTest::addColumn<KeyType>("type");
    // Program size in bytes before signing. The row with several chunks has (3 << 20) + 17 =
    // 3145745, since + binds tighter than the << that fills the row.
    QTest::addColumn<int>("size");

    QTest::newRow("rsa") << KeyType::Rsa << 70000;
    QTest::newRow("ec") << KeyType::Ec << 70000;
    QTest::newRow("ed25519") << KeyType::Ed25519 << 70000;
    // Longer than one read chunk, so the digest runs over several.
    QTest::newRow("rsa, several chunks") << KeyType::Rsa << (3 << 20) + 17;
    // The signed file then holds nothing but signature, length and marker.
    QTest::newRow("empty program") << KeyType::Ec << 0;
}

void TestHostCodeSign::signedProgramVerifies()
{
    QFETCH(KeyType, type);
    QFETCH(int, size);

    const CertificateFactory::KeyPair keys = CertificateFactory::makeKeyPair(type);
    const QByteArray content = randomBytes(size);
    const QString path = signedProgram(QStringLiteral("Updater.exe"), content, keys);
    usePublisherKey(keys.publicPem);

    QVERIFY(verifyProgram(path));
    // The program itself is untouched in front of the signature.
    const QByteArray signedContent = readAll(path);
    // Together with the next check this pins both ends of the file: whatever signing adds comes
    // after the program, and the marker comes last.
    QVERIFY(signedContent.startsWith(content));
    QVERIFY(signedContent.endsWith(HostCodeSign::marker()));
}

void TestHostCodeSign::changedByteFails_data()
{
    QTest::addColumn<KeyType>("type");
    // Offset of the changed byte, counted from the start when >= 0, else
    // from the end (-1 is the last byte of the file).
    QTest::addColumn<qint64>("offset");

    // Number of bytes behind the signature: the length field and the marker.
    const qint64 tail = 4 + HostCodeSign::marker().size();
    for (KeyType type : {KeyType::Rsa, KeyType::Ed25519}) {
        const char *name = type == KeyType::Rsa ? "rsa" : "ed25519";
        QTest::addRow("%s: first program byte", name) << type << qint64(0);
        QTest::addRow("%s: middle of the program", name) << type << qint64(5000);
        // changedByteFails signs 10000 bytes, so offset 9999 is the end of the program and 10000
        // the start of the signature. These rows must be changed along with that size.
        QTest::addRow("%s: last program byte", name) << type << qint64(9999);
        QTest::addRow("%s: first signature byte", name) << type << qint64(10000);
        // Counted from the end because signature sizes differ by key type: -tail is the first byte
        // of the length field, and the byte before it ends the signature.
        QTest::addRow("%s: last signature byte", name) << type << -tail - 1;
        QTest::addRow("%s: length field", name) << type << -tail;
        QTest::addRow("%s: marker", name) << type << qint64(-5);
        QTest::addRow("%s: last byte", name) << type << qint64(-1);
    }
}

void TestHostCodeSign::changedByteFails()
{
    QFETCH(KeyType, type);
    QFETCH(qint64, offset);

    const CertificateFactory::KeyPair keys = type == KeyType::Rsa ? rsa : CertificateFactory::makeKeyPair(type);
    const QString path = signedProgram(QStringLiteral("Updater.exe"), randomBytes(10000), keys);
    usePublisherKey(keys.publicPem);
    // Shows that the file is valid before the change, so the failure below comes from the changed
    // byte alone.
    QVERIFY(verifyProgram(path));

    QByteArray content = readAll(path);
    // A negative offset is added to the size, so -1 gives the index size - 1.
    const qint64 at = offset >= 0 ? offset : content.size() + offset;
    QVERIFY(at >= 0 && at < content.size());
    // Flipping one bit changes the byte whatever its random value was: 0x00 becomes 0x01 and 0xff
    // becomes 0xfe. Writing a fixed value could leave it unchanged.
    content[int(at)] = char(content.at(int(at)) ^ 0x01);
    writeAll(path, content);
    QVERIFY(!verifyProgram(path));
}

void TestHostCodeSign::cutFileFails_data()
{
    QTest::addColumn<int>("removed");
    QTest::addColumn<bool>("keepTail");

    // keepTail: the bytes are taken out of the signature while the length
    // and the marker stay at the end, as a careless concatenation would.
    QTest::newRow("last byte") << 1 << false;
    QTest::newRow("whole marker") << HostCodeSign::marker().size() << false;
    // Program and signature are still complete here, but nothing marks the file as signed.
    QTest::newRow("marker and length") << HostCodeSign::marker().size() + 4 << false;
    // The length field still states the old size, so counting back from it now begins one byte
    // inside the program.
    QTest::newRow("one signature byte") << 1 << true;
    QTest::newRow("half the signature") << 128 << true;
    // These rows count on a signature of 256 bytes, as a 2048-bit RSA key gives. Another size for
    // the shared key would need other numbers.
    QTest::newRow("whole signature") << 256 << true;
}

void TestHostCodeSign::cutFileFails()
{
    QFETCH(int, removed);
    QFETCH(bool, keepTail);

    const QString path = signedProgram(QStringLiteral("Updater.exe"), randomBytes(4000), rsa);
    usePublisherKey(rsa.publicPem);
    QByteArray content = readAll(path);
    const int tail = 4 + HostCodeSign::marker().size();
    // Removes the bytes directly in front of the length field. With 4000 program bytes and 256
    // signature bytes, removing 128 takes out offsets 4128 to 4255, the second half of the
    // signature.
    if (keepTail)
        content.remove(content.size() - tail - removed, removed);
    else
        content.chop(removed);
    writeAll(path, content);
    QVERIFY(!verifyProgram(path));
}

void TestHostCodeSign::wrongKeyFails()
{
    const QString path = signedProgram(QStringLiteral("Updater.exe"), randomBytes(1000), rsa);
    // Covers another key of the same type as well as keys of other algorithms.
    for (KeyType type : {KeyType::Rsa, KeyType::Ec, KeyType::Ed25519}) {
        usePublisherKey(CertificateFactory::makeKeyPair(type).publicPem);
        QVERIFY(!verifyProgram(path));
    }
    // With the right key the same file passes, so the refusals above were caused by the keys and
    // not by the file.
    usePublisherKey(rsa.publicPem);
    QVERIFY(verifyProgram(path));
}

void TestHostCodeSign::missingOrBadKeyFails_data()
{
    // Selects the case in the switch of missingOrBadKeyFails, so the numbers in both places must
    // agree.
    QTest::addColumn<int>("setup");
    QTest::newRow("no key configured") << 0;
    QTest::newRow("key file missing") << 1;
    QTest::newRow("key file is not a key") << 2;
    QTest::newRow("private key given as public") << 3;
}

void TestHostCodeSign::missingOrBadKeyFails()
{
    QFETCH(int, setup);

    const QString path = signedProgram(QStringLiteral("Updater.exe"), randomBytes(1000), rsa);
    Deployment deployment;
    switch (setup) {
    case 0:
        // PublisherKeyFile keeps its default value.
        break;
    case 1:
        deployment.PublisherKeyFile = dir.filePath(QStringLiteral("absent.pem"));
        break;
    case 2:
        deployment.PublisherKeyFile = writeProgram(QStringLiteral("garbage.pem"), "not a key\n");
        break;
    case 3:
        // This is the private half of the very key that signed the program, and it must still be
        // refused in place of a public key.
        deployment.PublisherKeyFile = writeProgram(QStringLiteral("private.pem"), rsa.privatePem);
        break;
    }
    Deployment::setCurrent(deployment);
    QVERIFY(!verifyProgram(path));
}

void TestHostCodeSign::unsignedFileFails_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("plain program") << randomBytes(5000);
    // Leaves no room for the four length bytes in front of the marker.
    QTest::newRow("marker only") << HostCodeSign::marker();
    // A length that points before the start of the file.
    QTest::newRow("huge length") << QByteArray("abc") + QByteArray::fromHex("00001000") + HostCodeSign::marker();
    // The frame is well formed but encloses an empty signature.
    QTest::newRow("zero length") << QByteArray("abc") + QByteArray::fromHex("00000000") + HostCodeSign::marker();
    // The length is 0x00010000 = 65536, and 70000 bytes stand in front of it, so unlike the row
    // with 0x00001000 = 4096 after only three bytes, it does not point before the start of the
    // file.
    QTest::newRow("length over the limit")
        << randomBytes(70000) + QByteArray::fromHex("00010000") + HostCodeSign::marker();
}

void TestHostCodeSign::unsignedFileFails()
{
    QFETCH(QByteArray, content);
    // A valid key is configured, so a missing key cannot be the cause of the failures.
    usePublisherKey(rsa.publicPem);
    QVERIFY(!verifyProgram(writeProgram(QStringLiteral("Updater.exe"), content)));
    QVERIFY(!verifyProgram(dir.filePath(QStringLiteral("no-such-program.exe"))));
}

void TestHostCodeSign::signRefusesSignedFileAndBadKeys()
{
    const QByteArray content = randomBytes(2000);
    const QString path = signedProgram(QStringLiteral("Updater.exe"), content, rsa);
    const QByteArray once = readAll(path);
    QString error;
    QVERIFY(!HostCodeSign::sign(path, rsa.privatePem, &error));
    QVERIFY(!error.isEmpty());
    // The refused second attempt must leave the signed file as it was, byte for byte.
    QCOMPARE(readAll(path), once);

    // The key checks need an unsigned file, because one that is already signed is refused even
    // with a good key.
    const QString plain = writeProgram(QStringLiteral("Setup.exe"), content);
    QVERIFY(!HostCodeSign::sign(plain, rsa.publicPem, &error));
    QVERIFY(!HostCodeSign::sign(plain, "garbage", &error));
    // Neither bad key may leave a partial signature behind.
    QCOMPARE(readAll(plain), content);
    QVERIFY(!HostCodeSign::sign(dir.filePath(QStringLiteral("absent.exe")), rsa.privatePem, &error));
}

void TestHostCodeSign::interoperatesWithOpensslDgst_data()
{
    // Ed25519 has no row, since openssl dgst cannot use such a key with -sha256.
    QTest::addColumn<KeyType>("type");
    QTest::newRow("rsa") << KeyType::Rsa;
    QTest::newRow("ec") << KeyType::Ec;
}

// RSA and ECDSA signatures are plain SHA-256 signatures of the program, so a
// publisher can make and check them with the openssl command as well.
void TestHostCodeSign::interoperatesWithOpensslDgst()
{
    QFETCH(KeyType, type);

    const CertificateFactory::KeyPair keys = CertificateFactory::makeKeyPair(type);
    const QString privatePath = writeProgram(QStringLiteral("private.pem"), keys.privatePem);
    const QString publicPath = writeProgram(QStringLiteral("public.pem"), keys.publicPem);
    const QByteArray content = randomBytes(100000);

    // openssl signs, we verify.
    const QString program = writeProgram(QStringLiteral("Updater.exe"), content);
    // Only a path; openssl creates the file.
    const QString signaturePath = dir.filePath(QStringLiteral("signature-%1.bin").arg(++counter));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"),
                                              privatePath, QStringLiteral("-out"), signaturePath, program});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    const QByteArray signature = readAll(signaturePath);
    QVERIFY(!signature.isEmpty());
    char length[4];
    // Builds the tail by hand, independently of HostCodeSign::sign. A signature of 256 bytes gives
    // the length bytes 00 00 01 00.
    qToBigEndian<quint32>(quint32(signature.size()), length);
    writeAll(program, content + signature + QByteArray(length, 4) + HostCodeSign::marker());
    usePublisherKey(keys.publicPem);
    QVERIFY(verifyProgram(program));

    // We sign, openssl verifies the signature cut from the file.
    const QString ours = signedProgram(QStringLiteral("Setup.exe"), content, keys);
    const QByteArray signedContent = readAll(ours);
    const QByteArray tail = signedContent.mid(content.size());
    // The length stands directly in front of the marker, so it is found by counting back from the
    // end. It has to be read from the file because ECDSA signatures vary in size.
    const quint32 size = qFromBigEndian<quint32>(tail.constData() + tail.size() - HostCodeSign::marker().size() - 4);
    // The tail may hold nothing besides signature, length and marker.
    QCOMPARE(int(size) + 4 + HostCodeSign::marker().size(), tail.size());
    writeAll(signaturePath, tail.left(int(size)));
    // openssl hashes the whole file it is given, so it needs a copy of the program without the
    // tail.
    const QString bare = writeProgram(QStringLiteral("bare.exe"), content);
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"),
                                              publicPath, QStringLiteral("-signature"), signaturePath, bare});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
}

void TestHostCodeSign::signingTool()
{
    const QString privatePath = writeProgram(QStringLiteral("private.pem"), rsa.privatePem);
    const QString first = writeProgram(QStringLiteral("Updater.exe"), randomBytes(3000));
    const QString second = writeProgram(QStringLiteral("Setup.exe"), randomBytes(3000));
    // Needed only by verifyProgram; the tool gets its private key on the command line.
    usePublisherKey(rsa.publicPem);

    QProcess tool;
    // NORVANE_SIGN_TOOL has to be defined by the build as a string literal with the path of the
    // tool. One call signs both programs.
    tool.start(QStringLiteral(NORVANE_SIGN_TOOL), {QStringLiteral("--key"), privatePath, first, second});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // The exit codes tell the outcomes apart: 0 when both files are signed, 1 below when a signed
    // file is refused and 2 when no key is given.
    QCOMPARE(tool.exitCode(), 0);
    QVERIFY(verifyProgram(first));
    QVERIFY(verifyProgram(second));

    // Signing again is refused and reported, the file stays verifiable.
    tool.start(QStringLiteral(NORVANE_SIGN_TOOL), {QStringLiteral("--key"), privatePath, first});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(!tool.readAllStandardError().isEmpty());
    QVERIFY(verifyProgram(first));

    // Without a key it does nothing.
    const QString third = writeProgram(QStringLiteral("Other.exe"), "x");
    tool.start(QStringLiteral(NORVANE_SIGN_TOOL), {third});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 2);
    // The one-byte program must not have been touched.
    QCOMPARE(readAll(third), QByteArray("x"));
}

// Runs with QCoreApplication, so no display is needed. The moc file is included because the class
// with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestHostCodeSign)
#include "tst_hostcodesign.moc"
