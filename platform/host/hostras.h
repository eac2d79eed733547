#pragma once

#include "platform/host/hostdialer.h"
#include "platform/ras.h"

#include <QJsonObject>
#include <mutex>

namespace platform {

// Linux stand-in for the remote-access dialer. The phone book is
// "phonebook.json" in the state folder and survives restarts; the devices
// are the two VPN miniports; a dial reports its progress from a notifier
// thread and ends connected, or fails with the Windows code of what it
// models: a server name that does not resolve (868), an IKEv2 dial without a
// machine certificate with a private key in the certificate store (13806),
// an L2TP/IPsec dial without a pre-shared key (789).
//
// "dialer-control.ini" in the state folder drives the other paths:
//   [next] error=<code>        the next dial fails with that code
//   [connection] drop=true     an established connection drops
// Each key is removed when it has been used.
class HostRas final : public Ras
{
public:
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

    // The properties the system gives a new entry.
    static RasEntry defaultEntry();
    static QList<RasDevice> deviceList();
    static bool isValidEntryName(const QString &entry);

    // Reads and removes one key of the control file; empty when absent.
    static QString takeControl(const QString &section, const QString &key);

    // Delay between two progress reports of a dial.
    static constexpr int stepDelayMs = 20;

private:
    QJsonObject readBook() const;
    bool writeBook(const QJsonObject &book) const;

    std::mutex bookLock;
    HostDialer dialer;
};

} // namespace platform
