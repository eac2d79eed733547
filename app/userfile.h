#pragma once

#include <QByteArray>

// AES-256-CBC with PKCS#7 padding over OpenSSL's EVP interface: the
// encryption of the user file. Both return an empty array on any failure,
// wrong padding included, which is how data under another key shows itself.

// With the deployment's user-file key and IV.
QByteArray aesEncrypt(const QByteArray &plain);
QByteArray aesDecrypt(const QByteArray &cipher);

// With an explicit key (32 bytes) and IV (16 bytes); other sizes fail.
QByteArray aesEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv);
QByteArray aesDecrypt(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv);
