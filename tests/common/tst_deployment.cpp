// Reading the deployment file: every key required, errors that name the key
// and never a value, paths relative to the file.

#include "common/deployment.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestDeployment : public QObject
{
    Q_OBJECT

private slots:
    void completeFile()
    {
        TestEnvironment environment;
        // An absolute path in the system's own form ("C:/" on Windows).
        const QString absolute = QDir::rootPath() + QStringLiteral("abs/publisher.pem");
        const QString path = environment.writeDeployment({
            {QStringLiteral("service/TrustedCaFile"), QStringLiteral("certs/ca.pem")},
            {QStringLiteral("service/PublisherKeyFile"), absolute},
            {QStringLiteral("client/vpnPassword"), QStringLiteral("a,b;c=d\"e")},
        });
        Deployment deployment;
        QString error;
        QVERIFY2(deployment.load(path, &error), qPrintable(error));
        QCOMPARE(deployment.BackendBaseUrl, QStringLiteral("https://127.0.0.1:1/"));
        QCOMPARE(deployment.HelpDeskCredentials, QStringLiteral("support@example.org:help-desk-password"));
        QCOMPARE(deployment.vpnPassword, QStringLiteral("a,b;c=d\"e"));
        QCOMPARE(deployment.userFileKey, QByteArray("0123456789ABCDEF0123456789ABCDEF"));
        QCOMPARE(deployment.userFileIv, QByteArray("FEDCBA9876543210"));
        QCOMPARE(deployment.TrustedCaFile, environment.path() + QStringLiteral("/certs/ca.pem"));
        QCOMPARE(deployment.PublisherKeyFile, absolute);
    }

    void optionalKeysMayBeAbsent()
    {
        TestEnvironment environment;
        Deployment deployment;
        QVERIFY(deployment.load(environment.writeDeployment(), nullptr));
        QVERIFY(deployment.TrustedCaFile.isEmpty());
        QVERIFY(deployment.PublisherKeyFile.isEmpty());
    }

    void missingKey_data()
    {
        QTest::addColumn<QString>("key");
        for (const QString &key : TestEnvironment::defaultDeployment().keys())
            QTest::newRow(qPrintable(key)) << key;
    }
    void missingKey()
    {
        QFETCH(QString, key);
        TestEnvironment environment;
        const QString path = environment.writeDeployment({{key, QString()}});
        Deployment deployment;
        QString error;
        QVERIFY(!deployment.load(path, &error));
        QVERIFY2(error.contains(QLatin1Char('"') + key + QLatin1Char('"')), qPrintable(error));
        QVERIFY(error.contains(path));
    }

    void malformedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("short key") << QStringLiteral("client/userFileKey") << QStringLiteral("0123456789abcdef0123456789abcde");
        QTest::newRow("long iv") << QStringLiteral("client/userFileIv") << QStringLiteral("0123456789abcdefX");
    }
    // A wrong length would only show later as an unreadable user file; the
    // message names the key, not the value.
    void malformedValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        TestEnvironment environment;
        const QString path = environment.writeDeployment({{key, value}});
        Deployment deployment;
        QString error;
        QVERIFY(!deployment.load(path, &error));
        QVERIFY2(error.contains(key), qPrintable(error));
        QVERIFY(!error.contains(value));
    }

    void missingFile()
    {
        TestEnvironment environment;
        Deployment deployment;
        QString error;
        const QString path = environment.path() + QStringLiteral("/absent.ini");
        QVERIFY(!deployment.load(path, &error));
        QVERIFY(error.contains(path));
    }

    void lookup()
    {
        TestEnvironment environment;
        QCOMPARE(Deployment::locate(), QCoreApplication::applicationDirPath() + QStringLiteral("/deployment.ini"));
        const QString path = environment.writeDeployment();
        QCOMPARE(Deployment::locate(), path);
    }

    // The environment names the file only where the client runs as the
    // user; on Windows the client runs elevated, and the variable (which any
    // program of the user can set) is ignored for the file beside the
    // executable.
    void environmentChoosesOnlyOffWindows()
    {
        TestEnvironment environment;
        const QString path = environment.writeDeployment();
        QCOMPARE(qEnvironmentVariable("NORVANE_DEPLOYMENT"), path);
        // As a release build sees it: the variable without the tests' way in.
        Deployment::setLocationOverride(QString());
        const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/deployment.ini");
        const bool windows = QSysInfo::kernelType() == QLatin1String("winnt");
        QCOMPARE(Deployment::locate(), windows ? besideProgram : path);
    }
};

QTEST_GUILESS_MAIN(TestDeployment)
#include "tst_deployment.moc"
