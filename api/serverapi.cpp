#include "api/serverapi.h"

#include "api/jsonparse.h"
#include "api/updatearchive.h"
#include "common/deployment.h"
#include "common/logger.h"
#include "platform/codesign.h"
#include "platform/privatefiles.h"
#include "platform/shell.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkConfigurationManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <limits>

namespace {

// What the debug lines show in place of a secret.
const QString secretMask = QStringLiteral("********");

enum class Base { Backend, Tenant, HelpDesk, Given };

QString percentEncoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A JSON number or a text of decimal digits only (no sign, no blank);
// anything else is 0. Values beyond the range of the counter read as its
// largest value.
qulonglong toCounter(const QJsonValue &value)
{
    constexpr qulonglong largest = std::numeric_limits<qulonglong>::max();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 2^64 itself does not fit: converting it would be undefined.
        constexpr double beyond = 18446744073709551616.0;
        if (!(number > 0))
            return 0;
        return number >= beyond ? largest : qulonglong(number);
    }
    if (value.isString()) {
        const QString text = value.toString();
        if (text.isEmpty())
            return 0;
        for (const QChar c : text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return 0;
        }
        bool ok = false;
        const qulonglong number = text.toULongLong(&ok);
        return ok ? number : largest; // digits only: a failure is an overflow
    }
    return 0;
}

// The secrets a reply body may carry: account passwords and tokens.
QJsonValue maskSecrets(const QJsonValue &value, bool secret = false)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const bool inner = secret || it.key() == QLatin1String("password") || it.key() == QLatin1String("token");
            it.value() = maskSecrets(it.value(), inner);
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = maskSecrets(*it, secret);
        return array;
    }
    if (secret && value.isString())
        return secretMask;
    return value;
}

// The same for a body that is not valid JSON (cut short, or not JSON at
// all), read leniently: a string after a "password" or "token" key, and
// every string inside a container that is such a key's value, is masked;
// a string cut off by the end of the body too.
QByteArray maskSecretsInText(const QByteArray &text)
{
    QByteArray shown;
    shown.reserve(text.size());
    QVector<bool> secretContainers;
    bool secretValue = false; // the last key was a secret one: its value follows
    const int size = text.size();
    for (int at = 0; at < size;) {
        const char c = text.at(at);
        const bool inSecret = !secretContainers.isEmpty() && secretContainers.last();
        if (c == '"') {
            int end = at + 1;
            while (end < size && text.at(end) != '"')
                end += text.at(end) == '\\' ? 2 : 1;
            end = qMin(end, size - 1);
            const QByteArray literal = text.mid(at, end - at + 1);
            int next = end + 1;
            while (next < size && std::isspace(static_cast<unsigned char>(text.at(next))))
                ++next;
            if (next < size && text.at(next) == ':') {
                const QByteArray name = literal.mid(1, literal.size() - 2);
                secretValue = inSecret || name == "password" || name == "token";
                shown += literal;
            } else {
                shown += secretValue || inSecret ? QByteArrayLiteral("\"") + secretMask.toLatin1() + '"' : literal;
                secretValue = false;
            }
            at = end + 1;
            continue;
        }
        if (c == '{' || c == '[') {
            secretContainers.append(secretValue || inSecret);
            secretValue = false;
        } else if (c == '}' || c == ']') {
            if (!secretContainers.isEmpty())
                secretContainers.removeLast();
            secretValue = false;
        } else if (c == ',') {
            secretValue = false;
        }
        shown += c;
        ++at;
    }
    return shown;
}

} // namespace

struct ServerApi::Value
{
    QString text;
    bool secret = false;
};

enum class ServerApi::Row {
    GetUser,
    AddUser,
    UserExists,
    AddDevice,
    GetDevice,
    ChangeDeviceId,
    ChangeDeviceApn,
    ChangeDeviceImageProfile,
    ChangeDeviceVideoProfile,
    GetDeviceCounters,
    CheckRasDialError,
    GetToken,
    GetCert,
    CheckNewCert,
    PopulateServers,
    SelectServer,
    CheckNewVersion,
    GetNewVersion,
    GetLastVersion,
    SendAttachment,
    SendTicket,
};

struct ServerApi::Endpoint
{
    const char *request;   // the reply's object name and the error's request
    const char *replySlot; // called by name with the document or the bytes
    bool raw;              // finished goes to downloadReply, not jsonReply
    bool post;
    Base base;
    const char *url;       // after the base; %n is the n-th value
    const char *form;      // the body of a form request, or none
    bool ignoreError;      // network and parse failures are dropped
    const char *logName;
    bool logDash;
};

const ServerApi::Endpoint &ServerApi::endpoint(Row row)
{
    static const Endpoint endpoints[] = {
        {"getUser", "userReply", false, false, Base::Backend, "getuser.json?user=%1&check=%2", nullptr, false, "getUser", true},
        {"addUser", "userReply", false, false, Base::Backend,
         "adduser.json?check=%1&creationDate=%2&user=%3&password=%4&name=%5&email=%6&phoneNumber=%7&company=nv", nullptr,
         false, "addUser", true},
        {"checkUser", "userExistsReply", false, false, Base::Backend, "checkUserAccount.json?check=%1&user=%2", nullptr,
         false, "userExists", true},
        {"addDevice", "deviceReply", false, false, Base::Backend,
         "adddevice.json?check=%1&udid=%2&user=%3&apn=%4&nickName=%5&systemVersion=%6&imageProfile=%7&videoProfile=%8"
         "&compression=%9&blockAdvert=%10&blockTracking=%11&systemName=%12&proxyServer=%13&proxyPort=%14",
         nullptr, false, "addDevice", true},
        {"getDevice", "deviceReply", false, false, Base::Backend, "getdevice.json?check=%1&udid=%2", nullptr, false,
         "getDevice", true},
        {"changeDeviceId", "deviceReply", false, true, Base::Tenant, "encp/", "APIID=%1&OPTION=%2&UDID=%3&UDIDMD5=%4",
         false, "changeDeviceId", false},
        {"changeDeviceApn", "deviceReply", false, true, Base::Tenant, "encp/", "APIID=%1&OPTION=%2&UDID=%3", false,
         "changeDeviceApn", false},
        {"changeDeviceImageProfile", "deviceReply", false, true, Base::Tenant, "deviceoption/",
         "APIID=%1&UDID=%2&OPTION=%3&VALUE=%4", true, "changeDeviceImageProfile", true},
        {"changeDeviceVideoProfile", "deviceReply", false, true, Base::Tenant, "deviceoption/",
         "APIID=%1&UDID=%2&OPTION=%3&VALUE=%4", true, "changeDeviceVideoProfile", true},
        {"getDeviceCounters", "countersReply", false, false, Base::Backend,
         "portableapi/?api=getdesktopdevicehistoricalusage&ApiID=%1&deviceudid=%2&tz=0&y=%3&m=%4&d=%5", nullptr, true,
         "getDeviceCounters", true},
        {"checkRasDialError", "checkRasDialErrorReply", false, false, Base::Backend,
         "portableapi/?api=rasdialerror&ApiID=%1&errorcode=%2&udid=%3", nullptr, false, "checkRasDialError", false},
        {"getToken", "getTokenReply", false, false, Base::Backend, "portableapi/?api=gen_token&ApiID=%1", nullptr, false,
         "getToken", true},
        {"getCert", "getCertReply", true, false, Base::Backend,
         "portableapi/?api=getcert&ApiID=%1&password=%2&Deviceudid=%3&Userid=%4&token=%5&crt_type=p12", nullptr, false,
         "getCert", true},
        {"checkCert", "checkCertReply", false, false, Base::Backend, "portableapi/?api=checkcertregenerate&ApiID=%1&udid=%2",
         nullptr, false, "checkCert", true},
        {"populateServers", "populateServersReply", false, false, Base::Backend,
         "portableapi/?api=populateservers&ApiID=%1&os=win", nullptr, false, "populateServers", true},
        {"selectServer", "selectServerReply", false, false, Base::Backend,
         "portableapi/?api=setudidserver&ApiID=%1&udid=%2&client=%3&server=%4", nullptr, false, "selectServer", true},
        {"checkNewVersion", "versionReply", false, false, Base::Tenant, "checkupdates/?version=%1&os=win", nullptr, true,
         "checkNewVersion", true},
        {"getNewVersion", "updateReply", true, false, Base::Given, "%1", nullptr, false, "getNewVersion", true},
        {"getLastVersion", "lastVersionReply", true, false, Base::Given, "%1", nullptr, false, "getLastVersion", true},
        {"sendAttachment", "attachmentUploadedReply", false, true, Base::HelpDesk, "api/v2/uploads.json?filename=%1",
         nullptr, false, "sendSupportTicket", true},
        {"sentTicket", "ticketSentReply", false, true, Base::HelpDesk, "api/v2/tickets.json", nullptr, false, nullptr, false},
    };
    return endpoints[int(row)];
}

namespace {

// The n-th value replaces %n; the values are percent-encoded as query
// components, or masked when masking and secret.
template <class Values>
QString fill(const char *pattern, const Values &values, bool mask, bool encode = true)
{
    const QString text = QString::fromLatin1(pattern);
    QString filled;
    filled.reserve(text.size() + 64);
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%') && i + 1 < text.size() && text.at(i + 1).isDigit()) {
            int end = i + 1;
            while (end < text.size() && text.at(end).isDigit())
                ++end;
            const int index = text.midRef(i + 1, end - i - 1).toInt() - 1;
            if (index >= 0 && index < values.size()) {
                const auto &value = values.at(index);
                if (mask && value.secret)
                    filled += secretMask;
                else
                    filled += encode ? percentEncoded(value.text) : value.text;
                i = end - 1;
                continue;
            }
        }
        filled += text.at(i);
    }
    return filled;
}

// The forms a secret takes in a text made from a request: as it is, as
// the request carries it (percent-encoded), and as QUrl prints that query
// for a message (pretty-decoded, fully decoded, for display), as it prints
// a password in the user information, and with "+" for a blank as form
// bodies write it.
QStringList secretForms(const QString &secret)
{
    const QString encoded = percentEncoded(secret);
    const QString key = QStringLiteral("k=");
    const QUrl probe(QStringLiteral("http://h/?") + key + encoded, QUrl::TolerantMode);
    const QString display = probe.toDisplayString();
    QUrl inUserInfo(QStringLiteral("http://h/"));
    inUserInfo.setPassword(secret);
    const QString userInfo = inUserInfo.toString();
    const int userInfoStart = userInfo.indexOf(QLatin1Char(':'), 5) + 1;
    return {secret,
            userInfo.mid(userInfoStart, userInfo.lastIndexOf(QLatin1Char('@')) - userInfoStart),
            encoded,
            probe.query(QUrl::PrettyDecoded).mid(key.size()),
            probe.query(QUrl::FullyDecoded).mid(key.size()),
            probe.query(QUrl::FullyEncoded).mid(key.size()),
            display.mid(display.indexOf(key) + key.size()),
            QString::fromLatin1(QUrl::toPercentEncoding(secret, " ")).replace(QLatin1Char(' '), QLatin1Char('+'))};
}

// Every value of the deployment that is a secret, the help desk's
// authorization as it travels included.
QStringList deploymentSecrets()
{
    const Deployment &deployment = Deployment::current();
    return {deployment.ApiId,
            deployment.AccountCheckCode,
            deployment.SignUpCheckCode,
            deployment.HelpDeskCredentials,
            QString::fromLatin1(deployment.HelpDeskCredentials.toUtf8().toBase64()),
            deployment.vpnPassword,
            deployment.vpnPresharedKey,
            deployment.certificatePassword,
            QString::fromLatin1(deployment.userFileKey),
            QString::fromLatin1(deployment.userFileIv)};
}

// Replaces every form of every secret in text with the mask, the longest
// first so that no part of a longer form is left behind.
QString maskSecretValues(QString text, const QStringList &secrets)
{
    QStringList forms;
    for (const QString &secret : secrets) {
        if (!secret.isEmpty())
            forms += secretForms(secret);
    }
    forms.removeDuplicates();
    std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &form : qAsConst(forms)) {
        if (!form.isEmpty())
            text.replace(form, secretMask);
    }
    return text;
}

} // namespace

ServerApi::ServerApi(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ServerApi::Error>();
    qRegisterMetaType<User>();
    qRegisterMetaType<User::Device>();
    qRegisterMetaType<User::Device::APN>();
    qRegisterMetaType<User::Device::Profile>();
    qRegisterMetaType<QList<Server *>>();
    qRegisterMetaType<QList<qulonglong>>();

    // The bearer classes are deprecated in Qt 5.15 but remain the one source
    // of the online state in Qt 5.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    configuration = new QNetworkConfigurationManager(this);
    network = new QNetworkAccessManager(this);
    connect(configuration, &QNetworkConfigurationManager::onlineStateChanged, this, &ServerApi::onlineStateChanged);
    QT_WARNING_POP

    // Verification stays on; a deployment whose backend has a private CA
    // adds that CA to the system's anchors. Reading the system's anchors
    // takes long enough to hold a starting client off the screen, so it
    // runs on a thread of its own; the first request waits for it.
    sslConfiguration = QSslConfiguration::defaultConfiguration();
    const Deployment &deployment = Deployment::current();
    if (!deployment.TrustedCaFile.isEmpty()) {
        const QString file = deployment.TrustedCaFile;
        trustAnchors = std::async(std::launch::async, [file] {
            const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
            return extra.isEmpty() ? extra : QSslConfiguration::systemCaCertificates() + extra;
        });
    }
    helpDeskAuthorization = "Basic " + deployment.HelpDeskCredentials.toUtf8().toBase64();
    quit = [] { QCoreApplication::quit(); };
    clock = [] { return QDateTime::currentDateTime(); };
}

QString ServerApi::backendHost() const
{
    return QUrl(Deployment::current().BackendBaseUrl).host();
}

void ServerApi::setQuitFunction(std::function<void()> quitFunction)
{
    quit = std::move(quitFunction);
}

void ServerApi::setClock(std::function<QDateTime()> clockFunction)
{
    clock = std::move(clockFunction);
}

void ServerApi::setDownloadLimit(qint64 bytes)
{
    downloadLimit = bytes;
}

void ServerApi::setTransferTimeout(int milliseconds)
{
    transferTimeout = milliseconds;
}

QNetworkRequest ServerApi::makeRequest(const QUrl &url)
{
    if (trustAnchors.valid()) {
        const QList<QSslCertificate> anchors = trustAnchors.get();
        if (anchors.isEmpty())
            qWarning("ServerApi::ServerApi - the extra trust anchors cannot be read");
        else
            sslConfiguration.setCaCertificates(anchors);
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration);
    // A backend that accepts the connection and then says nothing would
    // otherwise keep the user waiting for ever.
    request.setTransferTimeout(transferTimeout);
    return request;
}

QNetworkReply *ServerApi::send(const Endpoint &endpoint, const QList<Value> &values)
{
    const Deployment &deployment = Deployment::current();
    QString base;
    switch (endpoint.base) {
    case Base::Backend:
        base = deployment.BackendBaseUrl;
        break;
    case Base::Tenant:
        base = deployment.TenantApiBase;
        break;
    case Base::HelpDesk:
        base = deployment.HelpDeskBaseUrl;
        break;
    case Base::Given:
        break;
    }
    // A given URL is taken as it is, not encoded again.
    const bool encode = endpoint.base != Base::Given;
    const QString url = base + fill(endpoint.url, values, false, encode);
    const QString form = endpoint.form ? fill(endpoint.form, values, false) : QString();
    // A given URL (a download's) may carry a user and password of its own.
    const QString shownUrl = encode ? base + fill(endpoint.url, values, true, encode)
                                    : QUrl(url, QUrl::TolerantMode).toString(QUrl::RemoveUserInfo);

    if (endpoint.logName) {
        QString line = QStringLiteral("ServerApi::") + QLatin1String(endpoint.logName);
        if (endpoint.logDash)
            line += QStringLiteral(" -");
        line += QLatin1Char(' ') + shownUrl;
        if (endpoint.form)
            line += QLatin1Char(' ') + fill(endpoint.form, values, true);
        qDebug().noquote() << line;
    }

    const QNetworkRequest request = makeRequest(QUrl(url, QUrl::TolerantMode));
    QNetworkReply *reply = endpoint.post ? network->post(request, form.toUtf8()) : network->get(request);
    reply->setObjectName(QLatin1String(endpoint.request));
    reply->setProperty("method", QByteArray(endpoint.replySlot));
    QStringList secrets;
    for (const Value &value : values) {
        if (value.secret)
            secrets.append(value.text);
    }
    reply->setProperty("shownUrl", shownUrl);
    reply->setProperty("secrets", secrets);
    if (endpoint.ignoreError)
        reply->setProperty("ignore_error", true);
    connect(reply, &QNetworkReply::finished, this, endpoint.raw ? &ServerApi::downloadReply : &ServerApi::jsonReply);
    return reply;
}

void ServerApi::emitError(int type, const QString &request, int code, const QString &message)
{
    Error failure;
    failure.type = type;
    failure.request = request;
    failure.code = code;
    // A backend's error is a name the controller compares as it is; every
    // other text is made here or by Qt, and may hold a request's values.
    failure.message = type == Error::Backend ? message : maskSecretValues(message, deploymentSecrets());
    emit error(failure);
}

QString ServerApi::shownError(const QNetworkReply *reply, const QString &text)
{
    // Qt's texts name the request's URL (an HTTP status names it in full,
    // query included): every form of it becomes the URL as the request line
    // shows it, and then every secret the request carried is masked
    // wherever it still appears.
    const QString fallback = reply->url().toString(QUrl::RemoveUserInfo);
    const QString shownUrl = reply->property("shownUrl").isValid() ? reply->property("shownUrl").toString() : fallback;
    QStringList urlForms;
    for (const QUrl &url : {reply->url(), reply->request().url()}) {
        urlForms << url.toString() << url.toString(QUrl::FullyEncoded) << url.toDisplayString()
                 << QString::fromUtf8(url.toEncoded());
    }
    urlForms.removeDuplicates();
    std::sort(urlForms.begin(), urlForms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString shown = text;
    for (const QString &form : qAsConst(urlForms)) {
        if (!form.isEmpty())
            shown.replace(form, shownUrl);
    }
    QStringList secrets = reply->property("secrets").toStringList();
    // A password in the URL's user information.
    secrets.append(reply->url().password());
    return maskSecretValues(shown, secrets);
}

void ServerApi::networkFailure(QNetworkReply *reply)
{
    if (reply->property("ignore_error").toBool())
        return;
    int code = reply->error();
    QString message = reply->errorString();
    // Nothing here aborts a reply that can still answer (a stopped download
    // is cut off from this object first): a cancelled one is the transfer
    // time-out, which Qt 5 reports as a cancellation.
    if (code == QNetworkReply::OperationCanceledError) {
        code = QNetworkReply::TimeoutError;
        message = QStringLiteral("nothing received for %1 ms").arg(reply->request().transferTimeout());
    }
    emitError(Error::Network, reply->objectName(), code, shownError(reply, message));
}

// Requests ----------------------------------------------------------------

void ServerApi::getUser(const QString &user, const QString &password)
{
    send(endpoint(Row::GetUser), {{user}, {password, true}});
}

void ServerApi::addUser(const QString &name, const QString &email, const QString &password, const QString &phone)
{
    const QString now = QString::number(clock().toSecsSinceEpoch());
    send(endpoint(Row::AddUser),
         {{Deployment::current().SignUpCheckCode, true}, {now}, {email}, {password, true}, {name}, {email}, {phone}});
}

void ServerApi::userExists(const QString &user)
{
    QNetworkReply *reply = send(endpoint(Row::UserExists), {{Deployment::current().AccountCheckCode, true}, {user}});
    reply->setProperty("user", user);
}

void ServerApi::addDevice(const User &user, const QString &udid)
{
    const User::Device device(udid, user.user);
    auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    send(endpoint(Row::AddDevice),
         {{Deployment::current().AccountCheckCode, true},
          {device.udid},
          {device.user},
          {apnToText(device.apn)},
          {device.nickName},
          {device.systemVersion},
          {profileToText(device.imageProfile)},
          {profileToText(device.videoProfile)},
          {flag(device.compression)},
          {flag(device.blockAdvert)},
          {flag(device.blockTracking)},
          {device.systemName},
          {device.proxyServer},
          {device.proxyPort}});
}

void ServerApi::getDevice(const User &user, const QString &udid, bool fullUpdate)
{
    QNetworkReply *reply = send(endpoint(Row::GetDevice), {{user.password, true}, {udid}});
    reply->setProperty("fullUpdate", fullUpdate);
}

void ServerApi::getDevice(const User &user, const QString &udid)
{
    getDevice(user, udid, false);
}

void ServerApi::changeDeviceId(const User::Device &device, const QString &newUdid)
{
    send(endpoint(Row::ChangeDeviceId),
         {{Deployment::current().ApiId, true}, {QStringLiteral("ON")}, {device.udid}, {newUdid}});
}

void ServerApi::changeDeviceApn(const User::Device &device, User::Device::APN newApn)
{
    const QString option = newApn != User::Device::Desktop ? QStringLiteral("ON") : QStringLiteral("OFF");
    send(endpoint(Row::ChangeDeviceApn), {{Deployment::current().ApiId, true}, {option}, {device.udid}});
}

void ServerApi::changeDeviceImageProfile(const User::Device &device, User::Device::Profile newProfile)
{
    send(endpoint(Row::ChangeDeviceImageProfile),
         {{Deployment::current().ApiId, true}, {device.udid}, {QStringLiteral("IMAGE")}, {profileToText(newProfile)}});
}

void ServerApi::changeDeviceVideoProfile(const User::Device &device, User::Device::Profile newProfile)
{
    send(endpoint(Row::ChangeDeviceVideoProfile),
         {{Deployment::current().ApiId, true}, {device.udid}, {QStringLiteral("VIDEO")}, {profileToText(newProfile)}});
}

void ServerApi::getDeviceCounters(const User::Device &device)
{
    // The backend counts in UTC days.
    const QDate today = clock().toUTC().date();
    const auto twoDigits = [](int number) { return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')); };
    send(endpoint(Row::GetDeviceCounters),
         {{Deployment::current().ApiId, true},
          {device.udid},
          {QString::number(today.year())},
          {twoDigits(today.month())},
          {twoDigits(today.day())}});
}

void ServerApi::checkRasDialError(const User::Device &device, int error)
{
    send(endpoint(Row::CheckRasDialError), {{Deployment::current().ApiId, true}, {QString::number(error)}, {device.udid}});
}

QUrl ServerApi::getManageAccountUrl(const User &)
{
    const QCoreApplication *application = QCoreApplication::instance();
    return QUrl(application ? application->property("account_link").toString() : QString());
}

void ServerApi::getToken()
{
    send(endpoint(Row::GetToken), {{Deployment::current().ApiId, true}});
    qInfo("ServerApi::getToken");
}

void ServerApi::getCert(const User &user, const User::Device &device, const QString &token)
{
    send(endpoint(Row::GetCert),
         {{Deployment::current().ApiId, true}, {user.password, true}, {device.udid}, {user.user}, {token, true}});
    qInfo("ServerApi::getCert");
}

void ServerApi::checkNewCert(const QString &udid)
{
    send(endpoint(Row::CheckNewCert), {{Deployment::current().ApiId, true}, {udid}});
}

void ServerApi::populateServers()
{
    send(endpoint(Row::PopulateServers), {{Deployment::current().ApiId, true}});
}

void ServerApi::selectServer(const User::Device &device, const Server &server)
{
    send(endpoint(Row::SelectServer),
         {{Deployment::current().ApiId, true}, {device.udid}, {QStringLiteral("norvanedesktop")}, {server.server}});
}

void ServerApi::checkNewVersion()
{
    send(endpoint(Row::CheckNewVersion), {{QCoreApplication::applicationVersion()}});
}

void ServerApi::getNewVersion(const QString &downloadUrl)
{
    startDownload(endpoint(Row::GetNewVersion), downloadUrl);
}

void ServerApi::getLastVersion()
{
    startDownload(endpoint(Row::GetLastVersion), Deployment::current().InstallerUrl);
}

void ServerApi::startDownload(const Endpoint &endpoint, const QUrl &url)
{
    if (download)
        return;
    QNetworkReply *reply = send(endpoint, {{url.toString()}});
    download = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, &ServerApi::downloadProgress);
    // The whole body is held in memory until the reply slot takes it: a
    // download stops as soon as it announces or brings more than the limit.
    // Each arrival is checked (progress is reported only now and then).
    const auto checkSize = [this, reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > downloadLimit
            || reply->bytesAvailable() > downloadLimit)
            refuseOversizedDownload(reply);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, checkSize);
    connect(reply, &QNetworkReply::readyRead, this, checkSize);
    // After downloadReply, so that the reply slot still sees the download.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (download == reply)
            download = nullptr;
    });
}

void ServerApi::stopDownload()
{
    if (!download)
        return;
    QNetworkReply *reply = download;
    download = nullptr;
    // Nothing may answer for an abandoned download: cut it off from this
    // object before aborting, which finishes the reply at once.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void ServerApi::abandonRequests()
{
    ++abandoned;
    download = nullptr;
    const QList<QNetworkReply *> replies = network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        // Cut off before the abort, which finishes the reply at once.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

void ServerApi::sendSupportTicket(const User &user, const QString &subject, const QString &text)
{
    const QJsonObject requester{{QStringLiteral("name"), user.name},
                                {QStringLiteral("email"), user.email},
                                {QStringLiteral("locale_id"), 1}};
    const QJsonObject ticket{{QStringLiteral("subject"), subject},
                             {QStringLiteral("comment"), QJsonObject{{QStringLiteral("body"), text}}},
                             {QStringLiteral("requester"), requester}};
    const QJsonObject document{{QStringLiteral("ticket"), ticket}};

    const QString logPath = Logger::fileName();
    const QString fileName = logPath.section(QLatin1Char('/'), -1);
    const QUrl url(Deployment::current().HelpDeskBaseUrl + fill(endpoint(Row::SendAttachment).url, QList<Value>{{fileName}}, false),
                   QUrl::TolerantMode);
    QNetworkRequest request = makeRequest(url);
    request.setRawHeader("Content-Type", "application/binary");
    request.setRawHeader("Authorization", helpDeskAuthorization);
    // Latin-1 as the header allows; other letters become "?".
    request.setRawHeader("Content-Disposition",
                         "form-data; name=\"AttachedFile1\"; filename=\"" + fileName.toLatin1() + '"');
    qDebug().noquote() << "ServerApi::sendSupportTicket -" << url.toString();

    // The logger keeps its own object open for appending.
    QByteArray body;
    QFile log(logPath);
    if (!logPath.isEmpty() && log.open(QIODevice::ReadOnly))
        body = log.readAll();

    QNetworkReply *reply = network->post(request, body);
    reply->setObjectName(QLatin1String(endpoint(Row::SendAttachment).request));
    reply->setProperty("ticketData", document.toVariantHash());
    reply->setProperty("method", QByteArray(endpoint(Row::SendAttachment).replySlot));
    connect(reply, &QNetworkReply::finished, this, &ServerApi::jsonReply);
}

// Dispatch ----------------------------------------------------------------

void ServerApi::jsonReply()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    const bool ignoreError = reply->property("ignore_error").toBool();
    if (reply->error() != QNetworkReply::NoError) {
        networkFailure(reply);
        return;
    }

    const QByteArray body = reply->readAll();
    QJsonParseError parseError{};
    const QJsonDocument doc = parseJson(body, &parseError);

    qDebug() << "\n";
    qDebug().noquote() << "ServerApi::jsonReply -" << reply << body.size();
    if (parseError.error == QJsonParseError::NoError) {
        const QJsonValue masked = maskSecrets(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
        const QJsonDocument shown = masked.isArray() ? QJsonDocument(masked.toArray()) : QJsonDocument(masked.toObject());
        qDebug().noquote() << "ServerApi::jsonReply -" << shown.toJson(QJsonDocument::Compact) << "\n";
    } else {
        qDebug().noquote() << "ServerApi::jsonReply -" << maskSecretsInText(body) << "\n";
    }

    if (parseError.error != QJsonParseError::NoError) {
        if (!ignoreError)
            emitError(Error::Parse, reply->objectName(), parseError.error, parseError.errorString());
        return;
    }
    const QByteArray method = reply->property("method").toByteArray();
    QMetaObject::invokeMethod(this, method.constData(), Qt::DirectConnection, Q_ARG(QJsonDocument, doc));
}

void ServerApi::downloadReply()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        networkFailure(reply);
        return;
    }
    const QByteArray data = reply->readAll();
    const QByteArray method = reply->property("method").toByteArray();
    QMetaObject::invokeMethod(this, method.constData(), Qt::DirectConnection, Q_ARG(QByteArray, data));
}

// Account and device replies ----------------------------------------------

void ServerApi::userReply(const QJsonDocument &doc)
{
    const QJsonObject status = doc.object().value(QLatin1String("status")).toObject();
    if (status.value(QLatin1String("error")).toBool()) {
        emitError(Error::Backend, sender()->objectName(), status.value(QLatin1String("code")).toInt(),
                  status.value(QLatin1String("name")).toString());
        return;
    }
    emit userAnswer(User::fromJson(doc.object().value(QLatin1String("user")).toObject()));
}

void ServerApi::userExistsReply(const QJsonDocument &doc)
{
    const QJsonObject status = doc.object().value(QLatin1String("status")).toObject();
    emit userExistsAnswer(sender()->property("user").toString(), !status.value(QLatin1String("error")).toBool());
}

void ServerApi::deviceReply(const QJsonDocument &doc)
{
    const QJsonObject status = doc.object().value(QLatin1String("status")).toObject();
    if (status.value(QLatin1String("error")).toBool()) {
        emitError(Error::Backend, sender()->objectName(), status.value(QLatin1String("code")).toInt(),
                  status.value(QLatin1String("name")).toString());
        return;
    }
    emit deviceAnswer(User::Device::fromJson(doc.object().value(QLatin1String("device")).toObject()),
                      sender()->property("fullUpdate").toBool());
}

// VPN service replies -----------------------------------------------------

void ServerApi::countersReply(const QJsonDocument &doc)
{
    // The request asked for the UTC day; the days are shown for the local one.
    const QDate today = clock().toLocalTime().date();
    const QJsonObject usage = doc.object().value(QLatin1String("device_usage")).toObject();
    const qulonglong total = toCounter(usage.value(QLatin1String("info")).toObject().value(QLatin1String("MonthlyUsage")));
    QList<qulonglong> daysTotals;
    qulonglong average = 0;
    const QLocale english(QLocale::English);
    const QJsonArray summary = usage.value(QLatin1String("summary")).toArray();
    for (const QJsonValue &value : summary) {
        const QJsonObject day = value.toObject();
        daysTotals.append(toCounter(day.value(QLatin1String("usage"))));
        const QDate date = english.toDate(day.value(QLatin1String("date")).toString(), QStringLiteral("yyyy-MM-dd"));
        if (date == today)
            average = toCounter(day.value(QLatin1String("average")));
    }
    while (daysTotals.size() < today.daysInMonth())
        daysTotals.append(0);
    emit counterHourlyAverageAnswer(average);
    emit monthCounterAnswer(daysTotals, total);
}

void ServerApi::checkRasDialErrorReply(const QJsonDocument &doc)
{
    const QJsonObject advice = doc.object().value(QLatin1String("rasdialerror")).toObject();
    emit checkRasDialErrorAnswer(advice.value(QLatin1String("Action")).toString(),
                                 advice.value(QLatin1String("error")).toString());
}

void ServerApi::getTokenReply(const QJsonDocument &doc)
{
    emit getTokenAnswer(doc.object().value(QLatin1String("token")).toObject().value(QLatin1String("name")).toString());
}

void ServerApi::getCertReply(const QByteArray &data)
{
    emit getCertAnswer(data);
}

void ServerApi::checkCertReply(const QJsonDocument &doc)
{
    emit checkNewCertAnswer(
        doc.object().value(QLatin1String("Status")).toObject().value(QLatin1String("regenerate")).toBool());
}

void ServerApi::populateServersReply(const QJsonDocument &doc)
{
    emit populateServersAnswer(parseServerList(doc));
}

void ServerApi::selectServerReply(const QJsonDocument &doc)
{
    const QString result =
        doc.object().value(QLatin1String("Status")).toObject().value(QLatin1String("result")).toString();
    emit selectServerAnswer(result == QLatin1String("Successful"));
}

// Help desk ---------------------------------------------------------------

void ServerApi::attachmentUploadedReply(const QJsonDocument &doc)
{
    QJsonObject document = QJsonObject::fromVariantHash(sender()->property("ticketData").toHash());
    const QString token =
        doc.object().value(QLatin1String("upload")).toObject().value(QLatin1String("token")).toString();
    QJsonObject ticket = document.value(QLatin1String("ticket")).toObject();
    QJsonObject comment = ticket.value(QLatin1String("comment")).toObject();
    comment.insert(QStringLiteral("uploads"), QJsonArray{token});
    ticket.insert(QStringLiteral("comment"), comment);
    document.insert(QStringLiteral("ticket"), ticket);

    const Endpoint &row = endpoint(Row::SendTicket);
    QNetworkRequest request = makeRequest(QUrl(Deployment::current().HelpDeskBaseUrl + QLatin1String(row.url), QUrl::TolerantMode));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", helpDeskAuthorization);
    QNetworkReply *reply = network->post(request, QJsonDocument(document).toJson(QJsonDocument::Indented));
    reply->setObjectName(QLatin1String(row.request));
    reply->setProperty("method", QByteArray(row.replySlot));
    connect(reply, &QNetworkReply::finished, this, &ServerApi::jsonReply);
}

void ServerApi::ticketSentReply(const QJsonDocument &)
{
    emit supportTicketSent();
}

// Software update ---------------------------------------------------------

namespace {

// The installer's file name: the last part of the download's path, decoded.
QString installerName(const QUrl &url)
{
    const QString encodedName = url.path(QUrl::FullyEncoded).section(QLatin1Char('/'), -1);
    return QUrl::fromPercentEncoding(encodedName.toUtf8());
}

// Whether name is one file name as Windows takes it: no folder part, none of
// the characters Windows refuses (a quote among them, which would end a
// quoted program on a command line), no control character, no trailing dot
// or blank (Windows drops them, so another file would be opened), and not a
// device name.
bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.endsWith(QLatin1Char('.'))
        || name.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return false;
    }
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL")};
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    if (devices.contains(stem))
        return false;
    if ((stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) && stem.size() == 4
        && stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9'))
        return false;
    return true;
}

} // namespace

void ServerApi::versionReply(const QJsonDocument &doc)
{
    const QJsonObject status = doc.object().value(QLatin1String("status")).toObject();
    if (status.value(QLatin1String("error")).toBool())
        return;
    emit versionAnswer(status.value(QLatin1String("softwareversion")).toString(),
                       status.value(QLatin1String("name")).toString());
}

void ServerApi::startVerified(const char *caller, const QString &path, const QStringList &companions,
                              std::function<bool()> start, std::function<void()> refused)
{
    const QString key = Deployment::current().PublisherKeyFile;
    auto held = std::make_shared<std::unique_ptr<platform::HeldProgram>>();
    auto unsigned_ = std::make_shared<QString>();
    QThread *check = QThread::create([held, unsigned_, path, companions, key] {
        for (const QString &companion : companions) {
            if (companion != path && !platform::codeSign().verify(companion, key)) {
                *unsigned_ = companion;
                return;
            }
        }
        *held = platform::codeSign().verifyAndHold(path, key);
    });
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    const QString name = QLatin1String(caller);
    const quint64 session = abandoned;
    connect(check, &QThread::finished, this, [this, held, unsigned_, name, path, start, refused, session] {
        if (session != abandoned) {
            qInfo().noquote() << QStringLiteral("ServerApi::%1 - the session that asked for it has ended: not started")
                                     .arg(name);
            held->reset();
            return;
        }
        // A program that is not the publisher's is never started, nor one
        // that would load a library that is not.
        if (!*held) {
            qCritical().noquote() << QStringLiteral("ServerApi::%1 - the publisher's signature does not verify:").arg(name)
                                  << (unsigned_->isEmpty() ? path : *unsigned_);
            refused();
            return;
        }
        const bool started = start();
        held->reset();
        if (!started) {
            refused();
            return;
        }
        quit();
    });
    check->start();
}

void ServerApi::refuseOversizedDownload(QNetworkReply *reply)
{
    // Nothing answers for it any more, as for a stopped download; the error
    // below is its only answer.
    if (download == reply)
        download = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    const QString why = QStringLiteral("the download is larger than %1 bytes").arg(downloadLimit);
    if (reply->property("method").toByteArray() == "updateReply") {
        qCritical().noquote() << "ServerApi::updateReply - unable to open an update archive:" << why;
        emitError(Error::Local, reply->objectName(), QFileDevice::ResourceError,
                  QStringLiteral("unable to open an update archive"));
        return;
    }
    const QString path = platform::privateFiles().downloadFolder() + QLatin1Char('/') + installerName(reply->url());
    qCritical().noquote() << "ServerApi::lastVersionReply - unable to write an installer (" + path + "):" << why;
    emitError(Error::Local, reply->objectName(), QFileDevice::ResourceError,
              QStringLiteral("unable to write an installer (") + path + QStringLiteral("): ") + why);
}

void ServerApi::updateReply(const QByteArray &data)
{
    // The archive's own log lines are written by the extraction.
    const UpdateArchive::Result extracted = UpdateArchive::extract(data);
    if (!extracted.ok) {
        emitError(Error::Local, sender()->objectName(), extracted.code, extracted.message);
        return;
    }
    const QString updater = extracted.updaterPath;
    const QString request = sender()->objectName();
    // The updater runs with everything beside it: on Windows a program
    // loads libraries from its own folder first, so every program and
    // library of the archive must be the publisher's, not only the updater.
    startVerified(
        "updateReply", updater, extracted.programs,
        [updater] { return platform::shell().startDetached(updater, {QStringLiteral("-u")}); },
        [this, request] {
            qCritical("ServerApi::updateReply - unable to start Updater");
            emitError(Error::Local, request, 2, QStringLiteral("unable to start Updater"));
        });
}

void ServerApi::lastVersionReply(const QByteArray &data)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    platform::PrivateFiles &files = platform::privateFiles();
    const QString folder = files.downloadFolder();
    const QString name = reply ? installerName(reply->url()) : QString();
    const QString path = folder + QLatin1Char('/') + name;

    QFile file;
    // A name that Windows would not take as one file name cannot be
    // written; nor can anything in a folder that is not the user's alone,
    // or through a link. A program this system runs only with the execute
    // bit gets it.
    const bool safeName = isPlainFileName(name);
    QString reason = QStringLiteral("invalid file name");
    if (!safeName || !files.makePrivateFolder(folder, &reason)
        || !files.openForWriting(file, path, files.runsHere(data.left(4)), &reason)) {
        const int code = QFileDevice::OpenError;
        qCritical().noquote() << "ServerApi::lastVersionReply - unable to write an installer (" + path + "):" << reason;
        emitError(Error::Local, reply ? reply->objectName() : QString(), code,
                  QStringLiteral("unable to write an installer (") + path + QStringLiteral("): ") + reason);
        return;
    }
    qInfo().noquote() << "ServerApi::lastVersionReply - writting an installer to" << path;
    file.write(data);
    file.close();

    const QString request = reply ? reply->objectName() : QString();
    // The program and its (empty) argument list, never a command line that
    // would be split again: the file checked is the file started.
    startVerified(
        "lastVersionReply", path, {}, [path] { return platform::shell().startDetached(path, {}); },
        [this, path, request] {
            qCritical().noquote() << "ServerApi::lastVersionReply - unable to start an installer (" + path + ")";
            emitError(Error::Local, request, 1, QStringLiteral("unable to start an installer (") + path + QLatin1Char(')'));
        });
}
