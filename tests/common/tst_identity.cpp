// Application identity, links from the deployment, and the font factory.

#include "common/identity.h"

#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QtTest>

// Some checks read global state of the running application, such as its names, dynamic properties
// and current folder, which setApplicationIdentity() fills in.
class TestIdentity : public QObject
{
    Q_OBJECT

private slots:
    void namesAndLinks()
    {
        TestEnvironment environment;
        // Must come before setApplicationIdentity(), which builds the links from the deployment
        // file; the site address differs from the default so that its use can be seen.
        environment.writeDeployment({{QStringLiteral("client/WebSiteUrl"), QStringLiteral("https://site.example.net/")}});
        // Leaves the program's folder first; otherwise the last check could pass without any
        // change of folder.
        QDir::setCurrent(QDir::rootPath());
        setApplicationIdentity();

        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Norvane"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Norvane Razad"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("3.0.9"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Norvane"));
        QObject *app = QCoreApplication::instance();
        QCOMPARE(app->property("release_date").toString(), QStringLiteral("23 July 2021"));
        QCOMPARE(app->property("logo_title").toString(), QStringLiteral("NORVANE RAZAD"));
        // The links are the configured site address with a path added: "support" here, "customer/"
        // for the account, nothing for the terms.
        QCOMPARE(app->property("help_link").toString(), QStringLiteral("https://site.example.net/support"));
        QCOMPARE(app->property("terms_link").toString(), QStringLiteral("https://site.example.net/"));
        QCOMPARE(app->property("forgot_password_link").toString(), app->property("terms_link").toString());
        QCOMPARE(app->property("account_link").toString(), QStringLiteral("https://site.example.net/customer/"));

        // Both programs share this folder through the same names.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), environment.dataFolder());
        // Started from elsewhere, the program works in its own folder.
        QCOMPARE(QDir::currentPath(), QCoreApplication::applicationDirPath());
    }

    void fonts_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("stretch");
        QTest::newRow("default family, bold") << makeFont(12, true) << QStringLiteral("MS Shell Dlg 2") << 12 << 75 << 100;
        QTest::newRow("default family") << makeFont(9, false) << QStringLiteral("MS Shell Dlg 2") << 9 << 50 << 100;
        QTest::newRow("family") << makeFont(QStringLiteral("Arial"), 14, false) << QStringLiteral("Arial") << 14 << 50 << 100;
        // In this overload the third argument is the stretch in percent and the fourth is bold; in
        // the shorter one the third is bold.
        QTest::newRow("stretched") << makeFont(QStringLiteral("Calibri"), 20, 90, true) << QStringLiteral("Calibri") << 20 << 75 << 90;
    }
    void fonts()
    {
        QFETCH(QFont, font);
        QFETCH(QString, family);
        QFETCH(int, pixels);
        QFETCH(int, weight);
        QFETCH(int, stretch);
        QCOMPARE(font.family(), family);
        QCOMPARE(font.pixelSize(), pixels);
        // Qt reports -1 as the point size of a font whose size was set in pixels, so the size does
        // not vary with the screen's resolution.
        QCOMPARE(font.pointSize(), -1);
        // On the scale of Qt 5, 50 is QFont::Normal and 75 is QFont::Bold.
        QCOMPARE(font.weight(), weight);
        QCOMPARE(font.stretch(), stretch);
        QVERIFY(!font.italic());
    }
};

QTEST_MAIN(TestIdentity)
#include "tst_identity.moc"
