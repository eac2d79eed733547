#pragma once

#include "platform/certstore.h"

namespace platform {

// Linux: a personal store on OpenSSL in the state folder, one entry per
// certificate ("certificates/<id>/": "name", "certificate.der" and, when the
// certificate came with one, "key.der" readable by the owner only). Store
// order is the order of the ids, which grow with every new entry.
class HostCertStore final : public CertStore
{
public:
    bool isPkcs12(const QByteArray &data) const override;
    bool readPkcs12(const QByteArray &data, const QString &password, QList<Pkcs12Item> *items) const override;

    bool certificates(QList<StoredCertificate> *list) const override;
    bool add(const Pkcs12Item &item) override;
    bool remove(const QString &id) override;

    // The folder of the entries; created on first use.
    static QString folder();
};

} // namespace platform
