// The host's stand-ins for removing files at the system's next start, its
// multi-string registry values and whole-key deletion, and its special
// folders.

#include "fakesysinfo.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/host/hostfiles.h"
#include "platform/host/hostfolders.h"
#include "platform/host/hostregistry.h"
#include "testenvironment.h"

#include <QtTest>

#include <memory>

namespace {

// The tests take the key and value name from platform::Files, so they prepare and inspect the very
// registry value that removeAtReboot() appends to.
const QString pendingKey = QString::fromLatin1(platform::Files::pendingOperationsKey);
const QString pendingValue = QString::fromLatin1(platform::Files::pendingOperationsValue);

// Makes missing parent folders first, then creates the file or truncates an existing one. A short
// write counts as a failure. Failure ends the whole test program through qFatal, because a QVERIFY
// in here would only return from the helper and let the calling test go on without its file.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class TestHostFiles : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and each data row. reset() builds the new
    // environment before it destroys an old one, so cleanup() has to empty the pointer first if
    // two are never to exist at once.
    void init() { environment.reset(new TestEnvironment); }
    void cleanup() { environment.reset(); }

    // A link goes as a link, whatever it points to; a real folder is not a
    // file.
    void removeTakesLinksNotTargets()
    {
        const QString root = environment->path();
        writeFile(root + QStringLiteral("/target/inner.txt"), "inner");
        writeFile(root + QStringLiteral("/file.txt"), "file");
        // QFile::link takes the target first and the link's name second. The three links cover a
        // folder, a file and a target that does not exist.
        QVERIFY(QFile::link(root + QStringLiteral("/target"), root + QStringLiteral("/folder-link")));
        QVERIFY(QFile::link(root + QStringLiteral("/file.txt"), root + QStringLiteral("/file-link")));
        QVERIFY(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling")));

        platform::HostFiles files;
        for (const char *link : {"/folder-link", "/file-link", "/dangling"}) {
            QVERIFY(files.remove(root + QLatin1String(link)));
            // isSymLink() looks at the link itself. exists() would follow it and report the
            // dangling link as absent even before its removal.
            QVERIFY(!QFileInfo(root + QLatin1String(link)).isSymLink());
        }
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/target/inner.txt")));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/file.txt")));

        // A refused folder must also keep its content, so the file inside is looked up again. A
        // missing path gives false, not success, and so does a relative one.
        QVERIFY(!files.remove(root + QStringLiteral("/target")));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/target/inner.txt")));
        QVERIFY(!files.remove(root + QStringLiteral("/missing")));
        QVERIFY(!files.remove(QStringLiteral("file.txt")));
    }

    // Both outcomes start from the same source: first a taken target, then a free one.
    void moveNeverReplaces()
    {
        const QString root = environment->path();
        writeFile(root + QStringLiteral("/a"), "a");
        writeFile(root + QStringLiteral("/b"), "b");
        platform::HostFiles files;
        // The refused move must leave its source in place, since the next line moves the same file
        // again. Reading "a" from the new name then shows that the content went along.
        QVERIFY(!files.move(root + QStringLiteral("/a"), root + QStringLiteral("/b")));
        QVERIFY(files.move(root + QStringLiteral("/a"), root + QStringLiteral("/c")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/a")));
        QFile moved(root + QStringLiteral("/c"));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("a"));
        QVERIFY(!files.move(root + QStringLiteral("/missing"), root + QStringLiteral("/d")));
    }

    // Each registration adds one pair to the pending operations, after what
    // was there.
    void removeAtRebootAppendsPairs()
    {
        platform::HostRegistry registry;
        const QStringList before{QStringLiteral("/var/tmp/x"), QStringLiteral("/var/tmp/y")};
        // Starts from a list that already holds one pair, so that replacing the list or putting
        // new pairs in front would show.
        QVERIFY(registry.writeStringList(pendingKey, pendingValue, before));
        platform::HostFiles files;
        QVERIFY(files.removeAtReboot(QStringLiteral("/opt/a/1_old_b.exe")));
        QVERIFY(files.removeAtReboot(QStringLiteral("/opt/a/c.dll")));
        QStringList after;
        QVERIFY(registry.readStringList(pendingKey, pendingValue, &after));
        // Each registration adds the path and then an empty string, so two of them turn the 2
        // strings into 6. The empty strings must survive storage, or later entries would shift and
        // the pairs would no longer line up.
        QCOMPARE(after, before + (QStringList{"/opt/a/1_old_b.exe", "", "/opt/a/c.dll", ""}));
        QVERIFY(!files.removeAtReboot(QStringLiteral("relative/path")));
    }

    // A value of another type under that name is not overwritten.
    void removeAtRebootKeepsAValueOfAnotherType()
    {
        platform::HostRegistry registry;
        QVERIFY(registry.writeString(pendingKey, pendingValue, QStringLiteral("not a list")));
        QVERIFY(!platform::HostFiles().removeAtReboot(QStringLiteral("/opt/a/b")));
        QString text;
        // readString() fails on a list, as multiStringValues() checks, so this success shows that
        // the type was kept as well as the text.
        QVERIFY(registry.readString(pendingKey, pendingValue, &text));
        QCOMPARE(text, QStringLiteral("not a list"));
    }

    // Stores lists and reads them back, with three cases kept apart: a missing value, which cannot
    // be read, an empty list, which can, and a value of the other type, which is refused in both
    // directions.
    void multiStringValues()
    {
        platform::HostRegistry registry;
        const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Test");
        QStringList list;
        QVERIFY(!registry.readStringList(key, QStringLiteral("Values"), &list));
        QVERIFY(registry.writeStringList(key, QStringLiteral("Values"), {"a", "", "c"}));
        // Names ignore case; the two types do not mix.
        QVERIFY(registry.readStringList(key, QStringLiteral("VALUES"), &list));
        // The empty string in the middle counts as an element. Storage that took it for the end of
        // the list would give only "a", and storage that skipped it would give "a", "c".
        QCOMPARE(list, (QStringList{"a", "", "c"}));
        QString text;
        QVERIFY(!registry.readString(key, QStringLiteral("Values"), &text));
        // Replaces the same value through another spelling of its name. The variable list still
        // holds three strings from the read above, so the comparison with an empty list also shows
        // that a successful read replaces the caller's content instead of adding to it.
        QVERIFY(registry.writeStringList(key, QStringLiteral("values"), {}));
        QVERIFY(registry.readStringList(key, QStringLiteral("Values"), &list));
        QCOMPARE(list, QStringList());
        QVERIFY(registry.writeString(key, QStringLiteral("Name"), QStringLiteral("n")));
        QVERIFY(!registry.readStringList(key, QStringLiteral("Name"), &list));
    }

    // Deletes one key with its subkeys and checks what must remain: the sibling, the parent and
    // the root.
    void deleteTree()
    {
        platform::HostRegistry registry;
        const QString base = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Uninstall");
        QVERIFY(registry.writeString(base + QStringLiteral("\\App\\Deep\\Deeper"), QStringLiteral("v"), QStringLiteral("1")));
        QVERIFY(registry.writeString(base + QStringLiteral("\\App"), QStringLiteral("v"), QStringLiteral("1")));
        // "Apple" begins with "App", so a deletion that matched keys by the start of their path
        // would take this sibling too.
        QVERIFY(registry.writeString(base + QStringLiteral("\\Apple"), QStringLiteral("v"), QStringLiteral("1")));

        // The key was written as "App" and is deleted as "APP": key names ignore case, like value
        // names.
        QVERIFY(registry.deleteTree(base + QStringLiteral("\\APP")));
        QVERIFY(!registry.keyExists(base + QStringLiteral("\\App")));
        QVERIFY(registry.keyExists(base + QStringLiteral("\\Apple")));
        // The key is already gone, so a second deletion reports false. A root key is refused
        // outright. The parent never got a value of its own and exists only through its subkeys,
        // yet it must outlive the deletion of one of them.
        QVERIFY(!registry.deleteTree(base + QStringLiteral("\\App")));
        QVERIFY(!registry.deleteTree(QStringLiteral("HKEY_LOCAL_MACHINE")));
        QVERIFY(registry.keyExists(base));
    }

    // A key that is a link out of the registry is not followed.
    void deleteTreeLeavesLinkedFolders()
    {
        platform::HostRegistry registry;
        // Writing this value makes the Software folder on disk, in which the link below is
        // planted. Without it QFile::link would have no parent folder to write to.
        QVERIFY(registry.writeString(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Here"), QStringLiteral("v"),
                                     QStringLiteral("1")));
        const QString outside = environment->path() + QStringLiteral("/outside");
        writeFile(outside + QStringLiteral("/precious.txt"));
        // Keys are folders under registry in the state folder, one level for each part of the
        // key's path, so a link planted there appears as the key Linked.
        QVERIFY(QFile::link(outside, environment->stateFolder() + QStringLiteral("/registry/HKEY_LOCAL_MACHINE/Software/Linked")));
        QVERIFY(!registry.deleteTree(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Linked")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
    }

    void folders_data()
    {
        QTest::addColumn<bool>("x64");
        QTest::newRow("64-bit") << true;
        QTest::newRow("32-bit") << false;
    }
    // Every folder lies in the state folder; a 32-bit machine has no WOW64
    // folder.
    void folders()
    {
        QFETCH(bool, x64);
        // Declared before the override that refers to it, and so destroyed after it.
        FakeSysInfo sysInfo;
        sysInfo.architecture = x64 ? platform::Architecture::Amd64 : platform::Architecture::X86;
        platform::Override<platform::SysInfo> sysInfoOverride(sysInfo);
        platform::HostFolders folders;
        // The closing slash keeps a neighbour from passing as a subfolder: "/t/state2/x" begins
        // with "/t/state" but not with "/t/state/".
        const QString state = environment->stateFolder() + QLatin1Char('/');
        for (const QString &folder : {folders.desktop(), folders.commonStartup(), folders.commonPrograms(),
                                      folders.system(), folders.programFiles()})
            QVERIFY2(folder.startsWith(state) && !folder.endsWith(QLatin1Char('/')), qPrintable(folder));
        QVERIFY(folders.commonStartup().startsWith(folders.commonPrograms() + QLatin1Char('/')));
        // Empty exactly when the machine is 32-bit: false on both sides for Amd64, true on both
        // for X86.
        QCOMPARE(folders.systemWow64().isEmpty(), !x64);
        if (x64)
            QVERIFY(folders.systemWow64().startsWith(state));
    }

private:
    std::unique_ptr<TestEnvironment> environment;
};

QTEST_GUILESS_MAIN(TestHostFiles)
#include "tst_hostfiles.moc"
