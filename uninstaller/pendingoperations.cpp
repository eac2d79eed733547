/*
 * Works on the flat list two entries at a time, so that a pair is kept or dropped whole and the
 * later pairs stay aligned.
 */
#include "uninstaller/pendingoperations.h"

namespace PendingOperations {

bool concerns(const QString &entry, const QString &folder)
{
    // An empty folder would be found at once in an empty target.
    if (folder.isEmpty())
        return false;
    // With folder "a\b", entry "a\bc\a\b" fails at 0 and matches at 5.
    for (int at = entry.indexOf(folder); at >= 0; at = entry.indexOf(folder, at + 1)) {
        const int end = at + folder.size();
        if (end == entry.size() || entry.at(end) == QLatin1Char('\\') || entry.at(end) == QLatin1Char('/'))
            return true;
    }
    return false;
}

QStringList without(const QStringList &operations, const QString &folder)
{
    QStringList kept;
    for (int i = 0; i < operations.size(); i += 2) {
        if (i + 1 == operations.size()) {
            if (!concerns(operations.at(i), folder))
                kept << operations.at(i);
            break;
        }
        if (concerns(operations.at(i), folder) || concerns(operations.at(i + 1), folder))
            continue;
        kept << operations.at(i) << operations.at(i + 1);
    }
    return kept;
}

} // namespace PendingOperations
