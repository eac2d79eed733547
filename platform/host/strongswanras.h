#pragma once

#include "platform/host/hostdialer.h"
#include "platform/host/hostras.h"
#include "platform/host/vicimessage.h"
#include "platform/ras.h"

#include <QHostAddress>
#include <QMap>
#include <QStringList>

#include <map>
#include <mutex>

namespace platform {

class ViciClient;

// The dialer of the host backend on a machine where strongSwan's charon
// runs: an IKEv2 entry becomes a charon connection named after the entry,
// authenticated with the machine certificate of the host certificate store,
// and a dial initiates it over charon's control socket.
//
// The phone book, the devices and the credentials are the stand-in's
// (HostRas), so entries look the same whichever dialer is in use. Each
// control call opens its own connection to the socket, so calls may come
// from any thread.
//
// How the calls map onto charon:
//   setEntryProperties  stores the entry; for IKEv2 loads the machine
//                       certificate's key into charon
//   dial                resolves the server (868), finds the machine
//                       certificate (13806), loads the connection with the
//                       server as remote address and initiates its child:
//                       no answer 809, authentication refused 13801; an
//                       L2TP/IPsec entry fails with 633 (no such device)
//   connectStatus       connected while charon holds an established IKE
//                       SA with an installed child SA for the entry
//   hangUp              terminates the entry's SAs
//   deleteEntry         unloads the connection and the key
class StrongSwanRas final : public Ras
{
public:
    static constexpr quint32 ErrorDeviceUnavailable = 633;  // the port or device is not available
    static constexpr quint32 ErrorNoAnswer = 809;           // the server did not answer
    static constexpr quint32 ErrorAuthenticationFailed = 13801; // IKE credentials unacceptable

    explicit StrongSwanRas(const QString &socketPath);
    ~StrongSwanRas() override;
    Q_DISABLE_COPY_MOVE(StrongSwanRas)

    // Whether charon answers on the socket; *version gets its version.
    static bool reachable(const QString &socketPath, QString *version = nullptr);

    QString socketPath() const { return socket; }

    // How long a dial waits for charon to establish the tunnel before it
    // gives up with 809, and the dead-peer detection interval of the
    // connections. Tests shorten them.
    void setDialTimeout(int milliseconds) { dialTimeoutMs = milliseconds; }
    void setDpdDelay(int seconds) { dpdDelaySeconds = seconds; }

    quint32 validateEntryName(const QString &entry) override;
    quint32 entryPropertiesSize(const QString &entry, quint32 *entrySize, quint32 *deviceInfoSize) override;
    quint32 entryProperties(const QString &entry, RasEntry *properties) override;
    quint32 setEntryProperties(const QString &entry, const RasEntry &properties) override;
    quint32 deleteEntry(const QString &entry) override;
    quint32 deviceCount(quint32 *count) override;
    quint32 devices(QList<RasDevice> *list) override;
    quint32 setCredentials(const QString &entry, const RasCredentials &credentials, bool clear) override;
    quint32 dial(const RasDialParams &params, RasDialNotifier notifier,
                 std::atomic<RasConnection> *connection) override;
    quint32 connectStatus(RasConnection connection, RasConnStatus *status) override;
    quint32 hangUp(RasConnection connection) override;

    // The machine certificate and what it needs, read from the host store.
    struct Credentials
    {
        QByteArray certificate;      // DER
        QByteArray key;              // PKCS#8 DER, overwritten when dropped
        QList<QByteArray> authorities; // DER of the CA certificates in the store

        Credentials() = default;
        Credentials(const Credentials &) = default;
        Credentials &operator=(const Credentials &) = default;
        ~Credentials();
    };
    // The newest certificate with a private key, and the CA certificates;
    // false when there is no certificate with a key.
    static bool machineCredentials(Credentials *credentials);

    // The connection charon is given for an entry.
    struct ConnectionSettings
    {
        QString server;        // as dialled: the identity the server must prove
        QHostAddress address;  // where it was resolved to
        QByteArray certificate;
        QList<QByteArray> authorities;
        int dpdDelaySeconds = 10;
    };
    static ViciMessage connectionMessage(const QString &entry, const ConnectionSettings &settings);
    // The Windows code for a failed initiate, from the daemon's log lines of
    // the attempt and its error message.
    static quint32 failureCode(const QStringList &log, const QByteArray &errorMessage);
    // Whether the SAs listed for name include an established IKE SA with an
    // installed child.
    static bool isEstablished(const QList<ViciMessage> &listedSas, const QByteArray &name);

private:
    struct Dial
    {
        QString entry;
        QString server;
        QHostAddress address;
        bool cancelled = false;
        bool terminated = false;
        ViciClient *initiating = nullptr; // while the initiate waits
    };

    // The checks of a dial's steps; self is the connection, filled by dial.
    quint32 resolve(const std::atomic<RasConnection> &self);
    quint32 establish(const std::atomic<RasConnection> &self);
    bool loadKey(const QString &entry, const QByteArray &key);
    void unloadKey(const QString &entry);
    bool terminate(const QString &entry);
    bool tunnelUp(const QString &entry);

    QString socket;
    HostRas book;
    std::mutex lock;
    std::map<RasConnection, Dial> dials;
    QMap<QString, QByteArray> keyIds; // per entry, the id charon gave its key
    int dialTimeoutMs = 30000;
    int dpdDelaySeconds = 10;
    HostDialer dialer; // last: its thread stops before the rest goes
};

} // namespace platform
