#include "platform/win32/win32privatefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The folder downloads go into, as the elevated client makes it. Its access
// list grants the Administrators group and the system account only; Wine
// keeps no access list on files, so what runs here is that the client, with
// those rights, makes the folder, new or existing, and writes into it.
class tst_Win32PrivateFiles : public QObject
{
    Q_OBJECT

private slots:
    void clientMakesTheFolderAndWritesThere_data();
    void clientMakesTheFolderAndWritesThere();
    void fileInThePlaceOfTheFolderIsRefused();

private:
    QTemporaryDir root;
};

void tst_Win32PrivateFiles::clientMakesTheFolderAndWritesThere_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new") << false;
    QTest::newRow("existing") << true;
}

void tst_Win32PrivateFiles::clientMakesTheFolderAndWritesThere()
{
    QFETCH(bool, existing);
    platform::Win32PrivateFiles files;
    const QString folder = root.filePath(existing ? QStringLiteral("existing") : QStringLiteral("downloads/new"));
    if (existing)
        QVERIFY(QDir().mkpath(folder));
    QString reason;
    QVERIFY2(files.makePrivateFolder(folder, &reason), qPrintable(reason));
    QFile file;
    QVERIFY2(files.openForWriting(file, folder + QStringLiteral("/Updater.exe"), true, &reason), qPrintable(reason));
    QCOMPARE(file.write("MZ"), qint64(2));
    file.close();
    QVERIFY(files.removeTree(folder));
    QVERIFY(!QFileInfo::exists(folder));
}

void tst_Win32PrivateFiles::fileInThePlaceOfTheFolderIsRefused()
{
    platform::Win32PrivateFiles files;
    const QString folder = root.filePath(QStringLiteral("plain"));
    QVERIFY(QDir().mkpath(folder));
    QString reason;
    QFile plain(folder + QStringLiteral("/not-a-folder"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(!files.makePrivateFolder(plain.fileName(), &reason));
    QCOMPARE(reason, QStringLiteral("it is not a folder"));
}

QTEST_GUILESS_MAIN(tst_Win32PrivateFiles)
#include "tst_win32privatefiles.moc"
