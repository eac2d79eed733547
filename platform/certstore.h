#pragma once

#include "platform/service.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

// One certificate of the computer's personal store.
struct StoredCertificate
{
    QString id;             // stable handle of the entry inside the store
    QString friendlyName;   // as the store reports it
    QByteArray fingerprint; // SHA-256 of the DER certificate
    bool hasPrivateKey = false;
};

// One certificate (with its private key, if the file had one) read from
// PKCS#12 data.
struct Pkcs12Item
{
    QString friendlyName;
    QByteArray certificateDer;
    QByteArray privateKeyDer; // PKCS#8 DER, empty when the file held no key for it
};

// The computer's personal certificate store. Each call opens the store
// afresh, as the callers expect of the system store.
class CertStore
{
public:
    virtual ~CertStore() = default;

    // Whether data is PKCS#12 at all (before any password is tried).
    virtual bool isPkcs12(const QByteArray &data) const = 0;
    // Decrypts PKCS#12 data; false for a wrong password or damaged data.
    virtual bool readPkcs12(const QByteArray &data, const QString &password, QList<Pkcs12Item> *items) const = 0;

    // The certificates in store order; false when the store cannot be opened.
    virtual bool certificates(QList<StoredCertificate> *list) const = 0;
    // Adds a certificate, replacing the one with the same fingerprint.
    virtual bool add(const Pkcs12Item &item) = 0;
    // Deletes the entry with this id; false when there is none.
    virtual bool remove(const QString &id) = 0;
};

template <>
CertStore &hostService<CertStore>();

inline CertStore &certStore()
{
    return get<CertStore>();
}

} // namespace platform
