#include "certificatefactory.h"
#include "platform/win32/win32codesign.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The check of a downloaded program before it is started.
class tst_Win32CodeSign : public QObject
{
    Q_OBJECT

private slots:
    void unsignedProgramIsRefused();
    void everyDoubtIsARefusal_data();
    void everyDoubtIsARefusal();
    void heldProgramCannotBeSwapped();
    void programOpenForWritingIsNotHeld();

private:
    QTemporaryDir dir;
};

namespace {

constexpr long trustNoSignature = long(0x800B0100); // TRUST_E_NOSIGNATURE

} // namespace

void tst_Win32CodeSign::unsignedProgramIsRefused()
{
    // A real program of this build, carrying no signature.
    const QString program = dir.filePath(QStringLiteral("Updater.exe"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    const QString key = dir.filePath(QStringLiteral("publisher.pem"));
    QVERIFY(CertificateFactory::save(key, CertificateFactory::makeKeyPair().publicPem));

    QCOMPARE(platform::Win32CodeSign::trustStatus(program), trustNoSignature);
    QVERIFY(!platform::Win32CodeSign().verify(program, key));
}

void tst_Win32CodeSign::everyDoubtIsARefusal_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("keyFile");
    QTest::newRow("no key file") << QCoreApplication::applicationFilePath() << QByteArray();
    QTest::newRow("key file without a key") << QCoreApplication::applicationFilePath()
                                            << QByteArrayLiteral("-----BEGIN PUBLIC KEY-----\nnot base64\n");
    QTest::newRow("missing program") << QStringLiteral("Z:\\no\\such\\program.exe")
                                     << CertificateFactory::makeKeyPair().publicPem;
}

void tst_Win32CodeSign::everyDoubtIsARefusal()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, keyFile);
    QString key;
    if (!keyFile.isEmpty()) {
        key = dir.filePath(QStringLiteral("key-%1.pem").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(CertificateFactory::save(key, keyFile));
    }
    QVERIFY(!platform::Win32CodeSign().verify(program, key));
}

// From the check until the start nobody can write, rename or delete the
// program (the client runs elevated; the folder's other programs do not),
// while the loader may still read it.
void tst_Win32CodeSign::heldProgramCannotBeSwapped()
{
    const QString program = dir.filePath(QStringLiteral("Held.exe"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    const QString other = dir.filePath(QStringLiteral("Other.exe"));
    {
        const auto held = platform::Win32CodeSign::hold(program);
        QVERIFY(held);
        QFile writer(program);
        QVERIFY(!writer.open(QIODevice::ReadWrite));
        QVERIFY(!QFile::rename(program, other));
        QVERIFY(!QFile::remove(program));
        QFile reader(program);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QCOMPARE(reader.read(2), QByteArray("MZ"));
    }
    QVERIFY(QFile::rename(program, other));
}

void tst_Win32CodeSign::programOpenForWritingIsNotHeld()
{
    const QString program = dir.filePath(QStringLiteral("Open.exe"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    QFile writer(program);
    QVERIFY(writer.open(QIODevice::ReadWrite));
    QVERIFY(!platform::Win32CodeSign::hold(program));
    writer.close();
    QVERIFY(platform::Win32CodeSign::hold(program));
    QVERIFY(!platform::Win32CodeSign::hold(dir.filePath(QStringLiteral("missing.exe"))));
}

QTEST_GUILESS_MAIN(tst_Win32CodeSign)
#include "tst_win32codesign.moc"
