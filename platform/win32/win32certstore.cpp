#include "platform/win32/win32certstore.h"

#include "platform/pkcs12file.h"
#include "platform/win32/widetext.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>

#include <windows.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include <cwchar>
#include <iterator>
#include <vector>

namespace platform {

template <>
CertStore &hostService<CertStore>()
{
    static Win32CertStore service;
    return service;
}

namespace {

constexpr DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The personal store of the computer, closed with force.
class PersonalStore final
{
public:
    PersonalStore()
        : handle(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"MY"))
    {
    }
    ~PersonalStore()
    {
        if (handle)
            CertCloseStore(handle, CERT_CLOSE_STORE_FORCE_FLAG);
    }
    Q_DISABLE_COPY_MOVE(PersonalStore)

    HCERTSTORE handle;
};

// The program's folder, from the system: a certificate can be read before
// the application object exists.
QString programFolder()
{
    wchar_t path[4 * MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    if (length == 0 || length >= std::size(path))
        return QString();
    return QFileInfo(QString::fromWCharArray(path, int(length))).absolutePath();
}

QString thumbprint(PCCERT_CONTEXT certificate)
{
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size))
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), int(size)).toHex().toUpper());
}

// Where the system keeps a certificate's private key, from the entry's
// key-provider property; empty when it has none.
struct KeyLocation
{
    std::vector<BYTE> data;

    const CRYPT_KEY_PROV_INFO *info() const
    {
        return data.empty() ? nullptr : reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(data.data());
    }
    static KeyLocation of(PCCERT_CONTEXT certificate)
    {
        KeyLocation location;
        DWORD size = 0;
        if (!certificate || !CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
            return location;
        location.data.resize(size);
        if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, location.data.data(), &size))
            location.data.clear();
        return location;
    }
    bool sameAs(const KeyLocation &other) const
    {
        const CRYPT_KEY_PROV_INFO *a = info();
        const CRYPT_KEY_PROV_INFO *b = other.info();
        return a && b && a->pwszContainerName && b->pwszContainerName
            && wcscmp(a->pwszContainerName, b->pwszContainerName) == 0;
    }
};

// Deletes the key container a certificate entry pointed to: removing the
// entry leaves the key behind otherwise, on the computer's disk for good.
void deleteKey(const KeyLocation &location)
{
    const CRYPT_KEY_PROV_INFO *info = location.info();
    if (!info || !info->pwszContainerName)
        return;
    if (info->dwProvType == 0) {
        // A key of a CNG storage provider. Wine's import makes CryptoAPI
        // keys only; this branch runs on Windows alone.
        NCRYPT_PROV_HANDLE provider = 0;
        if (NCryptOpenStorageProvider(&provider, info->pwszProvName, 0) != ERROR_SUCCESS)
            return;
        NCRYPT_KEY_HANDLE key = 0;
        if (NCryptOpenKey(provider, &key, info->pwszContainerName, info->dwKeySpec,
                          NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)
            == ERROR_SUCCESS)
            NCryptDeleteKey(key, 0); // frees the key handle too
        NCryptFreeObject(provider);
        return;
    }
    HCRYPTPROV provider = 0;
    CryptAcquireContextW(&provider, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                         CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT);
}

// The certificate of item as a context of its own; with a key, the key is
// imported into the computer's key set and linked to the context. The
// context belongs to the temporary store the import made, which must stay
// open until the context has been used: closing it with force frees every
// context it holds, duplicates included, on Windows (Wine ignores the flag).
class Imported final
{
public:
    explicit Imported(const Pkcs12Item &item)
    {
        if (item.privateKeyDer.isEmpty()) {
            context = CertCreateCertificateContext(encoding, reinterpret_cast<const BYTE *>(item.certificateDer.constData()),
                                                   DWORD(item.certificateDer.size()));
            return;
        }
        const QByteArray password = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        QByteArray blob = Pkcs12File::write(item, password);
        if (blob.isEmpty())
            return;
        CRYPT_DATA_BLOB data = {DWORD(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
        const QString widePassword = QString::fromLatin1(password);
        temporary = PFXImportCertStore(&data, wide(widePassword), CRYPT_MACHINE_KEYSET);
        if (!temporary)
            return;
        PCCERT_CONTEXT current = nullptr;
        while (!context && (current = CertEnumCertificatesInStore(temporary, current))) {
            if (current->cbCertEncoded == DWORD(item.certificateDer.size())
                && memcmp(current->pbCertEncoded, item.certificateDer.constData(), current->cbCertEncoded) == 0)
                context = CertDuplicateCertificateContext(current);
        }
        if (current)
            CertFreeCertificateContext(current);
        // The import made a key for every certificate with one; only the
        // one of item is kept.
        PCCERT_CONTEXT other = nullptr;
        while ((other = CertEnumCertificatesInStore(temporary, other))) {
            const KeyLocation location = KeyLocation::of(other);
            if (!location.sameAs(KeyLocation::of(context)))
                deleteKey(location);
        }
    }
    ~Imported()
    {
        if (context)
            CertFreeCertificateContext(context);
        if (temporary)
            CertCloseStore(temporary, 0);
    }
    Q_DISABLE_COPY_MOVE(Imported)

    PCCERT_CONTEXT context = nullptr;

private:
    HCERTSTORE temporary = nullptr;
};

// The entry of the store whose SHA-1 hash is hash, or null.
PCCERT_CONTEXT findByHash(HCERTSTORE store, QByteArray hash)
{
    CRYPT_HASH_BLOB blob = {DWORD(hash.size()), reinterpret_cast<BYTE *>(hash.data())};
    return CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
}

QByteArray sha1Of(PCCERT_CONTEXT certificate)
{
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size))
        return {};
    return QByteArray(reinterpret_cast<const char *>(hash), int(size));
}

} // namespace

bool Win32CertStore::isPkcs12(const QByteArray &data) const
{
    CRYPT_DATA_BLOB blob = {DWORD(data.size()), reinterpret_cast<BYTE *>(const_cast<char *>(data.constData()))};
    return PFXIsPFXBlob(&blob);
}

bool Win32CertStore::readPkcs12(const QByteArray &data, const QString &password, QList<Pkcs12Item> *items) const
{
    // The installation ships OpenSSL's legacy module in "ossl-modules"
    // beside the program.
    return Pkcs12File::read(data, password, items, programFolder() + QStringLiteral("/ossl-modules"));
}

bool Win32CertStore::certificates(QList<StoredCertificate> *list) const
{
    PersonalStore store;
    if (!store.handle)
        return false;
    if (!list)
        return true;
    list->clear();
    PCCERT_CONTEXT current = nullptr;
    while ((current = CertEnumCertificatesInStore(store.handle, current))) {
        StoredCertificate certificate;
        certificate.id = thumbprint(current);
        wchar_t name[256] = {};
        CertGetNameStringW(current, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, 256);
        certificate.friendlyName = fromWide(name, 256);
        certificate.fingerprint = QCryptographicHash::hash(
            QByteArray::fromRawData(reinterpret_cast<const char *>(current->pbCertEncoded), int(current->cbCertEncoded)),
            QCryptographicHash::Sha256);
        DWORD size = 0;
        certificate.hasPrivateKey = CertGetCertificateContextProperty(current, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
        list->append(certificate);
    }
    return true;
}

bool Win32CertStore::add(const Pkcs12Item &item)
{
    PersonalStore store;
    if (!store.handle)
        return false;
    Imported imported(item);
    PCCERT_CONTEXT certificate = imported.context;
    if (!certificate)
        return false;
    const KeyLocation newKey = KeyLocation::of(certificate);
    // The entry this one replaces, if any, and where its key is.
    PCCERT_CONTEXT previous = findByHash(store.handle, sha1Of(certificate));
    const KeyLocation oldKey = KeyLocation::of(previous);
    if (previous)
        CertFreeCertificateContext(previous);

    bool added = true;
    if (!item.friendlyName.isEmpty()) {
        // The name travels as a property of the entry; it is what the
        // callers find the certificate by.
        CRYPT_DATA_BLOB name = {DWORD((item.friendlyName.size() + 1) * sizeof(wchar_t)),
                                reinterpret_cast<BYTE *>(const_cast<wchar_t *>(wide(item.friendlyName)))};
        added = CertSetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, 0, &name);
    }
    added = added && CertAddCertificateContextToStore(store.handle, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (!added)
        deleteKey(newKey); // imported for an entry that was not made
    else if (!oldKey.sameAs(newKey))
        deleteKey(oldKey); // the replaced entry's
    return added;
}

bool Win32CertStore::remove(const QString &id)
{
    PersonalStore store;
    if (!store.handle)
        return false;
    const QByteArray hash = QByteArray::fromHex(id.toLatin1());
    if (hash.size() != 20)
        return false;
    PCCERT_CONTEXT certificate = findByHash(store.handle, hash);
    if (!certificate)
        return false;
    const KeyLocation key = KeyLocation::of(certificate);
    // Deleting frees the context, whatever the result.
    if (!CertDeleteCertificateFromStore(certificate))
        return false;
    deleteKey(key);
    // Written through before success is reported: a registry-backed store
    // writes its deletions when its last reference goes, which an
    // implementation that keeps the deleted context referenced postpones
    // past the close below. A store kind that has nothing to commit says
    // so and has written already.
    if (CertControlStore(store.handle, 0, CERT_STORE_CTRL_COMMIT, nullptr))
        return true;
    const DWORD error = GetLastError();
    return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED;
}

Win32CertStore::KeyContainer Win32CertStore::keyContainer(const QString &id)
{
    KeyContainer container;
    PersonalStore store;
    const QByteArray hash = QByteArray::fromHex(id.toLatin1());
    PCCERT_CONTEXT certificate = store.handle && hash.size() == 20 ? findByHash(store.handle, hash) : nullptr;
    const KeyLocation key = KeyLocation::of(certificate);
    if (certificate)
        CertFreeCertificateContext(certificate);
    if (const CRYPT_KEY_PROV_INFO *info = key.info()) {
        container.provider = info->pwszProvName ? QString::fromWCharArray(info->pwszProvName) : QString();
        container.type = info->dwProvType;
        container.name = info->pwszContainerName ? QString::fromWCharArray(info->pwszContainerName) : QString();
    }
    return container;
}

bool Win32CertStore::exists(const KeyContainer &container)
{
    if (container.name.isEmpty())
        return false;
    if (container.type == 0) {
        NCRYPT_PROV_HANDLE provider = 0;
        if (NCryptOpenStorageProvider(&provider, container.provider.isEmpty() ? nullptr : wide(container.provider), 0)
            != ERROR_SUCCESS)
            return false;
        NCRYPT_KEY_HANDLE key = 0;
        const bool found = NCryptOpenKey(provider, &key, wide(container.name), 0,
                                         NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)
            == ERROR_SUCCESS;
        if (found)
            NCryptFreeObject(key);
        NCryptFreeObject(provider);
        return found;
    }
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, wide(container.name), container.provider.isEmpty() ? nullptr : wide(container.provider),
                              container.type, CRYPT_MACHINE_KEYSET | CRYPT_SILENT))
        return false;
    CryptReleaseContext(provider, 0);
    return true;
}

} // namespace platform
