/*
 * Finds, installs and removes certificates in the platform's store, recognising them by friendly
 * name. No state is kept here; each call lists or opens the store anew. When the store cannot be
 * opened, looking up and importing throw, while the removing functions log a warning and return.
 */
#include "system/certificates.h"

#include "common/deployment.h"
#include "platform/certstore.h"

#include <QCryptographicHash>
#include <QtDebug>

#include <stdexcept>

namespace Utility {

namespace {

// The system store hands out friendly names through a buffer of 256 wide
// characters; longer names are compared as it cuts them.
constexpr int friendlyNameLength = 255;

// Used for every name comparison here, so that all agree: a stored name of 300 characters counts
// as its first 255.
QString friendlyName(const platform::StoredCertificate &certificate)
{
    return certificate.friendlyName.left(friendlyNameLength);
}

} // namespace

// Throws when the store cannot be read, so that false means the certificate is absent.
bool hasPersonalCert(const QString &name)
{
    QList<platform::StoredCertificate> store;
    if (!platform::certStore().certificates(&store))
        throw std::runtime_error("Unable to open the cert store");
    for (const platform::StoredCertificate &certificate : qAsConst(store)) {
        if (friendlyName(certificate) == name)
            return true;
    }
    return false;
}

// Format, password and access to the store are checked before the first add, so a failure in any
// of them leaves the store unchanged. The result holds the SHA-256 of each certificate's DER form,
// in the order of the items.
QList<QByteArray> importPersonalCert(const QByteArray &p12)
{
    platform::CertStore &store = platform::certStore();
    if (!store.isPkcs12(p12))
        throw std::runtime_error("Data does not contain a valid p12 cert");
    QList<platform::Pkcs12Item> items;
    if (!store.readPkcs12(p12, Deployment::current().certificatePassword, &items))
        throw std::runtime_error("Unable to export a cert (1)");
    // No list is wanted here, only whether the store opens.
    if (!store.certificates(nullptr))
        throw std::runtime_error("Unable to open the cert store");
    // Certificates added before a failing one stay installed.
    QList<QByteArray> installed;
    for (const platform::Pkcs12Item &item : qAsConst(items)) {
        if (!store.add(item))
            throw std::runtime_error("Unable to export a cert (3)");
        installed << QCryptographicHash::hash(item.certificateDer, QCryptographicHash::Sha256);
    }
    return installed;
}

// Removes the first match only; further certificates of the same name stay.
void removePersonalCert(const QString &name)
{
    platform::CertStore &store = platform::certStore();
    QList<platform::StoredCertificate> certificates;
    if (!store.certificates(&certificates)) {
        qWarning("Utlity::removePersonalCert - unable to open the cert store");
        return;
    }
    for (const platform::StoredCertificate &certificate : qAsConst(certificates)) {
        if (friendlyName(certificate) == name) {
            store.remove(certificate.id);
            return;
        }
    }
}

// The fragment may stand anywhere in the name and its case counts. An empty one matches every
// certificate, and then only keep holds any back.
void removePersonalCerts(const QString &fragment, const QList<QByteArray> &keep)
{
    qInfo("removePersonalCerts");
    platform::CertStore &store = platform::certStore();
    QList<platform::StoredCertificate> certificates;
    if (!store.certificates(&certificates)) {
        qWarning("Utlity::removePersonalCerts - unable to open the cert store");
        return;
    }
    // Collected first and deleted afterwards, so the enumeration stays intact.
    QStringList doomed;
    for (const platform::StoredCertificate &certificate : qAsConst(certificates)) {
        if (friendlyName(certificate).contains(fragment) && !keep.contains(certificate.fingerprint))
            doomed << certificate.id;
    }
    for (const QString &id : qAsConst(doomed))
        store.remove(id);
}

} // namespace Utility
