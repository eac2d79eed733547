#include "platform/win32/win32files.h"
#include "platform/win32/win32registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Removing and moving files, and removal at the next start, which the system
// records in the registry's pending file operations.
class tst_Win32Files : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void removeDeletesFilesNotFolders();
    void moveNeverReplaces();
    void removeAtRebootAppendsThePair();

private:
    static bool write(const QString &path, const QByteArray &data);
    QStringList pendingOperations() const;

    QTemporaryDir dir;
    QStringList savedOperations;
};

bool tst_Win32Files::write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QStringList tst_Win32Files::pendingOperations() const
{
    QStringList operations;
    platform::Win32Registry().readStringList(QString::fromLatin1(platform::Files::pendingOperationsKey),
                                             QString::fromLatin1(platform::Files::pendingOperationsValue), &operations);
    return operations;
}

void tst_Win32Files::initTestCase()
{
    QVERIFY(dir.isValid());
    platform::Win32Registry().readStringList(
        QString::fromLatin1(platform::Files::pendingOperationsKey),
        QString::fromLatin1(platform::Files::pendingOperationsValue), &savedOperations);
}

void tst_Win32Files::cleanupTestCase()
{
    // The prefix's next start must not act on what the test registered (an
    // empty value is what the system leaves after acting on it).
    platform::Win32Registry registry;
    registry.writeStringList(QString::fromLatin1(platform::Files::pendingOperationsKey),
                                 QString::fromLatin1(platform::Files::pendingOperationsValue), savedOperations);
}

void tst_Win32Files::removeDeletesFilesNotFolders()
{
    platform::Win32Files files;
    const QString file = dir.filePath(QStringLiteral("remove.txt"));
    QVERIFY(write(file, "x"));
    QVERIFY(files.remove(file));
    QVERIFY(!QFile::exists(file));
    QVERIFY(!files.remove(file));
    QVERIFY(!files.remove(dir.path()));
    QVERIFY(QFileInfo(dir.path()).isDir());
    QVERIFY(!files.remove(QStringLiteral("relative.txt")));
}

void tst_Win32Files::moveNeverReplaces()
{
    platform::Win32Files files;
    const QString source = dir.filePath(QStringLiteral("source.txt"));
    const QString target = dir.filePath(QStringLiteral("1700000000_old_source.txt"));
    QVERIFY(write(source, "source"));
    QVERIFY(files.move(source, target));
    QVERIFY(!QFile::exists(source));
    QVERIFY(QFile::exists(target));

    QVERIFY(write(source, "again"));
    QVERIFY(!files.move(source, target));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArrayLiteral("source"));
}

void tst_Win32Files::removeAtRebootAppendsThePair()
{
    platform::Win32Files files;
    const QString file = dir.filePath(QStringLiteral("in use.dll"));
    QVERIFY(write(file, "x"));
    const QStringList before = pendingOperations();
    QVERIFY(files.removeAtReboot(file));
    QVERIFY(QFile::exists(file)); // only at the next start

    const QStringList after = pendingOperations();
    QCOMPARE(after.size(), before.size() + 2);
    QCOMPARE(after.mid(0, before.size()), before);
    // The system's own form of the path, then the empty target of a deletion.
    QVERIFY2(after.at(before.size()).endsWith(QDir::toNativeSeparators(file), Qt::CaseInsensitive),
             qPrintable(after.at(before.size())));
    QCOMPARE(after.at(before.size() + 1), QString());
}

QTEST_GUILESS_MAIN(tst_Win32Files)
#include "tst_win32files.moc"
