/*
 * Signs a program by appending a tail to it and checks such a tail later. Signing digests the
 * whole file, signs the digest and writes signature, length and marker behind the program.
 * Verifying walks back from the end: the marker shows that there is a tail, the length in front of
 * it locates the signature, and the bytes before that are digested again. Both directions share
 * the digest, key-type and marker helpers, so a change to the format or the algorithm must be made
 * on both sides.
 */
#include "platform/host/hostcodesign.h"


#include <QDebug>
#include <QFile>
#include <QtEndian>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace platform {

template <>
CodeSign &hostService<CodeSign>()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for its callers.
    static HostCodeSign service;
    return service;
}

namespace {

// These deleters let unique_ptr release each OpenSSL object through its own free function, also on
// the many early returns below.
struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct X509Free
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

constexpr int digestSize = 32; // SHA-256
// One read's worth, 1 MiB, so a large program is not held in memory whole.
constexpr qint64 chunkSize = 1 << 20;
constexpr qint64 lengthSize = 4;

// Keys whose algorithm hashes the message itself and takes no digest
// parameter: they sign the program's digest as their message.
bool signsMessage(EVP_PKEY *key)
{
    // signDigest and verifyDigest both branch on this, so a key takes the same path in signing and
    // in checking.
    return EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "ED448");
}

// Takes the oldest queued error and empties the rest, so that leftovers are not blamed for a later
// failure. The queue belongs to the calling thread, so call this on the thread where the OpenSSL
// call failed.
QString openSslReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return QStringLiteral("unknown OpenSSL error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// A public key, or the key of a certificate, in PEM.
KeyPtr readPublicKey(const QByteArray &pem)
{
    {
        BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
        if (!bio)
            return nullptr;
        if (EVP_PKEY *key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr))
            return KeyPtr(key);
    }
    // The first attempt left its parse error queued and used up its BIO, so the certificate
    // attempt starts with a clean queue and a fresh BIO.
    ERR_clear_error();
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return nullptr;
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!certificate)
        return nullptr;
    // X509_get_pubkey hands out a reference of its own, so the key outlives the certificate
    // released here.
    return KeyPtr(X509_get_pubkey(certificate.get()));
}

// Null stands for every failure, be it malformed PEM or an encrypted key. The error queue is
// cleared, so callers supply their own message.
KeyPtr readPrivateKey(const QByteArray &pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return nullptr;
    // No passphrase callback: an encrypted key must not stop for a prompt.
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char *, int, int, void *) { return 0; }, nullptr));
    ERR_clear_error();
    return key;
}

// SHA-256 of the first length bytes of file, read in chunks from the start.
bool digestPrefix(QFile &file, qint64 length, unsigned char digest[digestSize])
{
    // Starting at 0 and reading exactly length bytes leaves the file positioned right behind the
    // prefix; verifyWithKey reads the signature from there.
    if (!file.seek(0))
        return false;
    DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return false;
    // At least one byte even for an empty prefix, and at most one chunk: a length of 2.5 MiB is
    // read as 1, 1 and 0.5 MiB when the reads come back full.
    QByteArray buffer(int(qMin(chunkSize, qMax<qint64>(length, 1))), Qt::Uninitialized);
    qint64 left = length;
    while (left > 0) {
        const qint64 got = file.read(buffer.data(), qMin<qint64>(left, buffer.size()));
        // Reaching the end before length bytes is a failure too, so a file that shrank meanwhile
        // does not yield a digest of less than was asked for.
        if (got <= 0)
            return false;
        if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(got)) != 1)
            return false;
        left -= got;
    }
    unsigned int size = 0;
    return EVP_DigestFinal_ex(context.get(), digest, &size) == 1 && size == digestSize;
}

bool signDigest(EVP_PKEY *key, const unsigned char digest[digestSize], QByteArray *signature)
{
    size_t size = 0;
    if (signsMessage(key)) {
        DigestContextPtr context(EVP_MD_CTX_new());
        // OpenSSL is called twice, here and in the other branch: first with a null buffer to learn
        // the size to reserve, then to sign.
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1
            || EVP_DigestSign(context.get(), nullptr, &size, digest, digestSize) != 1)
            return false;
        signature->resize(int(size));
        if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature->data()), &size, digest,
                           digestSize)
            != 1)
            return false;
    } else {
        ContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
        // Naming SHA-256 tells OpenSSL that the input is already such a digest; it is not hashed
        // again.
        if (!context || EVP_PKEY_sign_init(context.get()) != 1
            || EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1
            || EVP_PKEY_sign(context.get(), nullptr, &size, digest, digestSize) != 1)
            return false;
        signature->resize(int(size));
        if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char *>(signature->data()), &size, digest,
                          digestSize)
            != 1)
            return false;
    }
    // The second call sets the true size, which for ECDSA can be below the size reserved, because
    // its DER encoding varies in length.
    signature->resize(int(size));
    return true;
}

bool verifyDigest(EVP_PKEY *key, const unsigned char digest[digestSize], const QByteArray &signature)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(signature.constData());
    bool good = false;
    if (signsMessage(key)) {
        DigestContextPtr context(EVP_MD_CTX_new());
        good = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1
            && EVP_DigestVerify(context.get(), bytes, size_t(signature.size()), digest, digestSize) == 1;
    } else {
        ContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
        // Compared with 1 because OpenSSL can report errors as negative numbers, which a plain
        // truth test would take for a match.
        good = context && EVP_PKEY_verify_init(context.get()) == 1
            && EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1
            && EVP_PKEY_verify(context.get(), bytes, size_t(signature.size()), digest, digestSize) == 1;
    }
    ERR_clear_error();
    return good;
}

bool endsWithMarker(QFile &file)
{
    const QByteArray &marker = HostCodeSign::marker();
    const qint64 size = file.size();
    // The size test comes first, as a file shorter than the marker would give a negative offset.
    if (size < marker.size() || !file.seek(size - marker.size()))
        return false;
    return file.read(marker.size()) == marker;
}

} // namespace

const QByteArray &HostCodeSign::marker()
{
    static const QByteArray text = QByteArrayLiteral("~Norvane signature appended~\n");
    return text;
}

// Every failure ends in false and a logged warning. An empty key path fails as well instead of
// skipping the check.
bool HostCodeSign::verify(const QString &programPath, const QString &keyFile) const
{
    QString reason;
    bool trusted = false;
    if (keyFile.isEmpty()) {
        reason = QStringLiteral("no publisher key configured");
    } else {
        QFile file(keyFile);
        if (!file.open(QIODevice::ReadOnly))
            reason = QStringLiteral("unable to read the publisher key: ") + file.errorString();
        else
            trusted = verifyWithKey(programPath, file.readAll(), &reason);
    }
    if (!trusted)
        qWarning().noquote() << "HostCodeSign::verify - not trusted (" + programPath + "):" << reason;
    return trusted;
}

bool HostCodeSign::verifyWithKey(const QString &programPath, const QByteArray &publicKeyPem, QString *reason)
{
    auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };

    KeyPtr key = readPublicKey(publicKeyPem);
    if (!key)
        return fail(QStringLiteral("the publisher key is not a PEM public key"));

    QFile file(programPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());

    const qint64 size = file.size();
    // The marker is 29 bytes, so the fixed part of the tail is 33. A 1000-byte program with a
    // 256-byte signature makes a file of 1289 bytes: the length sits at offset 1256 and
    // programSize comes out as 1289 - 33 - 256 = 1000.
    const qint64 tailSize = lengthSize + marker().size();
    if (!endsWithMarker(file))
        return fail(QStringLiteral("no signature"));
    // A file of 29 to 32 bytes can end with the marker and still have no room for the length.
    if (size < tailSize)
        return fail(QStringLiteral("truncated signature"));
    if (!file.seek(size - tailSize))
        return fail(file.errorString());
    const QByteArray lengthBytes = file.read(lengthSize);
    if (lengthBytes.size() != lengthSize)
        return fail(QStringLiteral("truncated signature"));
    const quint32 signatureSize = qFromBigEndian<quint32>(lengthBytes.constData());
    // The length comes from the file itself, so it is bounded before use: the last test keeps
    // programSize from going negative, and the limit caps the signature read below.
    if (signatureSize == 0 || signatureSize > maxSignatureSize || signatureSize > size - tailSize)
        return fail(QStringLiteral("malformed signature"));
    const qint64 programSize = size - tailSize - signatureSize;

    unsigned char digest[digestSize];
    if (!digestPrefix(file, programSize, digest))
        return fail(QStringLiteral("unable to read the program: ") + file.errorString());
    const QByteArray signature = file.read(signatureSize);
    if (signature.size() != int(signatureSize))
        return fail(QStringLiteral("truncated signature"));
    if (!verifyDigest(key.get(), digest, signature))
        return fail(QStringLiteral("the signature does not verify"));
    return true;
}

bool HostCodeSign::sign(const QString &programPath, const QByteArray &privateKeyPem, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };

    KeyPtr key = readPrivateKey(privateKeyPem);
    if (!key)
        return fail(QStringLiteral("the key is not an unencrypted PEM private key"));

    QFile file(programPath);
    // ExistingOnly keeps a mistyped path from creating an empty file and signing it.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return fail(file.errorString());
    // Signing again would cover the first tail as if it were program bytes.
    if (endsWithMarker(file))
        return fail(QStringLiteral("the file is already signed"));

    const qint64 size = file.size();
    unsigned char digest[digestSize];
    if (!digestPrefix(file, size, digest))
        return fail(QStringLiteral("unable to read the file: ") + file.errorString());
    QByteArray signature;
    if (!signDigest(key.get(), digest, &signature))
        return fail(QStringLiteral("signing failed: ") + openSslReason());

    QByteArray tail = signature;
    char length[lengthSize];
    qToBigEndian<quint32>(quint32(signature.size()), length);
    tail.append(length, lengthSize);
    tail.append(marker());
    // The flush belongs to the test because a buffered write may fail only then. The error text is
    // saved before the file is cut back to its old size, since resize can replace it.
    if (!file.seek(size) || file.write(tail) != tail.size() || !file.flush()) {
        const QString why = file.errorString();
        file.resize(size);
        return fail(QStringLiteral("unable to write the signature: ") + why);
    }
    return true;
}

} // namespace platform
