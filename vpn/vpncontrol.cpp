#include "vpn/vpncontrol.h"

#include "platform/sysinfo.h"
#include "vpn/networkprofiles.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <mutex>
#include <stdexcept>

namespace {

using namespace platform;

constexpr qint32 strategyIkev2 = 7;
constexpr qint32 strategyL2tp = 3;

// Entry properties of both kinds.
constexpr quint32 optionsRemoteDefaultGateway = 0x10;
constexpr quint32 netProtocolIp = 4;
constexpr quint32 framingPpp = 1;
constexpr quint32 idleDisabled = 0xFFFFFFFF;
constexpr quint32 encryptionRequire = 1;
constexpr quint32 encryptionOptional = 3;
constexpr quint32 options2Ikev2 = 0x600004;
constexpr quint32 options2L2tp = 0x14;
constexpr quint32 options2TypicalAndIpv6Gateway = 0x2800;

// Held by the notifier for each report, so that the destructor can wait for a
// report that is still using the object on the notifier thread.
std::mutex reportLock;

void logError(const char *text, quint32 code)
{
    qCritical("%s %u", text, code);
}

} // namespace

std::atomic<VpnControl *> VpnControl::instance{nullptr};

VpnControl::VpnControl(const QString &serviceName, QObject *parent)
    : QObject(parent)
{
    // Complete before it is published: the notifier thread reads it through instance.
    params = new Params;
    VpnControl *none = nullptr;
    if (!instance.compare_exchange_strong(none, this)) {
        delete params;
        throw std::runtime_error("VpnControl::VpnControl - instance is already created");
    }

    checkTimer = new QTimer(this);
    checkTimer->setSingleShot(true);
    connect(checkTimer, &QTimer::timeout, this, &VpnControl::checkStatus);
    redialTimer = new QTimer(this);
    redialTimer->setSingleShot(true);
    connect(redialTimer, &QTimer::timeout, this, &VpnControl::redial);

    connect(this, &VpnControl::connected, this, &VpnControl::armMonitor);
    connect(this, &VpnControl::connectionError, this, &VpnControl::stop);
    this->serviceName = serviceName;
}

VpnControl::~VpnControl()
{
    disconnect(this, nullptr, nullptr, nullptr);
    cancelMonitor();
    params->active.store(false);
    closeConnection();
    uninstall();
    instance.store(nullptr, std::memory_order_release);
    {
        // A report already past the instance check may still be using us.
        std::lock_guard<std::mutex> wait(reportLock);
    }
    delete params;
}

void VpnControl::setCredentials(const QString &user, const QString &password, const QString &passkey)
{
    this->user = user;
    this->password = password;
    this->passkey = passkey;
}

QString VpnControl::entryName() const
{
    return params->entryName;
}

bool VpnControl::isActive() const
{
    return params->handle.load() != 0;
}

bool VpnControl::isConnected() const
{
    const RasConnection handle = params->handle.load();
    if (!handle)
        return false;
    RasConnStatus status;
    return ras().connectStatus(handle, &status) == Ras::Success && status.rasconnstate == Ras::Connected;
}

bool VpnControl::install()
{
    Ras &dialer = ras();
    removeNetworkProfiles(serviceName);

    quint32 result = dialer.validateEntryName(serviceName);
    if (result != Ras::Success && result != Ras::ErrorAlreadyExists) {
        logError("VpnControl::install - RasValidateEntryName error:", result);
        return false;
    }

    quint32 entrySize = 0;
    quint32 deviceInfoSize = 0;
    result = dialer.entryPropertiesSize(QString(), &entrySize, &deviceInfoSize);
    if (result != Ras::Success && result != Ras::ErrorBufferTooSmall) {
        logError("VpnControl::install - RasGetEntryProperties error:", result);
        return false;
    }
    RasEntry entry;
    entry.dwSize = Ras::EntrySize;
    result = dialer.entryProperties(QString(), &entry);
    if (result != Ras::Success) {
        logError("VpnControl::install - RasGetEntryProperties 2 error:", result);
        return false;
    }

    quint32 count = 0;
    result = dialer.deviceCount(&count);
    if (result != Ras::Success && result != Ras::ErrorBufferTooSmall) {
        logError("VpnControl::install - RasEnumDevices error:", result);
        return false;
    }
    // Without devices there is nothing to enumerate, and no first record to
    // size.
    if (count > 0) {
        QList<RasDevice> devices;
        devices.reserve(int(count));
        for (quint32 i = 0; i < count; ++i)
            devices.append(RasDevice());
        devices.first().dwSize = Ras::DeviceInfoSize;
        result = dialer.devices(&devices);
        if (result != Ras::Success) {
            logError("VpnControl::install - RasEnumDevices 2 error:", result);
            return false;
        }
        const QString wanted = params->strategy == strategyIkev2 ? QStringLiteral("IKEv2") : QStringLiteral("L2TP");
        for (const RasDevice &device : qAsConst(devices)) {
            if (device.szDeviceType == QLatin1String("vpn") && device.szDeviceName.contains(wanted, Qt::CaseSensitive)) {
                entry.szDeviceType = device.szDeviceType;
                entry.szDeviceName = device.szDeviceName;
                entry.dwType = Ras::EntryTypeVpn;
                break;
            }
        }
    }
    if (entry.dwType == 0) {
        qCritical("VpnControl::install - type is not set");
        return false;
    }

    const bool ikev2 = params->strategy == strategyIkev2;
    entry.dwfOptions = optionsRemoteDefaultGateway;
    entry.dwfNetProtocols = netProtocolIp;
    entry.dwFramingProtocol = framingPpp;
    entry.dwVpnStrategy = quint32(params->strategy);
    entry.dwRedialCount = 0;
    entry.dwRedialPause = 0;
    entry.dwIdleDisconnectSeconds = idleDisabled;
    entry.dwEncryptionType = ikev2 ? encryptionRequire : encryptionOptional;
    entry.dwfOptions2 = ikev2 ? options2Ikev2 : options2L2tp;
    if (sysInfo().osVersion().major > 5)
        entry.dwfOptions2 |= options2TypicalAndIpv6Gateway;

    result = dialer.setEntryProperties(serviceName, entry);
    if (result != Ras::Success) {
        logError("VpnControl::install - RasSetEntryProperties error:", result);
        return false;
    }
    params->entryName = serviceName;
    return true;
}

void VpnControl::uninstall()
{
    if (params->entryName.isEmpty())
        return;
    QString name;
    name.swap(params->entryName);
    ras().deleteEntry(name);
    removeNetworkProfiles(name);
}

bool VpnControl::start(bool ipsec)
{
    if (params->handle.load())
        return true;
    if (serverAddress.isEmpty())
        return false;
    qint32 strategy = strategyIkev2;
    if (ipsec) {
        if (user.isEmpty() || password.isEmpty() || passkey.isEmpty())
            return false;
        strategy = strategyL2tp;
    }
    // The system's records hold no more than this; a cut value would dial
    // somewhere else or with other credentials.
    if (serviceName.size() > maxEntryNameLength) {
        qCritical("VpnControl::start - the entry name is longer than %d characters", maxEntryNameLength);
        return false;
    }
    if (serverAddress.size() > maxServerAddressLength) {
        qCritical("VpnControl::start - the server address is longer than %d characters", maxServerAddressLength);
        return false;
    }
    if (ipsec && (user.size() > maxAccountLength || password.size() > maxAccountLength || passkey.size() > maxAccountLength)) {
        qCritical("VpnControl::start - an account value is longer than %d characters", maxAccountLength);
        return false;
    }
    // A reconnection may be pending (the monitor is armed, no dial is
    // running). A new start replaces it only once its own dial has begun: a
    // start that fails leaves the reconnection as it was, or the VPN would be
    // neither connected nor watched. The monitor is disarmed before the dial
    // all the same, so that the dial's reports count as a first dial's; the
    // pending timer or probe cannot run before this function returns.
    const bool reconnecting = params->active.exchange(false);
    const qint32 previousStrategy = params->strategy;
    params->strategy = strategy;
    if (install()) {
        if (startConnection()) {
            cancelMonitor();
            return true;
        }
        uninstall();
    }
    params->strategy = previousStrategy;
    if (reconnecting) {
        // Back to the entry the reconnection dials; should that fail, the
        // redial writes it again.
        if (params->entryName.isEmpty())
            install();
        params->active.store(true);
    }
    return false;
}

void VpnControl::stop()
{
    cancelMonitor();
    params->active.store(false);
    closeConnection();
    uninstall();
}

bool VpnControl::startConnection()
{
    const QString entry = entryName();
    if (entry.isEmpty() || serverAddress.isEmpty() || params->handle.load())
        return false;
    Ras &dialer = ras();
    RasDialParams dial;
    dial.dwSize = Ras::DialParamsSize;
    dial.szEntryName = entry;
    dial.szPhoneNumber = serverAddress;
    if (params->strategy == strategyL2tp) {
        if (user.isEmpty() || password.isEmpty() || passkey.isEmpty())
            return false;
        RasCredentials credentials;
        credentials.dwSize = Ras::CredentialsSize;
        credentials.dwMask = Ras::CredentialsPresharedKey;
        credentials.szPassword = passkey;
        const quint32 result = dialer.setCredentials(entry, credentials, false);
        if (result != Ras::Success) {
            logError("IpsecControl::startConnection - RasSetCredentials error:", result);
            return false;
        }
        dial.szUserName = user;
        dial.szPassword = password;
    }
    // Current before the dial starts: its first report may come before
    // the dialer returns.
    const quintptr serial = ++dialSerial;
    currentDial.store(serial);
    const quint32 result = dialer.dial(dial, RasDialNotifier(&Params::rasDialFunc, serial), &params->handle);
    if (result != Ras::Success) {
        currentDial.store(0);
        logError("VpnControl::startConnection - RasDial error:", result);
        return false;
    }
    return true;
}

bool VpnControl::hangUp()
{
    // From here on no report of this dial counts, whenever it arrives.
    currentDial.store(0);
    const RasConnection handle = params->handle.exchange(0);
    if (!handle)
        return false;
    Ras &dialer = ras();
    dialer.hangUp(handle);
    // The dialer releases the connection in its own time (an IKEv2 teardown
    // takes seconds on Windows), and while its connection manager restarts
    // the status query answers something else for as long as that takes:
    // look now and then, and give up at the deadline rather than hold the
    // GUI thread, or the program's exit, for ever.
    QElapsedTimer waited;
    waited.start();
    RasConnStatus status;
    while (dialer.connectStatus(handle, &status) != Ras::ErrorInvalidHandle) {
        if (waited.elapsed() >= hangUpDeadline) {
            qCritical("VpnControl::hangUp - the connection is not released after %d ms; no longer waiting",
                      hangUpDeadline);
            break;
        }
        QThread::msleep(ulong(hangUpPoll));
    }
    return true;
}

void VpnControl::closeConnection()
{
    if (hangUp())
        emit disconnected();
}

void VpnControl::Params::rasDialFunc(quintptr dial, RasConnection connection, quint32, quint32 connectionState,
                                     quint32 errorCode)
{
    qDebug("VpnControl::Params::rasDialFunc - %u %u", connectionState, errorCode);
    std::lock_guard<std::mutex> reporting(reportLock);
    VpnControl *self = instance.load(std::memory_order_acquire);
    if (!self)
        return;
    Params *params = self->params;
    // Late reports of a closed or earlier dial are ignored, successes
    // included: they would arm the monitor of a VPN that was stopped, or
    // tear down the dial that replaced theirs.
    if (dial != self->currentDial.load())
        return;
    // The dialer may report before it has stored the connection (the
    // handle is still 0 then); once stored, it must be this report's.
    const RasConnection handle = params->handle.load();
    if (handle && connection && handle != connection)
        return;
    if (errorCode != 0) {
        logError("VpnControl::Params::rasDialFunc - error:", errorCode);
        if (params->active.load()) {
            QMetaObject::invokeMethod(self, "checkStatus", Qt::QueuedConnection);
            return;
        }
        // The failed first dial is torn down and reported on the GUI thread,
        // in order with stop and start: a failure that reached the owner
        // after it had stopped, or started again, would make its queued stop
        // tear down the new connection.
        QMetaObject::invokeMethod(self, "dialFailed", Qt::QueuedConnection, Q_ARG(qulonglong, qulonglong(dial)),
                                  Q_ARG(uint, errorCode));
        return;
    }
    if (connectionState == Ras::Connected) {
        // Handed to the GUI thread, which decides whether the report still
        // belongs to the current dial.
        QMetaObject::invokeMethod(self, "dialConnected", Qt::QueuedConnection, Q_ARG(qulonglong, qulonglong(dial)));
    }
}

void VpnControl::dialFailed(qulonglong serial, uint errorCode)
{
    // Stopped, or already dialling again, since the report was queued. By
    // now the dialer has returned, so a live dial has its handle stored.
    if (serial != currentDial.load() || !params->handle.load())
        return;
    if (params->active.load()) {
        checkStatus();
        return;
    }
    closeConnection();
    uninstall();
    emit connectionError(int(errorCode));
}

void VpnControl::dialConnected(qulonglong serial)
{
    // Stopped, or already dialling again, since the report was queued.
    if (serial != currentDial.load() || !params->handle.load())
        return;
    emit connected();
}

void VpnControl::armMonitor()
{
    params->active.store(true);
    redialTimer->stop();
    checkTimer->start(monitorInterval);
}

void VpnControl::cancelMonitor()
{
    checkTimer->stop();
    redialTimer->stop();
    cancelProbe();
}

void VpnControl::cancelProbe()
{
    if (probe) {
        probe->disconnect(this);
        probe->abort();
        probe->deleteLater();
        probe.clear();
    }
}

void VpnControl::checkStatus()
{
    // Queued reports and timers can outlive a stop; only an armed monitor acts.
    if (!params->active.load())
        return;
    if (!online) {
        offlineStopped = true;
        params->active.store(false);
        cancelMonitor();
        closeConnection();
        uninstall();
        return;
    }
    if (probe) {
        // One probe at a time. This one is still waiting, for its name
        // lookup as a rule, which a slow or unreachable resolver makes last
        // many seconds (two tries of five by default): the dialer's own word
        // that the connection is lost is not held up by it. Whether the
        // server is there is not known yet, so the next look probes before
        // anything is dialled, as after a failed probe.
        const RasConnection handle = params->handle.load();
        RasConnStatus status;
        if (handle && (ras().connectStatus(handle, &status) != Ras::Success || status.rasconnstate != Ras::Connected)) {
            cancelProbe();
            hangUpForReconnect();
        }
        checkTimer->start(monitorInterval);
        return;
    }
    auto *socket = new QUdpSocket(this);
    probe = socket;
    connect(socket, &QUdpSocket::connected, this, [this, socket] { probeSucceeded(socket); });
    connect(socket, &QUdpSocket::errorOccurred, this, [this, socket] { probeFailed(socket); });
    socket->connectToHost(serverAddress, probePort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // The probe's handlers look again once it has ended; should it take
    // longer than the monitor's interval, the next look comes all the same.
    if (probe)
        checkTimer->start(monitorInterval);
}

void VpnControl::probeSucceeded(QUdpSocket *socket)
{
    if (!finishProbe(socket))
        return;
    const RasConnection handle = params->handle.load();
    RasConnStatus status;
    if (handle && ras().connectStatus(handle, &status) == Ras::Success && status.rasconnstate == Ras::Connected) {
        checkTimer->start(monitorInterval);
        return;
    }
    hangUpForReconnect();
    // Waiting to redial: no look in between would find anything new.
    checkTimer->stop();
    redialTimer->start(monitorInterval);
}

void VpnControl::probeFailed(QUdpSocket *socket)
{
    if (!finishProbe(socket))
        return;
    hangUpForReconnect();
    checkTimer->start(monitorInterval);
}

bool VpnControl::finishProbe(QUdpSocket *socket)
{
    socket->disconnect(this);
    socket->deleteLater();
    if (probe == socket)
        probe.clear();
    return params->active.load();
}

void VpnControl::hangUpForReconnect()
{
    emit reconnecting();
    // The owner hears "reconnecting", not the hang-up's "disconnected".
    blockSignals(true);
    closeConnection();
    blockSignals(false);
}

void VpnControl::redial()
{
    if (!params->active.load())
        return;
    if (ras().validateEntryName(serviceName) != Ras::ErrorAlreadyExists)
        install();
    startConnection();
}
