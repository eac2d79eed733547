#include "common/fonts.h"
#include "common/identity.h"
#include "common/plot.h"
#include "pixels.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtTest>

#include <functional>

namespace {

constexpr int W = 300;
constexpr int H = 100;

// A chart on black, so that everything it draws shows up.
struct Chart
{
    Plot plot;

    Chart()
    {
        QPalette palette = plot.palette();
        palette.setColor(QPalette::Window, Qt::black);
        plot.setPalette(palette);
        plot.setAutoFillBackground(true);
        plot.resize(W, H);
    }

    QImage grab() { return plot.grab().toImage(); }
};

// What the chart should show in a region, drawn the way a chart draws text.
QImage reference(const QImage &like, const std::function<void(QPainter &)> &draw)
{
    QImage image(like.size(), like.format());
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(makeFont(QStringLiteral("Arial"), 8, false));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(255, 255, 255, 125));
    draw(painter);
    return image;
}

// Label boxes along the bottom, relative to the bottom strip.
void drawLabel(QPainter &painter, const QRectF &box, const QString &text, Qt::Alignment alignment = Qt::AlignCenter)
{
    painter.save();
    painter.translate(0, H - 18);
    painter.drawText(box, alignment, text);
    painter.restore();
}

// The ink of a text drawn whole, the way the chart draws text, in a line of
// 15 pixels at y: where it lies and how many pixels it lights.
struct Ink
{
    QRect box;
    int pixels = 0;
};

Ink inkOf(const QImage &image, const QRect &area)
{
    Ink ink;
    ink.box = pixels::bounds(image, area, [](QColor c) { return c.red() > 0 || c.green() > 0 || c.blue() > 0; });
    ink.pixels = pixels::count(image, area, [](QColor c) { return c.red() > 0 || c.green() > 0 || c.blue() > 0; });
    return ink;
}

Ink wholeText(const QString &text, qreal y)
{
    QImage image(200, H, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(makeFont(QStringLiteral("Arial"), 8, false));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(255, 255, 255, 125));
    painter.drawText(QRectF(50, y, 100, 15), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.end();
    return inkOf(image, QRect(0, qFloor(y), 200, 16));
}

QMap<QDate, qulonglong> days(const QDate &first, int count, const std::function<qulonglong(int)> &value)
{
    QMap<QDate, qulonglong> data;
    for (int i = 0; i < count; ++i)
        data.insert(first.addDays(i), value(i));
    return data;
}

bool lit(QColor c)
{
    return c.red() > 0 || c.green() > 0 || c.blue() > 0;
}

bool same(const QImage &a, const QImage &b, const QRect &region)
{
    return a.copy(region) == b.copy(region);
}

// The x of point i of n on a chart W wide.
qreal pointX(int i, int n)
{
    return 47 + i * (W - 74.0) / (n - 1);
}

} // namespace

class TestPlot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { substituteFonts(); }
    void axisOnly_data();
    void axisOnly();
    void allZerosLieAlongTheBottom();
    void dayLabels();
    void monthLabels_data();
    void monthLabels();
    void scale_data();
    void scale();
    void setDataRepaintsAtOnce();
};

void TestPlot::axisOnly_data()
{
    QTest::addColumn<int>("entries");
    QTest::newRow("no entry") << 0;
    QTest::newRow("one entry") << 1;
}

void TestPlot::axisOnly()
{
    QFETCH(int, entries);
    Chart chart;
    chart.plot.setData(days(QDate(2026, 12, 1), entries, [](int) { return 5000000; }));
    const QImage image = chart.grab();

    // Only the axis: a line at H - 20 from x 20 to the right edge.
    QVERIFY(lit(image.pixelColor(W / 2, H - 20)));
    QVERIFY(lit(image.pixelColor(W - 1, H - 20)));
    QCOMPARE(pixels::count(image, QRect(0, 0, W, H - 21), lit), 0);
    QCOMPARE(pixels::count(image, QRect(0, H - 19, W, 19), lit), 0);
    QCOMPARE(pixels::count(image, QRect(0, 0, 19, H), lit), 0);
}

void TestPlot::allZerosLieAlongTheBottom()
{
    Chart chart;
    chart.plot.setData(days(QDate(2026, 12, 1), 31, [](int) { return 0; }));
    const QImage image = chart.grab();

    // The points sit on the plot area's bottom edge, H - 24.
    QVERIFY(lit(image.pixelColor(47, H - 24)));
    QVERIFY(lit(image.pixelColor(W - 27, H - 24)));
    QVERIFY(lit(image.pixelColor(150, H - 24)));
    // Nothing above them: no curve, no average line.
    QCOMPARE(pixels::count(image, QRect(0, 0, W, H - 28), lit), 0);
    // No unit and no scale numbers at the left.
    QCOMPARE(pixels::count(image, QRect(0, 0, 19, H), lit), 0);
}

void TestPlot::dayLabels()
{
    // 31 entries on a 300-pixel chart: every second day, then the last.
    Chart chart;
    const int n = 31;
    chart.plot.setData(days(QDate(2026, 12, 1), n, [](int i) { return i == 0 ? 2000000 : 1000; }));
    const QImage image = chart.grab();

    const QImage expected = reference(image, [&](QPainter &painter) {
        drawLabel(painter, QRectF(20, 0, 20, 18), QStringLiteral("Dec"));
        for (int day = 1; day <= 29; day += 2)
            drawLabel(painter, QRectF(pointX(day - 1, n) - 7, 0, 14, 18), QString::number(day));
        drawLabel(painter, QRectF(pointX(30, n) - 7, 0, 14, 18), QStringLiteral("31"));
    });
    // From x 19 on: further left the scale's "0" reaches into the strip.
    QVERIFY(same(image, expected, QRect(19, H - 18, W - 19, 18)));
}

void TestPlot::monthLabels_data()
{
    QTest::addColumn<QDate>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right"); // empty: no second label

    QTest::newRow("one month") << QDate(2026, 12, 1) << 31 << "Dec" << QString();
    QTest::newRow("two months") << QDate(2026, 11, 15) << 30 << "Nov" << "Dec";
    QTest::newRow("across the year") << QDate(2026, 12, 20) << 20 << "Dec" << "Jan";
}

void TestPlot::monthLabels()
{
    QFETCH(QDate, first);
    QFETCH(int, count);
    QFETCH(QString, left);
    QFETCH(QString, right);

    Chart chart;
    chart.plot.setData(days(first, count, [](int i) { return 1000 * (i + 1); }));
    const QImage image = chart.grab();
    const QImage expected = reference(image, [&](QPainter &painter) {
        drawLabel(painter, QRectF(20, 0, 20, 18), left);
        if (!right.isEmpty())
            drawLabel(painter, QRectF(W - 20, 0, 20, 18), right);
    });
    QVERIFY(same(image, expected, QRect(20, H - 18, 20, 18)));
    QVERIFY(same(image, expected, QRect(W - 19, H - 18, 19, 18)));
}

void TestPlot::scale_data()
{
    QTest::addColumn<qulonglong>("max");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("middle");
    QTest::addColumn<QString>("unit");

    // Half of 2 000 000 is 976.6 KB: one step.
    QTest::newRow("2 000 000") << Q_UINT64_C(2000000) << "1953" << "977" << "KB";
    QTest::newRow("1000") << Q_UINT64_C(1000) << "1" << "0" << "KB";
    QTest::newRow("3 000 000 000") << Q_UINT64_C(3000000000) << "3" << "1" << "GB";
}

void TestPlot::scale()
{
    QFETCH(qulonglong, max);
    QFETCH(QString, top);
    QFETCH(QString, middle);
    QFETCH(QString, unit);

    Chart chart;
    chart.plot.setData(days(QDate(2026, 12, 1), 31, [max](int i) { return i == 4 ? max : max / 10; }));
    const QImage image = chart.grab();

    // Each number at the left of its line is drawn whole, not cut at the
    // chart's edge: as wide and as dark as the same text drawn with room to
    // spare. Numbers that fit end at x 15, right-aligned.
    const QList<QPair<qreal, QString>> numbers{
        {0, top}, {(H - 28) * 0.5, middle}, {H - 27.5, QStringLiteral("0")}};
    for (const auto &number : numbers) {
        // Left of the axis, which starts at x 20.
        const QRect line(0, qFloor(number.first), 19, 16);
        const Ink drawn = inkOf(image, line);
        const Ink whole = wholeText(number.second, number.first);
        const QString seen = QStringLiteral("\"%1\": %2 px from x %3 to %4, whole %5 px, %6 wide")
                                 .arg(number.second).arg(drawn.pixels).arg(drawn.box.left()).arg(drawn.box.right())
                                 .arg(whole.pixels).arg(whole.box.width());
        QVERIFY2(qAbs(drawn.box.width() - whole.box.width()) <= 1, qPrintable(seen));
        QVERIFY2(drawn.pixels * 10 >= whole.pixels * 9, qPrintable(seen));
        QVERIFY2(drawn.box.left() >= 0 && drawn.box.right() <= 18, qPrintable(seen));
        if (whole.box.width() < 14)
            QVERIFY2(drawn.box.right() >= 13 && drawn.box.right() <= 15, qPrintable(seen));
    }

    // The corner holds only the unit, below the "0" centred on the axis.
    const QImage expected = reference(image, [&](QPainter &painter) {
        painter.drawText(QRectF(0, H - 27.5, 15, 15), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
        drawLabel(painter, QRectF(0, 0, 20, 18), unit, Qt::AlignLeft | Qt::AlignVCenter);
    });
    QVERIFY(same(image, expected, QRect(0, H - 18, 19, 18)));
}

void TestPlot::setDataRepaintsAtOnce()
{
    Chart chart;
    chart.plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart.plot));

    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    chart.plot.installEventFilter(&counter);
    chart.plot.setData(days(QDate(2026, 12, 1), 3, [](int i) { return i; }));
    QCOMPARE(counter.paints, 1);
}

QTEST_MAIN(TestPlot)
#include "tst_plot.moc"
