#pragma once

#include "platform/privatefiles.h"

namespace platform {

// Linux: the download folder is the user's cache location (the shared
// temporary folder is open to every user). Folders are made with mode 0700
// and checked through a descriptor opened without following a link (owner
// is the effective user, no write access for others); files are opened with
// O_NOFOLLOW; removal walks the tree through descriptors and unlinks links
// instead of entering them.
class HostPrivateFiles final : public PrivateFiles
{
public:
    QString downloadFolder() const override;
    bool makePrivateFolder(const QString &path, QString *reason) override;
    bool openForWriting(QFile &file, const QString &path, bool executable, QString *reason) override;
    bool removeTree(const QString &path) override;
    bool runsHere(const QByteArray &head) const override;

    // An ELF program or a "#!" script.
    static bool isProgramHead(const QByteArray &head);
};

} // namespace platform
