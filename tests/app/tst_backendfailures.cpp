// The client against a backend that fails or refuses: what the log keeps
// of it, what the user sees when the backend accepts and then never
// answers, and where the user types after a refused sign-in.

#include "appfixture.h"
#include "common/deployment.h"
#include "secretforms.h"
#include "windows/loginwindow.h"
#include "windows/startingwindow.h"
#include "windows/welcomewindow.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// A run of its own letters and digits marks the password in any encoding.
const QString password = QStringLiteral("Pw3Zk&ss=w+rd #1 %41 ĉu ñ");

QString labelText(QWidget *window, const char *name)
{
    auto *label = window->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label>");
}

void typeLogin(LoginWindow *window, const QString &login, const QString &typed)
{
    window->findChild<QLineEdit *>(QStringLiteral("emailEdit"))->setText(login);
    window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(typed);
    window->findChild<QAbstractButton *>(QStringLiteral("loginButton"))->click();
}

// Accepts every connection and never sends a byte.
class SilentBackend final
{
public:
    SilentBackend()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                accepted.append(socket);
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }

    QTcpServer server;
    QList<QTcpSocket *> accepted; // owned by the server
};

} // namespace

class TestBackendFailures : public QObject
{
    Q_OBJECT

private slots:
    void init() { f.reset(new AppFixture); }
    void cleanup()
    {
        silent.reset();
        f.reset();
    }

    void logKeepsNoSecret_data();
    void logKeepsNoSecret();
    void silentBackendAtLogin();
    void silentBackendAtStart();
    void refusedSignInTakesThePasswordAgain();

private:
    // Starts the client with a short transfer time-out against a silent
    // backend at every base address of the deployment.
    void startSilent();

    std::unique_ptr<AppFixture> f;
    // Made once the application is, whose event loop it needs.
    std::unique_ptr<SilentBackend> silent;
    static constexpr int timeout = 300;
};

void TestBackendFailures::logKeepsNoSecret_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("dropped");
    // The account request carries the password, the certificate request the
    // password, the API identifier and the token, the server list the API
    // identifier.
    const QList<QPair<QString, QString>> endpoints{
        {QStringLiteral("getuser.json"), QStringLiteral("getUser")},
        {QStringLiteral("portableapi/gen_token"), QStringLiteral("getToken")},
        {QStringLiteral("portableapi/getcert"), QStringLiteral("getCert")},
        {QStringLiteral("portableapi/populateservers"), QStringLiteral("populateServers")},
    };
    for (const auto &endpoint : endpoints) {
        QTest::addRow("%s, HTTP 500", qPrintable(endpoint.first)) << endpoint.first << endpoint.second << false;
        QTest::addRow("%s, dropped", qPrintable(endpoint.first)) << endpoint.first << endpoint.second << true;
    }
}

// A new user signs in while one request fails: the log names the failure
// and holds none of the request's secrets.
void TestBackendFailures::logKeepsNoSecret()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, request);
    QFETCH(bool, dropped);
    TestServer::Response failure;
    failure.status = dropped ? 200 : 500;
    failure.body = "{}";
    failure.breakAfter = dropped ? 0 : -1;
    f->backend.answer(endpoint, failure);
    f->start();
    emit f->app->welcomeWindow->signInClicked();
    typeLogin(f->app->loginWindow, AppFixture::userName(), password);
    QTRY_VERIFY_WITH_TIMEOUT(f->backend.count(endpoint) >= 1, 10000);
    const QString logged = QStringLiteral("Critical: App::serverApiError - 1 ") + request + QLatin1Char(' ');
    QTRY_VERIFY_WITH_TIMEOUT(!f->logLines().filter(logged).isEmpty(), 10000);
    QVERIFY(f->settled());

    const Deployment &deployment = Deployment::current();
    const QStringList secrets{password, QStringLiteral("Pw3Zk"), deployment.ApiId, deployment.AccountCheckCode,
                              deployment.SignUpCheckCode, QStringLiteral("t0k3n")};
    const QString log = f->logLines().join(QLatin1Char('\n'));
    const QString found = findSecret(log, secrets);
    QVERIFY2(found.isEmpty(), qPrintable(found + QStringLiteral(" in:\n") + log));
}

void TestBackendFailures::startSilent()
{
    f->create();
    silent = std::make_unique<SilentBackend>();
    QVERIFY(silent->server.isListening());
    const QString base = silent->baseUrl();
    f->setDeploymentValue(QStringLiteral("service/BackendBaseUrl"), base);
    f->setDeploymentValue(QStringLiteral("service/TenantApiBase"), base + QStringLiteral("v3/nv/"));
    f->setDeploymentValue(QStringLiteral("service/HelpDeskBaseUrl"), base + QStringLiteral("helpdesk/"));
    f->app->serverApi->setTransferTimeout(timeout);
    f->app->startSignIn();
}

// The sign-in form comes back with the connection error instead of staying
// greyed.
void TestBackendFailures::silentBackendAtLogin()
{
    startSilent();
    emit f->app->welcomeWindow->signInClicked();
    typeLogin(f->app->loginWindow, AppFixture::userName(), password);
    auto *loginButton = f->app->loginWindow->findChild<QAbstractButton *>(QStringLiteral("loginButton"));
    QVERIFY(!loginButton->isEnabled());
    QTRY_VERIFY(!silent->accepted.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->loginWindow, "infoLabel"),
                              QStringLiteral("<font color=\"red\">Connection error. Please try again later</font>"), 10000);
    QVERIFY(loginButton->isEnabled());
    QVERIFY(f->app->loginWindow->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->isEnabled());
    QVERIFY(f->app->loginWindow->isVisible());
}

// The automatic sign-in of a saved account shows its connection error with
// the way to try again.
void TestBackendFailures::silentBackendAtStart()
{
    f->saveAccount();
    f->installCertificate();
    startSilent();
    QTRY_VERIFY(!silent->accepted.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(labelText(f->app->startingWindow, "statusLabel"),
                              QStringLiteral("No active Internet connection. Please try again later"), 10000);
    QVERIFY(f->app->startingWindow->isVisible());
    QVERIFY(f->app->startingWindow->findChild<QAbstractButton *>(QStringLiteral("tryAgainButton"))->isVisible());
}

// "Invalid login or password": what the user types next replaces the
// refused password, and Enter sends it.
void TestBackendFailures::refusedSignInTakesThePasswordAgain()
{
    f->backend.answer(QStringLiteral("getuser.json"), [](const TestServer::Request &request) {
        TestServer::Response response;
        response.body = request.queryValue(QStringLiteral("check")) == AppFixture::password()
            ? AppFixture::userReply({})
            : AppFixture::errorReply(3, QStringLiteral("invalidPassword"));
        return response;
    });
    f->start();
    emit f->app->welcomeWindow->signInClicked();
    LoginWindow *login = f->app->loginWindow;
    QApplication::setActiveWindow(login);
    QVERIFY(QTest::qWaitForWindowActive(login));
    auto *passwordEdit = login->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    typeLogin(login, AppFixture::userName(), QStringLiteral("wrong"));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(login, "infoLabel"),
                              QStringLiteral("<font color=\"red\">Invalid login or password</font>"), 10000);
    QWidget *focus = QApplication::focusWidget();
    QVERIFY2(focus, "no widget has the focus");
    QTest::keyClicks(focus, AppFixture::password());
    QCOMPARE(passwordEdit->text(), AppFixture::password());
    QTest::keyClick(focus, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(f->backend.count(QStringLiteral("getuser.json")), 2, 10000);
    QCOMPARE(f->backend.last(QStringLiteral("getuser.json")).queryValue(QStringLiteral("check")), AppFixture::password());
    QVERIFY(f->settled());
}

QTEST_APPLESS_MAIN(TestBackendFailures)
#include "tst_backendfailures.moc"
