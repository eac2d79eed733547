/*
 * Builds keys, X.509 certificates and PKCS#12 bundles through OpenSSL and hands them out as plain
 * bytes. The make functions for certificates go through issue(), which creates a key, fills in a
 * certificate and signs it with the issuer's key or its own. Between calls an Identity holds PEM
 * text, so each later use parses that text again into short-lived OpenSSL objects owned by the
 * smart pointers below. Failures do not travel back to the caller: the check() overloads end the
 * process through fail(). The one state kept between calls is the library context for the legacy
 * encryption.
 */
#include "certificatefactory.h"

#include <QHostAddress>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

namespace {

// The free function is a template argument rather than a stored pointer, so the deleter has no
// state. unique_ptr does not call it for null.
template <class T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};

// BIO_free returns an int, while Deleter takes a function returning void, hence this wrapper.
void freeBio(BIO *bio)
{
    BIO_free(bio);
}

using BioPtr = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;

// ERR_get_error removes the oldest entry from this thread's error queue and returns 0 once it is
// empty, so the loop prints the reasons in the order they arose.
[[noreturn]] void fail(const char *step)
{
    QByteArray reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons += "\n    ";
        reasons += text;
    }
    qFatal("CertificateFactory: %s failed%s", step, reasons.isEmpty() ? "" : reasons.constData());
}

// Passes the pointer through, so an OpenSSL call can be checked and handed to its owner in one
// expression.
template <class T>
T *check(T *value, const char *step)
{
    if (!value)
        fail(step);
    return value;
}

// For OpenSSL calls that return a status, where 0 and negative values both mean failure. Larger
// positive results pass too: X509_sign returns the signature's size, not 1.
void check(int result, const char *step)
{
    if (result <= 0)
        fail(step);
}

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied to outlive the BIO.
QByteArray bioContents(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

BioPtr memoryBio()
{
    return BioPtr(check(BIO_new(BIO_s_mem()), "BIO_new"));
}

// BIO_new_mem_buf does not copy: data must stay alive and unchanged for as long as the returned
// BIO is read.
BioPtr readBio(const QByteArray &data)
{
    return BioPtr(check(BIO_new_mem_buf(data.constData(), data.size()), "BIO_new_mem_buf"));
}

KeyPtr generateKey(CertificateFactory::KeyType type)
{
    EVP_PKEY *key = nullptr;
    switch (type) {
    case CertificateFactory::KeyType::Rsa:
        // EVP_PKEY_Q_keygen is variadic and reads the RSA size as size_t. A bare int would have
        // the wrong width on 64-bit platforms, so the cast is needed.
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
        break;
    case CertificateFactory::KeyType::Ec:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        break;
    case CertificateFactory::KeyType::Ed25519:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        break;
    }
    return KeyPtr(check(key, "key generation"));
}

// The null cipher leaves the PKCS#8 text unencrypted, so parseKey() can read it back without a
// password.
QByteArray privatePem(EVP_PKEY *key)
{
    BioPtr bio = memoryBio();
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "PEM_write_bio_PrivateKey");
    return bioContents(bio.get());
}

QByteArray publicPem(EVP_PKEY *key)
{
    BioPtr bio = memoryBio();
    check(PEM_write_bio_PUBKEY(bio.get(), key), "PEM_write_bio_PUBKEY");
    return bioContents(bio.get());
}

QByteArray certificatePem(X509 *certificate)
{
    BioPtr bio = memoryBio();
    check(PEM_write_bio_X509(bio.get(), certificate), "PEM_write_bio_X509");
    return bioContents(bio.get());
}

KeyPtr parseKey(const QByteArray &pem)
{
    BioPtr bio = readBio(pem);
    return KeyPtr(check(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), "reading a PEM key"));
}

// Text that holds no certificate, such as the empty PEM of a null Identity, ends the process here.
X509Ptr parseCertificate(const QByteArray &pem)
{
    BioPtr bio = readBio(pem);
    return X509Ptr(check(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), "reading a PEM certificate"));
}

// Seconds since the epoch do not depend on the time zone of the QDateTime. ASN1_TIME_set returns a
// pointer, which is turned into a status because nothing needs to own it.
void setTime(ASN1_TIME *field, const QDateTime &time)
{
    check(ASN1_TIME_set(field, time_t(time.toSecsSinceEpoch())) ? 1 : 0, "ASN1_TIME_set");
}

// The value uses the syntax of OpenSSL's configuration files, where a leading "critical," sets the
// critical flag. X509_add_ext stores a copy at the end (-1), so the original is still freed here.
void addExtension(X509 *certificate, X509V3_CTX *context, int nid, const QByteArray &value)
{
    ExtPtr extension(check(X509V3_EXT_conf_nid(nullptr, context, nid, value.constData()), "X509V3_EXT_conf_nid"));
    check(X509_add_ext(certificate, extension.get(), -1), "X509_add_ext");
}

QByteArray altNames(const QStringList &dnsNames, const QStringList &ipAddresses)
{
    QStringList names;
    for (const QString &dns : dnsNames)
        names << QStringLiteral("DNS:") + dns;
    for (const QString &ip : ipAddresses) {
        QHostAddress address;
        if (!address.setAddress(ip))
            qFatal("CertificateFactory: \"%s\" is not an IP address", qPrintable(ip));
        names << QStringLiteral("IP:") + address.toString();
    }
    return names.join(QLatin1Char(',')).toUtf8();
}

enum class Role { Ca, Server, Client };

// issuer and issuerKey null: the certificate signs itself.
CertificateFactory::Identity issue(Role role, const QString &commonName, const QStringList &dnsNames,
                                   const QStringList &ipAddresses, CertificateFactory::KeyType type,
                                   const CertificateFactory::Validity &validity,
                                   const CertificateFactory::Identity *issuer)
{
    KeyPtr key = generateKey(type);
    X509Ptr certificate(check(X509_new(), "X509_new"));
    check(X509_set_version(certificate.get(), X509_VERSION_3), "X509_set_version");

    // Fresh random serials, so that two certificates of one CA never collide.
    BnPtr serial(check(BN_new(), "BN_new"));
    // At most 127 bits keep the number positive and within 16 bytes of DER, below the 20 bytes
    // X.509 allows for a serial.
    check(BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "BN_rand");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) ? 1 : 0,
          "BN_to_ASN1_INTEGER");

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each bound falls back on its own. With only notAfter set to yesterday, notBefore would still
    // be one hour ago and so later than the end, which is why an expired certificate needs both.
    setTime(X509_getm_notBefore(certificate.get()),
            validity.notBefore.isValid() ? validity.notBefore : now.addSecs(-3600));
    setTime(X509_getm_notAfter(certificate.get()),
            validity.notAfter.isValid() ? validity.notAfter : now.addDays(365));

    // This is the certificate's own name object, edited in place. It has to be filled before the
    // issuer name is set, because a self-signed certificate copies its issuer from here.
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    const QByteArray cn = commonName.toUtf8();
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0),
          "X509_NAME_add_entry_by_txt");
    // The subject key identifier below is a hash of this public key, so the key has to be in place
    // first.
    check(X509_set_pubkey(certificate.get(), key.get()), "X509_set_pubkey");

    // These own the parsed issuer until the function returns; the signer pointers below only
    // borrow from them or from the new certificate.
    X509Ptr issuerCertificate;
    KeyPtr issuerKey;
    if (issuer) {
        issuerCertificate = parseCertificate(issuer->certificatePem);
        issuerKey = parseKey(issuer->keyPem);
    }
    X509 *signerCertificate = issuer ? issuerCertificate.get() : certificate.get();
    EVP_PKEY *signerKey = issuer ? issuerKey.get() : key.get();
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(signerCertificate)),
          "X509_set_issuer_name");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, signerCertificate, certificate.get(), nullptr, nullptr, 0);
    // The subject identifier goes in before the authority one: when the certificate signs itself,
    // "keyid" is looked up in this same certificate and must already be there. The word "always"
    // keeps OpenSSL from leaving it out for a self-signed certificate.
    addExtension(certificate.get(), &context, NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always");

    // This looks at the new key, not the signer's. Only RSA keys can encrypt a TLS session secret,
    // so only they get keyEncipherment; EC and Ed25519 keys just sign.
    const bool rsa = type == CertificateFactory::KeyType::Rsa;
    switch (role) {
    case Role::Ca:
        addExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
        break;
    case Role::Server:
        addExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), &context, NID_key_usage,
                     rsa ? "critical,digitalSignature,keyEncipherment" : "critical,digitalSignature");
        addExtension(certificate.get(), &context, NID_ext_key_usage, "serverAuth");
        // With no names at all the extension is left out, as there would be no value to build it
        // from.
        if (!dnsNames.isEmpty() || !ipAddresses.isEmpty())
            addExtension(certificate.get(), &context, NID_subject_alt_name, altNames(dnsNames, ipAddresses));
        break;
    case Role::Client:
        addExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), &context, NID_key_usage,
                     rsa ? "critical,digitalSignature,keyEncipherment" : "critical,digitalSignature");
        addExtension(certificate.get(), &context, NID_ext_key_usage, "clientAuth");
        break;
    }

    // Ed25519 signs the message itself; it takes no separate digest.
    const bool pureSigner = EVP_PKEY_is_a(signerKey, "ED25519");
    // Signing comes last because the signature covers the fields and extensions set above. The
    // digest follows the signer's key: an RSA server under an Ed25519 CA is signed without one, an
    // Ed25519 server under an RSA CA with SHA-256.
    check(X509_sign(certificate.get(), signerKey, pureSigner ? nullptr : EVP_sha256()), "X509_sign");

    CertificateFactory::Identity identity;
    identity.type = type;
    identity.certificatePem = certificatePem(certificate.get());
    identity.keyPem = privatePem(key.get());
    return identity;
}

// RC2-40 lives in OpenSSL's "legacy" provider; it is loaded into a context of
// its own, together with "default", so the rest of the process keeps the
// library's standard configuration.
OSSL_LIB_CTX *legacyContext()
{
    // Created once, even when threads race, and kept until the process ends.
    static OSSL_LIB_CTX *context = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        context = check(OSSL_LIB_CTX_new(), "OSSL_LIB_CTX_new");
        check(OSSL_PROVIDER_load(context, "legacy"), "loading the legacy provider");
        check(OSSL_PROVIDER_load(context, "default"), "loading the default provider");
    });
    return context;
}

// Frees the elements as well as the stack. A plain function is needed because Deleter takes its
// address as a template argument.
void freeBags(STACK_OF(PKCS12_SAFEBAG) *bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}

void freeSafes(STACK_OF(PKCS7) *safes)
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}

using BagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Deleter<STACK_OF(PKCS12_SAFEBAG), freeBags>>;
using SafesPtr = std::unique_ptr<STACK_OF(PKCS7), Deleter<STACK_OF(PKCS7), freeSafes>>;

} // namespace

QByteArray CertificateFactory::Identity::certificateDer() const
{
    X509Ptr certificate = parseCertificate(certificatePem);
    BioPtr bio = memoryBio();
    check(i2d_X509_bio(bio.get(), certificate.get()), "i2d_X509_bio");
    return bioContents(bio.get());
}

// PKCS#8 DER without encryption, as the cipher and password are null.
QByteArray CertificateFactory::Identity::keyDer() const
{
    KeyPtr privateKey = parseKey(keyPem);
    BioPtr bio = memoryBio();
    check(i2d_PKCS8PrivateKey_bio(bio.get(), privateKey.get(), nullptr, nullptr, 0, nullptr, nullptr),
          "i2d_PKCS8PrivateKey_bio");
    return bioContents(bio.get());
}

QSslCertificate CertificateFactory::Identity::certificate() const
{
    return QSslCertificate(certificatePem, QSsl::Pem);
}

// QSslKey has to be told the algorithm, so type must match the key in keyPem. Ed25519 leaves the
// switch and yields a null key.
QSslKey CertificateFactory::Identity::key() const
{
    switch (type) {
    case KeyType::Rsa:
        return QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    case KeyType::Ec:
        return QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    case KeyType::Ed25519:
        break;
    }
    return QSslKey();
}

// Both texts come from the same key object, so they always belong together.
CertificateFactory::KeyPair CertificateFactory::makeKeyPair(KeyType type)
{
    KeyPtr key = generateKey(type);
    KeyPair pair;
    pair.type = type;
    pair.privatePem = privatePem(key.get());
    pair.publicPem = publicPem(key.get());
    return pair;
}

CertificateFactory::Identity CertificateFactory::makeCa(const QString &commonName, KeyType type,
                                                        const Validity &validity)
{
    return issue(Role::Ca, commonName, {}, {}, type, validity, nullptr);
}

CertificateFactory::Identity CertificateFactory::makeServer(const Identity &issuer, const QString &commonName,
                                                            const QStringList &dnsNames,
                                                            const QStringList &ipAddresses, KeyType type,
                                                            const Validity &validity)
{
    return issue(Role::Server, commonName, dnsNames, ipAddresses, type, validity, &issuer);
}

CertificateFactory::Identity CertificateFactory::makeClient(const Identity &issuer, const QString &commonName,
                                                            KeyType type, const Validity &validity)
{
    return issue(Role::Client, commonName, {}, {}, type, validity, &issuer);
}

CertificateFactory::Identity CertificateFactory::makeSelfSignedServer(const QString &commonName,
                                                                      const QStringList &dnsNames,
                                                                      const QStringList &ipAddresses,
                                                                      KeyType type, const Validity &validity)
{
    // Role::Server with no issuer: the certificate signs itself and yet says CA:FALSE.
    return issue(Role::Server, commonName, dnsNames, ipAddresses, type, validity, nullptr);
}

QByteArray CertificateFactory::pkcs12(const Identity &identity, const QString &friendlyName,
                                      const QString &password, Pkcs12Encryption encryption,
                                      const QList<Identity> &chain)
{
    const bool legacy = encryption == Pkcs12Encryption::Legacy;
    // A null context means the library's default one. The legacy providers are loaded only when a
    // caller asks for that encryption.
    OSSL_LIB_CTX *context = legacy ? legacyContext() : nullptr;
    // The legacy values name complete password-based schemes. Given a plain cipher such as
    // AES-256-CBC, OpenSSL uses PBES2 and derives the key with PBKDF2.
    const int certificateNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    const int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const EVP_MD *mac = legacy ? EVP_sha1() : EVP_sha256();
    const int iterations = PKCS12_DEFAULT_ITER;

    X509Ptr certificate = parseCertificate(identity.certificatePem);
    KeyPtr key = parseKey(identity.keyPem);
    const QByteArray name = friendlyName.toUtf8();
    const QByteArray pass = password.toUtf8();

    unsigned char keyId[EVP_MAX_MD_SIZE];
    unsigned int keyIdLength = 0;
    // The certificate's SHA-1 fingerprint serves as localKeyID. The same bytes on both bags let a
    // reader pair the key with its certificate among the chain.
    check(X509_digest(certificate.get(), EVP_sha1(), keyId, &keyIdLength), "X509_digest");

    // Also checks the bag, so both add calls below can pass their result straight in. An empty
    // friendly name adds no attribute.
    auto label = [&](PKCS12_SAFEBAG *bag) {
        check(bag ? 1 : 0, "adding a safe bag");
        if (!name.isEmpty())
            check(PKCS12_add_friendlyname_utf8(bag, name.constData(), name.size()), "PKCS12_add_friendlyname_utf8");
        check(PKCS12_add_localkeyid(bag, keyId, int(keyIdLength)), "PKCS12_add_localkeyid");
    };

    SafesPtr safes;
    STACK_OF(PKCS7) *rawSafes = nullptr;

    BagsPtr certificateBags;
    {
        STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
        // The first call creates the stack and certificateBags takes it over. The chain loop goes
        // on adding through the raw pointer, which still names the same stack. Only the
        // certificate of each link is used, never its key.
        PKCS12_SAFEBAG *bag = PKCS12_add_cert(&bags, certificate.get());
        certificateBags.reset(bags);
        label(bag);
        for (const Identity &link : chain) {
            X509Ptr linkCertificate = parseCertificate(link.certificatePem);
            check(PKCS12_add_cert(&bags, linkCertificate.get()) ? 1 : 0, "PKCS12_add_cert");
        }
    }
    // rawSafes is null here, so this call creates the list, which safes then owns. The key's safe
    // is later added to that same list, so no second reset is needed.
    check(PKCS12_add_safe_ex(&rawSafes, certificateBags.get(), certificateNid, iterations, pass.constData(),
                             context, nullptr),
          "PKCS12_add_safe_ex (certificates)");
    safes.reset(rawSafes);

    BagsPtr keyBags;
    {
        STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
        PKCS12_SAFEBAG *bag =
            PKCS12_add_key_ex(&bags, key.get(), 0, iterations, keyNid, pass.constData(), context, nullptr);
        keyBags.reset(bags);
        label(bag);
    }
    // The -1 leaves this safe unencrypted: PKCS12_add_key_ex has already encrypted the key inside
    // its bag.
    check(PKCS12_add_safe_ex(&rawSafes, keyBags.get(), -1, 0, nullptr, context, nullptr),
          "PKCS12_add_safe_ex (key)");

    Pkcs12Ptr p12(check(PKCS12_add_safes_ex(safes.get(), 0, context, nullptr), "PKCS12_add_safes_ex"));
    // The MAC covers the packed safes, so it is set after they are in the file. With a null salt
    // OpenSSL picks a random one.
    check(PKCS12_set_mac(p12.get(), pass.constData(), pass.size(), nullptr, 0, iterations, mac), "PKCS12_set_mac");

    BioPtr bio = memoryBio();
    check(i2d_PKCS12_bio(bio.get(), p12.get()), "i2d_PKCS12_bio");
    return bioContents(bio.get());
}

bool CertificateFactory::save(const QString &path, const QByteArray &data)
{
    // QSaveFile writes to a temporary file and replaces path only in commit(). Returning early
    // after a short write therefore leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}
