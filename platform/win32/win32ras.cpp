#include "platform/win32/win32ras.h"

#include "platform/win32/widetext.h"

#include <windows.h>
#include <ras.h>
#include <raserror.h>

#include <map>
#include <mutex>
#include <vector>

namespace platform {

template <>
Ras &hostService<Ras>()
{
    static Win32Ras service;
    return service;
}

// The portable codes and constants are the system's own numbers.
static_assert(Ras::ErrorInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(Ras::ErrorInvalidName == ERROR_INVALID_NAME);
static_assert(Ras::ErrorAlreadyExists == ERROR_ALREADY_EXISTS);
static_assert(Ras::ErrorBufferTooSmall == ERROR_BUFFER_TOO_SMALL);
static_assert(Ras::ErrorCannotFindPhonebookEntry == ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
static_assert(Ras::ErrorInvalidSize == ERROR_INVALID_SIZE);
static_assert(Ras::ErrorUserDisconnection == ERROR_USER_DISCONNECTION);
static_assert(Ras::ErrorPresharedKeyFailure == ERROR_OAKLEY_GENERAL_PROCESSING);
static_assert(Ras::ErrorServerNameNotResolved == ERROR_DNSNAME_NOT_RESOLVABLE);
static_assert(Ras::ErrorNoMachineCertificate == ERROR_IPSEC_IKE_NO_CERT);
static_assert(Ras::OpenPort == RASCS_OpenPort && Ras::PortOpened == RASCS_PortOpened
              && Ras::ConnectDevice == RASCS_ConnectDevice && Ras::DeviceConnected == RASCS_DeviceConnected
              && Ras::AllDevicesConnected == RASCS_AllDevicesConnected && Ras::Authenticate == RASCS_Authenticate
              && Ras::Authenticated == RASCS_Authenticated && Ras::Connected == RASCS_Connected
              && Ras::Disconnected == RASCS_Disconnected);
static_assert(Ras::CredentialsPresharedKey == RASCM_PreSharedKey);
static_assert(Ras::EntryTypeVpn == RASET_Vpn);

namespace {

// The entry record as Windows 7 and later know it. mingw-w64 declares it up
// to the fields of Windows XP; Windows Vista and 7 appended these.
#pragma pack(push, 4)
struct EntryRecord
{
    RASENTRYW fields;
    BYTE ipv6addrDns[16];
    BYTE ipv6addrDnsAlt[16];
    DWORD dwIPv4InterfaceMetric;
    DWORD dwIPv6InterfaceMetric;
    BYTE ipv6addr[16];
    DWORD dwIPv6PrefixLength;
    DWORD dwNetworkOutageTime;
};
#pragma pack(pop)

} // namespace

// The record sizes of the Windows 7 and later layouts. The entry, device and
// credential records hold no pointer, so they have these sizes for both
// architectures; the dial parameters end in a pointer-sized field, so 2108
// bytes is the 32-bit layout and the 64-bit one is larger.
static_assert(sizeof(EntryRecord) == Ras::EntrySize);
static_assert(sizeof(RASDEVINFOW) == Ras::DeviceInfoSize);
static_assert(sizeof(RASCREDENTIALSW) == Ras::CredentialsSize);
#if defined(__i386__)
static_assert(sizeof(RASDIALPARAMSW) == Ras::DialParamsSize);
#else
static_assert(sizeof(RASDIALPARAMSW) > Ras::DialParamsSize);
#endif

// RasDial writes the new connection straight into the caller's atomic, so
// that it is there before the first report.
static_assert(sizeof(std::atomic<RasConnection>) == sizeof(HRASCONN));
static_assert(std::atomic<RasConnection>::is_always_lock_free);

namespace {

constexpr quint32 invalidParameter = ERROR_INVALID_PARAMETER;

void toPortable(const RASENTRYW &native, RasEntry *entry)
{
    entry->dwSize = Ras::EntrySize;
    entry->dwfOptions = native.dwfOptions;
    entry->dwfOptions2 = native.dwfOptions2;
    entry->dwfNetProtocols = native.dwfNetProtocols;
    entry->dwFramingProtocol = native.dwFramingProtocol;
    entry->dwVpnStrategy = native.dwVpnStrategy;
    entry->dwRedialCount = native.dwRedialCount;
    entry->dwRedialPause = native.dwRedialPause;
    entry->dwIdleDisconnectSeconds = native.dwIdleDisconnectSeconds;
    entry->dwEncryptionType = native.dwEncryptionType;
    entry->dwType = native.dwType;
    entry->szDeviceType = fromWide(native.szDeviceType, RAS_MaxDeviceType + 1);
    entry->szDeviceName = fromWide(native.szDeviceName, RAS_MaxDeviceName + 1);
    entry->szLocalPhoneNumber = fromWide(native.szLocalPhoneNumber, RAS_MaxPhoneNumber + 1);
}

bool toNative(const RasEntry &entry, RASENTRYW *native)
{
    native->dwfOptions = entry.dwfOptions;
    native->dwfOptions2 = entry.dwfOptions2;
    native->dwfNetProtocols = entry.dwfNetProtocols;
    native->dwFramingProtocol = entry.dwFramingProtocol;
    native->dwVpnStrategy = entry.dwVpnStrategy;
    native->dwRedialCount = entry.dwRedialCount;
    native->dwRedialPause = entry.dwRedialPause;
    native->dwIdleDisconnectSeconds = entry.dwIdleDisconnectSeconds;
    native->dwEncryptionType = entry.dwEncryptionType;
    native->dwType = entry.dwType;
    return copyToField(native->szDeviceType, entry.szDeviceType)
        && copyToField(native->szDeviceName, entry.szDeviceName)
        && copyToField(native->szLocalPhoneNumber, entry.szLocalPhoneNumber);
}

// The properties of entry (the empty name: the system's default entry) in
// a buffer of the size the system asks for.
DWORD readEntry(const QString &entry, std::vector<unsigned char> *buffer)
{
    DWORD entrySize = 0;
    DWORD deviceSize = 0;
    DWORD result = RasGetEntryPropertiesW(nullptr, wide(entry), nullptr, &entrySize, nullptr, &deviceSize);
    if (result != ERROR_SUCCESS && result != ERROR_BUFFER_TOO_SMALL)
        return result;
    buffer->assign(qMax<size_t>(entrySize, sizeof(EntryRecord)), 0);
    std::vector<unsigned char> deviceInfo(qMax<DWORD>(deviceSize, 1), 0);
    auto *native = reinterpret_cast<RASENTRYW *>(buffer->data());
    native->dwSize = sizeof(EntryRecord);
    entrySize = DWORD(buffer->size());
    return RasGetEntryPropertiesW(nullptr, wide(entry), native, &entrySize,
                                  deviceSize ? deviceInfo.data() : nullptr, deviceSize ? &deviceSize : nullptr);
}

HRASCONN handleOf(RasConnection connection)
{
    return reinterpret_cast<HRASCONN>(connection);
}

// How long a refused dial's connection is waited for, and the pause between
// two looks at it.
constexpr DWORD releaseDeadlineMs = 10000;
constexpr DWORD releasePollMs = 50;

// The dials whose reports may still come. Each dial's number travels as its
// callback id to the type-2 notifier below (the portable notifier does not
// have the system's calling convention on 32-bit Windows, and carries a
// context besides); a number no longer listed belongs to a released
// connection, whose reports are dropped. The connection is noted once the
// system has handed it over, so that a report naming another connection is
// not passed on as this dial's.
struct Dial
{
    RasDialNotifier notifier;
    HRASCONN connection = nullptr;
};

struct DialTable
{
    std::mutex lock;
    std::map<ULONG_PTR, Dial> dials;
    ULONG_PTR next = 1;
};

DialTable &dialTable()
{
    static DialTable table;
    return table;
}

ULONG_PTR registerDial(const RasDialNotifier &notifier)
{
    DialTable &table = dialTable();
    std::lock_guard<std::mutex> guard(table.lock);
    const ULONG_PTR id = table.next++;
    table.dials[id].notifier = notifier;
    return id;
}

void noteConnection(ULONG_PTR id, HRASCONN connection)
{
    DialTable &table = dialTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.dials.find(id);
    if (it != table.dials.end())
        it->second.connection = connection;
}

void forgetDial(ULONG_PTR id)
{
    DialTable &table = dialTable();
    std::lock_guard<std::mutex> guard(table.lock);
    table.dials.erase(id);
}

void forgetConnection(HRASCONN connection)
{
    DialTable &table = dialTable();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.dials.begin(); it != table.dials.end();) {
        if (it->second.connection == connection)
            it = table.dials.erase(it);
        else
            ++it;
    }
}

DWORD WINAPI forwardReport(ULONG_PTR callbackId, DWORD /*subEntry*/, HRASCONN connection, UINT message,
                           RASCONNSTATE state, DWORD error, DWORD /*extendedError*/)
{
    RasDialNotifier notifier;
    {
        DialTable &table = dialTable();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.dials.find(callbackId);
        if (it == table.dials.end())
            return 0; // released: no more reports
        if (it->second.connection && connection && it->second.connection != connection)
            return 1;
        notifier = it->second.notifier;
    }
    notifier(reinterpret_cast<RasConnection>(connection), message, quint32(state), error);
    return 1; // keep reporting
}

// Waits, within the deadline, until the system has released connection.
void awaitRelease(HRASCONN connection)
{
    RASCONNSTATUSW status = {};
    status.dwSize = sizeof(status);
    const ULONGLONG deadline = GetTickCount64() + releaseDeadlineMs;
    while (RasGetConnectStatusW(connection, &status) != ERROR_INVALID_HANDLE && GetTickCount64() < deadline)
        Sleep(releasePollMs);
}

} // namespace

quint32 Win32Ras::validateEntryName(const QString &entry)
{
    if (entry.size() > RAS_MaxEntryName)
        return Ras::ErrorInvalidName;
    return RasValidateEntryNameW(nullptr, wide(entry));
}

quint32 Win32Ras::entryPropertiesSize(const QString &entry, quint32 *entrySize, quint32 *deviceInfoSize)
{
    DWORD size = 0;
    DWORD deviceSize = 0;
    const DWORD result = RasGetEntryPropertiesW(nullptr, wide(entry), nullptr, &size, nullptr, &deviceSize);
    *entrySize = size;
    *deviceInfoSize = deviceSize;
    return result;
}

quint32 Win32Ras::entryProperties(const QString &entry, RasEntry *properties)
{
    if (properties->dwSize != Ras::EntrySize)
        return Ras::ErrorInvalidSize;
    std::vector<unsigned char> buffer;
    const DWORD result = readEntry(entry, &buffer);
    if (result == ERROR_SUCCESS)
        toPortable(*reinterpret_cast<const RASENTRYW *>(buffer.data()), properties);
    return result;
}

quint32 Win32Ras::setEntryProperties(const QString &entry, const RasEntry &properties)
{
    if (properties.dwSize != Ras::EntrySize)
        return Ras::ErrorInvalidSize;
    if (entry.isEmpty() || entry.size() > RAS_MaxEntryName)
        return Ras::ErrorInvalidName;
    // The fields the portable record does not carry keep the values of the
    // system's default entry.
    std::vector<unsigned char> buffer;
    const DWORD result = readEntry(QString(), &buffer);
    if (result != ERROR_SUCCESS)
        return result;
    auto *native = reinterpret_cast<RASENTRYW *>(buffer.data());
    if (!toNative(properties, native))
        return invalidParameter;
    return RasSetEntryPropertiesW(nullptr, wide(entry), native, DWORD(buffer.size()), nullptr, 0);
}

quint32 Win32Ras::deleteEntry(const QString &entry)
{
    return RasDeleteEntryW(nullptr, wide(entry));
}

quint32 Win32Ras::deviceCount(quint32 *count)
{
    DWORD size = 0;
    DWORD devices = 0;
    const DWORD result = RasEnumDevicesW(nullptr, &size, &devices);
    *count = devices;
    return result;
}

quint32 Win32Ras::devices(QList<RasDevice> *list)
{
    if (list->isEmpty() || list->first().dwSize != Ras::DeviceInfoSize)
        return Ras::ErrorInvalidSize;
    std::vector<RASDEVINFOW> native(size_t(list->size()));
    native.front().dwSize = sizeof(RASDEVINFOW);
    DWORD size = DWORD(native.size() * sizeof(RASDEVINFOW));
    DWORD count = 0;
    const DWORD result = RasEnumDevicesW(native.data(), &size, &count);
    if (result != ERROR_SUCCESS)
        return result;
    list->clear();
    for (DWORD i = 0; i < count && i < native.size(); ++i) {
        RasDevice device;
        device.dwSize = Ras::DeviceInfoSize;
        device.szDeviceType = fromWide(native[i].szDeviceType, RAS_MaxDeviceType + 1);
        device.szDeviceName = fromWide(native[i].szDeviceName, RAS_MaxDeviceName + 1);
        list->append(device);
    }
    return ERROR_SUCCESS;
}

quint32 Win32Ras::setCredentials(const QString &entry, const RasCredentials &credentials, bool clear)
{
    if (credentials.dwSize != Ras::CredentialsSize)
        return Ras::ErrorInvalidSize;
    RASCREDENTIALSW native = {};
    native.dwSize = sizeof(native);
    native.dwMask = credentials.dwMask;
    const bool fits = copyToField(native.szUserName, credentials.szUserName)
        && copyToField(native.szPassword, credentials.szPassword)
        && copyToField(native.szDomain, credentials.szDomain);
    DWORD result = invalidParameter;
    if (fits)
        result = RasSetCredentialsW(nullptr, wide(entry), &native, clear);
    SecureZeroMemory(&native, sizeof(native));
    return result;
}

quint32 Win32Ras::dial(const RasDialParams &params, RasDialNotifier notifier, std::atomic<RasConnection> *connection)
{
    if (params.dwSize != Ras::DialParamsSize)
        return Ras::ErrorInvalidSize;
    if (!notifier || !connection)
        return invalidParameter;
    RASDIALPARAMSW native = {};
    native.dwSize = sizeof(native);
    const bool fits = copyToField(native.szEntryName, params.szEntryName)
        && copyToField(native.szPhoneNumber, params.szPhoneNumber)
        && copyToField(native.szUserName, params.szUserName)
        && copyToField(native.szPassword, params.szPassword);
    DWORD result = invalidParameter;
    if (fits) {
        const ULONG_PTR id = registerDial(notifier);
        native.dwCallbackId = id;
        auto *handle = reinterpret_cast<HRASCONN *>(connection);
        result = RasDialW(nullptr, nullptr, &native, 2, reinterpret_cast<LPVOID>(&forwardReport), handle);
        if (result == ERROR_SUCCESS) {
            noteConnection(id, *handle);
        } else {
            // A refused dial may still have taken a connection; release it
            // here, so that the caller is not left holding one it was told
            // it lacks.
            forgetDial(id);
            if (*handle) {
                RasHangUpW(*handle);
                awaitRelease(*handle);
                connection->store(0);
            }
        }
    }
    SecureZeroMemory(&native, sizeof(native));
    return result;
}

quint32 Win32Ras::connectStatus(RasConnection connection, RasConnStatus *status)
{
    RASCONNSTATUSW native = {};
    native.dwSize = sizeof(native);
    const DWORD result = RasGetConnectStatusW(handleOf(connection), &native);
    if (result == ERROR_INVALID_HANDLE)
        forgetConnection(handleOf(connection));
    if (result == ERROR_SUCCESS) {
        status->rasconnstate = quint32(native.rasconnstate);
        status->dwError = native.dwError;
    }
    return result;
}

quint32 Win32Ras::hangUp(RasConnection connection)
{
    return RasHangUpW(handleOf(connection));
}

} // namespace platform
