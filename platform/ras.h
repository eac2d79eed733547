#pragma once

#include "platform/service.h"

#include <QList>
#include <QString>

#include <atomic>

namespace platform {

// A connection of the dialer; 0 is no connection.
using RasConnection = quintptr;

// The function behind a dial's notifier: the context the caller gave the
// dial, the connection the report is about, message, connection state and
// error code. It is called on the dialer's own notifier thread, never on the
// caller's.
using RasDialFunction = void (*)(quintptr context, RasConnection connection, quint32 message,
                                 quint32 connectionState, quint32 errorCode);

// The notifier of one dial. The context is the caller's name for the dial:
// reports reach the caller before dial has stored the connection (an early
// failure) and after it has hung up (a late one), and only the context tells
// which of the caller's dials they belong to.
struct RasDialNotifier
{
    RasDialNotifier() = default;
    RasDialNotifier(RasDialFunction function, quintptr context = 0)
        : function(function)
        , context(context)
    {
    }

    explicit operator bool() const { return function != nullptr; }
    void operator()(RasConnection connection, quint32 message, quint32 connectionState, quint32 errorCode) const
    {
        function(context, connection, message, connectionState, errorCode);
    }

    RasDialFunction function = nullptr;
    quintptr context = 0;
};

// The properties of a phone-book entry that the programs read or write; the
// names are those of the system's entry record.
struct RasEntry
{
    quint32 dwSize = 0;
    quint32 dwfOptions = 0;
    quint32 dwfOptions2 = 0;
    quint32 dwfNetProtocols = 0;
    quint32 dwFramingProtocol = 0;
    quint32 dwVpnStrategy = 0;
    quint32 dwRedialCount = 0;
    quint32 dwRedialPause = 0;
    quint32 dwIdleDisconnectSeconds = 0;
    quint32 dwEncryptionType = 0;
    quint32 dwType = 0;
    QString szDeviceType;
    QString szDeviceName;
    QString szLocalPhoneNumber;

    bool operator==(const RasEntry &o) const
    {
        return dwSize == o.dwSize && dwfOptions == o.dwfOptions && dwfOptions2 == o.dwfOptions2
            && dwfNetProtocols == o.dwfNetProtocols && dwFramingProtocol == o.dwFramingProtocol
            && dwVpnStrategy == o.dwVpnStrategy && dwRedialCount == o.dwRedialCount
            && dwRedialPause == o.dwRedialPause && dwIdleDisconnectSeconds == o.dwIdleDisconnectSeconds
            && dwEncryptionType == o.dwEncryptionType && dwType == o.dwType && szDeviceType == o.szDeviceType
            && szDeviceName == o.szDeviceName && szLocalPhoneNumber == o.szLocalPhoneNumber;
    }
    bool operator!=(const RasEntry &o) const { return !(*this == o); }
};

struct RasDevice
{
    quint32 dwSize = 0;
    QString szDeviceType;
    QString szDeviceName;
};

struct RasCredentials
{
    quint32 dwSize = 0;
    quint32 dwMask = 0;
    QString szUserName;
    QString szPassword;
    QString szDomain;
};

struct RasDialParams
{
    quint32 dwSize = 0;
    QString szEntryName;
    QString szPhoneNumber;
    QString szUserName;
    QString szPassword;
};

struct RasConnStatus
{
    quint32 rasconnstate = 0;
    quint32 dwError = 0;
};

// The remote-access phone book and dialer. Every call names the default
// phone book and returns a result code (0 for success). Calls may come from
// any thread, the notifier thread included. Records carry their size in
// dwSize, as the system's do, and a call refuses a record of another size
// with ErrorInvalidSize.
class Ras
{
public:
    // Result codes and constants with the values of the Windows API, so that
    // logs and the backend see the same numbers on every platform.
    static constexpr quint32 Success = 0;
    static constexpr quint32 ErrorInvalidHandle = 6;
    static constexpr quint32 ErrorInvalidName = 123;
    static constexpr quint32 ErrorAlreadyExists = 183;
    static constexpr quint32 ErrorBufferTooSmall = 603;
    static constexpr quint32 ErrorCannotFindPhonebookEntry = 623;
    static constexpr quint32 ErrorInvalidSize = 632;
    static constexpr quint32 ErrorUserDisconnection = 631;
    static constexpr quint32 ErrorPresharedKeyFailure = 789;  // L2TP security negotiation failed
    static constexpr quint32 ErrorServerNameNotResolved = 868;
    static constexpr quint32 ErrorNoMachineCertificate = 13806; // IKE found no machine certificate

    // Connection states.
    static constexpr quint32 OpenPort = 0;
    static constexpr quint32 PortOpened = 1;
    static constexpr quint32 ConnectDevice = 2;
    static constexpr quint32 DeviceConnected = 3;
    static constexpr quint32 AllDevicesConnected = 4;
    static constexpr quint32 Authenticate = 5;
    static constexpr quint32 Authenticated = 14;
    static constexpr quint32 Connected = 0x2000;
    static constexpr quint32 Disconnected = 0x2001;

    // Record sizes of the Windows 7 and later layouts; calls refuse other sizes
    // with ErrorInvalidSize.
    static constexpr quint32 EntrySize = 5680;
    static constexpr quint32 DeviceInfoSize = 296;
    static constexpr quint32 DialParamsSize = 2108;
    static constexpr quint32 CredentialsSize = 1068;

    static constexpr quint32 CredentialsPresharedKey = 0x10; // RASCM_PreSharedKey
    static constexpr quint32 EntryTypeVpn = 2;               // RASET_Vpn

    virtual ~Ras() = default;

    // 0 when the name is free, ErrorAlreadyExists when an entry has it,
    // ErrorInvalidName when it cannot name an entry.
    virtual quint32 validateEntryName(const QString &entry) = 0;

    // The sizes needed for the properties of entry (the empty name is the
    // system's default entry): 0 or ErrorBufferTooSmall.
    virtual quint32 entryPropertiesSize(const QString &entry, quint32 *entrySize, quint32 *deviceInfoSize) = 0;
    // Reads the properties; properties->dwSize must be EntrySize on entry.
    virtual quint32 entryProperties(const QString &entry, RasEntry *properties) = 0;
    // Creates or overwrites an entry; properties.dwSize must be EntrySize.
    virtual quint32 setEntryProperties(const QString &entry, const RasEntry &properties) = 0;
    virtual quint32 deleteEntry(const QString &entry) = 0;

    // The number of devices: 0 or ErrorBufferTooSmall.
    virtual quint32 deviceCount(quint32 *count) = 0;
    // Enumerates the devices; the caller sets (*list)[0].dwSize to DeviceInfoSize.
    virtual quint32 devices(QList<RasDevice> *list) = 0;

    // Stores credentials for an entry (only the fields named by dwMask);
    // with clear they are removed instead.
    virtual quint32 setCredentials(const QString &entry, const RasCredentials &credentials, bool clear) = 0;

    // Starts dialing. The new connection is stored in *connection, and the
    // dial goes on asynchronously, reported to notifier from the notifier
    // thread. A report may arrive before the store (the system reports an
    // early failure while its dial call is still running), so callers tell
    // their dials apart by the notifier's context. Once hangUp has been
    // called and connectStatus has answered ErrorInvalidHandle, no report of
    // that connection reaches the notifier any more.
    virtual quint32 dial(const RasDialParams &params, RasDialNotifier notifier,
                         std::atomic<RasConnection> *connection) = 0;
    // ErrorInvalidHandle once the connection has been released.
    virtual quint32 connectStatus(RasConnection connection, RasConnStatus *status) = 0;
    // Begins releasing the connection. The release takes its time (seconds
    // for an IKEv2 teardown): poll connectStatus until it answers
    // ErrorInvalidHandle.
    virtual quint32 hangUp(RasConnection connection) = 0;
};

template <>
Ras &hostService<Ras>();

inline Ras &ras()
{
    return get<Ras>();
}

} // namespace platform
