/*
 * Keeps a phone book as one JSON object in the state folder and plays a dial as a list of timed
 * steps handed to the dialer. Calls that use the book take bookLock, read the whole file and,
 * after a change, write it all back. A record holds the entry's properties and a flag for a
 * pre-shared key; dial() copies both before it builds its steps, so later edits do not alter a
 * running dial. takeControl() lets a control file change the outcome of a dial or drop a
 * connection.
 */
#include "platform/host/hostras.h"

#include "platform/certstore.h"
#include "platform/statefolder.h"

#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

namespace platform {

namespace {

const QString bookFile = QStringLiteral("/phonebook.json");
const QString controlFile = QStringLiteral("/dialer-control.ini");

// dwSize is left out, as fromJson() sets it again. qint64 holds the full range of a quint32, so no
// large flag value turns negative.
QJsonObject toJson(const RasEntry &e)
{
    return QJsonObject{
        {QStringLiteral("dwfOptions"), qint64(e.dwfOptions)},
        {QStringLiteral("dwfOptions2"), qint64(e.dwfOptions2)},
        {QStringLiteral("dwfNetProtocols"), qint64(e.dwfNetProtocols)},
        {QStringLiteral("dwFramingProtocol"), qint64(e.dwFramingProtocol)},
        {QStringLiteral("dwVpnStrategy"), qint64(e.dwVpnStrategy)},
        {QStringLiteral("dwRedialCount"), qint64(e.dwRedialCount)},
        {QStringLiteral("dwRedialPause"), qint64(e.dwRedialPause)},
        {QStringLiteral("dwIdleDisconnectSeconds"), qint64(e.dwIdleDisconnectSeconds)},
        {QStringLiteral("dwEncryptionType"), qint64(e.dwEncryptionType)},
        {QStringLiteral("dwType"), qint64(e.dwType)},
        {QStringLiteral("szDeviceType"), e.szDeviceType},
        {QStringLiteral("szDeviceName"), e.szDeviceName},
        {QStringLiteral("szLocalPhoneNumber"), e.szLocalPhoneNumber},
    };
}

RasEntry fromJson(const QJsonObject &o)
{
    // toInt() would give 0 for numbers above 2147483647, such as a flag word with its top bit set;
    // going through a 64-bit integer keeps them. A missing key gives 0.
    auto number = [&o](const char *key) { return quint32(o.value(QLatin1String(key)).toVariant().toLongLong()); };
    RasEntry e;
    e.dwSize = Ras::EntrySize;
    e.dwfOptions = number("dwfOptions");
    e.dwfOptions2 = number("dwfOptions2");
    e.dwfNetProtocols = number("dwfNetProtocols");
    e.dwFramingProtocol = number("dwFramingProtocol");
    e.dwVpnStrategy = number("dwVpnStrategy");
    e.dwRedialCount = number("dwRedialCount");
    e.dwRedialPause = number("dwRedialPause");
    e.dwIdleDisconnectSeconds = number("dwIdleDisconnectSeconds");
    e.dwEncryptionType = number("dwEncryptionType");
    e.dwType = number("dwType");
    e.szDeviceType = o.value(QLatin1String("szDeviceType")).toString();
    e.szDeviceName = o.value(QLatin1String("szDeviceName")).toString();
    e.szLocalPhoneNumber = o.value(QLatin1String("szLocalPhoneNumber")).toString();
    return e;
}

// The key of a pre-shared key is only remembered as being set: the stand-in
// never needs its value, so it never writes it to disk.
const QString presharedKeySet = QStringLiteral("presharedKeySet");
const QString properties = QStringLiteral("properties");

// A store that cannot be read counts as one without a certificate.
bool hasMachineCertificate()
{
    QList<StoredCertificate> list;
    if (!certStore().certificates(&list))
        return false;
    for (const StoredCertificate &certificate : list) {
        if (certificate.hasPrivateKey)
            return true;
    }
    return false;
}

} // namespace

RasEntry HostRas::defaultEntry()
{
    RasEntry e;
    e.dwSize = Ras::EntrySize;
    e.dwfOptions = 0x00000110;
    e.dwfNetProtocols = 0x4;
    e.dwFramingProtocol = 0x1;
    e.dwRedialCount = 3;
    e.dwRedialPause = 60;
    e.dwEncryptionType = 1;
    e.dwType = 1; // a dial-up entry until a device is chosen
    return e;
}

QList<RasDevice> HostRas::deviceList()
{
    return {
        {Ras::DeviceInfoSize, QStringLiteral("vpn"), QStringLiteral("WAN Miniport (IKEv2)")},
        {Ras::DeviceInfoSize, QStringLiteral("vpn"), QStringLiteral("WAN Miniport (L2TP)")},
    };
}

// Blank names, names over 256 UTF-16 units and names with a leading dot are refused, as are
// control characters below 0x20 and the characters Windows forbids in file names.
bool HostRas::isValidEntryName(const QString &entry)
{
    if (entry.trimmed().isEmpty() || entry.size() > 256 || entry.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : entry) {
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            return false;
    }
    return true;
}

// The caller must hold bookLock. A missing, unreadable or malformed file reads as an empty book.
QJsonObject HostRas::readBook() const
{
    QFile file(stateFolder() + bookFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool HostRas::writeBook(const QJsonObject &book) const
{
    // The old book stays whole until commit() puts the new file in its place; commit() also fails
    // if the write did.
    QSaveFile file(stateFolder() + bookFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(book).toJson());
    return file.commit();
}

// Takes the first match and writes the other lines back as they were. With "[next]" followed by
// "error=868", asking for next and error returns "868" and leaves only the section line; a later
// duplicate would stay for the next call.
QString HostRas::takeControl(const QString &section, const QString &key)
{
    QFile file(stateFolder() + controlFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    QString current;
    QString value;
    QByteArray rest;
    bool found = false;
    for (const QByteArray &raw : lines) {
        QString line = QString::fromUtf8(raw).trimmed();
        // Comments: whole lines, or the end of a line after a blank.
        if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            rest += raw + '\n';
            continue;
        }
        // The blank is required: "868 ; note" is cut to "868", while "a;b" stays whole.
        static const QRegularExpression trailingComment(QStringLiteral("\\s+[;#].*$"));
        line.remove(trailingComment);
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            current = line.mid(1, line.size() - 2).trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        if (!found && equals > 0 && current.compare(section, Qt::CaseInsensitive) == 0
            && line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            value = line.mid(equals + 1).trimmed();
            found = true;
            continue;
        }
        rest += raw + '\n';
    }
    if (!found)
        return {};
    // split() yields one piece more than there are line breaks, and each kept piece got one, so
    // the last is surplus.
    rest.chop(1);
    QSaveFile out(stateFolder() + controlFile);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(rest);
        out.commit();
    }
    return value;
}

quint32 HostRas::validateEntryName(const QString &entry)
{
    if (!isValidEntryName(entry))
        return Ras::ErrorInvalidName;
    std::lock_guard<std::mutex> locker(bookLock);
    return readBook().contains(entry) ? Ras::ErrorAlreadyExists : Ras::Success;
}

// A size query: ErrorBufferTooSmall is its normal answer, given together with the sizes. An empty
// name stands for the default entry and needs no phone book.
quint32 HostRas::entryPropertiesSize(const QString &entry, quint32 *entrySize, quint32 *deviceInfoSize)
{
    if (!entry.isEmpty()) {
        std::lock_guard<std::mutex> locker(bookLock);
        if (!readBook().contains(entry))
            return Ras::ErrorCannotFindPhonebookEntry;
    }
    *entrySize = Ras::EntrySize;
    *deviceInfoSize = 0;
    return Ras::ErrorBufferTooSmall;
}

// The caller sets dwSize before the call to show which layout it expects. The parameter hides the
// constant properties, hence the qualified name below.
quint32 HostRas::entryProperties(const QString &entry, RasEntry *properties)
{
    if (properties->dwSize != Ras::EntrySize)
        return Ras::ErrorInvalidSize;
    if (entry.isEmpty()) {
        *properties = defaultEntry();
        return Ras::Success;
    }
    std::lock_guard<std::mutex> locker(bookLock);
    const QJsonObject book = readBook();
    if (!book.contains(entry))
        return Ras::ErrorCannotFindPhonebookEntry;
    *properties = fromJson(book.value(entry).toObject().value(platform::properties).toObject());
    return Ras::Success;
}

quint32 HostRas::setEntryProperties(const QString &entry, const RasEntry &entryProperties)
{
    if (entryProperties.dwSize != Ras::EntrySize)
        return Ras::ErrorInvalidSize;
    if (!isValidEntryName(entry))
        return Ras::ErrorInvalidName;
    std::lock_guard<std::mutex> locker(bookLock);
    QJsonObject book = readBook();
    // Starting from the stored record keeps its pre-shared key flag; a new entry starts from an
    // empty one.
    QJsonObject record = book.value(entry).toObject();
    record.insert(properties, toJson(entryProperties));
    book.insert(entry, record);
    return writeBook(book) ? Ras::Success : Ras::ErrorCannotFindPhonebookEntry;
}

quint32 HostRas::deleteEntry(const QString &entry)
{
    std::lock_guard<std::mutex> locker(bookLock);
    QJsonObject book = readBook();
    if (!book.contains(entry))
        return Ras::ErrorCannotFindPhonebookEntry;
    book.remove(entry);
    writeBook(book);
    return Ras::Success;
}

quint32 HostRas::deviceCount(quint32 *count)
{
    *count = quint32(deviceList().size());
    return Ras::ErrorBufferTooSmall;
}

// The list is input as well: its length is the room offered and its first element carries the
// structure size. With two devices, a list of one is too small, and a list of three is cut to two.
quint32 HostRas::devices(QList<RasDevice> *list)
{
    if (list->isEmpty() || list->first().dwSize != Ras::DeviceInfoSize)
        return Ras::ErrorInvalidSize;
    const QList<RasDevice> all = deviceList();
    if (list->size() < all.size())
        return Ras::ErrorBufferTooSmall;
    *list = all;
    return Ras::Success;
}

quint32 HostRas::setCredentials(const QString &entry, const RasCredentials &credentials, bool clear)
{
    if (credentials.dwSize != Ras::CredentialsSize)
        return Ras::ErrorInvalidSize;
    std::lock_guard<std::mutex> locker(bookLock);
    QJsonObject book = readBook();
    if (!book.contains(entry))
        return Ras::ErrorCannotFindPhonebookEntry;
    if (credentials.dwMask & Ras::CredentialsPresharedKey) {
        QJsonObject record = book.value(entry).toObject();
        record.insert(presharedKeySet, !clear && !credentials.szPassword.isEmpty());
        book.insert(entry, record);
        writeBook(book);
    }
    return Ras::Success;
}

// Success means that the steps were handed to the dialer; failures found by their checks are
// reported later, through the notifier.
quint32 HostRas::dial(const RasDialParams &params, RasDialNotifier notifier, std::atomic<RasConnection> *connection)
{
    constexpr quint32 invalidParameter = 87;
    if (params.dwSize != Ras::DialParamsSize)
        return Ras::ErrorInvalidSize;
    if (!notifier || !connection)
        return invalidParameter;
    QJsonObject record;
    {
        std::lock_guard<std::mutex> locker(bookLock);
        const QJsonObject book = readBook();
        if (!book.contains(params.szEntryName))
            return Ras::ErrorCannotFindPhonebookEntry;
        record = book.value(params.szEntryName).toObject();
    }
    const RasEntry entry = fromJson(record.value(properties).toObject());
    const bool presharedKey = record.value(presharedKeySet).toBool();
    // Read after the checks above, so a refused dial does not use it up. A missing or non-numeric
    // value gives 0, which means no forced error.
    const quint32 forced = takeControl(QStringLiteral("next"), QStringLiteral("error")).toUInt();
    const QString server = params.szPhoneNumber;

    auto step = [](quint32 state, HostDialer::Check check = {}) {
        HostDialer::Step s;
        s.state = state;
        s.delayMs = stepDelayMs;
        s.check = std::move(check);
        return s;
    };
    QList<HostDialer::Step> steps;
    steps << step(Ras::OpenPort) << step(Ras::PortOpened);
    // The lookup may block, so it waits for its step instead of holding up the caller. Captures
    // are copies because the step can outlive this call.
    steps << step(Ras::ConnectDevice, [forced, server]() -> quint32 {
        if (forced)
            return forced;
        return QHostInfo::fromName(server).addresses().isEmpty() ? Ras::ErrorServerNameNotResolved : 0;
    });
    steps << step(Ras::DeviceConnected) << step(Ras::AllDevicesConnected);
    // Strategy 3 is judged by the pre-shared key alone, any other value by the certificate. The
    // key flag dates from the start of the dial; the certificate store is asked when the step
    // runs.
    steps << step(Ras::Authenticate, [entry, presharedKey]() -> quint32 {
        if (entry.dwVpnStrategy == 3 && !presharedKey)
            return Ras::ErrorPresharedKeyFailure;
        if (entry.dwVpnStrategy != 3 && !hasMachineCertificate())
            return Ras::ErrorNoMachineCertificate;
        return 0;
    });
    steps << step(Ras::Authenticated) << step(Ras::Connected);
    dialer.dial(notifier, steps, connection);
    return Ras::Success;
}

quint32 HostRas::connectStatus(RasConnection connection, RasConnStatus *status)
{
    // The order of the conditions below matters: the control key is taken only once the connection
    // is up, and drop() runs only if the key said true.
    const quint32 result = dialer.connectStatus(connection, status);
    // A drop asked for in the control file is used up by the first
    // established connection whose status is read.
    if (result == Ras::Success && status->rasconnstate == Ras::Connected
        && takeControl(QStringLiteral("connection"), QStringLiteral("drop")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        && dialer.drop(connection)) {
        // status was filled in before the drop, so it is corrected here.
        status->rasconnstate = Ras::Disconnected;
    }
    return result;
}

quint32 HostRas::hangUp(RasConnection connection)
{
    return dialer.hangUp(connection);
}

} // namespace platform
