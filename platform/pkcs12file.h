#pragma once

#include "platform/certstore.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

// PKCS#12 data read with OpenSSL into the items the certificate stores take:
// the same reading on every system, whatever the store underneath.
class Pkcs12File final
{
public:
    // Whether data has the form of PKCS#12 at all (before any password).
    static bool parses(const QByteArray &data);
    // Decrypts data: the certificate that has the key, with its key, first,
    // then the other certificates. False for a wrong password or damaged
    // data. moduleFolder is where OpenSSL's legacy module lies when it is not
    // in OpenSSL's own folder; only the first call of the process uses it.
    static bool read(const QByteArray &data, const QString &password, QList<Pkcs12Item> *items,
                     const QString &moduleFolder = QString());
    // One certificate with its key as PKCS#12 under password, in the form
    // every Windows version imports: triple DES with SHA-1 key derivation
    // and a SHA-1 MAC (OpenSSL 3's default HMAC-SHA256 MAC reads as a wrong
    // password to Windows before 10 1709). Empty when item does not encode.
    static QByteArray write(const Pkcs12Item &item, const QByteArray &password);
};

} // namespace platform
