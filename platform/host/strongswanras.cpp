#include "platform/host/strongswanras.h"

#include "platform/certstore.h"
#include "platform/host/hostcertstore.h"
#include "platform/host/secretbytes.h"
#include "platform/host/viciclient.h"

#include <QFile>
#include <QHostInfo>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace platform {

namespace {

constexpr int controlTimeoutMs = 5000;
// A hang-up sends the delete and waits this long for the server's answer
// before charon drops the SAs anyway, so a dead server cannot hold it up.
constexpr int terminateTimeoutMs = 1000;
constexpr quint32 vpnStrategyL2tp = 3;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Read past QIODevice's buffer, so that the only copy is the one returned,
// which its holder wipes.
QByteArray readSecretFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    QByteArray bytes(int(qMin<qint64>(file.size(), 1 << 20)), '\0');
    const qint64 got = file.read(bytes.data(), bytes.size());
    if (got != bytes.size()) {
        wipeBytes(bytes);
        return {};
    }
    return bytes;
}

bool isCaCertificate(const QByteArray &der)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *certificate = d2i_X509(nullptr, &bytes, der.size());
    if (!certificate) {
        ERR_clear_error();
        return false;
    }
    const bool ca = X509_check_ca(certificate) > 0;
    X509_free(certificate);
    return ca;
}

bool succeeded(const ViciMessage &reply)
{
    return reply.value("success") == "yes";
}

} // namespace

StrongSwanRas::StrongSwanRas(const QString &socketPath)
    : socket(socketPath)
{
}

StrongSwanRas::~StrongSwanRas() = default;

bool StrongSwanRas::reachable(const QString &socketPath, QString *version)
{
    ViciClient client(socketPath);
    ViciMessage reply;
    if (!client.open(1000) || !client.request("version", {}, &reply, 2000))
        return false;
    if (version)
        *version = QString::fromUtf8(reply.value("daemon") + ' ' + reply.value("version"));
    return true;
}

// The phone book is the stand-in's.

quint32 StrongSwanRas::validateEntryName(const QString &entry)
{
    return book.validateEntryName(entry);
}

quint32 StrongSwanRas::entryPropertiesSize(const QString &entry, quint32 *entrySize, quint32 *deviceInfoSize)
{
    return book.entryPropertiesSize(entry, entrySize, deviceInfoSize);
}

quint32 StrongSwanRas::entryProperties(const QString &entry, RasEntry *properties)
{
    return book.entryProperties(entry, properties);
}

quint32 StrongSwanRas::deviceCount(quint32 *count)
{
    return book.deviceCount(count);
}

quint32 StrongSwanRas::devices(QList<RasDevice> *list)
{
    return book.devices(list);
}

quint32 StrongSwanRas::setCredentials(const QString &entry, const RasCredentials &credentials, bool clear)
{
    return book.setCredentials(entry, credentials, clear);
}

quint32 StrongSwanRas::setEntryProperties(const QString &entry, const RasEntry &properties)
{
    const quint32 result = book.setEntryProperties(entry, properties);
    if (result != Ras::Success || properties.dwVpnStrategy == vpnStrategyL2tp)
        return result;
    // The key goes to charon now; the connection follows at dial time, when
    // the server is known. Without a certificate the dial reports 13806.
    Credentials credentials;
    if (machineCredentials(&credentials))
        loadKey(entry, credentials.key);
    return result;
}

quint32 StrongSwanRas::deleteEntry(const QString &entry)
{
    const quint32 result = book.deleteEntry(entry);
    ViciClient client(socket);
    ViciMessage reply;
    if (client.open())
        client.request("unload-conn", ViciMessage().set("name", entry.toUtf8()), &reply, controlTimeoutMs);
    unloadKey(entry);
    return result;
}

// Credentials.

StrongSwanRas::Credentials::~Credentials()
{
    wipeBytes(key);
}

bool StrongSwanRas::machineCredentials(Credentials *credentials)
{
    QList<StoredCertificate> list;
    if (!certStore().certificates(&list))
        return false;
    // Assignment would drop a key held before without overwriting it.
    wipeBytes(credentials->key);
    *credentials = Credentials();
    const QString folder = HostCertStore::folder();
    for (const StoredCertificate &stored : list) {
        const QString entryFolder = folder + QLatin1Char('/') + stored.id + QLatin1Char('/');
        const QByteArray der = readFile(entryFolder + QStringLiteral("certificate.der"));
        if (der.isEmpty())
            continue;
        if (stored.hasPrivateKey) {
            QByteArray key = readSecretFile(entryFolder + QStringLiteral("key.der"));
            if (!key.isEmpty()) {
                // Store order is the order of arrival: the last is the newest.
                credentials->certificate = der;
                wipeBytes(credentials->key);
                credentials->key = std::move(key);
            }
        } else if (isCaCertificate(der)) {
            credentials->authorities << der;
        }
    }
    return !credentials->certificate.isEmpty();
}

bool StrongSwanRas::loadKey(const QString &entry, const QByteArray &key)
{
    ViciClient client(socket);
    ViciMessage reply;
    QByteArray previous;
    {
        std::lock_guard<std::mutex> guard(lock);
        previous = keyIds.value(entry);
    }
    // Loaded again with every dial, in case charon restarted: the copy of
    // the last load goes first, so that charon keeps one.
    if (!previous.isEmpty() && client.open())
        client.request("unload-key", ViciMessage().set("id", previous), nullptr, controlTimeoutMs);
    if (!client.open()
        || !client.request("load-key", ViciMessage().set("type", "any").set("data", key), &reply, controlTimeoutMs)) {
        qWarning().noquote() << "StrongSwanRas::loadKey - no answer from charon:" << client.lastError();
        return false;
    }
    if (!succeeded(reply)) {
        qWarning().noquote() << "StrongSwanRas::loadKey - charon refused the machine key:"
                             << QString::fromUtf8(reply.value("errmsg"));
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    keyIds.insert(entry, reply.value("id"));
    return true;
}

void StrongSwanRas::unloadKey(const QString &entry)
{
    QByteArray id;
    {
        std::lock_guard<std::mutex> guard(lock);
        id = keyIds.take(entry);
        // Another entry authenticates with the same key: it stays.
        if (id.isEmpty() || keyIds.values().contains(id))
            return;
    }
    ViciClient client(socket);
    ViciMessage reply;
    if (client.open())
        client.request("unload-key", ViciMessage().set("id", id), &reply, controlTimeoutMs);
}

// The connection.

ViciMessage StrongSwanRas::connectionMessage(const QString &entry, const ConnectionSettings &settings)
{
    const QByteArray name = entry.toUtf8();
    ViciMessage local;
    local.set("auth", "pubkey").setList("certs", {settings.certificate});

    // The server proves the name it was dialled by, with a certificate from
    // one of the CAs that came with the device's; when none came, from a CA
    // charon itself trusts.
    ViciMessage remote;
    remote.set("auth", "pubkey").set("id", settings.server.toUtf8());
    if (!settings.authorities.isEmpty())
        remote.setList("cacerts", settings.authorities);

    // Everything goes through the tunnel unless the server narrows it.
    // Reconnection is the caller's job, so charon neither restarts a lost
    // child nor keeps one the server closed.
    ViciMessage child;
    child.setList("remote_ts", {"0.0.0.0/0", "::/0"})
        .set("mode", "tunnel")
        .set("start_action", "none")
        .set("dpd_action", "clear")
        .set("close_action", "none");

    ViciMessage connection;
    connection.set("version", "2")
        .setList("remote_addrs", {settings.address.toString().toUtf8()})
        .setList("vips", {"0.0.0.0"})
        .set("dpd_delay", QByteArray::number(settings.dpdDelaySeconds) + 's')
        .set("mobike", "no")
        .set("unique", "replace")
        .setSection("local", local)
        .setSection("remote", remote)
        .setSection("children", ViciMessage().setSection(name, child));
    return ViciMessage().setSection(name, connection);
}

quint32 StrongSwanRas::failureCode(const QStringList &log, const QByteArray &errorMessage)
{
    auto any = [&log](std::initializer_list<const char *> needles) {
        for (const QString &line : log) {
            for (const char *needle : needles) {
                if (line.contains(QLatin1String(needle), Qt::CaseInsensitive))
                    return true;
            }
        }
        return false;
    };
    if (any({"no private key found"}))
        return Ras::ErrorNoMachineCertificate;
    // Refused by the server, or the server's own proof not accepted here.
    if (any({"AUTHENTICATION_FAILED", "no trusted", "constraint check failed", "no issuer certificate",
             "signature validation failed"})
        || (any({"authentication of"}) && any({"failed"})))
        return ErrorAuthenticationFailed;
    Q_UNUSED(errorMessage)
    return ErrorNoAnswer;
}

bool StrongSwanRas::isEstablished(const QList<ViciMessage> &listedSas, const QByteArray &name)
{
    for (const ViciMessage &event : listedSas) {
        if (!event.hasSection(name))
            continue;
        const ViciMessage ike = event.section(name);
        if (ike.value("state") != "ESTABLISHED")
            continue;
        const ViciMessage children = ike.section("child-sas");
        for (const QByteArray &child : children.sectionNames()) {
            if (children.section(child).value("state") == "INSTALLED")
                return true;
        }
    }
    return false;
}

bool StrongSwanRas::tunnelUp(const QString &entry)
{
    ViciClient client(socket);
    QList<ViciMessage> sas;
    ViciMessage reply;
    // Not "noblock": that skips an SA a worker holds at the moment, as one
    // does right after it came up, and would report a live tunnel as gone.
    const ViciMessage filter = ViciMessage().set("ike", entry.toUtf8());
    if (!client.open() || !client.streamedRequest("list-sas", "list-sa", filter, &sas, &reply, controlTimeoutMs))
        return false;
    return isEstablished(sas, entry.toUtf8());
}

bool StrongSwanRas::terminate(const QString &entry)
{
    ViciClient client(socket);
    ViciMessage reply;
    const ViciMessage arguments = ViciMessage()
                                      .set("ike", entry.toUtf8())
                                      .set("force", "yes")
                                      .set("timeout", QByteArray::number(terminateTimeoutMs))
                                      .set("loglevel", "-1");
    return client.open() && client.request("terminate", arguments, &reply, terminateTimeoutMs + controlTimeoutMs)
        && succeeded(reply);
}

// Dialing.

quint32 StrongSwanRas::dial(const RasDialParams &params, RasDialNotifier notifier,
                            std::atomic<RasConnection> *connection)
{
    constexpr quint32 invalidParameter = 87;
    if (params.dwSize != Ras::DialParamsSize)
        return Ras::ErrorInvalidSize;
    if (!notifier || !connection)
        return invalidParameter;
    RasEntry entry;
    entry.dwSize = Ras::EntrySize;
    const quint32 found = book.entryProperties(params.szEntryName, &entry);
    if (found != Ras::Success)
        return found;

    auto step = [](quint32 state, HostDialer::Check check = {}) {
        HostDialer::Step s;
        s.state = state;
        s.check = std::move(check);
        return s;
    };
    QList<HostDialer::Step> steps;
    if (entry.dwVpnStrategy == vpnStrategyL2tp) {
        // charon speaks IKE only; L2TP has no device here.
        HostDialer::Step unavailable = step(Ras::OpenPort);
        unavailable.error = ErrorDeviceUnavailable;
        steps << unavailable;
        dialer.dial(notifier, steps, connection);
        return Ras::Success;
    }

    // The connection is only known once dial stores it; the checks find
    // their dial through this cell, filled before the first check runs.
    auto self = std::make_shared<std::atomic<RasConnection>>(0);
    steps << step(Ras::OpenPort) << step(Ras::PortOpened);
    steps << step(Ras::ConnectDevice, [this, self] { return resolve(*self); });
    steps << step(Ras::DeviceConnected) << step(Ras::AllDevicesConnected);
    steps << step(Ras::Authenticate, [this, self] { return establish(*self); });
    steps << step(Ras::Authenticated) << step(Ras::Connected);

    std::lock_guard<std::mutex> guard(lock);
    const RasConnection id = dialer.dial(notifier, steps, connection);
    self->store(id);
    Dial &record = dials[id];
    record.entry = params.szEntryName;
    record.server = params.szPhoneNumber;
    return Ras::Success;
}

quint32 StrongSwanRas::resolve(const std::atomic<RasConnection> &self)
{
    QString server;
    RasConnection connection = 0;
    {
        // dial() fills self under this lock.
        std::lock_guard<std::mutex> guard(lock);
        connection = self.load();
        auto it = dials.find(connection);
        if (it == dials.end() || it->second.cancelled)
            return Ras::ErrorUserDisconnection;
        server = it->second.server;
    }
    QHostAddress address;
    if (!address.setAddress(server)) {
        const QList<QHostAddress> addresses = QHostInfo::fromName(server).addresses();
        // charon is given one address; IPv4 first, as the tunnel asks for an
        // IPv4 virtual address.
        for (const QHostAddress &candidate : addresses) {
            if (address.isNull() || (candidate.protocol() == QAbstractSocket::IPv4Protocol
                                     && address.protocol() != QAbstractSocket::IPv4Protocol))
                address = candidate;
        }
    }
    if (address.isNull())
        return Ras::ErrorServerNameNotResolved;
    std::lock_guard<std::mutex> guard(lock);
    auto it = dials.find(connection);
    if (it == dials.end())
        return Ras::ErrorUserDisconnection;
    it->second.address = address;
    return Ras::Success;
}

quint32 StrongSwanRas::establish(const std::atomic<RasConnection> &self)
{
    ConnectionSettings settings;
    QString entry;
    RasConnection connection = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        connection = self.load();
        auto it = dials.find(connection);
        if (it == dials.end() || it->second.cancelled)
            return Ras::ErrorUserDisconnection;
        entry = it->second.entry;
        settings.server = it->second.server;
        settings.address = it->second.address;
        settings.dpdDelaySeconds = dpdDelaySeconds;
    }
    Credentials credentials;
    if (!machineCredentials(&credentials))
        return Ras::ErrorNoMachineCertificate;
    settings.certificate = credentials.certificate;
    settings.authorities = credentials.authorities;

    if (!loadKey(entry, credentials.key))
        return ErrorDeviceUnavailable;
    {
        ViciClient client(socket);
        ViciMessage reply;
        if (!client.open()
            || !client.request("load-conn", connectionMessage(entry, settings), &reply, controlTimeoutMs)) {
            qWarning().noquote() << "StrongSwanRas::establish - no answer from charon:" << client.lastError();
            return ErrorDeviceUnavailable;
        }
        if (!succeeded(reply)) {
            qWarning().noquote() << "StrongSwanRas::establish - charon refused the connection:"
                                 << QString::fromUtf8(reply.value("errmsg"));
            return ErrorDeviceUnavailable;
        }
    }

    QStringList log;
    ViciClient client(socket);
    client.setEventHandler([&log](const QByteArray &name, const ViciMessage &event) {
        if (name == "control-log")
            log << QString::fromUtf8(event.value("msg"));
    });
    ViciMessage reply;
    const ViciMessage arguments = ViciMessage()
                                      .set("child", entry.toUtf8())
                                      .set("ike", entry.toUtf8())
                                      .set("timeout", QByteArray::number(dialTimeoutMs))
                                      .set("loglevel", "1");
    bool up = false;
    {
        // A hang-up from now on ends the wait instead of sitting it out.
        std::lock_guard<std::mutex> guard(lock);
        auto it = dials.find(connection);
        if (it == dials.end() || it->second.cancelled)
            return Ras::ErrorUserDisconnection;
        it->second.initiating = &client;
    }
    if (client.open() && client.registerEvent("control-log")) {
        // A little longer than charon's own deadline, so its answer arrives.
        up = client.request("initiate", arguments, &reply, dialTimeoutMs + controlTimeoutMs) && succeeded(reply);
        client.unregisterEvent("control-log");
    }
    if (!client.lastError().isEmpty() && reply.isEmpty())
        log << client.lastError();

    bool cancelled = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = dials.find(connection);
        cancelled = it == dials.end() || it->second.cancelled;
        if (it != dials.end())
            it->second.initiating = nullptr;
    }
    if (up && !cancelled)
        return Ras::Success;
    // Whatever charon still holds of the attempt goes, so that a later dial
    // starts clean and nothing comes up unasked.
    terminate(entry);
    if (cancelled)
        return Ras::ErrorUserDisconnection;
    const quint32 code = failureCode(log, reply.value("errmsg"));
    qWarning().noquote() << "StrongSwanRas::establish - initiate failed:" << QString::fromUtf8(reply.value("errmsg"))
                         << "->" << code;
    for (const QString &line : qAsConst(log))
        qDebug().noquote() << "StrongSwanRas::establish - charon:" << line;
    return code;
}

quint32 StrongSwanRas::connectStatus(RasConnection connection, RasConnStatus *status)
{
    const quint32 result = dialer.connectStatus(connection, status);
    if (result == Ras::ErrorInvalidHandle) {
        std::lock_guard<std::mutex> guard(lock);
        dials.erase(connection);
        return result;
    }
    if (result != Ras::Success || status->rasconnstate != Ras::Connected)
        return result;
    QString entry;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = dials.find(connection);
        if (it == dials.end())
            return result;
        entry = it->second.entry;
    }
    if (!tunnelUp(entry) && dialer.drop(connection))
        status->rasconnstate = Ras::Disconnected;
    return result;
}

quint32 StrongSwanRas::hangUp(RasConnection connection)
{
    const quint32 result = dialer.hangUp(connection);
    if (result != Ras::Success)
        return result;
    QString entry;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = dials.find(connection);
        if (it == dials.end() || it->second.terminated)
            return result;
        it->second.cancelled = true;
        it->second.terminated = true;
        entry = it->second.entry;
        if (it->second.initiating)
            it->second.initiating->abort();
    }
    // Callers repeat the hang-up until the connection is released; charon
    // is asked once.
    terminate(entry);
    return result;
}

} // namespace platform
