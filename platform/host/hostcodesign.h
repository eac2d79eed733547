#pragma once

#include "platform/codesign.h"

#include <QByteArray>

namespace platform {

// Linux: the signature is appended to the program, as Linux does for kernel
// modules, so the signed file is still the same program:
//
//     program bytes | signature | signature length (4 bytes, big-endian) | marker
//
// The marker is "~Norvane signature appended~\n". The signature is made with
// the publisher's private key over the SHA-256 digest of the program bytes:
// RSA (PKCS#1 v1.5) and ECDSA keys sign it as a SHA-256 signature of the
// program, so `openssl dgst -sha256 -verify` agrees; Ed25519 keys sign the
// 32-byte digest itself. The public key is the PEM file named by the
// deployment's PublisherKeyFile.
class HostCodeSign final : public CodeSign
{
public:
    bool verify(const QString &programPath, const QString &publisherKeyFile) const override;

    // Verification against the given public key (PEM), whatever the
    // deployment says; what verify() does once it has the key.
    static bool verifyWithKey(const QString &programPath, const QByteArray &publicKeyPem,
                              QString *reason = nullptr);

    // Appends the signature made with privateKeyPem to the file at
    // programPath. Refuses a file that is already signed. On failure returns
    // false, leaves the file as it was and tells why in error.
    static bool sign(const QString &programPath, const QByteArray &privateKeyPem, QString *error = nullptr);

    static const QByteArray &marker();
    // Longest signature accepted (an RSA 16384-bit signature is 2 KiB).
    static constexpr quint32 maxSignatureSize = 16 * 1024;
};

} // namespace platform
