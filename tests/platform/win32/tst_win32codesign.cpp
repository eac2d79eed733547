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

QTEST_GUILESS_MAIN(tst_Win32CodeSign)
#include "tst_win32codesign.moc"
