#include "api/updatearchive.h"

#include "platform/privatefiles.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

namespace {

constexpr qint64 chunkSize = 1 << 20;

UpdateArchive::Result failure(int code, const QString &message)
{
    UpdateArchive::Result result;
    result.code = code;
    result.message = message;
    return result;
}

UpdateArchive::Result archiveFailure(int code)
{
    qCritical() << "ServerApi::updateReply - unable to open an update archive";
    return failure(code, QStringLiteral("unable to open an update archive"));
}

UpdateArchive::Result entryFailure(const QString &name, int code)
{
    qCritical().noquote() << "ServerApi::updateReply - unable to open a file (" + name + "):" << code;
    return failure(code, QStringLiteral("unable to open a file (") + name + QLatin1Char(')'));
}

UpdateArchive::Result tooLarge(const QString &path, qint64 limit)
{
    qCritical().noquote() << "ServerApi::updateReply - unable to write a file(" + path + "):"
                          << QStringLiteral("the update unpacks to more than %1 bytes or %2 files")
                                 .arg(limit)
                                 .arg(UpdateArchive::maxEntries);
    return failure(QFileDevice::ResourceError, QStringLiteral("unable to write a file: ") + path);
}

// Whether Windows would run or load the file as code, or this system would
// start it: by its name, or by its first bytes whatever its name (a library
// can be loaded under any name).
bool isProgram(const QString &name, const QByteArray &head)
{
    return name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive) || head.startsWith("MZ")
        || platform::privateFiles().runsHere(head);
}

UpdateArchive::Result writeFailure(const QString &path, int code, const QString &errorString)
{
    qCritical().noquote() << "ServerApi::updateReply - unable to write a file(" + path + "):" << errorString;
    return failure(code, QStringLiteral("unable to write a file: ") + path);
}

// The path of an entry inside folder (which is clean and absolute), or an
// empty string when the name would put it anywhere else. The archive is
// made for Windows, so its names are read as Windows reads them: "\" is a
// separator, and a colon means a drive or an alternate data stream.
QString resolveInside(const QString &folder, QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':'))
        || name.contains(QChar(0)))
        return {};
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
    if (!path.startsWith(folder + QLatin1Char('/')))
        return {};
    return path;
}

// minizip looks for the end-of-central-directory record everywhere but at
// the very start of the data, so it cannot open the archive that has no
// entries at all: that record alone (and a comment). Such an archive opens
// here and has nothing to extract.
bool isEmptyArchive(const QByteArray &data)
{
    constexpr int recordSize = 22;
    if (data.size() < recordSize || !data.startsWith(QByteArrayLiteral("PK\x05\x06")))
        return false;
    const auto *record = reinterpret_cast<const uchar *>(data.constData());
    const auto word = [record](int at) { return quint16(record[at] | record[at + 1] << 8); };
    // Disk numbers, entry counts, directory size and offset: all zero.
    for (int at = 4; at < 20; ++at) {
        if (record[at] != 0)
            return false;
    }
    return data.size() == recordSize + word(20);
}

} // namespace

QString UpdateArchive::updateFolder()
{
    return platform::privateFiles().downloadFolder() + QStringLiteral("/update");
}

UpdateArchive::Result UpdateArchive::extract(const QByteArray &archive, const QString &folder, qint64 unpackedLimit)
{
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    platform::PrivateFiles &files = platform::privateFiles();
    // The folder the update folder sits in is checked first: were it a link
    // or another user's folder, its content would be theirs to prepare.
    QString reason;
    const QString parent = QFileInfo(root).path();
    if (!files.makePrivateFolder(parent, &reason))
        return writeFailure(parent, QFileDevice::OpenError, reason);
    // Whatever an earlier archive left would lie beside the new updater,
    // and a program loads libraries from its own folder first.
    if (!files.removeTree(root))
        return writeFailure(root, QFileDevice::RemoveError, QStringLiteral("the earlier update folder cannot be removed"));
    if (!files.makePrivateFolder(root, &reason))
        return writeFailure(root, QFileDevice::OpenError, reason);

    // The buffer shares the downloaded bytes; nothing is copied whole.
    QBuffer buffer;
    buffer.setData(archive);
    QuaZip zip(&buffer);
    const bool empty = isEmptyArchive(archive);
    if (!empty && !zip.open(QuaZip::mdUnzip))
        return archiveFailure(zip.getZipError());

    // The sizes the archive declares are checked before anything is
    // written: a small download must not fill the disk.
    {
        qint64 declared = 0;
        int count = 0;
        for (bool more = !empty && zip.goToFirstFile(); more; more = zip.goToNextFile()) {
            QuaZipFileInfo64 info;
            if (!zip.getCurrentFileInfo(&info))
                return archiveFailure(zip.getZipError());
            declared += qint64(qMin<quint64>(info.uncompressedSize, quint64(unpackedLimit) + 1));
            if (declared > unpackedLimit || ++count > maxEntries) {
                const QString path = resolveInside(root, info.name);
                return tooLarge(path.isEmpty() ? root + QLatin1Char('/') + info.name : path, unpackedLimit);
            }
        }
        if (zip.getZipError() != UNZ_OK && zip.getZipError() != UNZ_END_OF_LIST_OF_FILE)
            return archiveFailure(zip.getZipError());
    }

    qInfo().noquote() << "ServerApi::updateReply - extracting an update archive into:" << root;

    QByteArray chunk;
    qint64 written = 0;
    QStringList programs;
    for (bool more = !empty && zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return archiveFailure(zip.getZipError());
        const QString &name = info.name;
        const QString path = resolveInside(root, name);
        // Where the entry was asked to go, for the messages of a refused one.
        const QString asked = path.isEmpty() ? root + QLatin1Char('/') + name : path;

        if (name.endsWith(QLatin1Char('/'))) {
            if (path.isEmpty())
                return writeFailure(asked, QFileDevice::OpenError,
                                    QStringLiteral("the folder lies outside the update folder"));
            if (info.isSymbolicLink())
                return writeFailure(asked, QFileDevice::OpenError,
                                    QStringLiteral("symbolic links are not extracted"));
            QDir().mkpath(path);
            continue;
        }

        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly))
            return entryFailure(name, entry.getZipError());

        if (path.isEmpty())
            return writeFailure(asked, QFileDevice::OpenError,
                                QStringLiteral("the file lies outside the update folder"));
        if (info.isSymbolicLink())
            return writeFailure(asked, QFileDevice::OpenError,
                                QStringLiteral("symbolic links are not extracted"));

        if (chunk.isEmpty())
            chunk.resize(int(chunkSize));
        // Execute bits stored in the archive are kept, for the owner.
        const bool executable =
            info.getPermissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        QFile output;
        if (!files.openForWriting(output, path, executable, &reason))
            return writeFailure(asked, QFileDevice::OpenError, reason);

        qInfo().noquote() << "ServerApi::updateReply - extracting an update file (" + name + ") into:" << path;

        QByteArray head;
        for (;;) {
            const qint64 got = entry.read(chunk.data(), chunkSize);
            if (got < 0)
                return entryFailure(name, entry.getZipError());
            if (got == 0)
                break;
            // The declared sizes may lie; the bytes written do not.
            written += got;
            if (written > unpackedLimit)
                return tooLarge(path, unpackedLimit);
            if (head.size() < 4)
                head.append(chunk.constData(), int(qMin<qint64>(got, 4 - head.size())));
            if (output.write(chunk.constData(), got) != got)
                return writeFailure(path, output.error(), output.errorString());
        }
        // Closing checks the entry's CRC; a damaged updater must not pass
        // for a good one.
        entry.close();
        if (entry.getZipError() != UNZ_OK)
            return entryFailure(name, entry.getZipError());
        output.close();
        if (output.error() != QFileDevice::NoError)
            return writeFailure(path, output.error(), output.errorString());
        if (isProgram(name, head))
            programs << path;
    }
    if (zip.getZipError() != UNZ_OK && zip.getZipError() != UNZ_END_OF_LIST_OF_FILE)
        return archiveFailure(zip.getZipError());

    const QString updater = root + QStringLiteral("/Updater.exe");
    if (!QFileInfo(updater).isFile()) {
        qCritical() << "ServerApi::updateReply - unable to find Updater";
        return failure(1, QStringLiteral("unable to find Updater"));
    }
    Result result;
    result.ok = true;
    result.updaterPath = updater;
    result.programs = programs;
    return result;
}
