/*
 * Checks that after one call to substituteFonts() the Windows family names resolve to installed
 * fonts of equal text width; Liberation Sans and Carlito must be present on the machine that runs
 * it.
 */
#include "common/fonts.h"
#include "common/identity.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QtTest>

class TestFonts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { substituteFonts(); }
    void substitutes_data();
    void substitutes();
};

void TestFonts::substitutes_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("installed");
    QTest::newRow("dialog default") << "MS Shell Dlg 2" << "Liberation Sans";
    QTest::newRow("Arial") << "Arial" << "Liberation Sans";
    QTest::newRow("Calibri") << "Calibri" << "Carlito";
}

void TestFonts::substitutes()
{
    QFETCH(QString, family);
    QFETCH(QString, installed);

    // The windows keep asking for the original family...
    const QFont font = makeFont(family, 14, false);
    QCOMPARE(font.family(), family);
    // ...and get the metric-compatible one, so text has the intended width.
    QCOMPARE(QFontInfo(font).family(), installed);
    // One advance is summed over letters, spaces and digits, so the two fonts must agree on the
    // total width at this size, not on each single glyph.
    const QString sample = QStringLiteral("Bandwidth Optimization 0123456789");
    QCOMPARE(QFontMetrics(font).horizontalAdvance(sample),
             QFontMetrics(makeFont(installed, 14, false)).horizontalAdvance(sample));
}

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
