#pragma once

#include "platform/ras.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

class QTimer;
class QUdpSocket;

// The one object that turns the VPN on and off: it writes the phone-book
// entry of the chosen kind, dials it, watches the connection and reconnects by
// itself, and deletes the entry again when stopped. Only one may exist.
//
// Threads: every slot runs on the thread the object lives in (the GUI
// thread), and every signal is emitted there. The dialer reports on its own
// notifier thread to Params::rasDialFunc, which reaches the object through
// instance and hands each report over with a queued call; handle, active
// and the current dial are what both threads read, so they are atomic.
class VpnControl final : public QObject
{
    Q_OBJECT

public:
    // The state shared with the notifier thread.
    struct Params
    {
        qint32 strategy = 7;                        // 7 IKEv2, 3 L2TP/IPsec
        std::atomic<platform::RasConnection> handle{0};
        QString entryName;                          // the installed entry, empty when none
        std::atomic<bool> active{false};            // monitor and reconnection armed

        // dial is the context startConnection gave the dial: its serial.
        static void rasDialFunc(quintptr dial, platform::RasConnection connection, quint32 message,
                                quint32 connectionState, quint32 errorCode);
    };

    static constexpr int defaultMonitorInterval = 3000;
    // How long a hang-up waits for the dialer to release the connection, and
    // the pause between two looks.
    static constexpr int defaultHangUpDeadline = 10000;
    static constexpr int defaultHangUpPoll = 50;
    static constexpr quint16 probePort = 500;
    static constexpr int maxEntryNameLength = 256;
    static constexpr int maxServerAddressLength = 128;
    static constexpr int maxAccountLength = 256;

    // Throws std::runtime_error when an instance exists already.
    explicit VpnControl(const QString &serviceName, QObject *parent = nullptr);
    ~VpnControl() override;

    // Written by the owner when the network comes and goes; read by the monitor.
    bool online = true;
    // Set when the monitor tore the VPN down because the network was gone.
    bool offlineStopped = false;

    bool isActive() const;
    bool isConnected() const;

    const Params &state() const { return *params; }
    QString entryName() const;

    // The pause of every monitor timer. Tests shorten it; the product keeps
    // defaultMonitorInterval.
    void setMonitorInterval(int milliseconds) { monitorInterval = milliseconds; }
    int interval() const { return monitorInterval; }
    // Tests shorten the hang-up's wait; the product keeps the defaults.
    void setHangUpTimings(int pollMilliseconds, int deadlineMilliseconds)
    {
        hangUpPoll = pollMilliseconds;
        hangUpDeadline = deadlineMilliseconds;
    }

    static VpnControl *current() { return instance.load(std::memory_order_acquire); }

signals:
    void connected();
    void connectionError(int errorCode);
    void disconnected();
    void reconnecting();

public slots:
    void setServiceName(const QString &name) { serviceName = name; }
    void setServerAddress(const QString &address) { serverAddress = address; }
    void setUser(const QString &value) { user = value; }
    void setPassword(const QString &value) { password = value; }
    void setPasskey(const QString &value) { passkey = value; }
    void setCredentials(const QString &user, const QString &password, const QString &passkey);

    bool start(bool ipsec);
    bool start() { return start(false); }
    void stop();
    bool startConnection();
    void closeConnection();
    void checkStatus();

private slots:
    bool install();
    void uninstall();
    void dialConnected(qulonglong serial);
    void dialFailed(qulonglong serial, uint errorCode);

private:
    void armMonitor();
    void probeSucceeded(QUdpSocket *socket);
    void probeFailed(QUdpSocket *socket);
    // Releases a finished probe; true while the monitor is still armed.
    bool finishProbe(QUdpSocket *socket);
    void hangUpForReconnect();
    void redial();
    void cancelMonitor();
    void cancelProbe();
    // Hangs up and waits until the dialer has released the connection, or
    // until the deadline; false when there was none.
    bool hangUp();

    static std::atomic<VpnControl *> instance;

    Params *params = nullptr;
    QString serviceName;
    QString serverAddress;
    QString user;
    QString password;
    QString passkey;

    // Counts dials; each dial's serial is its notifier's context, so that a
    // report is credited to the dial it belongs to, whenever it arrives.
    quintptr dialSerial = 0;
    // The serial of the dial whose connection is held (or being dialled); 0
    // when none. Reports of any other dial are ignored.
    std::atomic<quintptr> currentDial{0};
    int monitorInterval = defaultMonitorInterval;
    int hangUpPoll = defaultHangUpPoll;
    int hangUpDeadline = defaultHangUpDeadline;
    QTimer *checkTimer = nullptr;
    QTimer *redialTimer = nullptr;
    QPointer<QUdpSocket> probe;
};
