/*
 * Creates the sandbox's CA and uses it to sign certificates and revocation lists through OpenSSL.
 * setUp loads or makes the CA pair and must succeed before the issuing methods run, since they
 * read the CA key and certificate it leaves in keys. Each issuing method takes the same path:
 * newKey, makeCertificate, addExtension for each extension, then the signature, which has to come
 * last because it covers everything before it. Serial numbers leave as hexadecimal text and come
 * back in that form as entries of revocationList. Failures in setUp are described through
 * openSslReason, while the other methods return an empty or false result.
 */
#include "authority.h"

#include "files.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// This deleter and the three after it let unique_ptr own OpenSSL objects, so the many early
// returns below release them without cleanup code.
struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct Pkcs12Free
{
    void operator()(PKCS12 *p12) const { PKCS12_free(p12); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reports the oldest queued error, which is usually the root cause, and drops the rest so that a
// later failure is not explained by a stale entry.
std::string openSslReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // This text stays in place when the queue is empty, that is, when code is 0.
    char text[256] = "unknown OpenSSL error";
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Null on failure, so callers test the key before they pass it to makeCertificate.
KeyPtr newKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

// Builds an extension from OpenSSL's configuration syntax, where a leading "critical," sets the
// critical flag. Call it before X509_sign: an extension added later would not match the signature.
bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context supplies what some values are computed from: "hash" digests the public key of
    // certificate, and "keyid:always" copies the key identifier of issuer. The public key must
    // therefore be set already, and the issuer must carry a subject key identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // X509_add_ext stores a copy and -1 appends it, so the extension made here is freed whether or
    // not it was added.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for key, named commonName, valid from an hour ago for days,
// issued by issuer (by itself when issuer is null); signed by the caller.
X509Ptr makeCertificate(EVP_PKEY *key, const std::string &commonName, long days, X509 *issuer)
{
    X509Ptr certificate(X509_new());
    if (!certificate)
        return nullptr;
    // A random serial needs no stored counter. Clearing the top bit leaves 127 random bits: a
    // first byte of 0xff becomes 0x7f.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    serial[0] &= 0x7f; // a positive serial number
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    // Writes into the serial field that the certificate already owns, so number can be freed right
    // after.
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Points into the certificate, so the entries added below edit its subject in place and name
    // must not be freed.
    X509_NAME *name = X509_get_subject_name(certificate.get());
    // Version value 2 means X.509 v3, which extensions require. The start lies an hour back so
    // that a peer whose clock is slightly slow still accepts the certificate. The issuer name is
    // set last because a self-issued certificate copies its own subject, which has to be complete
    // by then. The longest lifetime used here, 3650 days, is 315,360,000 seconds and fits a 32-bit
    // long.
    if (!serialSet || X509_set_version(certificate.get(), 2) != 1
        || !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600)
        || !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * 24 * 3600)
        || X509_set_pubkey(certificate.get(), key) != 1
        || X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char *>("Norvane sandbox"), -1, -1, 0)
            != 1
        || X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0)
            != 1
        || X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name) != 1)
        return nullptr;
    return certificate;
}

// An empty string means failure.
std::string toPem(X509 *certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    char *data = nullptr;
    // data points into memory owned by bio, so the text is copied out before bio goes away.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

// No cipher is passed, so the PEM is unencrypted; that is how setUp can load the CA key again
// without a passphrase.
std::string toPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

// BN_bn2hex writes whole bytes in upper case and skips leading zero bytes, so 00 0A FF becomes
// "0AFF". The value is unchanged when revocationList parses it again. Both free calls accept null,
// which covers the failure paths.
std::string serialHex(X509 *certificate)
{
    BIGNUM *number = ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate), nullptr);
    char *hex = number ? BN_bn2hex(number) : nullptr;
    const std::string text = hex ? hex : "";
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

} // namespace

// Defined here so that the header can do without the OpenSSL deleters. Both members are null until
// setUp fills them.
struct Authority::Keys
{
    KeyPtr caKey;
    X509Ptr caCertificate;
};

Authority::Authority() : keys(std::make_unique<Keys>()) { }

// Defaulted here because destroying the unique_ptr needs the complete Keys type, which the header
// only declares.
Authority::~Authority() = default;

bool Authority::setUp(const std::string &dataFolder, std::string *error)
{
    // Stored first, because caPath() and the server paths are built from it.
    folder = dataFolder;
    const std::string keyPath = folder + "/ca-key.pem";
    std::string caPem;
    std::string keyPem;
    // Both reads must succeed for the stored CA to be used. If either fails, a new pair is made
    // and written over both paths, and certificates signed by the earlier CA no longer chain to
    // this one. Files that can be read but not parsed stop the set-up instead, which leaves them
    // untouched.
    if (files::read(caPath(), &caPem) && files::read(keyPath, &keyPem)) {
        BioPtr certificateBio(BIO_new_mem_buf(caPem.data(), int(caPem.size())));
        BioPtr keyBio(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())));
        keys->caCertificate.reset(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
        keys->caKey.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        if (!keys->caCertificate || !keys->caKey) {
            *error = "the CA in " + caPath() + " cannot be read: " + openSslReason();
            return false;
        }
    } else {
        keys->caKey = newKey();
        if (!keys->caKey) {
            *error = "unable to make the CA key: " + openSslReason();
            return false;
        }
        // The null issuer makes the CA its own issuer.
        keys->caCertificate = makeCertificate(keys->caKey.get(), "Norvane sandbox CA", 3650, nullptr);
        X509 *ca = keys->caCertificate.get();
        // CA:TRUE and keyCertSign let it sign certificates, and cRLSign lets it sign the output of
        // revocationList. The subject key identifier is what "keyid:always" copies into the
        // certificates issued later.
        if (!ca || !addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE")
            || !addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign")
            || !addExtension(ca, ca, NID_subject_key_identifier, "hash")
            || X509_sign(ca, keys->caKey.get(), EVP_sha256()) == 0) {
            *error = "unable to make the CA: " + openSslReason();
            return false;
        }
        if (!files::writeAtomically(keyPath, toPem(keys->caKey.get()), error)
            || !files::writeAtomically(caPath(), toPem(ca), error))
            return false;
    }

    KeyPtr serverKey = newKey();
    X509Ptr server = serverKey ? makeCertificate(serverKey.get(), "127.0.0.1", 365, keys->caCertificate.get())
                               : nullptr;
    X509 *ca = keys->caCertificate.get();
    // Clients match the address they dialled against the alternative names, so both the IP address
    // and localhost are listed.
    if (!server || !addExtension(server.get(), ca, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(server.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment")
        || !addExtension(server.get(), ca, NID_ext_key_usage, "serverAuth")
        || !addExtension(server.get(), ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
        || !addExtension(server.get(), ca, NID_authority_key_identifier, "keyid:always")
        || X509_sign(server.get(), keys->caKey.get(), EVP_sha256()) == 0) {
        *error = "unable to make the server certificate: " + openSslReason();
        return false;
    }
    // The certificate file holds the server's own certificate first and the CA after it, the order
    // TLS expects in a chain file. If the key cannot be written, the certificate is not attempted.
    return files::writeAtomically(serverKeyPath(), toPem(serverKey.get()), error)
        && files::writeAtomically(serverCertificatePath(), toPem(server.get()) + toPem(ca), error);
}

// The bundle holds the device's key and certificate but not the CA's certificate. *serial is
// written only on success, so a caller's value survives a failure.
std::string Authority::issueDevice(const std::string &commonName, const std::string &friendlyName,
                                   const std::string &password, std::string *serial) const
{
    KeyPtr key = newKey();
    X509 *ca = keys->caCertificate.get();
    X509Ptr certificate = key ? makeCertificate(key.get(), commonName, 365, ca) : nullptr;
    if (!certificate || !addExtension(certificate.get(), ca, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(certificate.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment")
        || !addExtension(certificate.get(), ca, NID_ext_key_usage, "clientAuth")
        || !addExtension(certificate.get(), ca, NID_authority_key_identifier, "keyid:always")
        || X509_sign(certificate.get(), keys->caKey.get(), EVP_sha256()) == 0) {
        // No reason is returned here, so the queue is emptied to keep these errors out of a later
        // openSslReason.
        ERR_clear_error();
        return {};
    }
    // PKCS12_create gives the certificate and its key the friendly name.
    std::unique_ptr<PKCS12, Pkcs12Free> p12(PKCS12_create(password.c_str(), friendlyName.c_str(), key.get(),
                                                          certificate.get(), nullptr, 0, 0, 0, 0, 0));
    if (!p12) {
        ERR_clear_error();
        return {};
    }
    // A null pointer makes i2d_PKCS12 allocate the buffer itself, which is then released with
    // OPENSSL_free.
    unsigned char *der = nullptr;
    const int size = i2d_PKCS12(p12.get(), &der);
    if (size <= 0) {
        ERR_clear_error();
        return {};
    }
    // Copied by length, because DER can contain zero bytes.
    std::string bytes(reinterpret_cast<const char *>(der), std::size_t(size));
    OPENSSL_free(der);
    if (serial)
        *serial = serialHex(certificate.get());
    return bytes;
}

bool Authority::issueVpnServer(const std::vector<std::string> &addresses, std::string *certificatePem,
                               std::string *keyPem) const
{
    std::string names;
    for (const std::string &address : addresses)
        names += (names.empty() ? "IP:" : ",IP:") + address;
    KeyPtr key = newKey();
    X509 *ca = keys->caCertificate.get();
    X509Ptr certificate = key ? makeCertificate(key.get(), "Norvane sandbox VPN", 365, ca) : nullptr;
    // serverAuth for clients that ask for it, and the IKE intermediate use
    // that others look for.
    if (!certificate || names.empty()
        || !addExtension(certificate.get(), ca, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(certificate.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment")
        || !addExtension(certificate.get(), ca, NID_ext_key_usage, "serverAuth,1.3.6.1.5.5.8.2.2")
        || !addExtension(certificate.get(), ca, NID_subject_alt_name, names.c_str())
        || !addExtension(certificate.get(), ca, NID_authority_key_identifier, "keyid:always")
        || X509_sign(certificate.get(), keys->caKey.get(), EVP_sha256()) == 0) {
        ERR_clear_error();
        return false;
    }
    *certificatePem = toPem(certificate.get());
    *keyPem = toPem(key.get());
    // toPem signals failure with an empty string, so both results are checked. The outputs have
    // been overwritten by then, even when this returns false.
    return !certificatePem->empty() && !keyPem->empty();
}

// Builds the list in the order header, entries, extensions, sort, signature. One entry that cannot
// be encoded fails the whole call, so no list is returned that silently omits a revoked
// certificate.
std::string Authority::revocationList(const std::vector<Revocation> &revoked, std::int64_t number) const
{
    struct CrlFree
    {
        void operator()(X509_CRL *crl) const { X509_CRL_free(crl); }
    };
    std::unique_ptr<X509_CRL, CrlFree> crl(X509_CRL_new());
    X509 *ca = keys->caCertificate.get();
    // Version value 1 means a v2 list, the form that allows the reason codes and the list number
    // added below.
    if (!crl || X509_CRL_set_version(crl.get(), 1) != 1
        || X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca)) != 1) {
        ERR_clear_error();
        return {};
    }
    // Times of this list as OpenSSL's own ASN.1 values.
    auto setTime = [](X509_CRL *list, long offset, int (*setter)(X509_CRL *, const ASN1_TIME *)) {
        // A null first argument allocates a new time. The set1 setters copy it, so it is freed in
        // either case.
        ASN1_TIME *time = X509_gmtime_adj(nullptr, offset);
        const bool set = time && setter(list, time) == 1;
        ASN1_TIME_free(time);
        return set;
    };
    if (!setTime(crl.get(), 0, X509_CRL_set1_lastUpdate) || !setTime(crl.get(), 30L * 24 * 3600, X509_CRL_set1_nextUpdate)) {
        ERR_clear_error();
        return {};
    }
    for (const Revocation &entry : revoked) {
        // Must start as null so that BN_hex2bn allocates the number; it returns 0 when it cannot
        // parse one.
        BIGNUM *serial = nullptr;
        X509_REVOKED *item = X509_REVOKED_new();
        ASN1_TIME *when = ASN1_TIME_set(nullptr, time_t(entry.time));
        ASN1_INTEGER *serialNumber = BN_hex2bn(&serial, entry.serial.c_str()) > 0 ? BN_to_ASN1_INTEGER(serial, nullptr)
                                                                                    : nullptr;
        ASN1_ENUMERATED *reason = ASN1_ENUMERATED_new();
        // X509_CRL_add0_revoked takes ownership of item and therefore stands last in the chain: if
        // made is false, item still belongs to this function. The other setters copy what they are
        // given.
        const bool made = item && when && serialNumber && reason
            && ASN1_ENUMERATED_set(reason, entry.replaced ? CRL_REASON_SUPERSEDED : CRL_REASON_CESSATION_OF_OPERATION)
                == 1
            && X509_REVOKED_set_serialNumber(item, serialNumber) == 1
            && X509_REVOKED_set_revocationDate(item, when) == 1
            && X509_REVOKED_add1_ext_i2d(item, NID_crl_reason, reason, 0, 0) == 1
            && X509_CRL_add0_revoked(crl.get(), item) == 1;
        ASN1_ENUMERATED_free(reason);
        ASN1_INTEGER_free(serialNumber);
        ASN1_TIME_free(when);
        BN_free(serial);
        if (!made) {
            X509_REVOKED_free(item);
            ERR_clear_error();
            return {};
        }
    }
    ASN1_INTEGER *crlNumber = ASN1_INTEGER_new();
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // There is no subject certificate here; the key identifier comes from ca as the issuer.
    X509V3_set_ctx(&context, ca, nullptr, nullptr, crl.get(), 0);
    X509_EXTENSION *authorityKey = X509V3_EXT_conf_nid(nullptr, &context, NID_authority_key_identifier, "keyid:always");
    const bool extended = crlNumber && ASN1_INTEGER_set_int64(crlNumber, number) == 1
        && X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, crlNumber, 0, 0) == 1 && authorityKey
        && X509_CRL_add_ext(crl.get(), authorityKey, -1) == 1;
    X509_EXTENSION_free(authorityKey);
    ASN1_INTEGER_free(crlNumber);
    // Sorting reorders the entries by serial number, so it has to precede the signature.
    if (!extended || X509_CRL_sort(crl.get()) != 1 || X509_CRL_sign(crl.get(), keys->caKey.get(), EVP_sha256()) == 0) {
        ERR_clear_error();
        return {};
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509_CRL(bio.get(), crl.get()) != 1)
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}
