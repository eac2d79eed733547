/*
 * Lists the computer's network adapters by asking WMI for their PnP device ID and MAC address. The
 * enumeration connects, sets the proxy's security, runs the query and reads the rows one at a
 * time, each step needing an interface obtained before it. A failure stops the work and leaves the
 * step's name in the result, beside any adapters already read. COM is held for the whole call, and
 * the interfaces are released before it ends.
 */
#include "platform/win32/win32adapters.h"

#include "platform/win32/widetext.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

namespace platform {

template <>
Adapters &hostService<Adapters>()
{
    static Win32Adapters service;
    return service;
}

namespace {

// COM for the calling thread for the duration of one enumeration. A thread
// that has it already (the GUI thread of the windows platform) keeps its own
// apartment; one without gets an apartment that ends with the enumeration.
class ComScope final
{
public:
    ComScope()
        : initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    {
    }
    ~ComScope()
    {
        // S_FALSE, for a thread already in such an apartment, is a success and must be balanced
        // too; after RPC_E_CHANGED_MODE there is nothing to undo.
        if (initialised)
            CoUninitialize();
    }
    Q_DISABLE_COPY_MOVE(ComScope)

private:
    const bool initialised;
};

// Null is accepted, so the cleanup can pass interfaces that a failed step never obtained.
template <class T>
void release(T *&object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// A BSTR carries its length in front of the text, so a plain literal cannot stand in for one.
class Bstr final
{
public:
    explicit Bstr(const wchar_t *text)
        : value(SysAllocString(text))
    {
    }
    ~Bstr() { SysFreeString(value); }
    Q_DISABLE_COPY_MOVE(Bstr)

    BSTR value;
};

// Reads one string property; a property of another type (NULL for an
// adapter without an address) leaves text empty.
HRESULT stringProperty(IWbemClassObject *object, const wchar_t *name, QString *text)
{
    VARIANT value;
    VariantInit(&value);
    const HRESULT result = object->Get(name, 0, &value, nullptr, nullptr);
    if (SUCCEEDED(result) && value.vt == VT_BSTR && value.bstrVal)
        *text = fromWide(value.bstrVal, SysStringLen(value.bstrVal));
    // Frees the string the property call allocated; text already holds its own copy.
    VariantClear(&value);
    return result;
}

} // namespace

AdapterEnumeration Win32Adapters::enumerate() const
{
    AdapterEnumeration result;
    ComScope com;
    IWbemLocator *locator = nullptr;
    IWbemServices *services = nullptr;
    IEnumWbemClassObject *enumerator = nullptr;

    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void **>(&locator)))) {
        result.failedStep = QStringLiteral("CoCreateInstance");
        return result;
    }
    const Bstr space(L"ROOT\\CIMV2");
    const Bstr language(L"WQL");
    const Bstr query(L"SELECT * FROM Win32_NetworkAdapter");
    if (FAILED(locator->ConnectServer(space.value, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))) {
        result.failedStep = QStringLiteral("ConnectServer");
    } else if (FAILED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        result.failedStep = QStringLiteral("CoSetProxyBlanket");
    } else if (FAILED(services->ExecQuery(language.value, query.value,
                                          WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                          &enumerator))) {
        result.failedStep = QStringLiteral("ExecQuery1");
    } else {
        for (;;) {
            IWbemClassObject *object = nullptr;
            ULONG returned = 0;
            // The query call returns without waiting for results, so its errors can surface here.
            // The end is WBEM_S_FALSE, a success code, with a count of 0.
            if (FAILED(enumerator->Next(LONG(WBEM_INFINITE), 1, &object, &returned))) {
                result.failedStep = QStringLiteral("Next1");
                break;
            }
            if (returned == 0)
                break;
            NetworkAdapter adapter;
            if (FAILED(stringProperty(object, L"PNPDeviceID", &adapter.pnpDeviceId))) {
                result.failedStep = QStringLiteral("Get PNPDeviceID");
                release(object);
                break;
            }
            if (FAILED(stringProperty(object, L"MACAddress", &adapter.macAddress))) {
                result.failedStep = QStringLiteral("Get MACAddress");
                release(object);
                break;
            }
            result.adapters.append(adapter);
            release(object);
        }
    }
    // Done before com goes out of scope, as the interfaces must not outlive the apartment.
    release(enumerator);
    release(services);
    release(locator);
    return result;
}

} // namespace platform
