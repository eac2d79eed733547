#include "appfixture.h"
#include "sandboxprocess.h"
#include "testenvironment.h"

#include "common/deployment.h"
#include "platform/certstore.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/supportwindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTextEdit>
#include <QtTest>

// One user's session from sign-up to a connection: the client in-process
// against the real sandbox process and the host's stand-in dialer. The cases
// run in order and share the session.
class E2eSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signUpEnrolsThisComputer();
    void turnOnAndOff();
    void logHoldsNoSecret();

private:
    QString connectText() const;
    bool connectState() const { return app->mainWindow && app->mainWindow->connectState(); }
    QString udid() const;
    QStringList certificateNames() const;

    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<SandboxProcess> sandbox;
    FakeAdapters adapters;
    std::unique_ptr<platform::Override<platform::Adapters>> adaptersOverride;
    DialogAnswerer dialogs;
    QList<QByteArray> argumentStorage{QByteArrayLiteral("Norvane")};
    QVector<char *> argv;
    int argc = 1;
    std::unique_ptr<TestApp> app;

    const QString email = QStringLiteral("e2e.user@example.org");
    const QString password = QStringLiteral("E2e&pass+word");
};

void E2eSession::initTestCase()
{
    environment = std::make_unique<TestEnvironment>();
    // No charon answers here: the stand-in dialer is used.
    qputenv("NORVANE_VICI_SOCKET", QFile::encodeName(environment->path() + QStringLiteral("/no-charon.vici")));
    sandbox = std::make_unique<SandboxProcess>(NORVANE_SANDBOX_PATH);
    QVERIFY2(sandbox->start(environment->path() + QStringLiteral("/sandbox")), qPrintable(sandbox->errorText()));
    qputenv("NORVANE_DEPLOYMENT", QFile::encodeName(sandbox->deploymentPath()));
    // This machine may have no PCI network adapter: a made-up computer has two.
    adaptersOverride = std::make_unique<platform::Override<platform::Adapters>>(adapters);

    for (QByteArray &argument : argumentStorage)
        argv.append(argument.data());
    argv.append(nullptr);
    app = std::make_unique<TestApp>(argc, argv.data());
    dialogs.attach();
    app->setRetryPause(10);
    // Connections are made by hand here; the silent start turns it back on.
    app->settings->setValue(QStringLiteral("auto_connect"), false);
    QCOMPARE(Deployment::current().BackendBaseUrl, sandbox->baseUrl());
    app->startSignIn();
}

void E2eSession::cleanupTestCase()
{
    if (app) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dialogs.detach();
        app.reset();
    }
    QCOMPARE(sandbox->stop(), 0);
}

QString E2eSession::connectText() const
{
    if (!app->mainWindow)
        return {};
    QWidget *toggle = app->mainWindow->findChild<QWidget *>(QStringLiteral("connectToggle"));
    QString text;
    for (QLabel *label : toggle->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            text = label->text();
    }
    return text;
}

QString E2eSession::udid() const
{
    const auto &user = app->currentUser;
    return user.currentDevice >= 0 && user.currentDevice < user.devices.size() ? user.devices.at(user.currentDevice).udid
                                                                                : QString();
}

QStringList E2eSession::certificateNames() const
{
    QList<platform::StoredCertificate> list;
    platform::certStore().certificates(&list);
    QStringList names;
    for (const platform::StoredCertificate &certificate : list)
        names.append(certificate.friendlyName);
    return names;
}

void E2eSession::signUpEnrolsThisComputer()
{
    QTRY_VERIFY(app->welcomeWindow && app->welcomeWindow->isVisible());
    app->welcomeWindow->findChild<QAbstractButton *>(QStringLiteral("signUpButton"))->click();
    QTRY_VERIFY(app->registerWindow && app->registerWindow->isVisible());
    RegisterWindow *form = app->registerWindow;
    form->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Erin Example"));
    form->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->setText(email);
    form->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
    form->findChild<QLineEdit *>(QStringLiteral("confirmPasswordEdit"))->setText(password);
    // The form's first step checks the address with the backend, then
    // shows the phone step.
    QAbstractButton *next = form->findChild<QAbstractButton *>(QStringLiteral("nextButton"));
    next->click();
    QTRY_VERIFY_WITH_TIMEOUT(form->findChild<QWidget *>(QStringLiteral("stepTwoFrame"))->isVisible(), 15000);
    form->findChild<QLineEdit *>(QStringLiteral("countryCodeEdit"))->setText(QStringLiteral("44"));
    form->findChild<QLineEdit *>(QStringLiteral("areaCodeEdit"))->setText(QStringLiteral("20"));
    form->findChild<QLineEdit *>(QStringLiteral("numberEdit"))->setText(QStringLiteral("79460000"));
    next->click();

    QTRY_VERIFY_WITH_TIMEOUT(app->mainWindow && app->mainWindow->isVisible(), 30000);
    // The sandbox has the account and this computer as its device.
    const auto account = sandbox->control("control/account?" + SandboxProcess::query({{"user", email}}));
    QCOMPARE(account.status, 200);
    QCOMPARE(account.json["name"].toString(), "Erin Example");
    const QJsonArray devices = account.json["devices"].toArray();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].toObject()["udid"].toString(), udid());
    // Its certificate is in the host store under the device's name.
    const QString name = udid() + "." + sandbox->deployment("client/serviceDomain");
    QTRY_VERIFY(certificateNames().contains(name));
    QTRY_COMPARE(connectText(), QStringLiteral("Turn ON"));
}

void E2eSession::turnOnAndOff()
{
    QVERIFY(app->mainWindow);
    emit app->mainWindow->connectClicked(true);
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn OFF"), 30000);
    QVERIFY(connectState());

    emit app->mainWindow->connectClicked(false);
    QTRY_COMPARE_WITH_TIMEOUT(connectText(), QStringLiteral("Turn ON"), 30000);
}

void E2eSession::logHoldsNoSecret()
{
    QFile log(environment->dataFolder() + QStringLiteral("/log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.size() > 100);
    QStringList secrets{password, sandbox->controlKey()};
    for (const char *key : {"service/ApiId", "service/AccountCheckCode", "service/SignUpCheckCode",
                            "service/HelpDeskCredentials", "client/vpnPassword", "client/vpnPresharedKey",
                            "client/userFileKey", "client/userFileIv", "client/certificatePassword"})
        secrets << sandbox->deployment(QLatin1String(key));
    for (const QString &secret : qAsConst(secrets)) {
        QVERIFY(!secret.isEmpty());
        QVERIFY2(!text.contains(secret.toUtf8()), "a secret is in log.txt");
        QVERIFY2(!text.contains(QUrl::toPercentEncoding(secret)), "an encoded secret is in log.txt");
    }
    // The help-desk credentials travel Base64-encoded.
    QVERIFY(!text.contains(sandbox->deployment("service/HelpDeskCredentials").toUtf8().toBase64()));
}

QTEST_APPLESS_MAIN(E2eSession)
#include "tst_e2esession.moc"
