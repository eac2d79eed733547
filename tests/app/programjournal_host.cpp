/*
 * Reads the host backend's journal afresh on each call and joins each entry's two fields with a
 * space.
 */
#include "programjournal.h"

#include "platform/host/hostjournal.h"

#include <QJsonObject>

// Must be complete before the defaulted destructor, where unique_ptr needs it; recorder stays
// null.
struct ProgramJournal::Recorder
{
};

ProgramJournal::ProgramJournal() = default;
ProgramJournal::~ProgramJournal() = default;

QStringList ProgramJournal::entries() const
{
    QStringList list;
    const QList<QJsonObject> entries = platform::journalEntries();
    for (const QJsonObject &entry : entries)
        list.append(entry.value(QStringLiteral("program")).toString() + QLatin1Char(' ')
                    + entry.value(QStringLiteral("parameters")).toString());
    return list;
}
