/*
 * Plays the remote-access system from memory: a phone book, stored credentials and a device list
 * held in members, and dials run by a HostDialer. The overridden calls log their name through
 * scripted, which may supply the answer at once; otherwise they check sizes and names and then
 * read or change the members. dial turns an Outcome into a list of steps, and from then on the
 * connection belongs to the dialer, which answers connectStatus and hangUp. One mutex guards the
 * members used here except the dialer, which is also called without it.
 */
#include "fakeras.h"

using namespace platform;

FakeRas::FakeRas()
{
    // entryProperties hands out this record for an empty name, and setEntryProperties refuses any
    // other dwSize, so a default that was read can be written back as it is.
    defaults.dwSize = Ras::EntrySize;
    defaults.dwType = 1;
    defaults.dwfOptions = 0x110;
    deviceList = {
        {Ras::DeviceInfoSize, QStringLiteral("vpn"), QStringLiteral("WAN Miniport (IKEv2)")},
        {Ras::DeviceInfoSize, QStringLiteral("vpn"), QStringLiteral("WAN Miniport (L2TP)")},
    };
}

// The caller must hold the lock, which is not recursive. With results {5, 6} for a call, the first
// call gets 5, the second 6, and the third finds the list used up and goes on normally. *result is
// written only when true is returned.
bool FakeRas::scripted(const QString &call, quint32 *result)
{
    // Logged before the lookup, so calls answered by a script count too.
    log.append(call);
    auto it = scripts.find(call);
    // A used-up list stays in the map, so an empty list means the same as no script.
    if (it == scripts.end() || it->isEmpty())
        return false;
    *result = it->takeFirst();
    return true;
}

void FakeRas::script(const QString &call, const QList<quint32> &results)
{
    std::lock_guard<std::mutex> locker(lock);
    // Replaces what is left of an earlier script for this call; an empty list cancels it.
    scripts[call] = results;
}

QStringList FakeRas::calls() const
{
    std::lock_guard<std::mutex> locker(lock);
    return log;
}

int FakeRas::count(const QString &call) const
{
    std::lock_guard<std::mutex> locker(lock);
    return int(log.count(call));
}

void FakeRas::clearCalls()
{
    std::lock_guard<std::mutex> locker(lock);
    log.clear();
    // dialed is kept, so after this the indices of reportLate no longer match those of dials().
    // Scripts and queued outcomes stay as well.
    dialLog.clear();
}

void FakeRas::setDefaultEntry(const RasEntry &entry)
{
    std::lock_guard<std::mutex> locker(lock);
    defaults = entry;
}

void FakeRas::setDevices(const QList<RasDevice> &devices)
{
    std::lock_guard<std::mutex> locker(lock);
    deviceList = devices;
}

QMap<QString, RasEntry> FakeRas::entries() const
{
    std::lock_guard<std::mutex> locker(lock);
    return book;
}

bool FakeRas::hasEntry(const QString &name) const
{
    std::lock_guard<std::mutex> locker(lock);
    return book.contains(name);
}

void FakeRas::removeEntry(const QString &name)
{
    std::lock_guard<std::mutex> locker(lock);
    book.remove(name);
}

void FakeRas::addEntry(const QString &name, const RasEntry &entry)
{
    std::lock_guard<std::mutex> locker(lock);
    book.insert(name, entry);
}

QMap<QString, RasCredentials> FakeRas::credentials() const
{
    std::lock_guard<std::mutex> locker(lock);
    return stored;
}

QList<RasDialParams> FakeRas::dials() const
{
    std::lock_guard<std::mutex> locker(lock);
    return dialLog;
}

void FakeRas::queueOutcome(const Outcome &outcome)
{
    std::lock_guard<std::mutex> locker(lock);
    outcomes.append(outcome);
}

void FakeRas::setRandomFailures(double rate, const QList<quint32> &codes, quint32 seed)
{
    std::lock_guard<std::mutex> locker(lock);
    failureRate = rate;
    failureCodes = codes;
    // Seeding restarts the sequence: the same seed, settings and order of dials draw the same
    // failures again.
    random.seed(seed);
}

void FakeRas::setStepDelay(int milliseconds)
{
    std::lock_guard<std::mutex> locker(lock);
    stepDelay = milliseconds;
}

int FakeRas::dropConnections()
{
    return dialer.dropAll();
}

void FakeRas::reportLate(quint32 state, quint32 error, int dial)
{
    RasDialNotifier notifier;
    RasConnection connection = 0;
    {
        std::lock_guard<std::mutex> locker(lock);
        // After three dials, -1 becomes 2 and -3 becomes 0, while -4 and 3 fall outside and are
        // ignored. Only dials handed to the dialer count, not scripted or refused ones.
        const int index = dial < 0 ? dialed.size() + dial : dial;
        if (index < 0 || index >= dialed.size())
            return;
        // Copied so that the lock is free before the dialer is called: a notifier may call back
        // into this object.
        notifier = dialed.at(index).first;
        connection = dialed.at(index).second;
    }
    dialer.reportLate(notifier, connection, state, error);
}

quint32 FakeRas::validateEntryName(const QString &entry)
{
    std::lock_guard<std::mutex> locker(lock);
    quint32 result;
    if (scripted(QStringLiteral("validateEntryName"), &result))
        return result;
    if (entry.isEmpty())
        return Ras::ErrorInvalidName;
    // Success means that the name is still free. Names compare with regard to case.
    return book.contains(entry) ? Ras::ErrorAlreadyExists : Ras::Success;
}

quint32 FakeRas::entryPropertiesSize(const QString &, quint32 *entrySize, quint32 *deviceInfoSize)
{
    std::lock_guard<std::mutex> locker(lock);
    quint32 result;
    if (scripted(QStringLiteral("entryPropertiesSize"), &result))
        return result;
    *entrySize = Ras::EntrySize;
    *deviceInfoSize = 0;
    // The normal answer of a size query, not a failure: the sizes are set. A scripted result
    // leaves them untouched.
    return Ras::ErrorBufferTooSmall;
}

quint32 FakeRas::entryProperties(const QString &entry, RasEntry *properties)
{
    std::lock_guard<std::mutex> locker(lock);
    quint32 result;
    if (scripted(QStringLiteral("entryProperties"), &result))
        return result;
    // The caller fills in dwSize before the call, even to read the defaults.
    if (properties->dwSize != Ras::EntrySize)
        return Ras::ErrorInvalidSize;
    if (entry.isEmpty()) {
        *properties = defaults;
        return Ras::Success;
    }
    if (!book.contains(entry))
        return Ras::ErrorCannotFindPhonebookEntry;
    *properties = book.value(entry);
    return Ras::Success;
}

quint32 FakeRas::setEntryProperties(const QString &entry, const RasEntry &properties)
{
    std::lock_guard<std::mutex> locker(lock);
    quint32 result;
    if (scripted(QStringLiteral("setEntryProperties"), &result))
        return result;
    if (properties.dwSize != Ras::EntrySize)
        return Ras::ErrorInvalidSize;
    book.insert(entry, properties);
    return Ras::Success;
}

quint32 FakeRas::deleteEntry(const QString &entry)
{
    std::lock_guard<std::mutex> locker(lock);
    quint32 result;
    if (scripted(QStringLiteral("deleteEntry"), &result))
        return result;
    // Done before the entry is looked up, so credentials left over by removeEntry go too, even
    // though the answer is then that the entry was not found.
    stored.remove(entry);
    return book.remove(entry) ? Ras::Success : Ras::ErrorCannotFindPhonebookEntry;
}

quint32 FakeRas::deviceCount(quint32 *count)
{
    std::lock_guard<std::mutex> locker(lock);
    quint32 result;
    if (scripted(QStringLiteral("deviceCount"), &result))
        return result;
    *count = quint32(deviceList.size());
    return Ras::ErrorBufferTooSmall;
}

quint32 FakeRas::devices(QList<RasDevice> *list)
{
    std::lock_guard<std::mutex> locker(lock);
    quint32 result;
    if (scripted(QStringLiteral("devices"), &result))
        return result;
    // The list is input as well: the caller sizes it from deviceCount and sets dwSize in its first
    // element.
    if (list->isEmpty() || list->first().dwSize != Ras::DeviceInfoSize)
        return Ras::ErrorInvalidSize;
    // A longer list is accepted and shrinks to the devices there are: five elements passed in
    // become two with the default devices.
    if (list->size() < deviceList.size())
        return Ras::ErrorBufferTooSmall;
    *list = deviceList;
    return Ras::Success;
}

quint32 FakeRas::setCredentials(const QString &entry, const RasCredentials &credentials, bool clear)
{
    std::lock_guard<std::mutex> locker(lock);
    quint32 result;
    if (scripted(QStringLiteral("setCredentials"), &result))
        return result;
    if (credentials.dwSize != Ras::CredentialsSize)
        return Ras::ErrorInvalidSize;
    if (!book.contains(entry))
        return Ras::ErrorCannotFindPhonebookEntry;
    // Clearing drops the whole record, whatever the passed credentials contain, and succeeds when
    // nothing was stored.
    if (clear)
        stored.remove(entry);
    else
        stored.insert(entry, credentials);
    return Ras::Success;
}

quint32 FakeRas::dial(const RasDialParams &params, RasDialNotifier notifier, std::atomic<RasConnection> *connection)
{
    std::lock_guard<std::mutex> locker(lock);
    quint32 result;
    if (scripted(QStringLiteral("dial"), &result))
        return result;
    if (params.dwSize != Ras::DialParamsSize)
        return Ras::ErrorInvalidSize;
    if (!book.contains(params.szEntryName))
        return Ras::ErrorCannotFindPhonebookEntry;
    // Only dials that passed the checks get here, so dials() can be shorter than count("dial").
    dialLog.append(params);

    Outcome outcome;
    // A queued outcome goes first and draws no random number; a default one therefore forces a
    // success even at rate 1. The draw lies in [0, 1), so rate 1 fails every other dial, given at
    // least one code.
    if (!outcomes.isEmpty())
        outcome = outcomes.takeFirst();
    else if (failureRate > 0 && !failureCodes.isEmpty() && random.generateDouble() < failureRate)
        outcome.error = failureCodes.at(int(random.bounded(quint32(failureCodes.size()))));

    QList<HostDialer::Step> steps;
    const quint32 states[] = {Ras::OpenPort, Ras::PortOpened, Ras::ConnectDevice, Ras::DeviceConnected,
                              Ras::AllDevicesConnected, Ras::Authenticate, Ras::Authenticated, Ras::Connected};
    // A failure at ConnectDevice gives three steps: OpenPort, PortOpened, and ConnectDevice with
    // the error. A failState that is not among these states is never met, so all eight steps run
    // without error.
    for (quint32 state : states) {
        HostDialer::Step step;
        step.state = state;
        step.delayMs = stepDelay;
        if (outcome.error && state == outcome.failState) {
            step.error = outcome.error;
            steps.append(step);
            break;
        }
        steps.append(step);
    }
    // Still under the lock taken at the start, so dialed and dialLog grow in the same order.
    // Success only says that the dial began; how it ends reaches the notifier.
    dialed.append({notifier, dialer.dial(notifier, steps, connection, outcome.early)});
    return Ras::Success;
}

quint32 FakeRas::connectStatus(RasConnection connection, RasConnStatus *status)
{
    {
        // Held for the script lookup only; the dialer is asked after the block has released it.
        std::lock_guard<std::mutex> locker(lock);
        quint32 result;
        if (scripted(QStringLiteral("connectStatus"), &result))
            return result;
    }
    return dialer.connectStatus(connection, status);
}

quint32 FakeRas::hangUp(RasConnection connection)
{
    {
        std::lock_guard<std::mutex> locker(lock);
        quint32 result;
        if (scripted(QStringLiteral("hangUp"), &result))
            return result;
    }
    // Reached without the lock, so a notifier running meanwhile can still use this object.
    return dialer.hangUp(connection);
}
