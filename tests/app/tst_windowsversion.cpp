// The product name the network repair logs and compares: Windows 7 starts its
// ladder at the hard reset, so 6.1 must read "7" and nothing else may.

#include "app/windowsversion.h"

#include <QtTest>

// No QApplication or event loop takes part here: the version name is computed from three plain
// numbers, so each table row is one independent call.
class TestWindowsVersion : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void TestWindowsVersion::names_data()
{
    // The u suffix on the numbers below matters, because Qt Test checks each streamed value
    // against its column's declared type.
    QTest::addColumn<uint>("major");
    QTest::addColumn<uint>("minor");
    QTest::addColumn<uint>("build");
    QTest::addColumn<QString>("product");
    QTest::newRow("7 SP1") << 6u << 1u << 7601u << "7";
    QTest::newRow("7 RTM") << 6u << 1u << 7600u << "7";
    QTest::newRow("Vista") << 6u << 0u << 6002u << "Vista";
    QTest::newRow("8") << 6u << 2u << 9200u << "8";
    QTest::newRow("8.1") << 6u << 3u << 9600u << "8.1";
    QTest::newRow("10 22H2") << 10u << 0u << 19045u << "10";
    // Build 22631 must not change the answer, as the 10.0 pair alone decides it.
    QTest::newRow("11 keeps 10.0") << 10u << 0u << 22631u << "10";
    QTest::newRow("XP") << 5u << 1u << 2600u << "XP";
    // A pair without a name reads as major.minor, without the build.
    QTest::newRow("unknown") << 11u << 2u << 1u << "11.2";
    QTest::newRow("nothing reported") << 0u << 0u << 0u << "0.0";
}

void TestWindowsVersion::names()
{
    QFETCH(uint, major);
    QFETCH(uint, minor);
    QFETCH(uint, build);
    QFETCH(QString, product);
    QCOMPARE(windowsProductVersion({major, minor, build}), product);
}

QTEST_APPLESS_MAIN(TestWindowsVersion)
#include "tst_windowsversion.moc"
