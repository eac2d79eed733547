#include "platform/win32/win32folders.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

// The special folders the uninstaller cleans, as the system names them.
class tst_Win32Folders : public QObject
{
    Q_OBJECT

private slots:
    void foldersAreAbsoluteWithForwardSlashes();
    void systemFoldersMatchTheArchitecture();
    void programFilesIsThisProcessOne();
};

void tst_Win32Folders::foldersAreAbsoluteWithForwardSlashes()
{
    const platform::Win32Folders folders;
    const QStringList all{folders.desktop(), folders.commonStartup(), folders.commonPrograms(), folders.system(),
                          folders.programFiles()};
    for (const QString &folder : all) {
        QVERIFY2(!folder.isEmpty(), "every folder has a place");
        QVERIFY2(QDir::isAbsolutePath(folder), qPrintable(folder));
        QVERIFY2(!folder.contains(QLatin1Char('\\')), qPrintable(folder));
        QVERIFY2(!folder.endsWith(QLatin1Char('/')), qPrintable(folder));
    }
    QVERIFY(folders.commonStartup().endsWith(QLatin1String("/Startup"), Qt::CaseInsensitive));
    QVERIFY(folders.commonStartup().startsWith(folders.commonPrograms(), Qt::CaseInsensitive));
}

void tst_Win32Folders::systemFoldersMatchTheArchitecture()
{
    const platform::Win32Folders folders;
    QVERIFY(QFileInfo(folders.system()).isDir());
    QVERIFY(folders.system().endsWith(QLatin1String("/system32"), Qt::CaseInsensitive));
    // A 64-bit program runs on 64-bit Windows, which has the 32-bit folder.
    if (QSysInfo::buildCpuArchitecture() == QLatin1String("x86_64")) {
        QVERIFY(folders.systemWow64().endsWith(QLatin1String("/syswow64"), Qt::CaseInsensitive));
        QVERIFY(QFileInfo(folders.systemWow64()).isDir());
    }
}

void tst_Win32Folders::programFilesIsThisProcessOne()
{
    QCOMPARE(platform::Win32Folders().programFiles(),
             QDir::cleanPath(QDir::fromNativeSeparators(qEnvironmentVariable("ProgramFiles"))));
}

QTEST_GUILESS_MAIN(tst_Win32Folders)
#include "tst_win32folders.moc"
