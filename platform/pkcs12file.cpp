/*
 * Converts between PKCS#12 data and items holding a DER certificate, a PKCS#8 key and a friendly
 * name. Reading loads the OpenSSL providers, parses the outer structure, decrypts it and
 * re-encodes each certificate through the helpers; writing decodes one item and packs it under the
 * password. OpenSSL objects sit in smart pointers, so early returns free them. Failures come back
 * as false or an empty array, and most paths also clear OpenSSL's error queue.
 */
#include "platform/pkcs12file.h"

#include <QDir>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>

namespace platform {

namespace {

struct Pkcs12Deleter { void operator()(PKCS12 *p) const { PKCS12_free(p); } };
struct X509Deleter { void operator()(X509 *p) const { X509_free(p); } };
struct KeyDeleter { void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); } };
// Frees the certificates along with the stack, so pointers taken from it must not outlive it.
struct StackDeleter { void operator()(STACK_OF(X509) *p) const { sk_X509_pop_free(p, X509_free); } };
struct P8Deleter { void operator()(PKCS8_PRIV_KEY_INFO *p) const { PKCS8_PRIV_KEY_INFO_free(p); } };

// Files made by older tools use RC2/3DES and a SHA-1 MAC, which OpenSSL 3
// keeps in its legacy provider. Loading any provider explicitly switches off
// the implicit default one, so both are loaded, once for the process.
void loadProviders(const QString &moduleFolder)
{
    // A static local is initialised once even when several threads arrive together; later calls
    // skip the lambda and ignore their moduleFolder.
    static const bool loaded = [&moduleFolder] {
        // The search path has to be set before the legacy module is looked up. A folder that does
        // not exist leaves OpenSSL's own path in force.
        if (!moduleFolder.isEmpty() && QFileInfo(moduleFolder).isDir())
            OSSL_PROVIDER_set_default_search_path(nullptr, QDir::toNativeSeparators(moduleFolder).toUtf8().constData());
        // The result is not checked: without the legacy module, files using current algorithms can
        // still be read.
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
        return true;
    }();
    Q_UNUSED(loaded)
}

std::unique_ptr<PKCS12, Pkcs12Deleter> parsePkcs12(const QByteArray &data)
{
    // d2i_PKCS12 advances the pointer it is given, hence a local one. It returns null when the
    // structure does not decode.
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    std::unique_ptr<PKCS12, Pkcs12Deleter> p12(d2i_PKCS12(nullptr, &bytes, data.size()));
    ERR_clear_error();
    return p12;
}

QByteArray toDer(X509 *certificate)
{
    // Starting from null makes OpenSSL allocate the buffer, which must go back through
    // OPENSSL_free once copied.
    unsigned char *der = nullptr;
    const int size = i2d_X509(certificate, &der);
    if (size <= 0)
        return {};
    QByteArray result(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    return result;
}

QByteArray toPkcs8(EVP_PKEY *key)
{
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Deleter> info(EVP_PKEY2PKCS8(key));
    if (!info)
        return {};
    unsigned char *der = nullptr;
    const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    if (size <= 0)
        return {};
    QByteArray result(reinterpret_cast<const char *>(der), size);
    // The buffer holds the unencrypted key, so it is wiped before it is freed. The returned copy
    // is just as plain and is the caller's to protect.
    OPENSSL_cleanse(der, size_t(size));
    OPENSSL_free(der);
    return result;
}

// PKCS12_parse stores an entry's friendly name as the certificate's alias. The pointer still
// belongs to the certificate, so the text is copied out.
QString alias(X509 *certificate)
{
    int length = 0;
    const unsigned char *name = X509_alias_get0(certificate, &length);
    if (!name || length <= 0)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(name), length);
}

} // namespace

QByteArray Pkcs12File::write(const Pkcs12Item &item, const QByteArray &password)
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
    // With an empty name, null is passed and no friendly name is written. PKCS12_create also
    // fails, giving an empty result, when the key does not match the certificate.
    const QByteArray name = item.friendlyName.toUtf8();
    // Made without a MAC (an iteration count of -1), which is then set with
    // SHA-1.
    std::unique_ptr<PKCS12, Pkcs12Deleter> p12(PKCS12_create(
        password.constData(), name.isEmpty() ? nullptr : name.constData(), key.get(), certificate.get(), nullptr,
        NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, PKCS12_DEFAULT_ITER, -1, 0));
    // The length -1 makes OpenSSL measure the password up to its first zero byte, and the null
    // salt with length 0 has it generate a random one.
    if (!p12 || !PKCS12_set_mac(p12.get(), password.constData(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha1())) {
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

bool Pkcs12File::parses(const QByteArray &data)
{
    return !data.isEmpty() && parsePkcs12(data) != nullptr;
}

bool Pkcs12File::read(const QByteArray &data, const QString &password, QList<Pkcs12Item> *items,
                      const QString &moduleFolder)
{
    loadProviders(moduleFolder);
    const auto p12 = parsePkcs12(data);
    if (!p12)
        return false;
    EVP_PKEY *rawKey = nullptr;
    X509 *rawCertificate = nullptr;
    STACK_OF(X509) *rawChain = nullptr;
    QByteArray secret = password.toUtf8();
    const int parsed = PKCS12_parse(p12.get(), secret.constData(), &rawKey, &rawCertificate, &rawChain);
    // Wipes only this UTF-8 copy; the caller's password string is untouched.
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    // Ownership is taken before the result is checked, so that every return below frees whatever
    // was handed out.
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(rawKey);
    std::unique_ptr<X509, X509Deleter> certificate(rawCertificate);
    std::unique_ptr<STACK_OF(X509), StackDeleter> chain(rawChain);
    ERR_clear_error();
    if (!parsed)
        return false;

    QList<Pkcs12Item> result;
    // PKCS12_parse sets this only for a certificate matching the key. In a file without a key it
    // is null, and all certificates come from the chain below.
    if (certificate) {
        Pkcs12Item item;
        item.friendlyName = alias(certificate.get());
        item.certificateDer = toDer(certificate.get());
        if (key)
            item.privateKeyDer = toPkcs8(key.get());
        // One item that cannot be encoded fails the whole read, rather than returning a
        // certificate silently stripped of its key.
        if (item.certificateDer.isEmpty() || (key && item.privateKeyDer.isEmpty()))
            return false;
        result << item;
    }
    // The chain is null when there are no further certificates. Its elements are borrowed and must
    // not be freed here.
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
        X509 *other = sk_X509_value(chain.get(), i);
        Pkcs12Item item;
        item.friendlyName = alias(other);
        item.certificateDer = toDer(other);
        if (item.certificateDer.isEmpty())
            return false;
        result << item;
    }
    // Written only on full success, so a failed read leaves the caller's list as it was; items may
    // be null to test the password alone.
    if (items)
        *items = result;
    return true;
}

} // namespace platform
