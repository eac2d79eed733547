#pragma once

#include <QByteArray>
#include <QString>

// The extraction of a downloaded update archive, on behalf of
// ServerApi::updateReply: empties and re-creates the update folder, writes
// every entry of the archive (read from memory) into it in archive order, and
// finds "Updater.exe" at its top level.
//
// It writes all of updateReply's log lines for these steps itself (info and
// critical, texts beginning "ServerApi::updateReply - "). On failure the
// caller only reports the error: kind Local, its request name, and code and
// message from the result, unchanged.
//
// The update folder and the folder it sits in belong to the user alone:
// either being a link, another user's or writable by others ends the
// extraction as a file that cannot be written, before anything is removed
// or written. Removing the old content never follows a link, files are
// never written through one, and the execute bits stored for an entry are
// kept.
//
// Entries never leave the folder: a name that resolves outside it (".."
// parts, an absolute path, a drive letter or a colon, backslashes read as
// the separators they are on Windows) and symbolic-link entries are refused
// as an output file that cannot be opened. A folder is made only for a
// folder entry ("name/"), so a file whose folder entry is missing fails to
// be written. An entry that cannot be read to its end, or whose checksum
// does not match, fails like an entry that cannot be opened.
class UpdateArchive final
{
public:
    struct Result
    {
        bool ok = false;
        // When !ok: the error's code (QuaZip's zip error code, a
        // QFileDevice::FileError value, or 1 when "Updater.exe" is missing)
        // and message.
        int code = 0;
        QString message;
        // When ok: the absolute path of "Updater.exe" in the update folder.
        QString updaterPath;
    };

    // The user's download folder (see platform/privatefiles.h) + "/update".
    static QString updateFolder();

    static Result extract(const QByteArray &archive, const QString &folder = updateFolder());
};
