/*
 * Checks the small custom controls mostly by rendering them to an image and examining its pixels.
 * Each test builds a control on the stack, fixes its size, grabs it and searches regions of the
 * picture with the pixels helpers; solid red icons make the icon easy to find. Where geometry says
 * more than colour, as for the stacked label and the shifted pop-up, positions are compared
 * instead. Fonts are substituted once before the first test, since text positions and sizes depend
 * on them.
 */
#include "common/checkbox.h"
#include "common/combobox.h"
#include "common/comboview.h"
#include "common/fonts.h"
#include "common/identity.h"
#include "common/imagebutton.h"
#include "common/imagelabel.h"
#include "common/lineedit.h"
#include "pixels.h"

#include <QLabel>
#include <QLayout>
#include <QStandardItemModel>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QtTest>

class TestControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { substituteFonts(); }
    void imageButtonIsItsPicture_data();
    void imageButtonIsItsPicture();
    void imageButtonShowsNoBorder();
    void checkBoxIndicator_data();
    void checkBoxIndicator();
    void imageLabelStacksPictureOverCaption();
    void comboboxPainting_data();
    void comboboxPainting();
    void comboboxPopupIsShifted();
    void lineEditIsAnUnderline();
    void comboViewIconsAtTheRight_data();
    void comboViewIconsAtTheRight();
};

void TestControls::imageButtonIsItsPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("close") << ":/resources/close_window_button.png" << QSize(16, 16);
    QTest::newRow("tool bar") << ":/resources/settings_button.png" << QSize(20, 20);
    QTest::newRow("update") << ":/resources/update_arrow.png" << QSize(22, 22);
}

void TestControls::imageButtonIsItsPicture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    ImageButton button(path);
    // The current, minimum and maximum sizes all equal the picture's, so a layout can neither
    // stretch nor squeeze the button.
    QCOMPARE(button.size(), size);
    QCOMPARE(button.minimumSize(), size);
    QCOMPARE(button.maximumSize(), size);
    QVERIFY(button.text().isEmpty());
}

void TestControls::imageButtonShowsNoBorder()
{
    // An opaque 30 x 30 picture with a distinct pattern: the grabbed button
    // must be exactly that picture, pixel for pixel.
    QTemporaryDir dir;
    QImage picture(30, 30, QImage::Format_ARGB32);
    // The factor 8 keeps the gradients in range, as 29 * 8 is 232. Red follows x, green follows y
    // and blue alternates like a chessboard, so a shift, a scaling or a border would change
    // pixels.
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x)
            picture.setPixelColor(x, y, QColor(x * 8, y * 8, (x + y) % 2 ? 255 : 0));
    }
    const QString path = dir.filePath(QStringLiteral("pattern.png"));
    // PNG is lossless, which the exact comparison below relies on.
    QVERIFY(picture.save(path));

    ImageButton button(path);
    QCOMPARE(button.size(), QSize(30, 30));
    // QImage equality covers format as well as pixels; both images are Format_ARGB32.
    QCOMPARE(pixels::grab(&button), picture);
}

void TestControls::checkBoxIndicator_data()
{
    QTest::addColumn<bool>("checked");
    QTest::newRow("unchecked") << false;
    QTest::newRow("checked") << true;
}

void TestControls::checkBoxIndicator()
{
    QFETCH(bool, checked);

    CheckBox box(QStringLiteral("Auto connect"));
    box.setChecked(checked);
    // The box is never shown, so its style has to be applied by hand before sizeHint() is asked.
    box.ensurePolished();
    box.resize(box.sizeHint());
    QCOMPARE(box.text(), QStringLiteral("Auto connect"));

    QStyleOptionButton option;
    option.initFrom(&box);
    // The style itself says where the indicator is, so the counts below leave out the caption's
    // pixels.
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    // Both rows are measured against the unchecked picture, so checking the box must not change
    // the indicator's size.
    QCOMPARE(indicator.size(), QImage(QStringLiteral(":/resources/check_box_unchecked.png")).size());

    // The checked picture is filled violet; the unchecked one is white inside.
    const QImage image = pixels::grab(&box);
    // The tolerance of 10 per channel accepts slight deviations from the violet, while white stays
    // far outside it.
    const int violet = pixels::count(image, indicator, [](QColor c) {
        return pixels::isColour(c, QColor(0x5a, 0x50, 0xf9), 10);
    });
    const int white = pixels::count(image, indicator, [](QColor c) { return pixels::isColour(c, Qt::white, 2); });
    // The checked box needs a filled area of more than 100 violet pixels, not an exact number; the
    // unchecked one may not contain a single one.
    if (checked) {
        QVERIFY2(violet > 100, qPrintable(QString::number(violet)));
    } else {
        QCOMPARE(violet, 0);
        QVERIFY(white > 100);
    }
}

void TestControls::imageLabelStacksPictureOverCaption()
{
    ImageLabel label(pixels::solid(QSize(20, 20), Qt::red), QStringLiteral("Faster Browsing"));
    label.setFont(makeFont(9, false));
    label.setSpacing(4);
    label.resize(label.sizeHint());
    // A hidden widget's layout does not run by itself, so it is activated here. The label was
    // sized to its hint first, which leaves no spare height to widen the gap.
    label.layout()->activate();

    const QList<QLabel *> labels = label.findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2);
    // The picture is told from the caption by its pixmap, so the order in which the label creates
    // its children does not matter.
    QLabel *picture = labels.at(0)->pixmap(Qt::ReturnByValue).isNull() ? labels.at(1) : labels.at(0);
    QLabel *caption = picture == labels.at(0) ? labels.at(1) : labels.at(0);
    QCOMPARE(caption->text(), QStringLiteral("Faster Browsing"));
    // The font was set on the ImageLabel and has to reach the caption inside it.
    QCOMPARE(caption->font().pixelSize(), 9);
    // QRect::bottom() is the last row inside the rectangle, so 1 leads to the first row below it
    // and 4 is the spacing. A 20-pixel picture starting at row 0 ends at row 19, and the caption
    // starts at row 24.
    QCOMPARE(picture->geometry().bottom() + 1 + 4, caption->geometry().top());
    // Both centred on the same column (within the rounding of odd widths).
    QVERIFY(qAbs(picture->geometry().center().x() - caption->geometry().center().x()) <= 1);

    label.setSpacing(12);
    // The size hint grows with the spacing, so the label is resized and laid out again before
    // measuring.
    label.resize(label.sizeHint());
    label.layout()->activate();
    QCOMPARE(picture->geometry().bottom() + 1 + 12, caption->geometry().top());

    label.setText(QStringLiteral("Encrypted Connection"));
    QCOMPARE(caption->text(), QStringLiteral("Encrypted Connection"));
}

void TestControls::comboboxPainting_data()
{
    QTest::addColumn<bool>("withIcon");
    QTest::addColumn<int>("direction");
    QTest::newRow("icon") << true << int(Qt::LeftToRight);
    QTest::newRow("icon, right-to-left") << true << int(Qt::RightToLeft);
    // Without an icon only the rounded frame and the text are drawn.
    QTest::newRow("no icon") << false << int(Qt::LeftToRight);
}

void TestControls::comboboxPainting()
{
    QFETCH(bool, withIcon);
    QFETCH(int, direction);

    Combobox combo;
    combo.setFixedSize(135, 36);
    combo.setFont(makeFont(13, false));
    // All rows share the position checks below, so right-to-left must not swap text and icon.
    combo.setLayoutDirection(Qt::LayoutDirection(direction));
    combo.setStyleSheet(QStringLiteral("QComboBox { border: 1px solid lightgray; border-radius: 14px; }"));
    if (withIcon)
        combo.addItem(QIcon(pixels::solid(QSize(25, 25), Qt::red)), QStringLiteral("US"));
    else
        combo.addItem(QStringLiteral("US"));

    QImage image = pixels::grab(&combo);
    // Outside the 14-pixel rounded corner nothing is painted white.
    QVERIFY(!pixels::isColour(image.pixelColor(0, 0), Qt::white, 0));
    QVERIFY(!pixels::isColour(image.pixelColor(134, 35), Qt::white, 0));
    // White inside, no drop-down arrow: the band left of the icon is empty.
    QVERIFY(pixels::isColour(image.pixelColor(70, 18), Qt::white, 0));
    // Columns 60 to 99 lie between the text and the icon, which starts at column 106, so a single
    // pixel that is not white means something extra was drawn.
    QCOMPARE(pixels::count(image, QRect(60, 4, 40, 28), [](QColor c) { return !pixels::isColour(c, Qt::white, 0); }), 0);

    // The text at the left of the content rectangle (12 pixels in).
    const QRect text = pixels::bounds(image, QRect(2, 4, 60, 28), [](QColor c) { return qGray(c.rgb()) < 100; });
    // Pure red has a qGray() of 87 and would pass as dark text, so the search stops at column 61,
    // well before the icon.
    QVERIFY(!text.isNull());
    // The range leaves room for the blank columns a glyph may have at its left.
    QVERIFY2(text.left() >= 12 && text.left() <= 15, qPrintable(QString::number(text.left())));

    // The icon, 25 x 25, at the right of the content rectangle (4 pixels in).
    const QRect icon = pixels::bounds(image, image.rect(), pixels::isRed);
    if (!withIcon) {
        QVERIFY(icon.isNull());
        return;
    }
    QCOMPARE(icon.size(), QSize(25, 25));
    // The last column is 130, so the 25-pixel icon covers columns 106 to 130.
    QCOMPARE(icon.right(), 135 - 4 - 1);
}

void TestControls::comboboxPopupIsShifted()
{
    // The same box twice, the plain one showing where the pop-up would open.
    auto open = [](QComboBox *combo) {
        // Both boxes get the same size, entries and position, so a difference between the results
        // comes from the class alone.
        combo->setFixedSize(135, 36);
        for (const char *label : {"US", "UK", "DE"})
            combo->addItem(QLatin1String(label));
        combo->move(200, 150);
        combo->show();
        // A null point stands for failure, both here and when no visible pop-up is found.
        if (!QTest::qWaitForWindowExposed(combo))
            return QPoint();
        // showPopup() is virtual, so calling it through the base pointer still reaches an override
        // in Combobox.
        combo->showPopup();
        QFrame *popup = combo->findChild<QFrame *>();
        return popup && popup->isVisible() ? popup->pos() : QPoint();
    };
    QComboBox plain;
    Combobox shifted;
    const QPoint usual = open(&plain);
    const QPoint moved = open(&shifted);
    QVERIFY(!usual.isNull());
    // Integer division gives 67 pixels to the right and 18 up, half the box's size each way.
    QCOMPARE(moved - usual, QPoint(135 / 2, -(36 / 2)));
}

void TestControls::lineEditIsAnUnderline()
{
    QWidget host;
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(200, 230, 200));
    host.setPalette(palette);
    // Without this the host would not paint its palette colour, and there would be no known
    // background to look for behind the edit.
    host.setAutoFillBackground(true);
    auto *edit = new LineEdit(&host);
    edit->setGeometry(0, 0, 200, 24);
    host.resize(200, 24);

    const QImage image = pixels::grab(&host);
    // The host shows through everywhere but the bottom line, in the style
    // sheet's gray (128, 128, 128).
    QCOMPARE(pixels::count(image, QRect(0, 0, 200, 23),
                           [](QColor c) { return !pixels::isColour(c, QColor(200, 230, 200), 0); }),
             0);
    // The edit fills the 200 x 24 host, so row 23 is its last one, and 200 matching pixels mean
    // the line spans the full width.
    QCOMPARE(pixels::count(image, QRect(0, 23, 200, 1), [](QColor c) { return pixels::isColour(c, QColor(128, 128, 128), 0); }),
             200);
}

void TestControls::comboViewIconsAtTheRight_data()
{
    QTest::addColumn<int>("direction");
    QTest::newRow("left-to-right") << int(Qt::LeftToRight);
    QTest::newRow("right-to-left") << int(Qt::RightToLeft);
}

void TestControls::comboViewIconsAtTheRight()
{
    QFETCH(int, direction);

    QStandardItemModel model;
    // The model takes ownership of the item. The model is declared before the view, so it outlives
    // it.
    model.appendRow(new QStandardItem(QIcon(pixels::solid(QSize(40, 40), Qt::red)), QStringLiteral("UK")));
    ComboView view;
    view.setLayoutDirection(Qt::LayoutDirection(direction));
    view.setModel(&model);
    view.resize(200, 60);

    const QImage image = pixels::grab(&view);
    const QRect icon = pixels::bounds(image, image.rect(), pixels::isRed);
    // Drawn at 22 x 22 at the right, the text at the left.
    QCOMPARE(icon.size(), QSize(22, 22));
    // In a 200-pixel view, an icon that starts beyond column 150 is at the right. The direction
    // changes between the rows but the expectation does not.
    QVERIFY2(icon.left() > 150, qPrintable(QString::number(icon.left())));
    // Stops at column 99 to keep the red icon, which would count as dark too, out of the text's
    // bounds.
    const QRect text = pixels::bounds(image, QRect(0, 0, 100, 30), [](QColor c) { return qGray(c.rgb()) < 100; });
    QVERIFY(!text.isNull());
    QVERIFY(text.right() < icon.left());
}

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
