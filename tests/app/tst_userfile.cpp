// The encrypted user file: the cipher itself, and how the controller reads,
// writes and throws away the file.

#include "app/userfile.h"
#include "appfixture.h"
#include "common/deployment.h"

#include <QFile>
#include <QOperatingSystemVersion>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// With the key and IV of the test deployment, also before any is loaded.
QByteArray encrypt(const QByteArray &plain)
{
    const QMap<QString, QString> values = TestEnvironment::defaultDeployment();
    return aesEncrypt(plain, values.value(QStringLiteral("client/userFileKey")).toLatin1(),
                      values.value(QStringLiteral("client/userFileIv")).toLatin1());
}

} // namespace

class TestUserFile : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() and cleanup() around each data row, not just around each test function,
    // so no row sees a file or log left by another. The _data functions run outside that pair,
    // when f is null, so their rows must not use the fixture.
    void init() { f.reset(new AppFixture); }
    void cleanup() { f.reset(); }

    void knownAnswer();
    void roundTripAndSizes_data();
    void roundTripAndSizes();
    void otherKeyAndDamage();
    void badKeySizes();

    void writtenFileReadsBack();
    void twoFieldsKeepLastId();
    void separatorInPasswordIsNotEscaped();
    void unreadableFilesAreDeleted_data();
    void unreadableFilesAreDeleted();
    void noFile();

private:
    // A file that cannot be opened gives the same empty array as an empty file. Callers therefore
    // have to compare content, as a size check alone would accept a missing file.
    QByteArray fileBytes() const
    {
        QFile file(f->userFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Works before f->create() too, since mkpath() makes the data folder if needed. The bytes
    // reach the disk when file is destroyed on return. A failing QVERIFY here records the failure
    // but leaves only this helper; the calling test goes on.
    void writeBytes(const QByteArray &bytes)
    {
        QDir().mkpath(f->environment.dataFolder());
        QFile file(f->userFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QScopedPointer<AppFixture> f;
};

// The first block of the CBC-AES256 example of NIST SP 800-38A (F.2.5): the
// cipher is AES-256 in CBC mode with the key and IV as given.
void TestUserFile::knownAnswer()
{
    const QByteArray key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
    const QByteArray cipher = aesEncrypt(plain, key, iv);
    QCOMPARE(cipher.size(), 32); // one block and a whole block of padding
    // In CBC the first cipher block depends only on the key, the IV and the first plain block, so
    // the padding block behind it does not affect this comparison.
    QCOMPARE(cipher.left(16).toHex(), QByteArray("f58c4c04d6e5f1ba779eabfb5f7bfbd6"));
    QCOMPARE(aesDecrypt(cipher, key, iv), plain);
}

void TestUserFile::roundTripAndSizes_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("cipherSize");
    // Padding adds 1 to 16 bytes, so n plain bytes become (n / 16 + 1) * 16: 0 and 15 give 16,
    // while 16 already fills a block and gives 32.
    QTest::newRow("empty") << QByteArray() << 16;
    QTest::newRow("15 bytes") << QByteArray(15, 'a') << 16;
    QTest::newRow("16 bytes") << QByteArray(16, 'a') << 32;
    // 27 characters but 28 bytes, because "å" takes two in UTF-8; padded, that makes 32.
    QTest::newRow("account") << QStringLiteral("ålice@example.org;pa;ss;d-1").toUtf8() << 32;
}

void TestUserFile::roundTripAndSizes()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, cipherSize);
    // With the deployment's key and IV.
    const QByteArray cipher = aesEncrypt(plain);
    QCOMPARE(cipher.size(), cipherSize);
    QVERIFY(cipher != plain);
    QCOMPARE(aesDecrypt(cipher), plain);
    const Deployment &deployment = Deployment::current();
    // The one-argument form must use the current deployment's key and IV. Comparing cipher texts
    // works because a fixed key and IV give the same output for the same input.
    QCOMPARE(cipher, aesEncrypt(plain, deployment.userFileKey, deployment.userFileIv));
}

void TestUserFile::otherKeyAndDamage()
{
    const QByteArray plain("alice@example.org;secret;d-1");
    const QByteArray cipher = aesEncrypt(plain);
    QVERIFY(aesDecrypt(cipher, QByteArray(32, 'x'), Deployment::current().userFileIv).isEmpty());
    // The 28 plain bytes encrypt to 32, so cutting one leaves 31, which is not a multiple of 16.
    QVERIFY(aesDecrypt(cipher.left(cipher.size() - 1)).isEmpty()); // not whole blocks
    QVERIFY(aesDecrypt(QByteArray()).isEmpty());
}

void TestUserFile::badKeySizes()
{
    // Each call has one wrong size, against a key of 32 bytes and an IV of 16: first the key is
    // short, then the IV, then the key is too long. The answer is an empty array, which a
    // successful encryption never gives, as even empty input yields 16 bytes.
    QVERIFY(aesEncrypt("x", QByteArray(31, 'k'), QByteArray(16, 'v')).isEmpty());
    QVERIFY(aesEncrypt("x", QByteArray(32, 'k'), QByteArray(15, 'v')).isEmpty());
    QVERIFY(aesDecrypt(QByteArray(16, 'c'), QByteArray(33, 'k'), QByteArray(16, 'v')).isEmpty());
}

void TestUserFile::writtenFileReadsBack()
{
    f->create();
    User user;
    user.user = QStringLiteral("ålice@example.org");
    user.password = QStringLiteral("p&ss w0rd");
    User::Device device;
    device.id = QStringLiteral("d-77");
    user.devices = {device};
    // An index into devices, not an id: it makes writeUserFile() store "d-77" as the third field.
    user.currentDevice = 0;
    f->app->currentUser = user;
    f->app->writeUserFile();

    const QByteArray bytes = fileBytes();
    // Zero bytes would pass this check as well; the decrypted text on the next line is what proves
    // that the file was written.
    QCOMPARE(bytes.size() % 16, 0);
    QCOMPARE(aesDecrypt(bytes), QStringLiteral("ålice@example.org;p&ss w0rd;d-77").toUtf8());
    // Only the user can read the account. Windows has no such mode bits
    // (Qt reports the owner's for everyone): the user's own application-data
    // folder keeps others out there.
    if (QOperatingSystemVersion::currentType() != QOperatingSystemVersion::Windows) {
        QCOMPARE(QFile(f->userFilePath()).permissions()
                     & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    // Set after the write, so that the exact comparison of log lines below covers the read alone.
    f->markLog();
    // The old values show that a successful read replaces what the caller passed in.
    QString name = QStringLiteral("stale"), password = QStringLiteral("stale"), lastId;
    QVERIFY(f->app->readUserFile(name, password, lastId));
    QCOMPARE(name, user.user);
    QCOMPARE(password, user.password);
    QCOMPARE(lastId, QStringLiteral("d-77"));
    QCOMPARE(f->newLogLines(), QStringList{QStringLiteral("Info: App::readUserFile - the data file has been read")});
}

void TestUserFile::twoFieldsKeepLastId()
{
    // Without a device id there are only two fields. The read still succeeds and leaves the
    // caller's lastId as it was.
    writeBytes(encrypt("bob@example.org;hunter2"));
    f->create();
    QString name, password, lastId = QStringLiteral("kept");
    QVERIFY(f->app->readUserFile(name, password, lastId));
    QCOMPARE(name, QStringLiteral("bob@example.org"));
    QCOMPARE(password, QStringLiteral("hunter2"));
    QCOMPARE(lastId, QStringLiteral("kept"));
}

// The fields are not escaped: a ";" in the password splits it on reading.
void TestUserFile::separatorInPasswordIsNotEscaped()
{
    f->create();
    User user;
    user.user = QStringLiteral("bob@example.org");
    user.password = QStringLiteral("a;b");
    User::Device device;
    device.id = QStringLiteral("d-9");
    user.devices = {device};
    user.currentDevice = 0;
    f->app->currentUser = user;
    f->app->writeUserFile();
    // Three values went in, but the text now splits into four fields: the name, "a", "b" and
    // "d-9".
    QCOMPARE(aesDecrypt(fileBytes()), QByteArray("bob@example.org;a;b;d-9"));

    QString name, password, lastId = QStringLiteral("kept");
    QVERIFY(f->app->readUserFile(name, password, lastId));
    QCOMPARE(password, QStringLiteral("a"));
    // Neither "b" nor "d-9" is taken as the id: with four fields, as with two, lastId keeps the
    // caller's value.
    QCOMPARE(lastId, QStringLiteral("kept"));
}

void TestUserFile::unreadableFilesAreDeleted_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");
    const QString cannot = QStringLiteral("Warning: App::readUserFile - cannot decrypt the data file");
    QByteArray random(64, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run; with changing ones, a block could now and
    // then end in valid padding by chance. 64 bytes are four whole blocks, so the length is not
    // what gives the content away.
    QRandomGenerator generator(7);
    for (char &byte : random)
        byte = char(generator.bounded(256));
    QTest::newRow("empty") << QByteArray() << QStringLiteral("Warning: App::readUserFile - the data file is empty");
    QTest::newRow("random bytes") << random << cannot;
    // Well-formed account text under another key and IV, so nothing but the key material differs
    // from a readable file.
    QTest::newRow("other key") << aesEncrypt("bob@example.org;pw;d-1", QByteArray(32, 'z'), QByteArray(16, 'y'))
                               << cannot;
    // Decrypts, but holds no password field.
    QTest::newRow("one field") << encrypt("bob@example.org") << cannot;
}

void TestUserFile::unreadableFilesAreDeleted()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    writeBytes(content);
    // The file is in place before create() and has to survive it: had it been read and deleted
    // there, the read below would log "no data file" instead of the expected warning.
    f->create();
    f->markLog();
    // Filled beforehand so that the checks can tell cleared from untouched: a failed read empties
    // name and password but leaves lastId alone.
    QString name = QStringLiteral("x"), password = QStringLiteral("y"), lastId = QStringLiteral("kept");
    QVERIFY(!f->app->readUserFile(name, password, lastId));
    QVERIFY(name.isEmpty());
    QVERIFY(password.isEmpty());
    QCOMPARE(lastId, QStringLiteral("kept"));
    QVERIFY(!QFile::exists(f->userFilePath()));
    QCOMPARE(f->newLogLines(), QStringList{warning});
}

void TestUserFile::noFile()
{
    f->create();
    f->markLog();
    // Listed after create(), so files made during start-up are in both lists and only a file added
    // or removed by the read would show.
    const QStringList before = QDir(f->environment.dataFolder()).entryList(QDir::Files);
    QString name, password, lastId;
    QVERIFY(!f->app->readUserFile(name, password, lastId));
    QCOMPARE(f->newLogLines(), QStringList{QStringLiteral("Info: App::readUserFile - no data file")});
    QCOMPARE(QDir(f->environment.dataFolder()).entryList(QDir::Files), before);
}

// This main creates no application object, unlike QTEST_GUILESS_MAIN. The .moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestUserFile)
#include "tst_userfile.moc"
