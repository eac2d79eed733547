// The user's own files on the host: folders only the user can reach, files
// never written through a link, removal that never leaves the tree.

#include "platform/host/hostprivatefiles.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link gives its own mode and not its target's. The mask drops the file type and
// keeps the permission, set-id and sticky bits: a sticky folder with st_mode 041700 gives 01700. A
// missing path gives 0.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

bool save(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a comparison proves something only against
// content that is not empty.
QByteArray load(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The tests act inside root() and plant links that lead to victim(), a sibling folder. Its one
// file, precious.txt, shows whether an operation went through a link.
class TestHostPrivateFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void downloadFolderIsTheUsersCache();
    void privateFolders_data();
    void privateFolders();
    void filesAreNeverWrittenThroughALink();
    void removalNeverLeavesTheTree();

private:
    QString root() const { return environment->path() + QStringLiteral("/root"); }
    QString victim() const { return environment->path() + QStringLiteral("/victim"); }

    std::unique_ptr<TestEnvironment> environment;
    // Built with the test object, before init() makes the first environment, so downloadFolder()
    // has to look up its path when it is called.
    platform::HostPrivateFiles files;
};

void TestHostPrivateFiles::init()
{
    environment = std::make_unique<TestEnvironment>();
    QVERIFY(QDir().mkpath(root()));
    QVERIFY(QDir().mkpath(victim()));
    QVERIFY(save(victim() + QStringLiteral("/precious.txt"), "keep me"));
}

// Never the shared temporary folder.
void TestHostPrivateFiles::downloadFolderIsTheUsersCache()
{
    QCOMPARE(files.downloadFolder(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    // The comparison above would also hold for the real user's cache. This check ties the path to
    // the test environment.
    QVERIFY(files.downloadFolder().startsWith(environment->path() + QStringLiteral("/cache")));
}

void TestHostPrivateFiles::privateFolders_data()
{
    // Says what stands at the folder's path beforehand: nothing when empty, one of the words link,
    // dangling, file or foreign, or else a folder whose mode is this octal number.
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("reason"); // empty: accepted, mode 0700 afterwards

    QTest::newRow("missing, with missing parents") << QString() << QString();
    // Reading by others is put right, not refused: the mode goes from 0755 to 0700.
    QTest::newRow("own folder others may read") << QStringLiteral("0755") << QString();
    QTest::newRow("own folder others may write in") << QStringLiteral("0777") << QStringLiteral("other users may write in it");
    // 1700 gives group and others no write bit, so the sticky bit alone leads to this refusal.
    QTest::newRow("own sticky folder") << QStringLiteral("1700") << QStringLiteral("other users may write in it");
    QTest::newRow("link to a folder") << QStringLiteral("link") << QStringLiteral("it is a link");
    QTest::newRow("dangling link") << QStringLiteral("dangling") << QStringLiteral("it is a link");
    QTest::newRow("a file") << QStringLiteral("file") << QStringLiteral("it is not a folder");
    QTest::newRow("another user's folder") << QStringLiteral("foreign") << QStringLiteral("it belongs to another user");
}

// Plants what the row describes, calls makePrivateFolder() and checks the result, the exact reason
// and the mode. On success the reason must stay empty.
void TestHostPrivateFiles::privateFolders()
{
    QFETCH(QString, plant);
    QFETCH(QString, reason);

    const QString folder = root() + QStringLiteral("/a/b/downloads");
    const QByteArray native = QFile::encodeName(folder);
    // The parents are made only when something is to be planted in them. In the first row
    // makePrivateFolder() has to create a, b and downloads itself.
    if (!plant.isEmpty())
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    if (plant == QLatin1String("link")) {
        QVERIFY(QFile::link(victim(), folder));
    } else if (plant == QLatin1String("dangling")) {
        QVERIFY(QFile::link(root() + QStringLiteral("/nowhere"), folder));
    } else if (plant == QLatin1String("file")) {
        QVERIFY(save(folder, "x"));
    } else if (plant == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chown(native.constData(), 54321, 54321), 0);
        // With mode 0700 nothing but the owner is left as a ground for refusal.
        QCOMPARE(::chmod(native.constData(), 0700), 0);
    } else if (!plant.isEmpty()) {
        QVERIFY(QDir().mkpath(folder));
        // mkpath is subject to the process's umask, so the exact mode is set afterwards. Base 8
        // matters: "0755" has to become 0755, which is 493, and not 755.
        QCOMPARE(::chmod(native.constData(), mode_t(plant.toUInt(nullptr, 8))), 0);
    }
    // Taken after planting and before the call. For a link this is the mode of the link itself.
    const mode_t before = modeOf(folder);

    QString why;
    QCOMPARE(files.makePrivateFolder(folder, &why), reason.isEmpty());
    QCOMPARE(why, reason);
    if (reason.isEmpty()) {
        QCOMPARE(modeOf(folder), mode_t(0700));
    } else {
        QCOMPARE(modeOf(folder), before); // a refused folder is left as it was
        QCOMPARE(QDir(victim()).entryList(QDir::Files), QStringList{QStringLiteral("precious.txt")});
    }
}

// Opens four kinds of path in turn: a link, an existing file, a new file and a FIFO.
void TestHostPrivateFiles::filesAreNeverWrittenThroughALink()
{
    QString why;
    const QString link = root() + QStringLiteral("/Setup.exe");
    QVERIFY(QFile::link(victim() + QStringLiteral("/precious.txt"), link));
    QFile file;
    QVERIFY(!files.openForWriting(file, link, false, &why));
    QCOMPARE(why, QStringLiteral("the file is a link"));
    QVERIFY(!file.isOpen());
    QCOMPARE(load(victim() + QStringLiteral("/precious.txt")), QByteArray("keep me"));

    // An existing file is truncated and given the mode asked for.
    const QString program = root() + QStringLiteral("/Updater.exe");
    // The old content is longer than the new on purpose. Without truncation, the three bytes "new"
    // would overwrite only "an " and the file would read "newolder and longer program".
    QVERIFY(save(program, "an older and longer program"));
    // A mode given when opening applies only to files that the call creates, so this one must be
    // changed explicitly from 0666 to 0700.
    QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0666), 0);
    QVERIFY(files.openForWriting(file, program, true, &why));
    QCOMPARE(file.write("new"), qint64(3));
    file.close();
    QCOMPARE(load(program), QByteArray("new"));
    QCOMPARE(modeOf(program), mode_t(0700));

    QFile plain;
    // The third argument chooses the mode: true gives 0700, as above, and false gives 0600.
    QVERIFY(files.openForWriting(plain, root() + QStringLiteral("/readme.txt"), false, &why));
    plain.close();
    QCOMPARE(modeOf(root() + QStringLiteral("/readme.txt")), mode_t(0600));

    // A planted FIFO neither blocks nor is written.
    const QString fifo = root() + QStringLiteral("/pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Nothing reads from this FIFO, so an ordinary blocking open for writing would wait here and
    // hang the test.
    QVERIFY(!files.openForWriting(plain, fifo, false, &why));
}

// Removes a tree holding links to a folder and to a file outside, then a tree that is itself a
// link, then one that does not exist.
void TestHostPrivateFiles::removalNeverLeavesTheTree()
{
    const QString tree = root() + QStringLiteral("/update");
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/lib/deeper")));
    QVERIFY(save(tree + QStringLiteral("/lib/deeper/a.dll"), "a"));
    // QDir listings leave out names with a leading dot unless asked for them. A removal that
    // missed this file could not remove the folder around it.
    QVERIFY(save(tree + QStringLiteral("/.hidden"), "h"));
    QVERIFY(QFile::link(victim(), tree + QStringLiteral("/lib/folder-link")));
    QVERIFY(QFile::link(victim() + QStringLiteral("/precious.txt"), tree + QStringLiteral("/file-link")));

    QVERIFY(files.removeTree(tree));
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(QDir(victim()).entryList(QDir::Files), QStringList{QStringLiteral("precious.txt")});
    QCOMPARE(load(victim() + QStringLiteral("/precious.txt")), QByteArray("keep me"));

    // The tree itself a link: the link goes, what it points to stays.
    QVERIFY(QFile::link(victim(), tree));
    QVERIFY(files.removeTree(tree));
    // exists() would not do here: it follows links, so it would also be false for a link left
    // dangling.
    QVERIFY(!QFileInfo(tree).isSymLink());
    QCOMPARE(QDir(victim()).entryList(QDir::Files), QStringList{QStringLiteral("precious.txt")});

    // A missing tree counts as removed, so callers need not check for it first.
    QVERIFY(files.removeTree(root() + QStringLiteral("/missing")));
}

QTEST_GUILESS_MAIN(TestHostPrivateFiles)
#include "tst_hostprivatefiles.moc"
