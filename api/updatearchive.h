#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The extraction of a downloaded update archive, on behalf of
// ServerApi::updateReply: removes the update folder and makes it anew, empty,
// writes every entry of the archive (read from memory) into it in archive
// order, and finds "Updater.exe" at its top level. An old folder that cannot
// be removed ends the extraction before anything is written, so that nothing
// left over from an earlier archive lands beside the updater.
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
//
// An archive may unpack to no more than maxUnpackedSize bytes in at most
// maxEntries entries: the entry that would go beyond either fails as a file
// that cannot be written (QFileDevice::ResourceError), checked against the
// sizes the archive declares before anything is written, and against the
// bytes really written while they are.
class UpdateArchive final
{
public:
    // Many times what an update weighs: the programs, libraries and plugins
    // of an installed client unpack to about 40 MB in some 100 files.
    static constexpr qint64 maxUnpackedSize = 512 * 1024 * 1024;
    static constexpr int maxEntries = 10000;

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
        // When ok: every file written that Windows would run or load as
        // code (named .exe or .dll, or a Windows program by its first
        // bytes) or that this system would start, in archive order. The
        // updater is among them.
        QStringList programs;
    };

    // The user's download folder (see platform/privatefiles.h) + "/update".
    static QString updateFolder();

    // unpackedLimit replaces maxUnpackedSize, for tests.
    static Result extract(const QByteArray &archive, const QString &folder = updateFolder(),
                          qint64 unpackedLimit = maxUnpackedSize);
};
