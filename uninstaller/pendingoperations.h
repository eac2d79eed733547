#pragma once

#include <QString>
#include <QStringList>

// The system's list of file operations to carry out at its next start holds
// pairs: a source path, then a target path (empty to delete the source).
namespace PendingOperations {

// Whether entry names folder or something inside it: entry contains folder
// (case-sensitive), followed by a separator or by nothing, so that a sibling
// folder whose name merely begins the same way does not count. Entries carry
// the system's prefixes ("\\??\\C:\\..."), hence a search, not a comparison.
bool concerns(const QString &entry, const QString &folder);

// operations without every pair of which either entry concerns folder; the
// other pairs keep their order. An unpaired last entry is kept unless it
// concerns folder.
QStringList without(const QStringList &operations, const QString &folder);

} // namespace PendingOperations
