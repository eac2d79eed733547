// The self-removal runs on the installation folder only, from the
// installation folder only, and never on a folder that holds more than the
// installation.

#include "uninstaller/selfremoval.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Builds a small imitation of a system drive in a temporary folder and asks SelfRemoval::folder()
// about paths in it. An accepted folder comes back with native separators, a refusal as an empty
// string. The last tests check the command text and its working folder without running anything.
class TestSelfRemoval : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, while root stays the same.
    // Repeating it works because mkpath() also succeeds on folders that exist.
    void init()
    {
        QVERIFY(root.isValid());
        programFiles = root.path() + QStringLiteral("/Program Files");
        installDir = programFiles + QStringLiteral("/Norvane");
        QVERIFY(QDir().mkpath(installDir + QStringLiteral("/ovpn")));
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/Downloads")));
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/Windows/System32")));
    }

    void theInstallationFolderRunningFromIt()
    {
        QCOMPARE(SelfRemoval::folder(installDir, installDir, guarded()), QDir::toNativeSeparators(installDir));
        // The program folder as the system reports it may be spelled otherwise.
        QCOMPARE(SelfRemoval::folder(installDir, installDir + QStringLiteral("/ovpn/.."), guarded()),
                 QDir::toNativeSeparators(installDir));
    }

    // An @ marks the temporary root, which refusals() fills in: "@/Downloads" becomes root.path()
    // + "/Downloads". Rows without it, such as "/" and the relative path, are passed on as
    // written.
    void refusals_data()
    {
        QTest::addColumn<QString>("install");
        QTest::addColumn<QString>("program");
        QTest::newRow("started from a copy elsewhere") << "@/Program Files/Norvane" << "@/Downloads";
        QTest::newRow("started from a subfolder") << "@/Program Files/Norvane" << "@/Program Files/Norvane/ovpn";
        // init() never makes Gone, so equal paths alone are not enough.
        QTest::newRow("installation missing") << "@/Program Files/Gone" << "@/Program Files/Gone";
        QTest::newRow("relative path") << "Program Files/Norvane" << "@/Program Files/Norvane";
        QTest::newRow("empty") << "" << "@/Program Files/Norvane";
        QTest::newRow("file-system root") << "/" << "/";
        // Neither this folder nor the file-system root is in guarded(), so the refusal cannot come
        // from an exact match with that list.
        QTest::newRow("home folder") << QDir::homePath() << QDir::homePath();
        QTest::newRow("program files itself") << "@/Program Files" << "@/Program Files";
        // Only Windows/System32 is guarded, so this row needs a check for guarded folders further
        // down, not just for equal paths.
        QTest::newRow("holds the system folder") << "@/Windows" << "@/Windows";
        QTest::newRow("the system folder") << "@/Windows/System32" << "@/Windows/System32";
        QTest::newRow("holds everything") << "@" << "@";
    }
    void refusals()
    {
        QFETCH(QString, install);
        QFETCH(QString, program);
        install.replace(QLatin1Char('@'), root.path());
        program.replace(QLatin1Char('@'), root.path());
        QCOMPARE(SelfRemoval::folder(install, program, guarded()), QString());
    }

    // The installation folder as a link, even to where the program runs,
    // could stand for anything: it is not removed through the link.
    void installationFolderIsALink()
    {
        const QString link = programFiles + QStringLiteral("/Linked");
        QVERIFY(QFile::link(root.path() + QStringLiteral("/Downloads"), link));
        // Here the two paths differ as text but lead to the same folder; in the next call they are
        // the same text. Both must be refused.
        QCOMPARE(SelfRemoval::folder(link, root.path() + QStringLiteral("/Downloads"), guarded()), QString());
        QCOMPARE(SelfRemoval::folder(link, link, guarded()), QString());
    }

    // Another user's home lies beside this user's one.
    void anotherHomeFolder()
    {
        // absolutePath() of the home folder gives its parent, so /home/x yields /home.
        const QString homes = QFileInfo(QDir::homePath()).absolutePath();
        if (QDir(homes).isRoot())
            QSKIP("the home folder lies in the root; no folder of homes to test with");
        const QString other = homes + QStringLiteral("/norvane-test-other-user");
        if (!QDir().mkpath(other))
            QSKIP("no rights to make a folder beside the home folder");
        QCOMPARE(SelfRemoval::folder(other, other, guarded()), QString());
        QDir().rmdir(other);
    }

    void commandRemovesTheFolderAfterAPause()
    {
        const QString parameters = SelfRemoval::parameters(QStringLiteral("C:\\Program Files (x86)\\Norvane"));
        // Only the two ends are fixed; the arguments that set the length of the pause are left
        // open. The && lets rmdir run only if ping succeeds, and the quotes hold together a path
        // with spaces.
        QVERIFY(parameters.startsWith(QStringLiteral("/C ping localhost ")));
        QVERIFY(parameters.endsWith(QStringLiteral(" && rmdir /S /Q \"C:\\Program Files (x86)\\Norvane\"")));
    }

    // The interpreter must not run inside the folder it removes: Windows
    // keeps a process's working folder.
    void interpreterRunsFromTheFolderAbove()
    {
        QVERIFY(QDir().mkpath(installDir));
        const QString folder = SelfRemoval::folder(installDir, installDir, guarded());
        QVERIFY(!folder.isEmpty());
        const QString working = SelfRemoval::workingFolder(folder);
        // Canonical paths are compared because the temporary folder may itself be reached through
        // a link.
        QCOMPARE(QFileInfo(working).canonicalFilePath(), QFileInfo(programFiles).canonicalFilePath());
        // Converting again must change nothing, which shows that the separators were native
        // already.
        QCOMPARE(working, QDir::toNativeSeparators(working));
    }

private:
    // Depends on programFiles, so it is usable only after init() has run.
    QStringList guarded() const
    {
        return {programFiles, root.path() + QStringLiteral("/Windows/System32")};
    }

    // Its destructor deletes the whole tree, including the link made by one of the tests.
    QTemporaryDir root;
    QString programFiles;
    QString installDir;
};

QTEST_GUILESS_MAIN(TestSelfRemoval)
#include "tst_selfremoval.moc"
