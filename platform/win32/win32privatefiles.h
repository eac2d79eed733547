#pragma once

#include "platform/privatefiles.h"

namespace platform {

// Windows: a private folder is one whose access list names only the
// Administrators group and the system account (the client runs elevated),
// protected from inheriting anyone else's; links are symbolic links and
// junctions (reparse points), never followed.
class Win32PrivateFiles final : public PrivateFiles
{
public:
    QString downloadFolder() const override;
    bool makePrivateFolder(const QString &path, QString *reason) override;
    bool openForWriting(QFile &file, const QString &path, bool executable, QString *reason) override;
    bool removeTree(const QString &path) override;
    bool runsHere(const QByteArray &head) const override;
};

} // namespace platform
