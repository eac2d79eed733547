#include "platform/win32/win32codesign.h"

#include "platform/win32/widetext.h"

#include <QDir>
#include <QFile>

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

// One WinVerifyTrust session on a file; the state is closed at the end.
class TrustCheck final
{
public:
    explicit TrustCheck(const QString &path)
        : path(QDir::toNativeSeparators(path))
    {
        file.cbStruct = sizeof(file);
        file.pcwszFilePath = wide(this->path);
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

    // The certificate that signed the file; null unless the check passed.
    PCCERT_CONTEXT signer() const
    {
        if (status != ERROR_SUCCESS)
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

long Win32CodeSign::trustStatus(const QString &programPath)
{
    TrustCheck check(programPath);
    return check.status;
}

bool Win32CodeSign::verify(const QString &programPath, const QString &publisherKeyFile) const
{
    CERT_PUBLIC_KEY_INFO *publisher = readPublisherKey(publisherKeyFile);
    if (!publisher)
        return false;
    bool trusted = false;
    {
        TrustCheck check(programPath);
        PCCERT_CONTEXT signer = check.signer();
        trusted = signer
            && CertComparePublicKeyInfo(X509_ASN_ENCODING, &signer->pCertInfo->SubjectPublicKeyInfo, publisher);
    }
    LocalFree(publisher);
    return trusted;
}

} // namespace platform
