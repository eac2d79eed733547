/*
 * Runs versionNumber(), isUpdateOffered() and downloadPercent() against tables of fixed inputs and
 * results. QtTest calls each _data slot to fill a table, then its partner once per row, where
 * QFETCH finds the columns by name. A version counts as the number its digits form without the
 * dots, and unreadable text as 0. The rows share no state.
 */
#include "app/versioncompare.h"

#include <QtTest>

class VersionCompareTest : public QObject
{
    Q_OBJECT

private slots:
    void number_data();
    void number();
    void offered_data();
    void offered();
    void percent_data();
    void percent();
};

void VersionCompareTest::number_data()
{
    QTest::addColumn<QString>("version");
    // Values streamed into a row must have exactly the column's type, hence the qint64() around
    // each number.
    QTest::addColumn<qint64>("number");

    QTest::newRow("three parts") << "3.0.9" << qint64(309);
    QTest::newRow("two-digit part") << "3.0.10" << qint64(3010);
    QTest::newRow("two parts") << "3.1" << qint64(31);
    QTest::newRow("no dot") << "42" << qint64(42);
    // One character that is neither digit nor dot makes the whole version 0, not 309.
    QTest::newRow("letters") << "3.0.9-beta" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("dots only") << "..." << qint64(0);
    // Longer than an int holds: still read as the number it is.
    QTest::newRow("long") << "2026.12.15.1200" << qint64(202612151200);
}

void VersionCompareTest::number()
{
    QFETCH(QString, version);
    QFETCH(qint64, number);
    QCOMPARE(versionNumber(version), number);
}

void VersionCompareTest::offered_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("offered");

    // An equal version is offered too; only a lower number is refused.
    QTest::newRow("equal") << "3.0.9" << "3.0.9" << true;
    QTest::newRow("one patch older") << "3.0.8" << "3.0.9" << false;
    QTest::newRow("3.0.10 is 3010") << "3.0.10" << "3.0.9" << true;
    // By digits, not by components: 31 is less than 309.
    QTest::newRow("3.1 is 31") << "3.1" << "3.0.9" << false;
    QTest::newRow("not a number") << "soon" << "3.0.9" << false;
    // "dev" reads as 0 and "0.0.1" as 1, so the published one is higher.
    QTest::newRow("running reads as 0") << "0.0.1" << "dev" << true;
}

void VersionCompareTest::offered()
{
    QFETCH(QString, published);
    QFETCH(QString, running);
    QFETCH(bool, offered);
    QCOMPARE(isUpdateOffered(published, running), offered);
}

void VersionCompareTest::percent_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<uint>("percent");

    QTest::newRow("half") << qint64(512) << qint64(1024) << 50u;
    QTest::newRow("truncated, not rounded") << qint64(999) << qint64(1000) << 99u;
    QTest::newRow("done") << qint64(1024) << qint64(1024) << 100u;
    QTest::newRow("nothing yet") << qint64(0) << qint64(1024) << 0u;
    // Qt reports a total of -1 when the size is not known.
    QTest::newRow("total unknown") << qint64(512) << qint64(-1) << 0u;
    QTest::newRow("total zero") << qint64(512) << qint64(0) << 0u;
    // 3 GiB times 100 is 322122547200, so the calculation has to stay in 64 bits.
    QTest::newRow("large file") << qint64(3) * 1024 * 1024 * 1024 << qint64(4) * 1024 * 1024 * 1024 << 75u;
}

void VersionCompareTest::percent()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(uint, percent);
    QCOMPARE(downloadPercent(received, total), percent);
}

QTEST_GUILESS_MAIN(VersionCompareTest)
#include "tst_versioncompare.moc"
