#pragma once

#include "platform/certstore.h"

namespace platform {

// The personal store ("MY") of the local computer through crypt32, opened
// afresh for every call and closed with force. An entry's id is the SHA-1
// thumbprint of its certificate in hexadecimal, the system's own handle for
// it. A private key goes to the computer's key set, where the dialer looks
// for the machine certificate's key.
class Win32CertStore final : public CertStore
{
public:
    bool isPkcs12(const QByteArray &data) const override;
    bool readPkcs12(const QByteArray &data, const QString &password, QList<Pkcs12Item> *items) const override;

    bool certificates(QList<StoredCertificate> *list) const override;
    bool add(const Pkcs12Item &item) override;
    bool remove(const QString &id) override;

    // Where the key of the entry with this id is kept (empty name: the
    // entry has no key), and whether that key is still there; for tests,
    // which check that no key outlives its entry.
    struct KeyContainer
    {
        QString provider;
        quint32 type = 0; // 0: a CNG storage provider
        QString name;
    };
    static KeyContainer keyContainer(const QString &id);
    static bool exists(const KeyContainer &container);
};

} // namespace platform
