#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The host's record of what it cannot do for real (programs that exist only
// on Windows, restarts): "journal.log" in the state folder, one JSON object a
// line, in the order of the calls. Safe to use from several threads.
namespace platform {

QString journalPath();

// Appends entry with the current UTC time added as "time".
void appendToJournal(QJsonObject entry);

// Every entry so far, oldest first; lines that do not parse are skipped.
QList<QJsonObject> journalEntries();

} // namespace platform
