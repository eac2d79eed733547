#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

// Keys, certificates and PKCS#12 files made with OpenSSL for the tests: a
// private CA, server and client certificates it signs, self-signed servers,
// bare key pairs for signing, and PKCS#12 bundles in today's and in the old
// (RC2/3DES, SHA-1) encryption that older systems and backends still emit.
//
// Everything is returned as PEM text, so values can be copied, compared and
// written to files without touching OpenSSL types. Every call makes fresh keys
// and a fresh random serial number.
//
// A fixture that cannot be made is a broken machine, not a test outcome: any
// OpenSSL failure (or an unparsable IP address) aborts with qFatal, naming the
// step and OpenSSL's reason.
//
//     const auto ca = CertificateFactory::makeCa("Test CA");
//     const auto server = CertificateFactory::makeServer(ca, "localhost");
//     sslConfig.setLocalCertificate(server.certificate());
//     sslConfig.setPrivateKey(server.key());
//     CertificateFactory::save(dir.filePath("ca.pem"), ca.certificatePem);
//     const QByteArray p12 = CertificateFactory::pkcs12(
//         client, "My device", "secret", CertificateFactory::Pkcs12Encryption::Legacy, {ca});
class CertificateFactory final
{
public:
    enum class KeyType {
        Rsa,     // RSA 2048
        Ec,      // ECDSA on P-256
        Ed25519, // no QSslKey form: Qt 5 cannot hold it
    };

    enum class Pkcs12Encryption {
        // AES-256-CBC with PBKDF2 for keys and certificates, SHA-256 MAC.
        Current,
        // PBE-SHA1-RC2-40 for certificates, PBE-SHA1-3DES for the key,
        // SHA-1 MAC (needs OpenSSL's "legacy" provider, loaded here).
        Legacy,
    };

    struct KeyPair
    {
        KeyType type = KeyType::Rsa;
        QByteArray privatePem; // PKCS#8, unencrypted
        QByteArray publicPem;  // SubjectPublicKeyInfo ("BEGIN PUBLIC KEY")

        bool isNull() const { return privatePem.isEmpty(); }
    };

    // A certificate together with its private key.
    struct Identity
    {
        KeyType type = KeyType::Rsa;
        QByteArray certificatePem;
        QByteArray keyPem; // PKCS#8, unencrypted

        bool isNull() const { return certificatePem.isEmpty(); }
        QByteArray certificateDer() const;
        QByteArray keyDer() const; // PKCS#8 DER
        QSslCertificate certificate() const;
        QSslKey key() const; // null for Ed25519
    };

    // Validity of a new certificate; the default is from one hour ago to a
    // year ahead. Tests of expired or not-yet-valid certificates set both.
    struct Validity
    {
        QDateTime notBefore;
        QDateTime notAfter;
    };

    static KeyPair makeKeyPair(KeyType type = KeyType::Rsa);

    // A self-signed CA (basicConstraints CA:TRUE, keyCertSign, cRLSign).
    static Identity makeCa(const QString &commonName, KeyType type = KeyType::Rsa,
                           const Validity &validity = {});

    // A TLS server certificate signed by issuer, with the given DNS names and
    // IP addresses (IPv4 or IPv6 text) as subjectAltNames, serverAuth usage.
    static Identity makeServer(const Identity &issuer, const QString &commonName,
                               const QStringList &dnsNames = {QStringLiteral("localhost")},
                               const QStringList &ipAddresses = {QStringLiteral("127.0.0.1"),
                                                                 QStringLiteral("::1")},
                               KeyType type = KeyType::Rsa, const Validity &validity = {});

    // A TLS client certificate signed by issuer (clientAuth usage), as the
    // backend issues per device.
    static Identity makeClient(const Identity &issuer, const QString &commonName,
                               KeyType type = KeyType::Rsa, const Validity &validity = {});

    // A server certificate that signs itself (not a CA): what an untrusted
    // server presents.
    static Identity makeSelfSignedServer(const QString &commonName,
                                         const QStringList &dnsNames = {QStringLiteral("localhost")},
                                         const QStringList &ipAddresses = {QStringLiteral("127.0.0.1"),
                                                                           QStringLiteral("::1")},
                                         KeyType type = KeyType::Rsa, const Validity &validity = {});

    // A PKCS#12 file (DER) holding identity's certificate and key, both
    // carrying friendlyName (UTF-8 as BMPString) and a common localKeyID,
    // followed by the chain certificates (no key, no friendly name).
    static QByteArray pkcs12(const Identity &identity, const QString &friendlyName,
                             const QString &password,
                             Pkcs12Encryption encryption = Pkcs12Encryption::Current,
                             const QList<Identity> &chain = {});

    // Writes data to path, replacing the file; false when it cannot.
    static bool save(const QString &path, const QByteArray &data);
};
