#pragma once

#include "api/server.h"
#include "api/user.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <future>

class QNetworkAccessManager;
class QNetworkConfigurationManager;
class QNetworkReply;
class QNetworkRequest;

// The client's one way to the outside: the service backend, the help desk and
// the download locations. Every request slot sends one HTTP request and
// returns at once; the reply comes back as one answer signal or as error.
class ServerApi : public QObject
{
    Q_OBJECT

public:
    struct Error
    {
        enum Type { Local = 0, Network = 1, Parse = 2, Backend = 3 };

        int type = Local;
        QString request;
        int code = 0;
        QString message;
    };

    explicit ServerApi(QObject *parent = nullptr);

    // The host of the backend, an echo-test target of the diagnostics.
    QString backendHost() const;

    // What runs once the updater or the installer has been started; the
    // application's quit unless replaced. Tests replace it to watch the
    // hand-over without ending the test program.
    void setQuitFunction(std::function<void()> quit);

    // The current time; the system clock unless replaced. Tests pin the
    // date of the usage counters with it.
    void setClock(std::function<QDateTime()> clock);

    // The most an update archive or an installer download may bring; a
    // larger one is cut off and fails like an archive that cannot be opened
    // or an installer that cannot be written. Many times what either
    // weighs (an installer compresses the client's 40 MB to about 15 MB).
    static constexpr qint64 maxDownloadSize = 128 * 1024 * 1024;
    // Replaces maxDownloadSize, for tests.
    void setDownloadLimit(qint64 bytes);
    // How long a request may go without receiving anything before it ends as
    // a network failure; 60 s unless replaced. A download that keeps
    // arriving is never cut. Tests shorten it.
    static constexpr int defaultTransferTimeout = 60000;
    void setTransferTimeout(int milliseconds);

signals:
    void error(const ServerApi::Error &error);
    void userAnswer(const User &user);
    void userExistsAnswer(const QString &user, bool status);
    void deviceAnswer(const User::Device &device, bool fullUpdate);
    void counterHourlyAverageAnswer(qulonglong average);
    void monthCounterAnswer(const QList<qulonglong> &daysTotals, qulonglong total);
    void checkRasDialErrorAnswer(const QString &action, const QString &code);
    void getTokenAnswer(const QString &token);
    void getCertAnswer(const QByteArray &data);
    void checkNewCertAnswer(bool status);
    void supportTicketSent();
    void versionAnswer(const QString &version, const QString &downloadUrl);
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void populateServersAnswer(const QList<Server *> &servers);
    void selectServerAnswer(bool status);
    void onlineStateChanged(bool isOnline);

public slots:
    void getUser(const QString &user, const QString &password);
    void addUser(const QString &name, const QString &email, const QString &password, const QString &phone);
    void userExists(const QString &user);
    void addDevice(const User &user, const QString &udid);
    void getDevice(const User &user, const QString &udid, bool fullUpdate);
    void getDevice(const User &user, const QString &udid);
    void changeDeviceId(const User::Device &device, const QString &newUdid);
    void changeDeviceApn(const User::Device &device, User::Device::APN newApn);
    void changeDeviceImageProfile(const User::Device &device, User::Device::Profile newProfile);
    void changeDeviceVideoProfile(const User::Device &device, User::Device::Profile newProfile);
    void getDeviceCounters(const User::Device &device);
    void checkRasDialError(const User::Device &device, int error);
    QUrl getManageAccountUrl(const User &user);
    void getToken();
    void getCert(const User &user, const User::Device &device, const QString &token);
    void sendSupportTicket(const User &user, const QString &subject, const QString &text);
    void checkNewVersion();
    void getNewVersion(const QString &downloadUrl);
    void checkNewCert(const QString &udid);
    void getLastVersion();
    void stopDownload();
    // Drops every request still under way: none of them is answered, the
    // download included, and a downloaded program still being checked is
    // not started. For a session that has ended.
    void abandonRequests();
    void populateServers();
    void selectServer(const User::Device &device, const Server &server);

private slots:
    void jsonReply();
    void downloadReply();

    void userReply(const QJsonDocument &doc);
    void userExistsReply(const QJsonDocument &doc);
    void deviceReply(const QJsonDocument &doc);
    void countersReply(const QJsonDocument &doc);
    void checkRasDialErrorReply(const QJsonDocument &doc);
    void getTokenReply(const QJsonDocument &doc);
    void getCertReply(const QByteArray &data);
    void checkCertReply(const QJsonDocument &doc);
    void populateServersReply(const QJsonDocument &doc);
    void selectServerReply(const QJsonDocument &doc);
    void versionReply(const QJsonDocument &doc);
    void updateReply(const QByteArray &data);
    void lastVersionReply(const QByteArray &data);
    void attachmentUploadedReply(const QJsonDocument &doc);
    void ticketSentReply(const QJsonDocument &doc);

private:
    struct Endpoint;
    struct Value;
    enum class Row;

    static const Endpoint &endpoint(Row row);

    // Fills the endpoint's template, logs the request with its secrets
    // masked, sends it and marks the reply for its reply slot.
    QNetworkReply *send(const Endpoint &endpoint, const QList<Value> &values);
    QNetworkReply *post(QNetworkRequest request, const QByteArray &body);
    // Every request is made here: the trust anchors, the time-out.
    QNetworkRequest makeRequest(const QUrl &url);
    void startDownload(const Endpoint &endpoint, const QUrl &url);
    void emitError(int type, const QString &request, int code, const QString &message);
    // Checks a downloaded program's signature, and those of the programs
    // and libraries that come with it, on a thread of its own (the check may
    // wait on revocation servers), then, back on this thread, runs start
    // while the checked program is held against change, and quits; refused
    // runs instead when a check or the start fails.
    void startVerified(const char *caller, const QString &path, const QStringList &companions,
                       std::function<bool()> start, std::function<void()> refused);
    // Ends a download that has gone beyond the limit, with the error its
    // reply slot gives for what it cannot take.
    void refuseOversizedDownload(QNetworkReply *reply);
    // Reports a reply that failed in transport or with an HTTP status,
    // unless its request drops such failures.
    void networkFailure(QNetworkReply *reply);
    // A reply's error text with its URL as the request line shows it and
    // every secret of the request masked.
    static QString shownError(const QNetworkReply *reply, const QString &text);

    QNetworkAccessManager *network;
    QNetworkConfigurationManager *configuration;
    QNetworkReply *download = nullptr;
    // Counts the sessions abandoned: a signature check tells by it whether
    // the session that asked for the program is still on.
    quint64 abandoned = 0;

    QSslConfiguration sslConfiguration;
    // The anchors of a deployment with a private CA, until the first request
    // takes them into sslConfiguration.
    std::future<QList<QSslCertificate>> trustAnchors;
    QByteArray helpDeskAuthorization;
    std::function<void()> quit;
    std::function<QDateTime()> clock;
    qint64 downloadLimit = maxDownloadSize;
    int transferTimeout = defaultTransferTimeout;
};

Q_DECLARE_METATYPE(ServerApi::Error)
