// Which of the system's pending file operations concern the installation
// folder, and how they leave the list.

#include "uninstaller/pendingoperations.h"

#include <QtTest>

namespace {

const QString folder = QStringLiteral("C:\\Program Files (x86)\\Norvane");

} // namespace

// Feeds fixed strings to two functions. The concerns() rows settle when a single entry names the
// folder; the without() rows apply that to a flat list of alternating sources and targets, in
// which an empty target stands for a deletion.
class TestPendingOperations : public QObject
{
    Q_OBJECT

private slots:
    void concerns_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("expected");
        QTest::newRow("file inside") << "\\??\\C:\\Program Files (x86)\\Norvane\\Uninstall.exe" << true;
        QTest::newRow("deeper") << "\\??\\C:\\Program Files (x86)\\Norvane\\ovpn\\devcon.exe" << true;
        QTest::newRow("the folder itself") << "\\??\\C:\\Program Files (x86)\\Norvane" << true;
        // The character after the name decides: a space here and an H in the next row make it
        // another folder, while a backslash or the end of the entry gives a match.
        QTest::newRow("sibling with the same beginning") << "\\??\\C:\\Program Files (x86)\\Norvane Tools\\a.dll"
                                                         << false;
        QTest::newRow("sibling joined") << "\\??\\C:\\Program Files (x86)\\NorvaneHelper\\a.dll" << false;
        // The spelling must match exactly, although Windows file names usually ignore case.
        QTest::newRow("other case") << "\\??\\C:\\PROGRAM FILES (X86)\\NORVANE\\a.dll" << false;
        QTest::newRow("empty target") << "" << false;
        // The first mention is a sibling; the second one is ours.
        QTest::newRow("a later mention counts") << "C:\\Program Files (x86)\\NorvaneX\\C:\\Program Files (x86)\\Norvane"
                                                << true;
    }
    void concerns()
    {
        QFETCH(QString, entry);
        QFETCH(bool, expected);
        QCOMPARE(PendingOperations::concerns(entry, folder), expected);
    }

    void without_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("expected");
        const QString inside = QStringLiteral("\\??\\C:\\Program Files (x86)\\Norvane\\a.dll");
        const QString other = QStringLiteral("\\??\\C:\\Windows\\Temp\\b.tmp");
        const QString otherTarget = QStringLiteral("\\??\\C:\\Windows\\b.dll");
        const QString sibling = QStringLiteral("\\??\\C:\\Program Files (x86)\\NorvaneHelper\\c.dll");
        QTest::newRow("empty") << QStringList() << QStringList();
        QTest::newRow("nothing of ours") << QStringList{other, "", sibling, otherTarget}
                                         << QStringList{other, "", sibling, otherTarget};
        QTest::newRow("deletion of ours") << QStringList{other, "", inside, "", sibling, ""}
                                          << QStringList{other, "", sibling, ""};
        // One side is enough to drop a pair: the source lies elsewhere but the target is inside,
        // so elements 0 and 1 go and the sibling's deletion comes first.
        QTest::newRow("rename into ours") << QStringList{other, inside, sibling, ""} << QStringList{sibling, ""};
        // otherTarget goes with the first pair yet stays in the second, so entries are removed by
        // position, not by value.
        QTest::newRow("rename out of ours") << QStringList{inside, otherTarget, other, otherTarget}
                                            << QStringList{other, otherTarget};
        QTest::newRow("only ours") << QStringList{inside, "", inside, ""} << QStringList();
        // An odd count leaves a last source without a target. It is judged alone: dropped here,
        // kept in the next row with no empty target added.
        QTest::newRow("unpaired last of ours") << QStringList{other, "", inside} << QStringList{other, ""};
        QTest::newRow("unpaired last of another") << QStringList{other, "", sibling}
                                                  << QStringList{other, "", sibling};
    }
    // Whole pairs go, so that every source keeps its own target.
    void without()
    {
        QFETCH(QStringList, operations);
        QFETCH(QStringList, expected);
        QCOMPARE(PendingOperations::without(operations, folder), expected);
    }
};

QTEST_APPLESS_MAIN(TestPendingOperations)
#include "tst_pendingoperations.moc"
