#include "platform/win32/win32certstore.h"

#include "platform/pkcs12file.h"
#include "platform/win32/widetext.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>

#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <iterator>
#include <memory>

namespace platform {

template <>
CertStore &hostService<CertStore>()
{
    static Win32CertStore service;
    return service;
}

namespace {

constexpr DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct Pkcs12Deleter { void operator()(PKCS12 *p) const { PKCS12_free(p); } };
struct X509Deleter { void operator()(X509 *p) const { X509_free(p); } };
struct KeyDeleter { void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); } };
struct P8Deleter { void operator()(PKCS8_PRIV_KEY_INFO *p) const { PKCS8_PRIV_KEY_INFO_free(p); } };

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

// A PKCS#12 blob of one certificate and its key under a one-time password,
// the form in which the system takes a private key into a key set.
QByteArray wrapForImport(const Pkcs12Item &item, const QByteArray &password)
{
    const auto *certificateBytes = reinterpret_cast<const unsigned char *>(item.certificateDer.constData());
    std::unique_ptr<X509, X509Deleter> certificate(d2i_X509(nullptr, &certificateBytes, item.certificateDer.size()));
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(item.privateKeyDer.constData());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Deleter> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &keyBytes, item.privateKeyDer.size()));
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    if (!certificate || !key) {
        ERR_clear_error();
        return {};
    }
    const QByteArray name = item.friendlyName.toUtf8();
    // Triple DES with a SHA-1 key derivation is what every Windows version
    // reads; the blob never leaves this process.
    std::unique_ptr<PKCS12, Pkcs12Deleter> p12(PKCS12_create(
        password.constData(), name.isEmpty() ? nullptr : name.constData(), key.get(), certificate.get(), nullptr,
        NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, PKCS12_DEFAULT_ITER, 1, 0));
    if (!p12) {
        ERR_clear_error();
        return {};
    }
    unsigned char *der = nullptr;
    const int size = i2d_PKCS12(p12.get(), &der);
    if (size <= 0)
        return {};
    QByteArray result(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    return result;
}

// The certificate of item as a context of its own; with a key, the key is
// imported into the computer's key set and linked to the context.
PCCERT_CONTEXT makeContext(const Pkcs12Item &item)
{
    if (item.privateKeyDer.isEmpty()) {
        return CertCreateCertificateContext(encoding, reinterpret_cast<const BYTE *>(item.certificateDer.constData()),
                                            DWORD(item.certificateDer.size()));
    }
    const QByteArray password = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    QByteArray blob = wrapForImport(item, password);
    if (blob.isEmpty())
        return nullptr;
    CRYPT_DATA_BLOB data = {DWORD(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
    const QString widePassword = QString::fromLatin1(password);
    HCERTSTORE temporary = PFXImportCertStore(&data, wide(widePassword), CRYPT_MACHINE_KEYSET);
    if (!temporary)
        return nullptr;
    PCCERT_CONTEXT found = nullptr;
    PCCERT_CONTEXT current = nullptr;
    while (!found && (current = CertEnumCertificatesInStore(temporary, current))) {
        if (current->cbCertEncoded == DWORD(item.certificateDer.size())
            && memcmp(current->pbCertEncoded, item.certificateDer.constData(), current->cbCertEncoded) == 0)
            found = CertDuplicateCertificateContext(current);
    }
    if (current)
        CertFreeCertificateContext(current);
    CertCloseStore(temporary, CERT_CLOSE_STORE_FORCE_FLAG);
    return found;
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
    PCCERT_CONTEXT certificate = makeContext(item);
    if (!certificate)
        return false;
    bool added = true;
    if (!item.friendlyName.isEmpty()) {
        // The name travels as a property of the entry; it is what the
        // callers find the certificate by.
        CRYPT_DATA_BLOB name = {DWORD((item.friendlyName.size() + 1) * sizeof(wchar_t)),
                                reinterpret_cast<BYTE *>(const_cast<wchar_t *>(wide(item.friendlyName)))};
        added = CertSetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, 0, &name);
    }
    added = added && CertAddCertificateContextToStore(store.handle, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertFreeCertificateContext(certificate);
    return added;
}

bool Win32CertStore::remove(const QString &id)
{
    PersonalStore store;
    if (!store.handle)
        return false;
    QByteArray hash = QByteArray::fromHex(id.toLatin1());
    if (hash.size() != 20)
        return false;
    CRYPT_HASH_BLOB blob = {DWORD(hash.size()), reinterpret_cast<BYTE *>(hash.data())};
    PCCERT_CONTEXT certificate = CertFindCertificateInStore(store.handle, encoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (!certificate)
        return false;
    // Deleting frees the context, whatever the result.
    if (!CertDeleteCertificateFromStore(certificate))
        return false;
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

} // namespace platform
