#include "appfixture.h"

#include "clientview.h"

#include "app/certificateinstaller.h"
#include "app/userfile.h"
#include "certificatefactory.h"
#include "publishersignature.h"
#include "common/deployment.h"
#include "common/dialog.h"
#include "platform/certstore.h"
#include "windows/mainwindow.h"
#include "system/certificates.h"
#include "system/deviceidentity.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// ---------------------------------------------------------------------------

UrlRecorder::UrlRecorder()
{
    // While this object lives, QDesktopServices::openUrl calls for https links reach its "open"
    // slot instead of a browser. Links with another scheme are not intercepted here.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

UrlRecorder::~UrlRecorder()
{
    // Qt keeps a plain pointer to the handler object, so the registration must end before the
    // object is gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

platform::AdapterEnumeration FakeAdapters::enumerate() const
{
    platform::AdapterEnumeration enumeration;
    int n = 0;
    for (const QString &address : addresses) {
        platform::NetworkAdapter adapter;
        // The counter is raised before use, so two addresses give ids ending in \1 and \2. Each
        // adapter gets its own device id even when two addresses are equal.
        adapter.pnpDeviceId = QStringLiteral("PCI\\VEN_8086&DEV_100E\\%1").arg(++n);
        adapter.macAddress = address;
        enumeration.adapters.append(adapter);
    }
    // A virtual adapter that never counts.
    enumeration.adapters.append({QStringLiteral("ROOT\\NET\\0000"), QStringLiteral("02:00:4C:4F:4F:50")});
    return enumeration;
}

// ---------------------------------------------------------------------------

ScriptedBackend::ScriptedBackend()
{
    // The handler captures this, so the object must stay at one address for as long as the server
    // can call it.
    server.setHandler([this](const TestServer::Request &request) { return respond(request); });
}

// Turns a request into the key used by the handler table. A path of "/getuser.json" becomes
// "getuser.json". Calls to "/portableapi/" share one path and differ only in the api query value,
// so api=gen_token gives "portableapi/gen_token". Trailing slashes elsewhere are kept, which is
// why keys such as "v3/nv/encp/" end in one.
QString ScriptedBackend::endpointOf(const TestServer::Request &request)
{
    QString path = QString::fromUtf8(request.path);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path == QLatin1String("portableapi/"))
        path += request.queryValue(QStringLiteral("api"));
    return path;
}

// The shorthand overloads all end in the handler overload below, so there is one place that writes
// the table. Headers and content type stay at the defaults of TestServer::Response here.
void ScriptedBackend::answer(const QString &endpoint, const QByteArray &json, int status)
{
    TestServer::Response response;
    response.status = status;
    response.body = json;
    answer(endpoint, response);
}

void ScriptedBackend::answer(const QString &endpoint, const TestServer::Response &response)
{
    // The response is captured by value, so the same answer is given to every request until the
    // endpoint is scripted again.
    answer(endpoint, [response](const TestServer::Request &) { return response; });
}

void ScriptedBackend::answer(const QString &endpoint,
                             std::function<TestServer::Response(const TestServer::Request &)> handler)
{
    std::lock_guard<std::mutex> locker(lock);
    // Inserting replaces an earlier handler for the same endpoint. That is how a test overrides a
    // default set by the fixture constructor.
    handlers.insert(endpoint, std::move(handler));
}

TestServer::Response ScriptedBackend::respond(const TestServer::Request &request)
{
    std::function<TestServer::Response(const TestServer::Request &)> handler;
    {
        // The handler is copied under the lock but called after it is released. A handler may
        // therefore call answer() to script the next reply; with the lock still held that would
        // deadlock, since std::mutex is not recursive.
        std::lock_guard<std::mutex> locker(lock);
        handler = handlers.value(endpointOf(request));
    }
    // An endpoint missing from the table yields an empty std::function, which tests false.
    if (handler)
        return handler(request);
    // An endpoint the test did not expect: a status no reply slot takes
    // for an answer.
    TestServer::Response response;
    response.status = 404;
    response.body = "{}";
    return response;
}

QStringList ScriptedBackend::endpoints() const
{
    // Built from the server's own record, so requests that were answered with 404 are listed too.
    QStringList list;
    const QList<TestServer::Request> all = server.requests();
    for (const TestServer::Request &request : all)
        list.append(endpointOf(request));
    return list;
}

int ScriptedBackend::count(const QString &endpoint) const
{
    // Compares whole endpoint names: "portableapi/getcert" does not count
    // "portableapi/checkcertregenerate".
    return endpoints().count(endpoint);
}

QList<TestServer::Request> ScriptedBackend::requestsTo(const QString &endpoint) const
{
    QList<TestServer::Request> list;
    const QList<TestServer::Request> all = server.requests();
    for (const TestServer::Request &request : all) {
        if (endpointOf(request) == endpoint)
            list.append(request);
    }
    return list;
}

TestServer::Request ScriptedBackend::last(const QString &endpoint) const
{
    const QList<TestServer::Request> list = requestsTo(endpoint);
    // With no matching request the result is a default-constructed one, so a test that must tell
    // the two apart should check count() first.
    return list.isEmpty() ? TestServer::Request() : list.last();
}

// ---------------------------------------------------------------------------

void DialogAnswerer::attach()
{
    // A QTimer needs the application's event dispatcher, so attach() comes after the application
    // is constructed. The timer also fires in the nested event loop of a modal dialog, which is
    // how a dialog gets answered while the code that opened it is still waiting.
    timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QObject::connect(timer.get(), &QTimer::timeout, [this] { look(); });
    timer->start();
}

void DialogAnswerer::detach()
{
    // Destroying the timer also ends its connection, so look() is not called again. The recorded
    // dialogs and unused answers remain for the test to inspect.
    timer.reset();
}

QStringList DialogAnswerer::messages() const
{
    QStringList list;
    for (const Seen &one : seen)
        list.append(one.message);
    return list;
}

// Finds the first visible dialog whether or not look() has already recorded it. Useful together
// with holding, when a dialog is kept open for inspection.
QDialog *DialogAnswerer::openDialog() const
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

void DialogAnswerer::look()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        // Closing is queued, so a dialog can still be visible at a later tick. The property marks
        // it as handled; without it one dialog could be recorded twice and use up two answers.
        if (!dialog || !dialog->isVisible() || dialog->property("answererSeen").toBool())
            continue;
        // Checked before the dialog is marked, so a held dialog stays unhandled and is picked up
        // by the first tick after holding is cleared.
        if (holding)
            continue;
        dialog->setProperty("answererSeen", true);
        Seen one;
        one.kind = QString::fromLatin1(dialog->metaObject()->className());
        // The message sits in a differently named label depending on whether the dialog derives
        // from Dialog. If the label is not found, the message stays empty.
        const char *labelName = qobject_cast<Dialog *>(dialog) ? "message_label" : "installationLabel";
        if (auto *label = dialog->findChild<QLabel *>(QLatin1String(labelName)))
            one.message = label->text();
        const QList<QAbstractButton *> buttons = dialog->findChildren<QAbstractButton *>();
        for (QAbstractButton *button : buttons) {
            // As the user reads it: a shortcut marker is not part of it.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
            // Only buttons the user could see are recorded. Without an accessibility interface the
            // raw text is used, and that may still contain the shortcut marker.
            if (button->isVisible())
                one.buttons.append(accessible ? accessible->text(QAccessible::Name) : button->text());
        }
        one.parent = dialog->parentWidget();
        // Answers are used up in order, and a dialog without one is rejected. With answers {true,
        // false} and three dialogs, the first is accepted and the other two are rejected. The
        // isEmpty() test must come first because takeFirst() needs a non-empty list.
        one.accepted = !answers.isEmpty() && answers.takeFirst();
        seen.append(one);
        // Closed from the event loop, not from inside this look.
        QMetaObject::invokeMethod(dialog, one.accepted ? "accept" : "reject", Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------------------

AppFixture::AppFixture()
{
    // The paths below are appended directly, so the base address has to end in a slash.
    const QString base = backend.baseUrl();
    deployment = {
        {QStringLiteral("service/BackendBaseUrl"), base},
        {QStringLiteral("service/TenantApiBase"), base + QStringLiteral("v3/nv/")},
        {QStringLiteral("service/HelpDeskBaseUrl"), base + QStringLiteral("helpdesk/")},
        {QStringLiteral("service/InstallerUrl"), base + QStringLiteral("download/NorvaneSetup.exe")},
        {QStringLiteral("service/DefaultVpnServer"), vpnServer()},
        {QStringLiteral("service/AlternateVpnServer"), QStringLiteral("127.0.0.2")},
        {QStringLiteral("service/DiagnosticServer"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("service/ReachabilityHost"), QStringLiteral("localhost")},
    };
    environment.writeDeployment(deployment);

    // The account of this computer, found by its first adapter.
    const QJsonObject device = deviceObject(deviceId(), candidate(0));
    backend.answer(QStringLiteral("getuser.json"), userReply({device}));
    // A newly added account has no devices yet, unlike the account returned by getuser.json.
    backend.answer(QStringLiteral("adduser.json"), userReply({}));
    backend.answer(QStringLiteral("checkUserAccount.json"), QByteArray(R"({"status":{"error":false}})"));
    backend.answer(QStringLiteral("adddevice.json"), deviceReply(device));
    backend.answer(QStringLiteral("getdevice.json"), deviceReply(device));
    backend.answer(QStringLiteral("v3/nv/encp/"), deviceReply(device));
    backend.answer(QStringLiteral("portableapi/gen_token"), QByteArray(R"({"token":{"name":"t0k3n"}})"));
    // The certificate is made when it is requested, because its name depends on the device
    // identifier in the query.
    backend.answer(QStringLiteral("portableapi/getcert"), [this](const TestServer::Request &request) {
        TestServer::Response response;
        response.contentType = "application/x-pkcs12";
        response.body = deviceCertificate(request.queryValue(QStringLiteral("Deviceudid")));
        return response;
    });
    backend.answer(QStringLiteral("portableapi/checkcertregenerate"), QByteArray(R"({"Status":{"regenerate":false}})"));
    backend.answer(QStringLiteral("portableapi/populateservers"),
                   serversReply({{QStringLiteral("UK"), vpnServer()}, {QStringLiteral("US"), QStringLiteral("127.0.0.3")}}));
    backend.answer(QStringLiteral("portableapi/setudidserver"), QByteArray(R"({"Status":{"result":"Successful"}})"));
    backend.answer(QStringLiteral("portableapi/getdesktopdevicehistoricalusage"), countersReply({1, 2, 3}, 6));
    backend.answer(QStringLiteral("portableapi/rasdialerror"),
                   QByteArray(R"({"rasdialerror":{"Action":"unknown","error":"0"}})"));
    // An older version than the running one: no update offered.
    backend.answer(QStringLiteral("v3/nv/checkupdates/"),
                   QByteArray(R"({"status":{"error":false,"softwareversion":"3.0.8","name":""}})"));
    // Removes certificates a previous fixture may have left in the store, for instance when its
    // process ended before the destructor ran.
    removeTestCertificates();
}

AppFixture::~AppFixture()
{
    // The client goes first, so it is no longer running when its certificates are taken out of the
    // store.
    stop();
    removeTestCertificates();
}

void AppFixture::removeTestCertificates()
{
    // The leading dot makes the domain match only as a complete ending: with the domain
    // "vpn.test", "abc.vpn.test" is removed and "myvpn.test" is kept. The match is by friendly
    // name alone, whoever installed the certificate.
    const QString suffix = QLatin1Char('.') + Deployment::current().serviceDomain;
    QList<platform::StoredCertificate> list;
    platform::certStore().certificates(&list);
    // The list is gathered completely before anything is removed, so the store does not change
    // while it is being enumerated.
    for (const platform::StoredCertificate &certificate : qAsConst(list)) {
        if (certificate.friendlyName.endsWith(suffix))
            platform::certStore().remove(certificate.id);
    }
}

QString AppFixture::candidate(int index, const QString &user) const
{
    // An index beyond the address list gives an empty address instead of failing, and an empty
    // result list gives an empty identifier.
    return Utility::deviceIdentifiers({adapters.addresses.value(index)}, user).value(0);
}

QJsonObject AppFixture::deviceObject(const QString &id, const QString &udid, const QString &server, const QString &apn)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("udid"), udid},
                       {QStringLiteral("user"), userName()},
                       {QStringLiteral("apn"), apn},
                       {QStringLiteral("nickName"), QStringLiteral("DESK-42")},
                       {QStringLiteral("systemName"), QStringLiteral("Windows")},
                       {QStringLiteral("systemVersion"), QStringLiteral("10.0")},
                       {QStringLiteral("proxyServer"), server},
                       {QStringLiteral("proxyPort"), QStringLiteral("iKev2")},
                       {QStringLiteral("imageProfile"), QStringLiteral("medium")},
                       {QStringLiteral("videoProfile"), QStringLiteral("medium")},
                       {QStringLiteral("compression"), true},
                       {QStringLiteral("blockAdvert"), false},
                       {QStringLiteral("blockTracking"), true}};
}

QByteArray AppFixture::userReply(const QList<QJsonObject> &devices, const QString &company, const QString &user)
{
    QJsonArray list;
    for (const QJsonObject &device : devices)
        list.append(device);
    // The account name serves as both user and email. An empty device list still produces a
    // "devices" array, so the key is present in every reply.
    const QJsonObject account{{QStringLiteral("id"), accountId()},
                              {QStringLiteral("user"), user},
                              {QStringLiteral("password"), password()},
                              {QStringLiteral("email"), user},
                              {QStringLiteral("name"), QStringLiteral("Alice")},
                              {QStringLiteral("phoneNumber"), QStringLiteral("+1 555 0100")},
                              {QStringLiteral("company"), company},
                              {QStringLiteral("devices"), list}};
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), QJsonObject{{QStringLiteral("error"), false}}},
                                     {QStringLiteral("user"), account}})
        .toJson(QJsonDocument::Compact);
}

QByteArray AppFixture::deviceReply(const QJsonObject &device)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), QJsonObject{{QStringLiteral("error"), false}}},
                                     {QStringLiteral("device"), device}})
        .toJson(QJsonDocument::Compact);
}

QByteArray AppFixture::errorReply(int code, const QString &name)
{
    // Carries the status object alone, with neither a user nor a device next to it.
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), QJsonObject{{QStringLiteral("error"), true},
                                                                            {QStringLiteral("code"), code},
                                                                            {QStringLiteral("name"), name}}}})
        .toJson(QJsonDocument::Compact);
}

QByteArray AppFixture::serversReply(const QList<QPair<QString, QString>> &namesAndHosts)
{
    QJsonArray list;
    for (const auto &entry : namesAndHosts) {
        list.append(QJsonObject{{QStringLiteral("name"), entry.first}, {QStringLiteral("server"), entry.second}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("Servers"), list}}).toJson(QJsonDocument::Compact);
}

QByteArray AppFixture::countersReply(const QList<qulonglong> &days, qulonglong total, qulonglong average)
{
    QJsonArray summary;
    // Read once, so all entries belong to the same month even if the date changes during the loop.
    const QDate today = QDate::currentDate();
    for (int i = 0; i < days.size(); ++i) {
        // Entry i is dated i days after the first of the current month: {1, 2, 3} gives usage 1, 2
        // and 3 on the 1st, 2nd and 3rd. Numbers are sent as text. The total is whatever the
        // caller passes and is not summed from the days, so a test can make the two differ.
        summary.append(QJsonObject{{QStringLiteral("date"), QDate(today.year(), today.month(), 1).addDays(i).toString(Qt::ISODate)},
                                   {QStringLiteral("usage"), QString::number(days.at(i))},
                                   {QStringLiteral("average"), QString::number(average)}});
    }
    const QJsonObject usage{{QStringLiteral("info"), QJsonObject{{QStringLiteral("MonthlyUsage"), QString::number(total)}}},
                            {QStringLiteral("summary"), summary}};
    return QJsonDocument(QJsonObject{{QStringLiteral("device_usage"), usage}}).toJson(QJsonDocument::Compact);
}

QString AppFixture::certificateName(const QString &udid) const
{
    // Ends in the suffix removeTestCertificates() looks for, so certificates named here are
    // cleaned up with the fixture.
    return udid + QLatin1Char('.') + Deployment::current().serviceDomain;
}

QByteArray AppFixture::deviceCertificate(const QString &udid) const
{
    return certificateFile(certificateName(udid));
}

QByteArray AppFixture::certificateFile(const QString &friendlyName) const
{
    // Created on first use and shared by the whole process, so client certificates made by
    // different fixtures have the same issuer.
    static const CertificateFactory::Identity ca = CertificateFactory::makeCa(QStringLiteral("Test VPN CA"));
    // Only the name given to the client identity is cut. A 70-character name becomes 60 here,
    // while the friendly name in the PKCS#12 file keeps all 70, and cleanup goes by the friendly
    // name.
    const CertificateFactory::Identity client = CertificateFactory::makeClient(ca, friendlyName.left(60));
    return CertificateFactory::pkcs12(client, friendlyName, Deployment::current().certificatePassword,
                                      CertificateFactory::Pkcs12Encryption::Current, {ca});
}

void AppFixture::installCertificate(const QString &udid)
{
    // Puts the certificate in place without a server request, as if an earlier session had
    // installed it.
    Utility::importPersonalCert(deviceCertificate(udid));
}

QStringList AppFixture::certificateNames() const
{
    // The store as the client sees it: after the changes it has asked for.
    if (app)
        app->certificateInstaller->finish();
    return ClientView::certificateNames();
}

void AppFixture::saveAutoConnect(bool on)
{
    QDir().mkpath(environment.dataFolder());
    // The QSettings object is a temporary, so its destructor writes the value to the file at the
    // end of this statement.
    QSettings(environment.dataFolder() + QStringLiteral("/settings.cfg"), QSettings::IniFormat)
        .setValue(QStringLiteral("auto_connect"), on);
}

QString AppFixture::userFilePath() const
{
    return environment.dataFolder() + QStringLiteral("/data");
}

void AppFixture::saveAccount(const QString &user, const QString &password, const QString &lastId)
{
    QDir().mkpath(environment.dataFolder());
    QFile file(userFilePath());
    // On failure QVERIFY marks the test as failed but returns only from this function; the calling
    // test carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The three fields are joined with semicolons without escaping, so none of them may contain
    // one. The joined text is encrypted as a whole.
    file.write(aesEncrypt((user + QLatin1Char(';') + password + QLatin1Char(';') + lastId).toUtf8()));
}

void AppFixture::start(const QStringList &arguments)
{
    // Creation and sign-in are separate steps. A test that has to change the application before
    // its first request calls create() and starts the sign-in itself.
    create(arguments);
    app->startSignIn();
}

void AppFixture::setDeploymentValue(const QString &key, const QString &value)
{
    // The whole map is written again, so values set earlier are kept alongside the new one.
    deployment.insert(key, value);
    environment.writeDeployment(deployment);
}

QByteArray AppFixture::signedProgram(const QByteArray &bytes)
{
    // The key pair is made on the first call and its public half is entered in the deployment.
    // Later calls reuse it, so several programs signed in one test all match the same published
    // key.
    if (publisherPrivatePem.isEmpty()) {
        const CertificateFactory::KeyPair publisher = CertificateFactory::makeKeyPair(CertificateFactory::KeyType::Ec);
        publisherPrivatePem = publisher.privatePem;
        const QString keyFile = environment.path() + QStringLiteral("/publisher.pem");
        CertificateFactory::save(keyFile, publisher.publicPem);
        setDeploymentValue(QStringLiteral("service/PublisherKeyFile"), keyFile);
    }
    // The directory and the program in it vanish on return, so the signed bytes are read back
    // before that. The QFile declared later is destroyed first, which closes the file before the
    // directory is removed.
    QTemporaryDir stage;
    const QString path = stage.filePath(QStringLiteral("program.exe"));
    if (!CertificateFactory::save(path, bytes) || !signAsPublisher(path, publisherPrivatePem))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds argc and argv in the form a main function receives. QApplication refers to this data for
// its whole life, so this object must outlive the application and must not be set again while one
// is running.
void ClientArguments::set(const QStringList &arguments)
{
    storage = {QByteArrayLiteral("Norvane")};
    for (const QString &argument : arguments)
        storage.append(argument.toLocal8Bit());
    argv.clear();
    // Pointers are taken in a second pass, once the storage has stopped growing and its strings
    // are final.
    for (QByteArray &argument : storage)
        argv.append(argument.data());
    // The closing null pointer is not part of argc: one argument "-x" gives argc 2 and three
    // entries in argv.
    argv.append(nullptr);
    argc = storage.size();
}

std::unique_ptr<TestApp> TestApp::create(ClientArguments &arguments, DialogAnswerer &dialogs, const QStringList &values)
{
    // The arguments must be complete before the application is constructed from them, and the
    // application must exist before the dialog timer is started.
    arguments.set(values);
    auto app = std::make_unique<TestApp>(arguments.count(), arguments.values());
    dialogs.attach();
    // The product's intervals stay; the pauses are shortened.
    app->setRetryPause(10);
    return app;
}

void TestApp::destroy(std::unique_ptr<TestApp> &app, DialogAnswerer &dialogs)
{
    // Makes a second call harmless, as when a test stops the client itself and the fixture
    // destructor does so again.
    if (!app)
        return;
    // Deferred deletions of the last phase run before the application goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The timer is destroyed while the application still exists, so it cannot fire during the
    // application's destruction.
    dialogs.detach();
    app.reset();
}

void AppFixture::create(const QStringList &arguments)
{
    app = TestApp::create(this->arguments, dialogs, arguments);
}

bool AppFixture::startSignedIn(const QStringList &arguments)
{
    start(arguments);
    // Processes events while waiting and returns as soon as the main window exists. False means
    // that it did not appear within ten seconds.
    return QTest::qWaitFor([this] { return app->mainWindow != nullptr; }, 10000);
}

void AppFixture::stop()
{
    TestApp::destroy(app, dialogs);
}

QStringList AppFixture::logLines() const
{
    return ClientView::logLines(environment.dataFolder());
}

void AppFixture::markLog()
{
    // Remembers a line count, not a copy of the log. With a mark at 12 and 15 lines now,
    // newLogLines() returns the last three.
    logMark = logLines().size();
}

QStringList AppFixture::newLogLines() const
{
    return logLines().mid(logMark);
}

QStringList AppFixture::journal() const
{
    return programs.entries();
}

QStringList AppFixture::visibleWindows() const
{
    QStringList names;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        // Hidden top-level widgets are skipped. Two open windows of the same class give the same
        // name twice.
        if (widget->isVisible())
            names.append(QString::fromLatin1(widget->metaObject()->className()));
    }
    return names;
}

AppFixture::ConnectDisplay AppFixture::connectDisplay() const
{
    ConnectDisplay display;
    // Before the main window exists the result is a default display, so this can be called at any
    // stage of the sign-in.
    if (!app || !app->mainWindow)
        return display;
    QWidget *toggle = app->mainWindow->findChild<QWidget *>(QStringLiteral("connectToggle"));
    display.state = app->mainWindow->connectState();
    display.toolTip = toggle->toolTip();
    const QList<QLabel *> labels = toggle->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // Empty labels are passed over, and if several labels have text the last one found is
        // reported.
        if (!label->text().isEmpty())
            display.text = label->text();
    }
    return display;
}

QString AppFixture::mainMessage() const
{
    return ClientView::mainMessage(app.get());
}

QString AppFixture::trayText() const
{
    // Gives an empty string while there is no client or no tray action yet.
    return app && app->turnOnAction ? app->turnOnAction->text() : QString();
}

// Needs a created client. Events are processed during the wait, so replies and installations can
// complete, and it ends as soon as both conditions hold. False means that something was still in
// progress after 30 seconds.
bool AppFixture::settled() const
{
    // A certificate being installed is an answer still being handled. The
    // wait is long only for a loaded machine (or Wine) to catch up.
    return QTest::qWaitFor([this] { return pendingRequests() == 0 && !app->certificateInstaller->busy(); }, 30000);
}

int AppFixture::pendingRequests() const
{
    // A reply counts for as long as the object exists below serverApi, not just until its data has
    // arrived. One that has finished but is still waiting for its deferred deletion is therefore
    // included.
    return app->serverApi->findChildren<QNetworkReply *>().size();
}
