#pragma once

#include "platform/host/hostdialer.h"
#include "platform/ras.h"

#include <QList>
#include <QMap>
#include <mutex>
#include <QRandomGenerator>
#include <QStringList>

// A scriptable, recording dialer for tests. Like the system's, it reports a
// dial's progress to the notifier from its own thread and releases a
// connection only after it has been hung up and no report of it is being
// delivered. Every call is recorded by name; scripted results override what
// the phone book would answer, one call at a time. Safe to use from any thread.
class FakeRas final : public platform::Ras
{
public:
    // How one dial goes: reported state by state, a failure ends it.
    struct Outcome
    {
        quint32 error = 0;                              // 0: the dial connects
        quint32 failState = platform::Ras::ConnectDevice; // where a failure is reported
        // The first report comes before dial has stored the connection, as
        // the system's may.
        bool early = false;
    };

    FakeRas();

    // The next calls of the named function return these codes in turn
    // (the function does nothing else), then it behaves normally again.
    void script(const QString &call, const QList<quint32> &results);
    QStringList calls() const;
    int count(const QString &call) const;
    // Forgets the recorded calls and dials.
    void clearCalls();

    void setDefaultEntry(const platform::RasEntry &entry);
    void setDevices(const QList<platform::RasDevice> &devices);
    QMap<QString, platform::RasEntry> entries() const;
    bool hasEntry(const QString &name) const;
    // Deletes an entry behind the program's back.
    void removeEntry(const QString &name);
    void addEntry(const QString &name, const platform::RasEntry &entry);
    QMap<QString, platform::RasCredentials> credentials() const;
    QList<platform::RasDialParams> dials() const;

    // Outcomes consumed one per dial; without one the dial connects unless a
    // random failure is drawn.
    void queueOutcome(const Outcome &outcome);
    // Each dial fails with probability rate with one of codes, drawn from a
    // generator seeded with seed.
    void setRandomFailures(double rate, const QList<quint32> &codes, quint32 seed);
    // Pause between two reports of a dial.
    void setStepDelay(int milliseconds);

    // Established connections stop being connected; returns how many.
    int dropConnections();
    // A report of a dial that may be gone reaches that dial's notifier, with
    // its context and connection: dial counts from the first (0) or, when
    // negative, back from the last (-1).
    void reportLate(quint32 state, quint32 error, int dial = -1);
    int liveConnections() const { return dialer.liveConnections(); }
    void waitIdle() { dialer.waitIdle(); }

    quint32 validateEntryName(const QString &entry) override;
    quint32 entryPropertiesSize(const QString &entry, quint32 *entrySize, quint32 *deviceInfoSize) override;
    quint32 entryProperties(const QString &entry, platform::RasEntry *properties) override;
    quint32 setEntryProperties(const QString &entry, const platform::RasEntry &properties) override;
    quint32 deleteEntry(const QString &entry) override;
    quint32 deviceCount(quint32 *count) override;
    quint32 devices(QList<platform::RasDevice> *list) override;
    quint32 setCredentials(const QString &entry, const platform::RasCredentials &credentials, bool clear) override;
    quint32 dial(const platform::RasDialParams &params, platform::RasDialNotifier notifier,
                 std::atomic<platform::RasConnection> *connection) override;
    quint32 connectStatus(platform::RasConnection connection, platform::RasConnStatus *status) override;
    quint32 hangUp(platform::RasConnection connection) override;

private:
    // Records the call; true with *result set when a scripted result applies.
    bool scripted(const QString &call, quint32 *result);

    mutable std::mutex lock;
    QStringList log;
    QMap<QString, QList<quint32>> scripts;
    platform::RasEntry defaults;
    QList<platform::RasDevice> deviceList;
    QMap<QString, platform::RasEntry> book;
    QMap<QString, platform::RasCredentials> stored;
    QList<platform::RasDialParams> dialLog;
    QList<Outcome> outcomes;
    double failureRate = 0;
    QList<quint32> failureCodes;
    QRandomGenerator random;
    int stepDelay = 1;
    // Every dial's notifier and connection, for late reports.
    QList<QPair<platform::RasDialNotifier, platform::RasConnection>> dialed;
    platform::HostDialer dialer;
};
