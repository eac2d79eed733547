/*
 * Builds zip archives in memory, passes them to UpdateArchive::extract and checks the result, the
 * log lines and the files on disk. The archives come from two makers: QuaZip, which stores
 * whatever name it is given, and the system's zip command, which works from real files. Extraction
 * is aimed at a folder inside a temporary directory that is new for each row, so a file that
 * escapes would appear beside it. File contents are derived from the names, which lets a test
 * check them without keeping the originals. Expected log lines have to be announced to Qt Test
 * before extract is called; one that never comes fails the test.
 */
#include "api/updatearchive.h"
#include "platform/privatefiles.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace {

enum class Maker { QuaZip, ZipCommand };

// Contents that tell entries apart; a name with "big" gets 3 MiB that do not
// compress, so an entry spans several read chunks.
QByteArray contentOf(const QString &name)
{
    // For "Updater.exe" this is a text of 22 characters 50 times over, 1100 bytes. The result is
    // never empty, so it cannot be confused with a file that could not be read.
    if (!name.contains(QLatin1String("big")))
        return QByteArray("content of ").append(name.toUtf8()).repeated(50);
    // Seeded from the name, so the comparison after extraction gets the same bytes as the archive
    // did.
    QRandomGenerator random(qHash(name));
    // 3 << 20 is 3,145,728 bytes, which is 786,432 numbers of four bytes with none left over. The
    // fill overwrites the whole array, so it need not be initialised.
    QByteArray bytes(3 << 20, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// An empty result means that the archive could not be made, and callers check for that. With no
// names the result is not empty: it still has the record that ends a zip file.
QByteArray quazipArchive(const QStringList &names)
{
    QBuffer buffer;
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    for (const QString &name : names) {
        // A zip file is written one entry at a time, so each entry is closed before the next is
        // opened.
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
            return {};
        if (!name.endsWith(QLatin1Char('/')))
            entry.write(contentOf(name));
        entry.close();
    }
    // Closing writes the central directory, without which the buffer is not a readable archive. It
    // has to come before the data is taken.
    zip.close();
    return buffer.data();
}

// A file that cannot be read gives the same empty array as an empty file; the comparisons with
// contentOf fail on either.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An archive made by Info-ZIP zip from real files, entries in the order of
// names; a name ending in "/" adds that folder's own entry. "link" becomes a
// symbolic link to /etc/passwd, stored as a link (-y).
QByteArray zipCommandArchive(const QStringList &names, const QStringList &options = {})
{
    QTemporaryDir stage;
    for (const QString &name : names) {
        const QString path = stage.filePath(name);
        // The parent folder is made on disk even if names has no entry for it. zip stores just the
        // names it is given, so "data/lib.dll" alone leaves an archive without "data/", which one
        // of the failure rows needs.
        QDir().mkpath(name.endsWith(QLatin1Char('/')) ? path : QFileInfo(path).path());
        if (name == QLatin1String("link")) {
            QFile::link(QStringLiteral("/etc/passwd"), path);
        } else if (!name.endsWith(QLatin1Char('/'))) {
            // The file is closed at the end of this block, so zip finds its whole content.
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return {};
            file.write(contentOf(name));
        }
    }
    QProcess zip;
    zip.setWorkingDirectory(stage.path());
    // The names follow the archive name in the given order, which fixes the order of the entries.
    // -X leaves out the extra fields, and damagedEntry_data counts on that when it works out where
    // an entry's bytes begin.
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-y")}
                                         + options + QStringList{QStringLiteral("archive.zip")} + names);
    // Also true when the program could not be started, so a missing zip gives an empty result
    // after a warning.
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0) {
        qWarning("zip failed: %s", zip.readAllStandardError().constData());
        return {};
    }
    // Read into memory here because the stage folder and the archive in it are removed on return.
    return readFile(stage.filePath(QStringLiteral("archive.zip")));
}

// Runs zip twice: the first pass adds the file, the second deletes it again. Where zip is missing
// the result is empty, and the row that uses it is skipped before it looks at the archive.
QByteArray emptyZipCommandArchive()
{
    QTemporaryDir stage;
    QFile file(stage.filePath(QStringLiteral("Updater.exe")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.close();
    for (const QString &step : {QStringLiteral("-q"), QStringLiteral("-qd")}) {
        QProcess zip;
        zip.setWorkingDirectory(stage.path());
        zip.start(QStringLiteral("zip"), {step, QStringLiteral("archive.zip"), QStringLiteral("Updater.exe")});
        if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
            return {};
    }
    return readFile(stage.filePath(QStringLiteral("archive.zip")));
}

// Info-ZIP's zip gives archives of another tool's making; a system without
// it (Windows) runs the QuaZip cases only.
bool haveZipCommand()
{
    // Static, so the search path is looked through once per run.
    static const bool found = !QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty();
    return found;
}

// A macro because QSKIP returns from the function it stands in; inside a helper function it would
// leave just the helper. The do-while makes it one statement, so it can follow an if without
// braces.
#define SKIP_WITHOUT_ZIP_COMMAND()                                                                                     \
    do {                                                                                                               \
        if (!haveZipCommand())                                                                                         \
            QSKIP("Info-ZIP's zip command is not on this system");                                                    \
    } while (false)

QByteArray makeArchive(Maker maker, const QStringList &names)
{
    return maker == Maker::QuaZip ? quazipArchive(names) : zipCommandArchive(names);
}

// Made by zip where the system has it, else by QuaZip: for the cases that
// any archive serves.
QByteArray anyArchive(const QStringList &names)
{
    return makeArchive(haveZipCommand() ? Maker::ZipCommand : Maker::QuaZip, names);
}

// Paths are relative and sorted, so they can be compared with a plain list. Folders are not
// listed, while hidden files are. A folder that does not exist gives an empty list.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The archive with every entry's uncompressed size, in its local header and
// in the central directory, declared as size: what a zip bomb announces.
QByteArray withDeclaredSizes(QByteArray archive, quint32 size)
{
    // Writes size in little-endian order, as zip stores its numbers: 300 MiB is 0x12C00000 and
    // goes in as 00 00 C0 12. The entry's data stays as it was, so the archive remains small while
    // it announces something large.
    const auto patch = [&archive, size](const QByteArray &signature, int offset) {
        for (int at = archive.indexOf(signature); at >= 0; at = archive.indexOf(signature, at + 4)) {
            for (int i = 0; i < 4; ++i)
                archive[at + offset + i] = char((size >> (8 * i)) & 0xff);
        }
    };
    // In a local header the uncompressed size stands 22 bytes after the start of the signature; in
    // a central directory record it stands at 24. Both are changed so that they go on agreeing.
    patch(QByteArrayLiteral("PK\x03\x04"), 22);
    patch(QByteArrayLiteral("PK\x01\x02"), 24);
    return archive;
}

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Maker)

class TestUpdateArchive : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void extractsEveryEntry_data();
    void extractsEveryEntry();
    void failures_data();
    void failures();
    void emptyArchive_data();
    void emptyArchive();
    void notAnArchive_data();
    void notAnArchive();
    void damagedEntry_data();
    void damagedEntry();
    void logsEachStep();
    void folderIsEmptiedFirst();
    void updateFolderOfTheApplication();
    void executeBitsAreKept();
    void unpackedSizeIsBounded_data();
    void unpackedSizeIsBounded();
    void oldFolderThatStaysIsRefused();
    void programsAreListed();

private:
    // The target of every extraction. init does not create it, so outside the tests that plant old
    // files it is extract that has to make it.
    QString folder() const { return dir->filePath(QStringLiteral("update")); }
    std::unique_ptr<QTemporaryDir> dir;
};

void TestUpdateArchive::init()
{
    // Replacing the pointer destroys the directory of the row before, along with its files.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestUpdateArchive::extractsEveryEntry_data()
{
    QTest::addColumn<Maker>("maker");
    QTest::addColumn<QStringList>("names");

    // Rows for zip are added even where the command is missing; the test skips them one by one, so
    // they still show in the report.
    for (Maker maker : {Maker::QuaZip, Maker::ZipCommand}) {
        const char *by = maker == Maker::QuaZip ? "quazip" : "zip";
        QTest::addRow("%s: updater only", by) << maker << QStringList{"Updater.exe"};
        // The folder entry stands before its file because extraction does not create missing
        // folders: without it the row would fail like "file without its folder entry" below.
        QTest::addRow("%s: folder entry then its file", by)
            << maker << QStringList{"Updater.exe", "data/", "data/lib.dll"};
        QTest::addRow("%s: updater last, nested folders", by)
            << maker << QStringList{"data/", "data/lang/", "data/lang/de.qm", "Readme.txt", "Updater.exe"};
        QTest::addRow("%s: large entries", by)
            << maker << QStringList{"big.dll", "Updater.exe", "bin/", "bin/big-too.dll"};
    }
    // ".." that stays inside the folder is harmless.
    QTest::newRow("quazip: dot-dot inside the folder")
        << Maker::QuaZip << QStringList{"data/", "data/../Readme.txt", "Updater.exe"};
}

void TestUpdateArchive::extractsEveryEntry()
{
    QFETCH(Maker, maker);
    QFETCH(QStringList, names);
    if (maker == Maker::ZipCommand)
        SKIP_WITHOUT_ZIP_COMMAND();

    const QByteArray archive = makeArchive(maker, names);
    // Tells a failure to make the archive from a failure to extract it.
    QVERIFY(!archive.isEmpty());
    const UpdateArchive::Result result = UpdateArchive::extract(archive, folder());
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.updaterPath, folder() + QStringLiteral("/Updater.exe"));
    QVERIFY(QFileInfo(result.updaterPath).isAbsolute());

    QStringList expected;
    for (const QString &name : names) {
        // cleanPath resolves the dot-dot: "data/../Readme.txt" becomes "Readme.txt" directly in
        // the update folder, and that is where the file is expected.
        const QString path = QDir::cleanPath(folder() + QLatin1Char('/') + name);
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY2(QFileInfo(path).isDir(), qPrintable(name));
            continue;
        }
        expected << QDir(folder()).relativeFilePath(path);
        QVERIFY2(readFile(path) == contentOf(name), qPrintable(name));
    }
    expected.sort();
    // Comparing the complete list also catches files that nobody asked for.
    QCOMPARE(filesUnder(folder()), expected);
}

// Entries are extracted in the order of the archive and the first failure ends the work. The names
// are therefore arranged so that kept shows what came before, while Updater.exe at the end must
// not appear.
void TestUpdateArchive::failures_data()
{
    QTest::addColumn<Maker>("maker");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("code");
    // %1 stands for the update folder, %2 for the test's own folder, %3 for
    // the system's reason when a file's folder is missing.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("log");
    // Entries extracted before the failure, which stay.
    QTest::addColumn<QStringList>("kept");

    const QString missingUpdater = QStringLiteral("unable to find Updater");
    const QString missingLog = QStringLiteral("ServerApi::updateReply - unable to find Updater");
    for (Maker maker : {Maker::QuaZip, Maker::ZipCommand}) {
        const char *by = maker == Maker::QuaZip ? "quazip" : "zip";
        // Readme.txt is written, then lib.dll fails because "data" does not exist.
        QTest::addRow("%s: file without its folder entry", by)
            << maker << QStringList{"Readme.txt", "data/lib.dll", "Updater.exe"} << int(QFileDevice::OpenError)
            << "unable to write a file: %1/data/lib.dll"
            << "ServerApi::updateReply - unable to write a file(%1/data/lib.dll): %3"
            << QStringList{"Readme.txt"};
        // The updater has to lie at the top of the folder. This one is extracted like any other
        // file and stays in place, but does not count.
        QTest::addRow("%s: updater in a sub-folder", by)
            << maker << QStringList{"bin/", "bin/Updater.exe"} << 1 << missingUpdater << missingLog
            << QStringList{"bin/Updater.exe"};
        QTest::addRow("%s: no updater", by)
            << maker << QStringList{"Setup.exe"} << 1 << missingUpdater << missingLog << QStringList{"Setup.exe"};
    }

    // Info-ZIP zip never stores these names; QuaZip writes what it is given.
    const struct
    {
        const char *row;
        QString name;
    } escapes[] = {
        {"parent folder", QStringLiteral("../evil.exe")},
        {"parent through a folder", QStringLiteral("data/../../evil.exe")},
        {"absolute path", QStringLiteral("%2/evil.exe")},
        {"backslashes", QStringLiteral("..\\evil.exe")},
        {"drive letter", QStringLiteral("C:/evil.exe")},
        {"drive-relative", QStringLiteral("C:evil.exe")},
    };
    // "data/" is there so that "data/../../evil.exe" starts from a folder that exists. It does not
    // appear in kept, which lists files. For the absolute path the message joins the update
    // folder, a slash and the full path, since the name is shown as it was stored.
    for (const auto &escape : escapes) {
        QTest::addRow("quazip: %s", escape.row)
            << Maker::QuaZip << QStringList{"Readme.txt", "data/", escape.name, "Updater.exe"}
            << int(QFileDevice::OpenError) << "unable to write a file: %1/" + escape.name
            << "ServerApi::updateReply - unable to write a file(%1/" + escape.name
                   + "): the file lies outside the update folder"
            << QStringList{"Readme.txt"};
    }
    // The escaping entry comes first, so nothing has been written and kept is empty.
    QTest::newRow("quazip: folder entry outside")
        << Maker::QuaZip << QStringList{"../evil/", "Updater.exe"} << int(QFileDevice::OpenError)
        << "unable to write a file: %1/../evil/"
        << "ServerApi::updateReply - unable to write a file(%1/../evil/): the folder lies outside the update folder"
        << QStringList{};
    QTest::newRow("zip: symbolic link")
        << Maker::ZipCommand << QStringList{"Readme.txt", "link", "Updater.exe"} << int(QFileDevice::OpenError)
        << "unable to write a file: %1/link"
        << "ServerApi::updateReply - unable to write a file(%1/link): symbolic links are not extracted"
        << QStringList{"Readme.txt"};
}

void TestUpdateArchive::failures()
{
    QFETCH(Maker, maker);
    QFETCH(QStringList, names);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, log);
    QFETCH(QStringList, kept);
    if (maker == Maker::ZipCommand)
        SKIP_WITHOUT_ZIP_COMMAND();

    // Opening a file in a missing folder fails in the same way as the extraction does, which
    // yields the system's own wording. That text depends on the platform and so cannot be a
    // literal.
    QFile probe(dir->filePath(QStringLiteral("missing/file")));
    QVERIFY(!probe.open(QIODevice::WriteOnly));
    const QString missingFolder = probe.errorString();
    // Done here because the table is built before init has made the directory.
    for (QString &name : names)
        name.replace(QLatin1String("%2"), dir->path());
    const QByteArray archive = makeArchive(maker, names);
    QVERIFY(!archive.isEmpty());

    // Takes the text by value, so the strings of the table stay as they are.
    auto fill = [this, &missingFolder](QString text) {
        return text.replace(QLatin1String("%1"), folder())
            .replace(QLatin1String("%2"), dir->path())
            .replace(QLatin1String("%3"), missingFolder);
    };
    const QString expectedMessage = fill(message);
    // The text has to match exactly. Qt Test also fails the row if the line never comes, so this
    // checks the log as well as keeping it quiet.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(fill(log)));
    const UpdateArchive::Result result = UpdateArchive::extract(archive, folder());
    QVERIFY(!result.ok);
    QCOMPARE(result.code, code);
    QCOMPARE(result.message, expectedMessage);
    QVERIFY(result.updaterPath.isEmpty());

    QCOMPARE(filesUnder(folder()), kept);
    // Nothing escaped beside or above the update folder.
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("evil.exe"))));
    // The folder entry "../evil/" would land here, beside the update folder.
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("evil"))));
    // One level above the test's own directory, where a name that climbs too far would end up.
    QVERIFY(!QFileInfo::exists(QDir(dir->path()).filePath(QStringLiteral("../evil.exe"))));
    // Asks about the link itself without following it, so a link to a missing target would be
    // found too.
    QVERIFY(!QFileInfo(folder() + QStringLiteral("/link")).isSymLink());
}

void TestUpdateArchive::emptyArchive_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("byZip");
    QTest::newRow("made by quazip") << quazipArchive({}) << false;
    // zip leaves the end-of-central-directory record alone when its last
    // entry is deleted.
    QTest::newRow("made by zip") << emptyZipCommandArchive() << true;
    // Put together by hand: 4 bytes of signature, 16 zero bytes, a comment length of 3 in two
    // bytes, and the 3 characters of the comment, 25 bytes in all. The lengths are passed
    // explicitly because a plain literal would end at its first zero byte.
    QTest::newRow("with a comment") << QByteArray("PK\x05\x06", 4) + QByteArray(16, '\0') + QByteArray("\x03\0x!\n", 5)
                                    << false;
}

void TestUpdateArchive::emptyArchive()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, byZip);
    if (byZip)
        SKIP_WITHOUT_ZIP_COMMAND();
    QVERIFY(!archive.isEmpty());
    // An archive without entries is a valid one, so the complaint is about the missing updater and
    // not about opening it.
    QTest::ignoreMessage(QtCriticalMsg, "ServerApi::updateReply - unable to find Updater");
    const UpdateArchive::Result result = UpdateArchive::extract(archive, folder());
    QVERIFY(!result.ok);
    QCOMPARE(result.code, 1);
    QCOMPARE(result.message, QStringLiteral("unable to find Updater"));
    // The folder is made even though nothing goes into it.
    QVERIFY(QFileInfo(folder()).isDir());
    QVERIFY(filesUnder(folder()).isEmpty());
}

void TestUpdateArchive::notAnArchive_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::newRow("no bytes") << QByteArray();
    QTest::newRow("text") << QByteArray("<html>502 Bad Gateway</html>");
    // A zip file keeps its central directory at the end, so the first half has none. The 3 MiB
    // entry makes sure that the cut falls well inside the data.
    const QByteArray whole = anyArchive({"Updater.exe", "big.dll"});
    QTest::newRow("cut in half") << whole.left(whole.size() / 2);
}

void TestUpdateArchive::notAnArchive()
{
    QFETCH(QByteArray, archive);
    // The three rows share one message: whatever the bytes are, the user is told that the archive
    // cannot be opened.
    QTest::ignoreMessage(QtCriticalMsg, "ServerApi::updateReply - unable to open an update archive");
    const UpdateArchive::Result result = UpdateArchive::extract(archive, folder());
    QVERIFY(!result.ok);
    QVERIFY(result.code != UNZ_OK);
    QCOMPARE(result.message, QStringLiteral("unable to open an update archive"));
}

void TestUpdateArchive::damagedEntry_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("code");
    // A skip in the data function leaves out the whole test, which would have no rows to run.
    SKIP_WITHOUT_ZIP_COMMAND();

    // Stored (-0), so the entry's bytes sit in the archive as they are.
    const QByteArray good = zipCommandArchive({"Updater.exe"}, {QStringLiteral("-0")});
    // The first entry's header starts at byte 0, so the changes below hit this entry.
    QVERIFY(good.startsWith("PK\x03\x04"));

    QByteArray header = good;
    // Breaks the signature in front of the entry. The central directory at the end is intact, so
    // the archive opens and the error appears when the entry itself is reached.
    header[0] = 'X';
    QTest::newRow("local header broken") << header << int(UNZ_BADZIPFILE);

    // 30 bytes of local header, the name, no extra field (-X).
    QByteArray data = good;
    const int first = 30 + int(qstrlen("Updater.exe"));
    // Makes sure that the calculated start is right before a byte is changed: 30 + 11 is 41.
    QCOMPARE(data.mid(first, 11), contentOf(QStringLiteral("Updater.exe")).left(11));
    // Byte 46 is the second "n" of "content", which becomes "N". The length stays the same, so
    // nothing but the checksum can tell.
    data[first + 5] = char(data.at(first + 5) ^ 0x20);
    QTest::newRow("checksum does not match") << data << int(UNZ_CRCERROR);
}

void TestUpdateArchive::damagedEntry()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, code);

    // Both kinds of damage give the same message and differ in the code alone, which the log shows
    // after the colon.
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("ServerApi::updateReply - unable to open a file (Updater.exe): %1")
                                        .arg(code)));
    const UpdateArchive::Result result = UpdateArchive::extract(archive, folder());
    QVERIFY(!result.ok);
    QCOMPARE(result.code, code);
    QCOMPARE(result.message, QStringLiteral("unable to open a file (Updater.exe)"));
}

void TestUpdateArchive::logsEachStep()
{
    const QByteArray archive = anyArchive({"data/", "data/lib.dll", "Updater.exe"});
    // Qt Test accepts announced lines in whichever order they come, so this shows that each is
    // written and not which is first. No line is expected for the folder entry "data/".
    QTest::ignoreMessage(QtInfoMsg,
                         qPrintable("ServerApi::updateReply - extracting an update archive into: " + folder()));
    QTest::ignoreMessage(QtInfoMsg, qPrintable("ServerApi::updateReply - extracting an update file (data/lib.dll) into: "
                                               + folder() + "/data/lib.dll"));
    QTest::ignoreMessage(QtInfoMsg, qPrintable("ServerApi::updateReply - extracting an update file (Updater.exe) into: "
                                               + folder() + "/Updater.exe"));
    QVERIFY(UpdateArchive::extract(archive, folder()).ok);
}

// Files of an earlier attempt never survive into a new one, whatever its
// outcome.
void TestUpdateArchive::folderIsEmptiedFirst()
{
    // Leaves a file in a sub-folder and an old Updater.exe. The second matters most: if it
    // survived, an archive without an updater would seem to have one.
    auto plant = [this] {
        QDir().mkpath(folder() + QStringLiteral("/old"));
        QFile stale(folder() + QStringLiteral("/old/stale.dll"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        QFile updater(folder() + QStringLiteral("/Updater.exe"));
        QVERIFY(updater.open(QIODevice::WriteOnly));
    };

    plant();
    QVERIFY(UpdateArchive::extract(quazipArchive({"Updater.exe"}), folder()).ok);
    QCOMPARE(filesUnder(folder()), QStringList{"Updater.exe"});
    // filesUnder does not list folders, so an emptied folder that stayed behind has to be looked
    // for separately.
    QVERIFY(!QFileInfo::exists(folder() + QStringLiteral("/old")));

    plant();
    // The old updater is gone by the time the new one is searched for, so the extraction reports
    // it as missing.
    QTest::ignoreMessage(QtCriticalMsg, "ServerApi::updateReply - unable to find Updater");
    QVERIFY(!UpdateArchive::extract(quazipArchive({"Readme.txt"}), folder()).ok);
    QCOMPARE(filesUnder(folder()), QStringList{"Readme.txt"});

    plant();
    QTest::ignoreMessage(QtCriticalMsg, "ServerApi::updateReply - unable to open an update archive");
    // Even bytes that cannot be opened as an archive leave an empty folder behind and not the old
    // files.
    QVERIFY(!UpdateArchive::extract("not a zip", folder()).ok);
    QVERIFY(QFileInfo(folder()).isDir());
    QVERIFY(filesUnder(folder()).isEmpty());
}

void TestUpdateArchive::updateFolderOfTheApplication()
{
    // Qt builds the cache location from the application name, so it is set before either side of
    // the comparison is worked out.
    QCoreApplication::setApplicationName(QStringLiteral("Norvane"));
    // The user's own cache, never the temporary folder that every user shares.
    QCOMPARE(UpdateArchive::updateFolder(),
             QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/update"));
}

// An archive made on Linux stores its programs' execute bits; they survive
// the extraction, for the user alone, and nothing else gains one.
void TestUpdateArchive::executeBitsAreKept()
{
    SKIP_WITHOUT_ZIP_COMMAND();
    QTemporaryDir stage;
    // The mode is set after the content has been written and the file closed.
    const auto make = [&stage](const QString &name, QFile::Permissions mode) {
        QFile file(stage.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        QVERIFY(file.setPermissions(mode));
    };
    // In octal this is 644. Updater.exe becomes 755, helper 744 and readme.txt stays at 644, so
    // the archive holds a file that anyone may run, one for its owner, and one that is no program.
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    make(QStringLiteral("Updater.exe"), readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    make(QStringLiteral("helper"), readable | QFile::ExeOwner);
    make(QStringLiteral("readme.txt"), readable);
    QProcess zip;
    zip.setWorkingDirectory(stage.path());
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("archive.zip"), QStringLiteral("Updater.exe"),
                                      QStringLiteral("helper"), QStringLiteral("readme.txt")});
    QVERIFY(zip.waitForFinished(60000));
    QCOMPARE(zip.exitCode(), 0);

    QVERIFY(UpdateArchive::extract(readFile(stage.filePath(QStringLiteral("archive.zip"))), folder()).ok);
    // The six permissions of the group and of everybody else. None may be set after extraction,
    // although the archive grants the group and others the right to read all three files.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    for (const QString &name : {QStringLiteral("Updater.exe"), QStringLiteral("helper"), QStringLiteral("readme.txt")}) {
        const QFile::Permissions mode = QFile::permissions(folder() + QLatin1Char('/') + name);
        // Execution by the owner has to follow the archive: set for the two programs, not for the
        // text file.
        QCOMPARE(bool(mode & QFile::ExeOwner), name != QLatin1String("readme.txt"));
        QCOMPARE(int(mode & others), 0);
    }
    // The folder is closed to others as well, not just the files in it.
    QCOMPARE(int(QFile::permissions(folder()) & others), 0);
}

void TestUpdateArchive::unpackedSizeIsBounded_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("refused"); // the entry that goes beyond

    // Both entries hold about a kilobyte but announce 300 MiB each. The first fits within 512 MiB;
    // with the second the sum is 600, so the message names data.bin. The refusal therefore rests
    // on the declared sizes.
    QTest::newRow("declared beyond the limit")
        << withDeclaredSizes(quazipArchive({"Updater.exe", "data.bin"}), 300u << 20)
        << UpdateArchive::maxUnpackedSize << QStringLiteral("data.bin");
    // Two entries of 3 MiB each against a limit of 4 MiB.
    QTest::newRow("together beyond a limit")
        << quazipArchive({"Updater.exe", "big1.bin", "big2.bin"}) << qint64(4 << 20) << QStringLiteral("big2.bin");
    // Updater.exe takes one place, so adding maxEntries files makes one more than allowed. They
    // are numbered from 0, and the last, maxEntries - 1, is the one refused.
    QStringList many{QStringLiteral("Updater.exe")};
    for (int i = 0; i < UpdateArchive::maxEntries; ++i)
        many << QStringLiteral("f%1.txt").arg(i);
    QTest::newRow("more entries than allowed") << quazipArchive(many) << UpdateArchive::maxUnpackedSize
                                               << QStringLiteral("f%1.txt").arg(UpdateArchive::maxEntries - 1);
}

// A small archive that unpacks to more than the limit, or holds more entries
// than any update does, is refused before anything is written.
void TestUpdateArchive::unpackedSizeIsBounded()
{
    QFETCH(QByteArray, archive);
    QFETCH(qint64, limit);
    QFETCH(QString, refused);
    QVERIFY(!archive.isEmpty());
    // The first row is built around this number: 300 MiB has to fit and 600 has to exceed it. A
    // changed limit shows here before it makes that row misleading.
    QCOMPARE(UpdateArchive::maxUnpackedSize, qint64(512) << 20);

    const QString path = folder() + QLatin1Char('/') + refused;
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("ServerApi::updateReply - unable to write a file(%1): the update unpacks "
                                                   "to more than %2 bytes or %3 files")
                                        .arg(path)
                                        .arg(limit)
                                        .arg(UpdateArchive::maxEntries)));
    const UpdateArchive::Result result = UpdateArchive::extract(archive, folder(), limit);
    QVERIFY(!result.ok);
    QCOMPARE(result.code, int(QFileDevice::ResourceError));
    QCOMPARE(result.message, QStringLiteral("unable to write a file: ") + path);
    // Updater.exe on its own would have been within the limits, yet it is not there either: the
    // sums are done before the first entry is written.
    QVERIFY(filesUnder(folder()).isEmpty());
    // filesUnder would overlook a folder, so the directory is also checked for entries of any
    // kind.
    QVERIFY(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

namespace {

// This host's private files, except that a tree never goes away whole: as
// when a file of the old update is still open on Windows, or a folder of it
// cannot be entered. Root may remove anything here, so it is pretended.
class StubbornFiles final : public platform::PrivateFiles
{
public:
    QString downloadFolder() const override { return host.downloadFolder(); }
    // Everything except removeTree is passed on, so the folders and files made during the test get
    // the same treatment as usual.
    bool makePrivateFolder(const QString &path, QString *reason) override { return host.makePrivateFolder(path, reason); }
    bool openForWriting(QFile &file, const QString &path, bool executable, QString *reason) override
    {
        return host.openForWriting(file, path, executable, reason);
    }
    // Returning false without touching anything stands for a removal that failed and left the tree
    // in place.
    bool removeTree(const QString &) override { return false; }
    bool runsHere(const QByteArray &head) const override { return host.runsHere(head); }

private:
    // Bound when the object is built. That has to happen before the override is put in place;
    // otherwise privateFiles() could return this very object and each call would go round in a
    // circle.
    platform::PrivateFiles &host = platform::privateFiles();
};

} // namespace

// What an earlier archive left and cannot be removed would lie beside the
// new updater: the extraction stops before writing anything.
void TestUpdateArchive::oldFolderThatStaysIsRefused()
{
    QVERIFY(QDir().mkpath(folder()));
    // The temporary QFile is closed at the end of the statement, which leaves an empty file
    // behind.
    QVERIFY(QFile(folder() + QStringLiteral("/version.dll")).open(QIODevice::WriteOnly));
    StubbornFiles stubborn;
    // Declared after stubborn, so it is destroyed before the object it refers to.
    platform::Override<platform::PrivateFiles> override(stubborn);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable("ServerApi::updateReply - unable to write a file(" + folder()
                                                   + "): the earlier update folder cannot be removed"));
    const UpdateArchive::Result result = UpdateArchive::extract(quazipArchive({"Updater.exe"}), folder());
    QVERIFY(!result.ok);
    // A code of its own, different from the OpenError of an entry that cannot be written.
    QCOMPARE(result.code, int(QFileDevice::RemoveError));
    QCOMPARE(result.message, QStringLiteral("unable to write a file: ") + folder());
    // The old file is still there and no Updater.exe has joined it.
    QCOMPARE(filesUnder(folder()), QStringList{QStringLiteral("version.dll")});
}

// Everything Windows would run or load as code, whatever its name, and what
// this system would start.
void TestUpdateArchive::programsAreListed()
{
    // Built by hand because the contents decide here, whereas quazipArchive derives them from the
    // names.
    QBuffer buffer;
    QuaZip zip(&buffer);
    QVERIFY(zip.open(QuaZip::mdCreate));
    // Updater.exe and Core.DLL are recognised by their names, whatever the case of the letters;
    // plugin.dat by the MZ at its start, despite its name. tool begins like an ELF program. The
    // text file and the empty one must not be listed, and the empty one also tries a file with no
    // first bytes to look at. The ELF literal is split in two because the E would otherwise be
    // read as part of the hexadecimal escape.
    const QList<QPair<QString, QByteArray>> entries{
        {QStringLiteral("Updater.exe"), "#!/bin/sh\nexit 0\n"}, {QStringLiteral("lib/"), {}},
        {QStringLiteral("lib/Core.DLL"), "library"},           {QStringLiteral("lib/plugin.dat"), "MZ\x90\x00"},
        {QStringLiteral("tool"), "\x7f" "ELF\x02"},            {QStringLiteral("readme.txt"), "read me"},
        {QStringLiteral("empty"), {}}};
    for (const auto &entry : entries) {
        QuaZipFile file(&zip);
        QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)));
        file.write(entry.second);
        file.close();
    }
    zip.close();
    const UpdateArchive::Result result = UpdateArchive::extract(buffer.data(), folder());
    QVERIFY(result.ok);
    // The programs are expected with their full paths and in the order of the archive, so the
    // comparison below is made without sorting.
    QStringList expected{folder() + "/Updater.exe", folder() + "/lib/Core.DLL", folder() + "/lib/plugin.dat"};
    // An ELF program is one only where the system runs it.
    if (platform::privateFiles().runsHere("\x7f" "ELF\x02"))
        expected << folder() + "/tool";
    QCOMPARE(result.programs, expected);
}

QTEST_GUILESS_MAIN(TestUpdateArchive)
#include "tst_updatearchive.moc"
