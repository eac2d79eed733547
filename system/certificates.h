#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The computer's personal certificate store, where the dialer finds the
// device certificate. Certificates are known only by their friendly names.
namespace Utility {

// Whether a certificate's friendly name equals name exactly.
// Throws std::runtime_error when the store cannot be opened.
bool hasPersonalCert(const QString &name);

// Installs every certificate of the PKCS#12 data, protected with the
// deployment's certificate password; one already present is replaced.
// Returns the fingerprints of the certificates installed.
// Throws std::runtime_error on failure.
QList<QByteArray> importPersonalCert(const QByteArray &p12);

// Deletes the first certificate, in store order, named exactly name.
void removePersonalCert(const QString &name);

// Deletes every certificate whose friendly name contains fragment, but for
// those whose fingerprint is in keep.
void removePersonalCerts(const QString &fragment, const QList<QByteArray> &keep = {});

} // namespace Utility
