#include "platform/win32/win32codesign.h"

#include "platform/win32/widetext.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

namespace platform {

template <>
CodeSign &hostService<CodeSign>()
{
    static Win32CodeSign service;
    return service;
}

namespace {

// A public key file is a few hundred bytes; anything far larger is not one.
constexpr qint64 maxKeyFileSize = 64 * 1024;

// The publisher's key as the system's record, from the PEM file; null when
// the file is missing or holds no public key. Free with LocalFree.
CERT_PUBLIC_KEY_INFO *readPublisherKey(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxKeyFileSize)
        return nullptr;
    const QByteArray pem = file.readAll();
    DWORD derSize = 0;
    if (!CryptStringToBinaryA(pem.constData(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &derSize,
                              nullptr, nullptr))
        return nullptr;
    QByteArray der(int(derSize), Qt::Uninitialized);
    if (!CryptStringToBinaryA(pem.constData(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE *>(der.data()), &derSize, nullptr, nullptr))
        return nullptr;
    CERT_PUBLIC_KEY_INFO *key = nullptr;
    DWORD keySize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, reinterpret_cast<const BYTE *>(der.constData()),
                             derSize, CRYPT_DECODE_ALLOC_FLAG, nullptr, &key, &keySize))
        return nullptr;
    return key;
}

// The program, open for reading only, shared for reading only.
class Win32HeldProgram final : public HeldProgram
{
public:
    explicit Win32HeldProgram(HANDLE file) : file(file) {}
    ~Win32HeldProgram() override { CloseHandle(file); }
    Q_DISABLE_COPY_MOVE(Win32HeldProgram)

    HANDLE file;
};

// One WinVerifyTrust session on an open file; the state is closed at the end.
class TrustCheck final
{
public:
    TrustCheck(const QString &path, HANDLE handle)
        : path(QDir::toNativeSeparators(path))
    {
        file.cbStruct = sizeof(file);
        file.pcwszFilePath = wide(this->path);
        file.hFile = handle;
        data.cbStruct = sizeof(data);
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    ~TrustCheck()
    {
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    Q_DISABLE_COPY_MOVE(TrustCheck)

    // The revocation of the signer's chain could not be checked: no
    // revocation server answered. Everything else about the signature held.
    bool revocationUnknown() const
    {
        return status == LONG(CERT_E_REVOCATION_FAILURE) || status == LONG(CRYPT_E_REVOCATION_OFFLINE);
    }

    // The certificate that signed the file; null unless the check passed,
    // or passed but for an unreachable revocation server.
    PCCERT_CONTEXT signer() const
    {
        if (status != ERROR_SUCCESS && !revocationUnknown())
            return nullptr;
        CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR *signature = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT *certificate = signature ? WTHelperGetProvCertFromChain(signature, 0) : nullptr;
        return certificate ? certificate->pCert : nullptr;
    }

    LONG status = TRUST_E_NOSIGNATURE;

private:
    QString path;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file = {};
    WINTRUST_DATA data = {};
};

} // namespace

std::unique_ptr<HeldProgram> Win32CodeSign::hold(const QString &programPath)
{
    const QString native = QDir::toNativeSeparators(programPath);
    HANDLE file = CreateFileW(wide(native), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(file, &information)
        || (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        || GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return nullptr;
    }
    return std::make_unique<Win32HeldProgram>(file);
}

long Win32CodeSign::trustStatus(const QString &programPath)
{
    const auto held = hold(programPath);
    if (!held)
        return LONG(TRUST_E_NOSIGNATURE);
    TrustCheck check(programPath, static_cast<Win32HeldProgram *>(held.get())->file);
    return check.status;
}

bool Win32CodeSign::verify(const QString &programPath, const QString &publisherKeyFile) const
{
    return verifyAndHold(programPath, publisherKeyFile) != nullptr;
}

std::unique_ptr<HeldProgram> Win32CodeSign::verifyAndHold(const QString &programPath,
                                                          const QString &publisherKeyFile) const
{
    CERT_PUBLIC_KEY_INFO *publisher = readPublisherKey(publisherKeyFile);
    if (!publisher)
        return nullptr;
    std::unique_ptr<HeldProgram> held = hold(programPath);
    bool trusted = false;
    if (held) {
        TrustCheck check(programPath, static_cast<Win32HeldProgram *>(held.get())->file);
        PCCERT_CONTEXT signer = check.signer();
        trusted = signer
            && CertComparePublicKeyInfo(X509_ASN_ENCODING, &signer->pCertInfo->SubjectPublicKeyInfo, publisher);
        // The signer's key is the one the deployment names, so a revocation
        // server out of reach (no network, a proxy, a captive portal) does
        // not stop the update. Only a real Windows with a signed program
        // shows this path.
        if (trusted && check.revocationUnknown())
            qWarning().noquote() << "Win32CodeSign::verify - the revocation of the signature cannot be checked, no "
                                    "revocation server answers; accepted, the signer's key is the publisher's:"
                                 << programPath;
    }
    LocalFree(publisher);
    if (!trusted)
        return nullptr;
    return held;
}

} // namespace platform
