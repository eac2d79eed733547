// A remote-access library for the Windows test run under Wine, whose own
// rasapi32 is a stub. It implements the documented behaviour of the calls the
// client makes, so that the win32 dialer and the VPN driver above it run
// their Windows code: a phone book in memory, WAN miniport devices, stored
// credentials, and asynchronous dials reported to a type-2 notifier from a
// thread of the dial's own, through the documented connection states. A
// hang-up takes its time: the connection answers status queries (as
// disconnected) for a while, and only then ERROR_INVALID_HANDLE.
//
// Tests steer it through an INI file named by the environment variable
// NORVANE_TEST_RAS_CONTROL, read at each dial and status query:
//
//   [next]        for the next dial only (each key is removed once used)
//   error=<code>  the dial fails with this code ...
//   state=<n>     ... reported at this connection state (default 2, ConnectDevice)
//   early=1       the first report comes before RasDial returns
//   refuse=<code> RasDial itself returns this code (having taken a connection)
//   late=<ms>     the failure report is on its way this long, and arrives
//                 even when the connection is hung up meanwhile
//   [connection]
//   drop=1        established connections drop (removed once used)
//   [timing]
//   step=<ms>     pause between two reports of a dial (default 5)
//   release=<ms>  how long a hung-up connection lingers (default 200)
//   stuck=<code>  hung-up connections answer status queries with this code
//                 instead of going away (the connection manager restarting)
//
// Test-only: built for the Windows test run and loaded there by a DLL
// override; never shipped.

#include <windows.h>
#include <ras.h>
#include <raserror.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The entry layout of Windows 7 and later, the largest this phone book
// knows; the older layout is the one the toolchain's header declares.
constexpr DWORD largestEntrySize = 5680;

const wchar_t vpnDeviceType[] = L"vpn";

struct Device
{
    const wchar_t *type;
    const wchar_t *name;
};

const Device deviceList[] = {
    {vpnDeviceType, L"WAN Miniport (SSTP)"},
    {vpnDeviceType, L"WAN Miniport (IKEv2)"},
    {vpnDeviceType, L"WAN Miniport (L2TP)"},
    {vpnDeviceType, L"WAN Miniport (PPTP)"},
    {L"PPPoE", L"WAN Miniport (PPPOE)"},
};

struct Credentials
{
    DWORD mask = 0;
    std::wstring user;
    std::wstring password;
    std::wstring domain;
    std::wstring presharedKey;
};

struct Connection
{
    HRASCONN handle = nullptr;
    std::wstring entry;
    RASDIALFUNC2 notifier = nullptr;
    ULONG_PTR callbackId = 0;
    RASCONNSTATE state = RASCS_OpenPort;
    DWORD error = 0;
    bool hungUp = false;
    ULONGLONG releaseAt = 0;
    HANDLE worker = nullptr;
    DWORD workerId = 0;
    // The dial as the control file set it up.
    DWORD failCode = 0;
    RASCONNSTATE failState = RASCS_ConnectDevice;
    bool early = false;
    DWORD late = 0;
    DWORD step = 5;
    HANDLE earlyDone = nullptr;
};

struct Library
{
    std::mutex lock;
    std::map<std::wstring, std::vector<BYTE>> book; // by entry name, the largest layout
    std::map<std::wstring, Credentials> credentials;
    std::map<HRASCONN, std::shared_ptr<Connection>> connections;
    ULONG_PTR nextHandle = 0x5000;
};

Library &library()
{
    static Library instance;
    return instance;
}

// Entry names compare as the system compares them: without regard to case.
std::wstring key(const wchar_t *name)
{
    std::wstring text = name ? name : L"";
    for (wchar_t &c : text)
        c = towlower(c);
    return text;
}

// The control file, or an empty string when the test named none.
std::wstring controlFile()
{
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(L"NORVANE_TEST_RAS_CONTROL", path, DWORD(MAX_PATH * 2));
    if (length == 0 || length >= MAX_PATH * 2)
        return {};
    return path;
}

DWORD readControl(const std::wstring &file, const wchar_t *section, const wchar_t *name, DWORD fallback)
{
    if (file.empty())
        return fallback;
    return GetPrivateProfileIntW(section, name, int(fallback), file.c_str());
}

// Reads a one-time key and removes it.
DWORD takeControl(const std::wstring &file, const wchar_t *section, const wchar_t *name)
{
    const DWORD value = readControl(file, section, name, 0);
    if (value)
        WritePrivateProfileStringW(section, name, nullptr, file.c_str());
    return value;
}

bool fits(const wchar_t *text, size_t field)
{
    return text && wcsnlen(text, field) < field;
}

bool validName(const wchar_t *name)
{
    // An entry name is not empty, fits its field, and does not begin with
    // a period.
    return name && name[0] != L'\0' && name[0] != L'.' && fits(name, RAS_MaxEntryName + 1);
}

bool knownEntrySize(DWORD size)
{
    return size == sizeof(RASENTRYW) || size == largestEntrySize;
}

// The system's default entry: a phone entry with the typical options.
std::vector<BYTE> defaultEntry()
{
    std::vector<BYTE> record(largestEntrySize, 0);
    auto *entry = reinterpret_cast<RASENTRYW *>(record.data());
    entry->dwSize = largestEntrySize;
    entry->dwfOptions = RASEO_RemoteDefaultGateway | RASEO_ModemLights;
    entry->dwfNetProtocols = RASNP_Ip;
    entry->dwFramingProtocol = RASFP_Ppp;
    entry->dwType = RASET_Phone;
    entry->dwRedialCount = 3;
    entry->dwRedialPause = 60;
    return record;
}

bool deviceExists(const RASENTRYW &entry)
{
    for (const Device &device : deviceList) {
        if (wcscmp(entry.szDeviceType, device.type) == 0 && wcscmp(entry.szDeviceName, device.name) == 0)
            return true;
    }
    return false;
}

void report(const Connection &connection, RASCONNSTATE state, DWORD error)
{
    if (connection.notifier)
        connection.notifier(connection.callbackId, 0, connection.handle, WM_RASDIALEVENT, state, error, 0);
}

// The dial's own thread: one report per state, a pause before each. It
// stops reporting as soon as the connection is hung up.
DWORD WINAPI dialThread(LPVOID parameter)
{
    std::shared_ptr<Connection> connection = *static_cast<std::shared_ptr<Connection> *>(parameter);
    delete static_cast<std::shared_ptr<Connection> *>(parameter);
    static const RASCONNSTATE states[] = {RASCS_OpenPort,          RASCS_PortOpened,   RASCS_ConnectDevice,
                                          RASCS_DeviceConnected,   RASCS_AllDevicesConnected,
                                          RASCS_Authenticate,      RASCS_Authenticated, RASCS_Connected};
    Library &lib = library();
    bool first = true;
    for (RASCONNSTATE state : states) {
        if (!(first && connection->early))
            Sleep(connection->step);
        DWORD error = 0;
        {
            std::lock_guard<std::mutex> guard(lib.lock);
            if (connection->hungUp)
                break;
            if (connection->failCode && (state == connection->failState || (first && connection->early)))
                error = connection->failCode;
            connection->state = state;
            connection->error = error;
        }
        if (error && connection->late)
            Sleep(connection->late);
        report(*connection, state, error);
        if (first && connection->early)
            SetEvent(connection->earlyDone);
        first = false;
        if (error)
            break;
    }
    if (first && connection->early)
        SetEvent(connection->earlyDone);
    return 0;
}

// Removes a released connection once its thread has ended, so that no
// report of it comes after ERROR_INVALID_HANDLE. Called with the lock held;
// returns with it held.
void release(Library &lib, std::unique_lock<std::mutex> &guard, const std::shared_ptr<Connection> &connection)
{
    lib.connections.erase(connection->handle);
    if (connection->worker && GetCurrentThreadId() != connection->workerId) {
        guard.unlock();
        WaitForSingleObject(connection->worker, INFINITE);
        guard.lock();
    }
    if (connection->worker)
        CloseHandle(connection->worker);
    connection->worker = nullptr;
    if (connection->earlyDone)
        CloseHandle(connection->earlyDone);
    connection->earlyDone = nullptr;
}

} // namespace

extern "C" {

DWORD WINAPI RasValidateEntryNameW(LPCWSTR phonebook, LPCWSTR entry)
{
    (void)phonebook;
    if (!validName(entry))
        return ERROR_INVALID_NAME;
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    return lib.book.count(key(entry)) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
}

DWORD WINAPI RasGetEntryPropertiesW(LPCWSTR phonebook, LPCWSTR entry, LPRASENTRYW properties, LPDWORD entrySize,
                                    LPBYTE deviceInfo, LPDWORD deviceInfoSize)
{
    (void)phonebook;
    (void)deviceInfo;
    if (!entrySize)
        return ERROR_INVALID_PARAMETER;
    // The device information is obsolete: none is returned.
    if (deviceInfoSize)
        *deviceInfoSize = 0;
    std::vector<BYTE> record;
    {
        Library &lib = library();
        std::lock_guard<std::mutex> guard(lib.lock);
        if (!entry || entry[0] == L'\0') {
            record = defaultEntry();
        } else {
            auto it = lib.book.find(key(entry));
            if (it == lib.book.end())
                return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
            record = it->second;
        }
    }
    if (!properties) {
        *entrySize = largestEntrySize;
        return ERROR_BUFFER_TOO_SMALL;
    }
    if (!knownEntrySize(properties->dwSize))
        return ERROR_INVALID_SIZE;
    if (*entrySize < properties->dwSize) {
        *entrySize = properties->dwSize;
        return ERROR_BUFFER_TOO_SMALL;
    }
    const DWORD size = properties->dwSize;
    std::memcpy(properties, record.data(), size);
    properties->dwSize = size;
    return ERROR_SUCCESS;
}

DWORD WINAPI RasSetEntryPropertiesW(LPCWSTR phonebook, LPCWSTR entry, LPRASENTRYW properties, DWORD entrySize,
                                    LPBYTE deviceInfo, DWORD deviceInfoSize)
{
    (void)phonebook;
    (void)deviceInfo;
    (void)deviceInfoSize;
    if (!validName(entry))
        return ERROR_INVALID_NAME;
    if (!properties)
        return ERROR_BUFFER_INVALID;
    if (!knownEntrySize(properties->dwSize))
        return ERROR_INVALID_SIZE;
    if (entrySize < properties->dwSize)
        return ERROR_BUFFER_INVALID;
    if (!fits(properties->szDeviceType, RAS_MaxDeviceType + 1) || !fits(properties->szDeviceName, RAS_MaxDeviceName + 1)
        || !fits(properties->szLocalPhoneNumber, RAS_MaxPhoneNumber + 1))
        return ERROR_INVALID_PARAMETER;
    // A VPN entry names one of the computer's VPN devices.
    if (properties->dwType == RASET_Vpn && !deviceExists(*properties))
        return ERROR_DEVICE_DOES_NOT_EXIST;
    std::vector<BYTE> record(largestEntrySize, 0);
    std::memcpy(record.data(), properties, properties->dwSize);
    reinterpret_cast<RASENTRYW *>(record.data())->dwSize = largestEntrySize;
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    lib.book[key(entry)] = record;
    return ERROR_SUCCESS;
}

DWORD WINAPI RasDeleteEntryW(LPCWSTR phonebook, LPCWSTR entry)
{
    (void)phonebook;
    if (!validName(entry))
        return ERROR_INVALID_NAME;
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (!lib.book.erase(key(entry)))
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    lib.credentials.erase(key(entry));
    return ERROR_SUCCESS;
}

DWORD WINAPI RasEnumDevicesW(LPRASDEVINFOW devices, LPDWORD size, LPDWORD count)
{
    if (!size || !count)
        return ERROR_INVALID_PARAMETER;
    const DWORD n = DWORD(sizeof(deviceList) / sizeof(deviceList[0]));
    const DWORD needed = n * DWORD(sizeof(RASDEVINFOW));
    if (devices && devices->dwSize != sizeof(RASDEVINFOW))
        return ERROR_INVALID_SIZE;
    if (!devices || *size < needed) {
        *size = needed;
        *count = n;
        return ERROR_BUFFER_TOO_SMALL;
    }
    for (DWORD i = 0; i < n; ++i) {
        std::memset(&devices[i], 0, sizeof(RASDEVINFOW));
        devices[i].dwSize = sizeof(RASDEVINFOW);
        wcsncpy(devices[i].szDeviceType, deviceList[i].type, RAS_MaxDeviceType);
        wcsncpy(devices[i].szDeviceName, deviceList[i].name, RAS_MaxDeviceName);
    }
    *size = needed;
    *count = n;
    return ERROR_SUCCESS;
}

DWORD WINAPI RasSetCredentialsW(LPCWSTR phonebook, LPCWSTR entry, LPRASCREDENTIALSW credentials, BOOL clear)
{
    (void)phonebook;
    if (!credentials)
        return ERROR_INVALID_PARAMETER;
    if (credentials->dwSize != sizeof(RASCREDENTIALSW))
        return ERROR_INVALID_SIZE;
    if (!validName(entry))
        return ERROR_INVALID_NAME;
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (!lib.book.count(key(entry)))
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    Credentials &stored = lib.credentials[key(entry)];
    const DWORD mask = credentials->dwMask;
    auto set = [clear](std::wstring *field, const wchar_t *value) { *field = clear ? std::wstring() : value; };
    if (mask & RASCM_UserName)
        set(&stored.user, credentials->szUserName);
    if (mask & RASCM_Domain)
        set(&stored.domain, credentials->szDomain);
    if (mask & RASCM_PreSharedKey)
        set(&stored.presharedKey, credentials->szPassword);
    else if (mask & RASCM_Password)
        set(&stored.password, credentials->szPassword);
    stored.mask = clear ? (stored.mask & ~mask) : (stored.mask | mask);
    return ERROR_SUCCESS;
}

// The stored credentials named by the mask; a password is never handed back,
// only whether one is stored (its field then holds a placeholder).
DWORD WINAPI RasGetCredentialsW(LPCWSTR phonebook, LPCWSTR entry, LPRASCREDENTIALSW credentials)
{
    (void)phonebook;
    if (!credentials)
        return ERROR_INVALID_PARAMETER;
    if (credentials->dwSize != sizeof(RASCREDENTIALSW))
        return ERROR_INVALID_SIZE;
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (!lib.book.count(key(entry)))
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    const Credentials stored = lib.credentials[key(entry)];
    const DWORD asked = credentials->dwMask;
    std::memset(credentials, 0, sizeof(RASCREDENTIALSW));
    credentials->dwSize = sizeof(RASCREDENTIALSW);
    credentials->dwMask = asked & stored.mask;
    if (credentials->dwMask & RASCM_UserName)
        wcsncpy(credentials->szUserName, stored.user.c_str(), UNLEN);
    if (credentials->dwMask & RASCM_Domain)
        wcsncpy(credentials->szDomain, stored.domain.c_str(), DNLEN);
    if (credentials->dwMask & (RASCM_Password | RASCM_PreSharedKey))
        wcsncpy(credentials->szPassword, L"********", PWLEN);
    return ERROR_SUCCESS;
}

DWORD WINAPI RasDialW(LPRASDIALEXTENSIONS extensions, LPCWSTR phonebook, LPRASDIALPARAMSW params, DWORD notifierType,
                      LPVOID notifier, LPHRASCONN connection)
{
    (void)extensions;
    (void)phonebook;
    if (!params || !connection)
        return ERROR_INVALID_PARAMETER;
    if (params->dwSize != sizeof(RASDIALPARAMSW))
        return ERROR_INVALID_SIZE;
    // Only the asynchronous dial with a type-2 notifier is implemented.
    if (notifierType != 2 || !notifier)
        return ERROR_INVALID_PARAMETER;
    if (!fits(params->szEntryName, RAS_MaxEntryName + 1) || !fits(params->szPhoneNumber, RAS_MaxPhoneNumber + 1))
        return ERROR_INVALID_PARAMETER;

    const std::wstring file = controlFile();
    auto dial = std::make_shared<Connection>();
    dial->entry = params->szEntryName;
    dial->notifier = reinterpret_cast<RASDIALFUNC2>(notifier);
    dial->callbackId = params->dwCallbackId;
    dial->step = readControl(file, L"timing", L"step", 5);
    dial->failCode = takeControl(file, L"next", L"error");
    dial->failState = static_cast<RASCONNSTATE>(readControl(file, L"next", L"state", RASCS_ConnectDevice));
    if (dial->failCode)
        WritePrivateProfileStringW(L"next", L"state", nullptr, file.c_str());
    dial->early = takeControl(file, L"next", L"early") != 0;
    dial->late = takeControl(file, L"next", L"late");
    const DWORD refused = takeControl(file, L"next", L"refuse");

    Library &lib = library();
    std::unique_lock<std::mutex> guard(lib.lock);
    if (!lib.book.count(key(params->szEntryName)))
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    dial->handle = reinterpret_cast<HRASCONN>(lib.nextHandle);
    lib.nextHandle += 0x10;
    lib.connections[dial->handle] = dial;
    if (refused) {
        // Refused after a connection was taken: the caller must hang it up.
        dial->hungUp = false;
        dial->error = refused;
        *connection = dial->handle;
        return refused;
    }
    if (dial->early)
        dial->earlyDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    dial->worker = CreateThread(nullptr, 0, &dialThread, new std::shared_ptr<Connection>(dial), 0, &dial->workerId);
    if (!dial->worker) {
        lib.connections.erase(dial->handle);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (dial->early) {
        // The first report reaches the caller while this call still runs.
        guard.unlock();
        WaitForSingleObject(dial->earlyDone, INFINITE);
        guard.lock();
    }
    *connection = dial->handle;
    return ERROR_SUCCESS;
}

DWORD WINAPI RasGetConnectStatusW(HRASCONN handle, LPRASCONNSTATUSW status)
{
    if (!status)
        return ERROR_INVALID_PARAMETER;
    const std::wstring file = controlFile();
    const DWORD stuck = readControl(file, L"timing", L"stuck", 0);
    Library &lib = library();
    std::unique_lock<std::mutex> guard(lib.lock);
    auto it = lib.connections.find(handle);
    if (it == lib.connections.end())
        return ERROR_INVALID_HANDLE;
    if (status->dwSize != sizeof(RASCONNSTATUSW))
        return ERROR_INVALID_SIZE;
    const std::shared_ptr<Connection> connection = it->second;
    if (connection->hungUp) {
        if (stuck)
            return stuck;
        if (GetTickCount64() >= connection->releaseAt) {
            release(lib, guard, connection);
            return ERROR_INVALID_HANDLE;
        }
        connection->state = RASCS_Disconnected;
        connection->error = 0;
    } else if (connection->state == RASCS_Connected && takeControl(file, L"connection", L"drop")) {
        connection->state = RASCS_Disconnected;
        connection->error = ERROR_DISCONNECTION;
    }
    const DWORD size = status->dwSize;
    std::memset(status, 0, size);
    status->dwSize = size;
    status->rasconnstate = connection->state;
    status->dwError = connection->error;
    return ERROR_SUCCESS;
}

DWORD WINAPI RasHangUpW(HRASCONN handle)
{
    const DWORD linger = readControl(controlFile(), L"timing", L"release", 200);
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    auto it = lib.connections.find(handle);
    if (it == lib.connections.end())
        return ERROR_INVALID_HANDLE;
    if (!it->second->hungUp) {
        it->second->hungUp = true;
        it->second->releaseAt = GetTickCount64() + linger;
    }
    return ERROR_SUCCESS;
}

DWORD WINAPI RasEnumConnectionsW(LPRASCONNW connections, LPDWORD size, LPDWORD count)
{
    if (!size || !count)
        return ERROR_INVALID_PARAMETER;
    if (connections && connections->dwSize != sizeof(RASCONNW))
        return ERROR_INVALID_SIZE;
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    DWORD live = 0;
    for (const auto &entry : lib.connections)
        live += entry.second->hungUp ? 0 : 1;
    const DWORD needed = live * DWORD(sizeof(RASCONNW));
    if (!connections || *size < needed) {
        *size = needed;
        *count = live;
        return live ? ERROR_BUFFER_TOO_SMALL : ERROR_SUCCESS;
    }
    DWORD i = 0;
    for (const auto &entry : lib.connections) {
        if (entry.second->hungUp)
            continue;
        std::memset(&connections[i], 0, sizeof(RASCONNW));
        connections[i].dwSize = sizeof(RASCONNW);
        connections[i].hrasconn = entry.first;
        wcsncpy(connections[i].szEntryName, entry.second->entry.c_str(), RAS_MaxEntryName);
        ++i;
    }
    *size = needed;
    *count = live;
    return ERROR_SUCCESS;
}

} // extern "C"
