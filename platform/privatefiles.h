#pragma once

#include "platform/service.h"

#include <QByteArray>
#include <QString>

class QFile;

namespace platform {

// Files that only the user may reach: the folder downloads go into, and
// creating and removing files there so that nothing someone else prepared
// (a folder of their own, a link to a file of the user's) is ever written
// through or emptied.
class PrivateFiles
{
public:
    virtual ~PrivateFiles() = default;

    // Where this user's downloads go (a folder of the user alone); made by
    // makePrivateFolder, not here.
    virtual QString downloadFolder() const = 0;

    // Makes path a folder of the user alone: its parents are made as needed,
    // the folder itself is created with access for the user only, or, when
    // it exists, checked. Refused (false, with the reason) when it is a link,
    // not a folder, someone else's, or open to others for writing; an own
    // folder that others may only read is closed to them.
    virtual bool makePrivateFolder(const QString &path, QString *reason) = 0;

    // Opens path write-only, created or truncated, never through a link in
    // its last part; executable gives the file the execute bit where the
    // system has one. On failure returns false and tells why in reason; file
    // is left closed.
    virtual bool openForWriting(QFile &file, const QString &path, bool executable, QString *reason) = 0;

    // Removes path with all it holds. A link is removed itself, never the
    // place it points to, wherever it lies in the tree. False when anything
    // stayed.
    virtual bool removeTree(const QString &path) = 0;

    // Whether this system can start the program whose first bytes are head
    // as it is: on Linux an ELF program or a "#!" script, which need the
    // execute bit (see openForWriting).
    virtual bool runsHere(const QByteArray &head) const = 0;
};

template <>
PrivateFiles &hostService<PrivateFiles>();

inline PrivateFiles &privateFiles()
{
    return get<PrivateFiles>();
}

} // namespace platform
