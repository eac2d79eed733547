/*
 * Works out the state folder's path afresh on each call.
 */
#include "platform/statefolder.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

QString stateFolder()
{
    QString folder = qEnvironmentVariable("NORVANE_SYSTEM_ROOT");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/system");
    // A relative setting is resolved against the current working folder here.
    folder = QDir::cleanPath(QDir(folder).absolutePath());
    QDir().mkpath(folder);
    return folder;
}

} // namespace platform
