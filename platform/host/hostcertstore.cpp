/*
 * Keeps certificates on disk, each in a numbered folder holding its friendly name, its DER form
 * and, if there is one, its private key. Adding and removing take a lock file first, so that two
 * processes cannot pick the same number or change an entry together. Listing takes no lock: a new
 * entry is built under a hidden name and appears by a rename once complete. The numbers serve as
 * ids and also give the store its order.
 */
#include "platform/host/hostcertstore.h"

#include "platform/pkcs12file.h"
#include "platform/statefolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

namespace platform {

template <>
CertStore &hostService<CertStore>()
{
    static HostCertStore service;
    return service;
}

namespace {

const QString nameFile = QStringLiteral("name");
const QString certificateFile = QStringLiteral("certificate.der");
const QString keyFile = QStringLiteral("key.der");
// Ids are padded with zeros to this width, so that sorting them as text also sorts them as
// numbers. The choice of the next id relies on it.
constexpr int idDigits = 8;

struct X509Deleter { void operator()(X509 *p) const { X509_free(p); } };

// Null when the bytes do not parse as a certificate. d2i_X509 moves the pointer it is given, hence
// the local copy, and a failed parse leaves errors in OpenSSL's queue, which are cleared so that a
// later call does not report them.
std::unique_ptr<X509, X509Deleter> fromDer(const QByteArray &der)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    std::unique_ptr<X509, X509Deleter> certificate(d2i_X509(nullptr, &bytes, der.size()));
    ERR_clear_error();
    return certificate;
}

// What the system store shows for a certificate without a friendly name:
// the subject's common name, else its unit, organisation or e-mail address.
QString displayName(const QByteArray &der)
{
    const auto certificate = fromDer(der);
    if (!certificate)
        return {};
    const X509_NAME *subject = X509_get_subject_name(certificate.get());
    // The order is the preference. The first attribute that is present and converts to UTF-8
    // decides the name; one that fails to convert is passed over.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index < 0)
            continue;
        unsigned char *utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        if (length < 0)
            continue;
        const QString name = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
        // The conversion allocates this buffer for the caller. The subject and its entries belong
        // to the certificate and are not freed here.
        OPENSSL_free(utf8);
        return name;
    }
    return {};
}

QByteArray fingerprint(const QByteArray &der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}

// Ids are made into paths, one of which is deleted with all its contents. Allowing digits alone
// keeps separators and ".." out.
bool isEntryId(const QString &id)
{
    static const QRegularExpression digits(QStringLiteral("^\\d{%1}$").arg(idDigits));
    return digits.match(id).hasMatch();
}

// Gives the ids in ascending order. Staging folders and other names are left out by the digit
// check.
QStringList entryIds(const QDir &dir)
{
    QStringList ids;
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (isEntryId(name))
            ids << name;
    }
    return ids;
}

// Returning before the commit discards the temporary file and leaves a file already at this path
// unchanged.
bool writeFile(const QString &path, const QByteArray &contents, QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set on the temporary file before anything is written, so that a key is
    // never readable by others, not even for a moment.
    if (!file.setPermissions(permissions))
        return false;
    if (file.write(contents) != contents.size())
        return false;
    return file.commit();
}

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerWritable = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;

bool writeEntry(const QString &path, const Pkcs12Item &item)
{
    if (!writeFile(path + QLatin1Char('/') + nameFile, item.friendlyName.toUtf8(), ownerWritable)
        || !writeFile(path + QLatin1Char('/') + certificateFile, item.certificateDer, ownerWritable))
        return false;
    const QString key = path + QLatin1Char('/') + keyFile;
    // When an entry is replaced by a certificate without a key, the old key file has to go, or the
    // entry would still be listed as having one.
    if (item.privateKeyDer.isEmpty())
        return !QFile::exists(key) || QFile::remove(key);
    return writeFile(key, item.privateKeyDer, ownerOnly);
}

// Holds the store's lock for as long as the object lives; QLockFile releases it when destroyed.
// Callers must check isLocked before they change anything.
class StoreLock final
{
public:
    explicit StoreLock(const QString &folder)
        : lock(folder + QStringLiteral("/.lock"))
    {
        // In milliseconds. A lock older than 30 seconds may be taken over by another process, so
        // work done under it has to stay short.
        lock.setStaleLockTime(30000);
        locked = lock.lock();
    }
    bool isLocked() const { return locked; }

private:
    QLockFile lock;
    bool locked = false;
};

} // namespace

// Creates the folder if needed and limits it to its owner on each call. A store that was never
// used therefore lists as empty and does not fail.
QString HostCertStore::folder()
{
    const QString path = stateFolder() + QStringLiteral("/certificates");
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

bool HostCertStore::isPkcs12(const QByteArray &data) const
{
    return Pkcs12File::parses(data);
}

bool HostCertStore::readPkcs12(const QByteArray &data, const QString &password, QList<Pkcs12Item> *items) const
{
    return Pkcs12File::read(data, password, items);
}

bool HostCertStore::certificates(QList<StoredCertificate> *list) const
{
    const QDir dir(folder());
    if (!dir.exists() || !dir.isReadable())
        return false;
    QList<StoredCertificate> result;
    const QStringList ids = entryIds(dir);
    for (const QString &id : ids) {
        const QString path = dir.filePath(id) + QLatin1Char('/');
        QFile certificate(path + certificateFile);
        if (!certificate.open(QIODevice::ReadOnly))
            continue; // an entry being written by another process
        const QByteArray der = certificate.readAll();
        QFile name(path + nameFile);
        StoredCertificate entry;
        entry.id = id;
        if (name.open(QIODevice::ReadOnly))
            entry.friendlyName = QString::fromUtf8(name.readAll());
        if (entry.friendlyName.isEmpty())
            entry.friendlyName = displayName(der);
        entry.fingerprint = fingerprint(der);
        entry.hasPrivateKey = QFile::exists(path + keyFile);
        result << entry;
    }
    // The caller's list is assigned only on success, and may be null to ask just whether the store
    // opens.
    if (list)
        *list = result;
    return true;
}

bool HostCertStore::add(const Pkcs12Item &item)
{
    // Data that does not parse is refused before the lock is taken or anything is written.
    if (!fromDer(item.certificateDer))
        return false;
    const QString root = folder();
    StoreLock lock(root);
    if (!lock.isLocked())
        return false;
    QDir dir(root);
    // Read under the lock, since both the search for a duplicate and the next number depend on
    // this list staying current.
    const QStringList ids = entryIds(dir);
    const QByteArray wanted = fingerprint(item.certificateDer);
    for (const QString &id : ids) {
        QFile existing(dir.filePath(id) + QLatin1Char('/') + certificateFile);
        if (existing.open(QIODevice::ReadOnly) && fingerprint(existing.readAll()) == wanted)
            return writeEntry(dir.filePath(id), item); // replaced in place, keeping its position
    }

    // One above the highest id in use: with 00000001 and 00000003 present the new entry is
    // 00000004, and the gap stays. An empty store starts at 00000001.
    const qulonglong next = ids.isEmpty() ? 1 : ids.last().toULongLong() + 1;
    const QString id = QStringLiteral("%1").arg(next, idDigits, 10, QLatin1Char('0'));
    // Written aside and renamed, so that readers never see half an entry.
    const QString staging = dir.filePath(QStringLiteral(".new-") + id);
    // Clears what an interrupted attempt may have left under this name, which would make mkdir
    // fail.
    QDir(staging).removeRecursively();
    if (!dir.mkdir(QStringLiteral(".new-") + id))
        return false;
    if (!writeEntry(staging, item) || !dir.rename(QStringLiteral(".new-") + id, id)) {
        QDir(staging).removeRecursively();
        return false;
    }
    return true;
}

bool HostCertStore::remove(const QString &id)
{
    if (!isEntryId(id))
        return false;
    const QString root = folder();
    StoreLock lock(root);
    if (!lock.isLocked())
        return false;
    QDir entry(root + QLatin1Char('/') + id);
    // removeRecursively also succeeds for a folder that is not there, so an unknown id has to be
    // caught here.
    if (!entry.exists())
        return false;
    return entry.removeRecursively();
}

} // namespace platform
