#include "common/button.h"
#include "common/fonts.h"
#include "common/identity.h"
#include "pixels.h"

#include <QHBoxLayout>
#include <QtTest>

namespace {

const QColor hostColour(200, 230, 200);

// A host with a known plain background, so that what the button leaves
// unpainted can be told from what it paints.
struct Host
{
    QWidget widget;
    Button *button;

    explicit Host(const QColor &border, const QColor &background)
    {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, hostColour);
        widget.setPalette(palette);
        widget.setAutoFillBackground(true);
        button = new Button(QStringLiteral("Login"), border, background, &widget);
        button->setFont(makeFont(14, false));
        button->setGeometry(10, 10, 135, 36);
        widget.resize(155, 56);
    }

    QImage grabButton() { return widget.grab(button->geometry()).toImage().convertToFormat(QImage::Format_ARGB32); }
};

} // namespace

class TestButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { substituteFonts(); }
    void painting_data();
    void painting();
    void iconSide_data();
    void iconSide();
    void repaintsAtOnce_data();
    void repaintsAtOnce();
};

void TestButton::painting_data()
{
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<int>("darkestMin");
    QTest::addColumn<int>("darkestMax");

    // A transparent button is only its border and its text.
    QTest::newRow("transparent") << QColor(Qt::transparent) << true << hostColour << 0 << 60;
    // Disabled: gray text, border and fill unchanged.
    QTest::newRow("transparent, disabled") << QColor(Qt::transparent) << false << hostColour << 140 << 175;
    QTest::newRow("filled") << QColor(0, 0, 255) << true << QColor(0, 0, 255) << 0 << 60;
    QTest::newRow("filled, disabled") << QColor(0, 0, 255) << false << QColor(0, 0, 255) << 140 << 175;
}

void TestButton::painting()
{
    QFETCH(QColor, background);
    QFETCH(bool, enabled);
    QFETCH(QColor, fill);
    QFETCH(int, darkestMin);
    QFETCH(int, darkestMax);

    Host host(QColor(255, 0, 0), background);
    host.button->setEnabled(enabled);
    const QImage image = host.grabButton();
    const int w = image.width();
    const int h = image.height();

    // Outside the rounded corner the host shows; inside, the fill (left of the text).
    QVERIFY(pixels::isColour(image.pixelColor(0, 0), hostColour));
    QVERIFY(pixels::isColour(image.pixelColor(w - 1, h - 1), hostColour));
    QVERIFY2(pixels::isColour(image.pixelColor(12, h / 2), fill), qPrintable(image.pixelColor(12, h / 2).name()));
    QVERIFY(pixels::isColour(image.pixelColor(w / 2, 4), fill));

    // The border: red on the left edge one pixel in, half way down.
    const QRect leftEdge(0, h / 2 - 2, 3, 5);
    QVERIFY(pixels::count(image, leftEdge, [](QColor c) { return c.red() > 200 && c.green() < 150; }) > 0);

    // The text: neutral pixels, black when enabled, gray when disabled.
    const QRect textArea(w / 2 - 30, h / 2 - 9, 60, 18);
    int darkest = 255;
    for (int y = textArea.top(); y <= textArea.bottom(); ++y) {
        for (int x = textArea.left(); x <= textArea.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - c.green()) < 12 && qAbs(c.green() - c.blue()) < 12)
                darkest = qMin(darkest, qGray(c.rgb()));
        }
    }
    QVERIFY2(darkest >= darkestMin && darkest <= darkestMax, qPrintable(QString::number(darkest)));
}

void TestButton::iconSide_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("side"); // -1 left half, 1 right half, 0 no red icon

    QTest::newRow("left by default") << 0 << true << -1;
    QTest::newRow("left") << int(Qt::AlignLeft) << true << -1;
    QTest::newRow("right") << int(Qt::AlignRight) << true << 1;
    // Every alignment other than left puts the icon at the right.
    QTest::newRow("centre") << int(Qt::AlignHCenter) << true << 1;
    // The disabled variant of the icon is drawn, which is not red.
    QTest::newRow("disabled") << int(Qt::AlignLeft) << false << 0;
}

void TestButton::iconSide()
{
    QFETCH(int, alignment);
    QFETCH(bool, enabled);
    QFETCH(int, side);

    Host host(QColor(90, 80, 249), Qt::transparent);
    host.button->setIcon(QIcon(pixels::solid(QSize(12, 12), Qt::red)));
    if (alignment)
        host.button->setIconAlignment(Qt::Alignment(alignment));
    host.button->setEnabled(enabled);
    const QImage image = host.grabButton();

    const QRect icon = pixels::bounds(image, image.rect(), pixels::isRed);
    if (side == 0) {
        QVERIFY(icon.isNull());
        return;
    }
    QCOMPARE(icon.size(), QSize(12, 12));
    // Centred vertically: the centre row of 36 rows is 17, less half the icon.
    QCOMPARE(icon.top(), 11);
    // The text sits on the other side of the icon.
    const QRect text = pixels::bounds(image, image.rect().adjusted(4, 8, -4, -8),
                                      [](QColor c) { return qGray(c.rgb()) < 80; });
    QVERIFY(!text.isNull());
    if (side < 0) {
        QVERIFY(icon.right() < image.width() / 2);
        QVERIFY(icon.right() < text.left());
    } else {
        QVERIFY(icon.left() > image.width() / 2);
        QVERIFY(icon.left() > text.right());
    }
}

void TestButton::repaintsAtOnce_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("setColor") << 0;
    QTest::newRow("setBorderColor") << 1;
    QTest::newRow("setBackgroundColor") << 2;
    QTest::newRow("setIconAlignment") << 3;
}

void TestButton::repaintsAtOnce()
{
    QFETCH(int, change);

    Host host(Qt::black, Qt::transparent);
    host.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.widget));

    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    host.button->installEventFilter(&counter);

    // No event loop runs between the change and the check: the paint is synchronous.
    switch (change) {
    case 0: host.button->setColor(Qt::red, Qt::white); break;
    case 1: host.button->setBorderColor(Qt::red); break;
    case 2: host.button->setBackgroundColor(Qt::white); break;
    case 3: host.button->setIconAlignment(Qt::AlignRight); break;
    }
    QCOMPARE(counter.paints, 1);
}

QTEST_MAIN(TestButton)
#include "tst_button.moc"
