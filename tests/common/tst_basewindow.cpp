/*
 * Checks how windows are dragged, remember their position, paint their panel and show or hide
 * their bars. The tests build real windows, and drag() feeds them hand-made mouse events, so no
 * window system input is needed. Screen supplies a window with one of each kind of control that a
 * press can land on. The tests share BaseWindow::lastPosition, a static value that outlives each
 * window, so init() clears it before each test function and data row. Child widgets are found by
 * object name, which ties the tests to those names.
 */
#include "common/basewindow.h"
#include "common/button.h"
#include "common/fonts.h"
#include "common/tavlowindow.h"
#include "pixels.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Delivers a press at `from` (window coordinates), a move by `delta` and a
// release to whatever widget is under `from`, as the window system would:
// a widget that ignores the press passes it on to its parent.
void drag(QWidget *window, QPoint from, QPoint delta)
{
    // childAt() returns null where no child covers the point, and the window itself then takes the
    // events.
    QWidget *target = window->childAt(from);
    if (!target)
        target = window;
    // The local position is relative to the target, the global one to the screen. Both are worked
    // out before the first event, so a window that moves during the drag does not shift the points
    // still to be sent.
    const QPoint local = target->mapFrom(window, from);
    const QPoint start = window->mapToGlobal(from);

    QMouseEvent press(QEvent::MouseButtonPress, local, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // A move has no button that caused it, hence NoButton, but the left button is still reported
    // as held.
    QMouseEvent move(QEvent::MouseMove, local + delta, start + delta, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // A widget that has grabbed the mouse gets the move even when the press was sent to another
    // one.
    QApplication::sendEvent(QWidget::mouseGrabber() ? QWidget::mouseGrabber() : target, &move);
    // Here the left button is the one that changed, and none is held any more.
    QMouseEvent release(QEvent::MouseButtonRelease, local + delta, start + delta, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// A window with a button in its content, as the screens build them.
class Screen : public TavloWindow
{
public:
    Screen()
    {
        auto *layout = new QVBoxLayout;
        button = new Button(QStringLiteral("Close"), Qt::black, Qt::transparent);
        button->setFixedSize(135, 36);
        // The font tag makes this label rich text without a link, so it can be told apart from
        // linkLabel, which is rich text with one.
        richLabel = new QLabel(QStringLiteral("<font color=\"red\">Failed to start. Please try again later</font>"));
        plainLabel = new QLabel(QStringLiteral("Connected to USA Server"));
        linkLabel = new QLabel(QStringLiteral("<a href=\"no-link\">SIGN UP NOW</a>"));
        layout->addWidget(richLabel, 0, Qt::AlignCenter);
        layout->addWidget(plainLabel, 0, Qt::AlignCenter);
        layout->addWidget(linkLabel, 0, Qt::AlignCenter);
        // The stretch takes the spare height, which keeps the labels at the top and the button at
        // the bottom.
        layout->addStretch();
        layout->addWidget(button, 0, Qt::AlignCenter);
        setMainLayout(layout);
    }
    Button *button;
    QLabel *richLabel;
    QLabel *plainLabel;
    QLabel *linkLabel;
};

// The centre of the content area, away from every control.
QPoint emptyContent(QWidget *window)
{
    // The point lies 30 pixels right and 20 down from the frame's top-left corner. geometry() is
    // relative to the frame's parent, so the result is a window coordinate only while that parent
    // sits at the window's origin.
    return window->findChild<QFrame *>(QStringLiteral("content_frame"))->geometry().topLeft() + QPoint(30, 20);
}

} // namespace

class TestBaseWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each test function and each data row. Without it, a position stored
    // by one drag would decide where the next test's window opens.
    void init() { BaseWindow::lastPosition = QPoint(); }
    void draggedPositionOpensNextWindow();
    void ignoreLastPosition_data();
    void ignoreLastPosition();
    void originIsNeverRestored();
    void whatStartsADrag_data();
    void whatStartsADrag();
    void cornersAreTransparent();
    void closeButtonClosesTheWindow();
    void toolBarButtonsVisibility();
    void tavloToolBar_data();
    void tavloToolBar();
};

void TestBaseWindow::initTestCase()
{
    substituteFonts();
    // tavloToolBar() expects the rights notice to end with this same name, so the two literals
    // must change together.
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
}

void TestBaseWindow::draggedPositionOpensNextWindow()
{
    Screen first;
    first.move(100, 80);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    // Read back instead of assumed, so the checks hold even if the window was not placed exactly
    // where move() asked.
    const QPoint start = first.pos();

    drag(&first, emptyContent(&first), QPoint(37, 21));
    QCOMPARE(first.pos(), start + QPoint(37, 21));
    QCOMPARE(BaseWindow::lastPosition, start + QPoint(37, 21));
    first.hide();

    Screen second;
    // This window is never moved before it is shown, so its place can come only from the stored
    // position. With a start of (100, 80) that is (137, 101).
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.pos(), start + QPoint(37, 21));

    // A release without a move stores the position too.
    second.move(150, 160);
    // The stored value is still the one from the first drag at this point, so finding (150, 160)
    // afterwards proves that this drag wrote it.
    drag(&second, emptyContent(&second), QPoint());
    QCOMPARE(BaseWindow::lastPosition, QPoint(150, 160));
}

void TestBaseWindow::ignoreLastPosition_data()
{
    QTest::addColumn<bool>("ignoringIsDragged");
    // A window that ignores the position does not store it when dragged...
    QTest::newRow("does not store") << true;
    // ...and opens where the window system (here: its own move) puts it.
    QTest::newRow("does not use") << false;
}

void TestBaseWindow::ignoreLastPosition()
{
    QFETCH(bool, ignoringIsDragged);

    // Differs from both places the window takes below, (40, 30) and (55, 40), so either using or
    // overwriting it would show.
    BaseWindow::lastPosition = QPoint(200, 150);
    Screen ignoring;
    ignoring.setIgnoreLastPosition(true);
    ignoring.move(40, 30);
    ignoring.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ignoring));
    if (ignoringIsDragged) {
        drag(&ignoring, emptyContent(&ignoring), QPoint(15, 10));
        // The window still follows the mouse: 40 + 15 and 30 + 10.
        QCOMPARE(ignoring.pos(), QPoint(55, 40));
    } else {
        QCOMPARE(ignoring.pos(), QPoint(40, 30));
    }
    // Holds for both rows: neither opening nor dragging the window may touch the stored value.
    QCOMPARE(BaseWindow::lastPosition, QPoint(200, 150));
}

void TestBaseWindow::originIsNeverRestored()
{
    Screen first;
    first.move(50, 40);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    // The delta is the exact opposite of the start, so the window lands on the origin, which
    // equals a default-constructed QPoint and cannot be told from a cleared position.
    drag(&first, emptyContent(&first), QPoint(-50, -40));
    QCOMPARE(first.pos(), QPoint(0, 0));
    // (0, 0) is "nothing stored".
    QCOMPARE(BaseWindow::lastPosition, QPoint(0, 0));

    Screen second;
    second.move(120, 90);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    // The window keeps the place of its own move(), although another one has just been dragged and
    // released.
    QCOMPARE(second.pos(), QPoint(120, 90));
}

void TestBaseWindow::whatStartsADrag_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("moves");
    QTest::newRow("empty content") << "content" << true;
    QTest::newRow("tool-bar text") << "label" << true;
    QTest::newRow("rich-text label") << "rich" << true;
    QTest::newRow("plain label") << "plain" << true;
    // A link keeps its clicks.
    QTest::newRow("link") << "link" << false;
    QTest::newRow("button") << "button" << false;
    QTest::newRow("tool-bar button") << "toolbutton" << false;
}

void TestBaseWindow::whatStartsADrag()
{
    QFETCH(QString, place);
    QFETCH(bool, moves);

    Screen window;
    window.move(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Stays null for "content", the one place without a branch below, and the drag then starts at
    // emptyContent().
    QWidget *target = nullptr;
    if (place == QLatin1String("label"))
        target = window.findChild<QLabel *>(QStringLiteral("tool_bar_label"));
    else if (place == QLatin1String("button"))
        target = window.button;
    else if (place == QLatin1String("toolbutton"))
        target = window.findChild<QPushButton *>(QStringLiteral("question_button"));
    else if (place == QLatin1String("rich"))
        target = window.richLabel;
    else if (place == QLatin1String("plain"))
        target = window.plainLabel;
    else if (place == QLatin1String("link"))
        target = window.linkLabel;
    const QPoint from = target ? target->mapTo(&window, target->rect().center()) : emptyContent(&window);
    // drag() picks its target with childAt() as well, so this makes sure the press reaches the
    // named widget and not one lying over it or a child inside it.
    if (target)
        QCOMPARE(window.childAt(from), target);

    drag(&window, from, QPoint(25, 5));
    // A drag that is taken ends at 100 + 25 and 100 + 5.
    QCOMPARE(window.pos(), moves ? QPoint(125, 105) : QPoint(100, 100));
}

void TestBaseWindow::cornersAreTransparent()
{
    Screen window;
    // grab() renders the widget without showing it, so the transparent corners are read from the
    // window's own painting and not from a screen behind it.
    const QImage image = pixels::grab(&window);
    QCOMPARE(image.size(), QSize(402, 302));
    // Last column and row, 401 and 301 for the 402 x 302 image.
    const int r = image.width() - 1;
    const int b = image.height() - 1;
    // Outside the 8-pixel rounded corners, at each corner.
    for (const QPoint &p : {QPoint(0, 0), QPoint(1, 1), QPoint(2, 0), QPoint(0, 2), QPoint(r, 0), QPoint(r - 1, 1),
                            QPoint(0, b), QPoint(1, b - 1), QPoint(r, b), QPoint(r - 1, b - 1)}) {
        QVERIFY2(image.pixelColor(p).alpha() == 0, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    }
    // The panel is opaque light grey inside, with a gold border on its edges.
    QVERIFY(pixels::isColour(image.pixelColor(200, 150), QColor(244, 244, 244), 0));
    // With a radius of 8 this is the centre of the corner's arc. isColour() compares alpha too, so
    // tolerance 0 also proves the panel opaque here.
    QVERIFY(pixels::isColour(image.pixelColor(8, 8), QColor(244, 244, 244), 0));
    const QColor gold(251, 219, 106);
    QVERIFY(pixels::isColour(image.pixelColor(200, 0), gold, 0));
    QVERIFY(pixels::isColour(image.pixelColor(0, 150), gold, 0));
    QVERIFY(pixels::isColour(image.pixelColor(r, 150), gold, 0));
    QVERIFY(pixels::isColour(image.pixelColor(200, b), gold, 0));

    // The panel follows the window's size.
    window.show();
    // A hidden widget gets its resize event only once it is shown, so the window has to be visible
    // before resize() for the frame to follow at once.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(300, 200);
    QCOMPARE(window.findChild<QFrame *>(QStringLiteral("window_frame"))->size(), QSize(300, 200));
}

void TestBaseWindow::closeButtonClosesTheWindow()
{
    // A plain BaseWindow, which shows that the close button does not depend on TavloWindow.
    BaseWindow window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *close = window.findChild<QPushButton *>(QStringLiteral("close_window_button"));
    QVERIFY(close);
    QCOMPARE(close->size(), QSize(16, 16));
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!window.isVisible());
}

// The window is never shown, so isVisible() would be false for every child. isVisibleTo() tells
// instead whether a child would appear if the window did, which is what hiding a bar or a button
// changes.
void TestBaseWindow::toolBarButtonsVisibility()
{
    TavloWindow window;
    auto *early = new QPushButton(QStringLiteral("early"));
    // Put in before the buttons are hidden, while late is added after, so the two show which
    // widgets the call reaches.
    window.insertToolBarWidget(0, early);
    window.setToolBarButtonsVisible(false);
    auto *late = new QPushButton(QStringLiteral("late"));
    window.addToolBarWidget(late);

    // Hidden: the widgets present at the call; a widget added later shows.
    QVERIFY(!early->isVisibleTo(&window));
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("settings_button"))->isVisibleTo(&window));
    QVERIFY(late->isVisibleTo(&window));

    window.showToolBarButtons();
    QVERIFY(early->isVisibleTo(&window));
    window.hideToolBar();
    QVERIFY(!early->isVisibleTo(&window));
    // The tool bar is brought back first, so that the check on the close button follows a change
    // to the title bar alone.
    window.showToolBar();
    window.hideTitleBar();
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("close_window_button"))->isVisibleTo(&window));
}

void TestBaseWindow::tavloToolBar_data()
{
    // index is the button's place in the order settings, question, information, in which
    // tavloToolBar() lists its signal counts.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("index");
    QTest::newRow("settings") << "settings_button" << 0;
    QTest::newRow("question") << "question_button" << 1;
    QTest::newRow("information") << "information_button" << 2;
}

void TestBaseWindow::tavloToolBar()
{
    QFETCH(QString, button);
    QFETCH(int, index);

    TavloWindow window;
    QCOMPARE(window.size(), QSize(402, 302));
    QCOMPARE(window.font().family(), QStringLiteral("Arial"));
    QCOMPARE(window.font().pixelSize(), 10);

    // The rights notice ends with the organisation name.
    QTextDocument notice;
    // text() returns the label's markup. Passing it through a document drops the tags, so the
    // ending is compared as the user reads it.
    notice.setHtml(window.findChild<QLabel *>(QStringLiteral("tool_bar_label"))->text());
    QVERIFY2(notice.toPlainText().endsWith(QLatin1String(" Norvane")), qPrintable(notice.toPlainText()));

    QSignalSpy settings(&window, &TavloWindow::settingsButtonClicked);
    QSignalSpy question(&window, &TavloWindow::questionButtonClicked);
    QSignalSpy information(&window, &TavloWindow::informationButtonClicked);
    auto *target = window.findChild<QPushButton *>(button);
    QVERIFY(target);
    QCOMPARE(target->size(), QSize(20, 20));
    QTest::mouseClick(target, Qt::LeftButton);
    // The booleans turn into expected counts: the question row, with index 1, gives {0, 1, 0}. A
    // click must therefore emit its own signal exactly once and neither of the others.
    QCOMPARE(QList<int>({int(settings.size()), int(question.size()), int(information.size())}),
             QList<int>({index == 0, index == 1, index == 2}));

    // Each button hides on its own.
    window.hideQuestionButton();
    QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("question_button"))->isVisibleTo(&window), false);
    QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("settings_button"))->isVisibleTo(&window), true);
}

QTEST_MAIN(TestBaseWindow)
#include "tst_basewindow.moc"
