/*
 * Puts Dialog windows on screen and checks what a user meets: button texts and exec() results, the
 * place over a parent, a panel that grows with its message, and dragging by mouse. The geometry
 * tests show a dialog and wait for its exposure before they read positions or pixels, since layout
 * is settled only by showing. They reach the inner widgets by object name, so renaming
 * dialog_frame, message_label, accept_button or close_button in the dialog breaks them. Fonts are
 * substituted once, before the first test, because measured sizes depend on them.
 * BaseWindow::lastPosition is static state that outlives a test, so the test that reads it sets it
 * first.
 */
#include "common/basewindow.h"
#include "common/dialog.h"
#include "common/fonts.h"
#include "pixels.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

// Picks the constructor by the number of texts: message only, message and close text, or message,
// accept and close text. A form that matches neither comparison, such as "question", gets the
// two-button dialog. The caller owns the result even when a parent is given, so the parent must
// outlive the pointer; otherwise both would delete the dialog.
std::unique_ptr<Dialog> makeDialog(const QString &form, QWidget *parent)
{
    const QString message = QStringLiteral("A newer version is available");
    if (form == QLatin1String("message"))
        return std::make_unique<Dialog>(message, parent);
    if (form == QLatin1String("close text"))
        return std::make_unique<Dialog>(message, QStringLiteral("OK"), parent);
    return std::make_unique<Dialog>(message, QStringLiteral("Update"), QStringLiteral("Cancel"), parent);
}

// Returns null if no button has that object name. Callers use the result unchecked, so the
// one-button dialogs too must contain an accept_button, merely hidden.
QPushButton *button(Dialog *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

// The panel is the visible part of the dialog; the window around it keeps its fixed size and stays
// transparent.
QFrame *panel(Dialog *dialog)
{
    return dialog->findChild<QFrame *>(QStringLiteral("dialog_frame"));
}

} // namespace

class TestDialog : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the other slots, so no dialog is laid out with fonts that were
    // not yet substituted.
    void initTestCase() { substituteFonts(); }
    void buttonsAndResults_data();
    void buttonsAndResults();
    void placement();
    void noMoveWithoutParent();
    void longMessageGrowsThePanel();
    void everyControllerMessageIsShownWhole_data();
    void everyControllerMessageIsShownWhole();
    void draggingKeepsTheSharedPosition();
    void messageDragsTheDialog_data();
    void messageDragsTheDialog();
};

// Each row is one way to end a dialog. Escape must give the same result as the close button, in
// the one-button and in the two-button form.
void TestDialog::buttonsAndResults_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("acceptText"); // empty: no accept button
    QTest::addColumn<QString>("closeText");
    QTest::addColumn<int>("result");

    // The result is what exec() returns: 1 is QDialog::Accepted, 0 is QDialog::Rejected.
    QTest::newRow("Close") << "message" << "close" << QString() << "Close" << 0;
    QTest::newRow("Escape") << "message" << "escape" << QString() << "Close" << 0;
    QTest::newRow("own close text") << "close text" << "close" << QString() << "OK" << 0;
    QTest::newRow("Update") << "question" << "accept" << "Update" << "Cancel" << 1;
    QTest::newRow("Cancel") << "question" << "close" << "Update" << "Cancel" << 0;
    QTest::newRow("question, Escape") << "question" << "escape" << "Update" << "Cancel" << 0;
}

void TestDialog::buttonsAndResults()
{
    QFETCH(QString, form);
    QFETCH(QString, answer);
    QFETCH(QString, acceptText);
    QFETCH(QString, closeText);
    QFETCH(int, result);

    QWidget parent;
    parent.resize(402, 302);
    parent.show();
    // Declared after the parent and so destroyed before it; the dialog then removes itself from
    // the parent's children and is deleted once.
    const std::unique_ptr<Dialog> dialog = makeDialog(form, &parent);
    QPushButton *accept = button(dialog.get(), "accept_button");
    QPushButton *close = button(dialog.get(), "close_button");

    // Set inside the timer call and checked after exec(), so a dialog that returned without
    // running the checks fails the test.
    bool checked = false;
    // Runs inside exec(), once the dialog is up.
    QTimer::singleShot(0, dialog.get(), [&] {
        checked = true;
        QCOMPARE(dialog->isVisible(), true);
        // isVisible() also depends on the ancestors being shown, so this holds only while the
        // dialog is up. In the one-button rows acceptText is empty and the button must be hidden.
        QCOMPARE(accept->isVisible(), !acceptText.isEmpty());
        QCOMPARE(close->isVisible(), true);
        QCOMPARE(close->text(), closeText);
        if (!acceptText.isEmpty()) {
            QCOMPARE(accept->text(), acceptText);
            // Accept on the left, close on the right, sharing the row.
            QVERIFY(accept->geometry().right() < close->geometry().left());
            QCOMPARE(accept->y(), close->y());
        }
        if (answer == QLatin1String("accept"))
            QTest::mouseClick(accept, Qt::LeftButton);
        else if (answer == QLatin1String("close"))
            QTest::mouseClick(close, Qt::LeftButton);
        else
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
    });
    // Blocks in its own event loop until the click or key from the timer call ends the dialog; the
    // local variables captured by reference stay alive that long.
    QCOMPARE(dialog->exec(), result);
    QVERIFY(checked);
    QVERIFY(!dialog->isVisible());
}

void TestDialog::placement()
{
    QWidget parent;
    parent.setGeometry(300, 200, 402, 302);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    Dialog dialog(QStringLiteral("Support ticket was created"), &parent);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(380, 200));
    // QRect::center() rounds down: the parent spans x 300 to 701 and y 200 to 501, so its centre
    // is (500, 350) and the dialog must stand at (358, 271).
    QCOMPARE(dialog.pos(), parent.geometry().center() - QPoint(142, 79));
}

// With no parent to centre on, showing the dialog must leave the position set by move() alone.
void TestDialog::noMoveWithoutParent()
{
    Dialog dialog(QStringLiteral("No parent"), nullptr);
    dialog.move(33, 44);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.pos(), QPoint(33, 44));
}

void TestDialog::longMessageGrowsThePanel()
{
    Dialog shortDialog(QStringLiteral("Done"), nullptr);
    Dialog longDialog(QStringLiteral("Your device could not be connected. The network settings will be reset "
                                     "and the computer must be restarted. Save your work before you continue: "
                                     "open programs may lose changes."),
                      QStringLiteral("Restart"), QStringLiteral("Cancel"), nullptr);
    shortDialog.show();
    longDialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&longDialog));

    const QRect small = panel(&shortDialog)->geometry();
    const QRect tall = panel(&longDialog)->geometry();
    // Both panels start at the window's origin, so the panel coordinates below can be used
    // directly as window coordinates.
    QCOMPARE(small.topLeft(), QPoint(0, 0));
    QCOMPARE(tall.topLeft(), QPoint(0, 0));
    QVERIFY(small.width() >= 220);
    QVERIFY2(tall.height() > small.height(), qPrintable(QStringLiteral("%1 %2").arg(tall.height()).arg(small.height())));
    // The panel may grow only up to the window's height of 200, because the window itself does not
    // grow with the message.
    QVERIFY(tall.height() <= 200);
    QCOMPARE(longDialog.size(), QSize(380, 200));

    // The message wraps inside the panel, and the buttons stay at its bottom.
    QLabel *message = longDialog.findChild<QLabel *>(QStringLiteral("message_label"));
    QVERIFY(message->wordWrap());
    QVERIFY(message->geometry().right() < tall.width());
    // Allows one pixel either way: in a panel 150 high the button's bottom edge may be at 147, 148
    // or 149.
    QVERIFY(qAbs(button(&longDialog, "close_button")->geometry().bottom() - (tall.height() - 2)) <= 1);

    // Outside the panel the window is transparent.
    const QImage image = pixels::grab(&longDialog);
    // The last pixel of the 380 by 200 window, the point farthest from the panel.
    QCOMPARE(image.pixelColor(379, 199).alpha(), 0);
    QCOMPARE(image.pixelColor(tall.width() + 5, 10).alpha(), 0);
    QCOMPARE(image.pixelColor(tall.width() / 2, 5).alpha(), 255);
}

// The texts are literal copies, so a wording changed in the client has to be changed here too for
// the fit to be tested.
void TestDialog::everyControllerMessageIsShownWhole_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("acceptText"); // empty: a message with one button
    QTest::addColumn<QString>("closeText");

    // The questions and notices the client asks with this dialog, word for word.
    QTest::newRow("Windows update")
        << "You may need to update your Windows\nIncluding optional updates if available\n\n"
           "If you see this message again,\nrestart your Internet router"
        << "Update Now" << "Later";
    // Unlike the row above, which brings four line breaks and so at least five lines, this text
    // leaves all wrapping to the label.
    QTest::newRow("restart") << "Please restart your system" << "Restart Now" << "Later";
    QTest::newRow("reinstall") << "Please reinstall Norvane Razad" << "Reinstall Now" << "Later";
    QTest::newRow("hard reset")
        << "System Network issues found! To fix these issues a system REBOOT is required and WIFI password "
           "should be provided after system reboot"
        << "FIX & REBOOT" << "Cancel";
    QTest::newRow("offline check") << "Please check your internet connection" << QString() << "Close";
    QTest::newRow("no errors") << "No errors were detected" << QString() << "Close";
    QTest::newRow("errors fixed") << "Errors fixed" << QString() << "Close";
    QTest::newRow("ticket created") << "Support ticket was created, Expect a reply within the next 24 hours"
                                    << QString() << "Ok";
    QTest::newRow("new version")
        << "You have version 3.0.9 and the new version is 3.0.10.\nWould you like to download the new version?"
        << "Update" << "Cancel";
    QTest::newRow("graph") << "Graph will get updated after every connection session" << QString() << "Close";
}

void TestDialog::everyControllerMessageIsShownWhole()
{
    QFETCH(QString, message);
    QFETCH(QString, acceptText);
    QFETCH(QString, closeText);
    // Counts text but not background: the panel's grey 244 is above the limit, text of grey 80 is
    // below it. A blended edge pixel counts once the letter covers a little over a quarter of it,
    // as 244 - 0.27 * 164 is just under 200.
    auto dark = [](QColor c) { return c.alpha() == 255 && qGray(c.rgb()) < 200; };

    QWidget parent;
    parent.setGeometry(300, 200, 402, 302);
    parent.show();
    const std::unique_ptr<Dialog> dialog = acceptText.isEmpty()
        ? std::make_unique<Dialog>(message, closeText, &parent)
        : std::make_unique<Dialog>(message, acceptText, closeText, &parent);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QLabel *label = dialog->findChild<QLabel *>(QStringLiteral("message_label"));
    const QRect frame = panel(dialog.get())->geometry();
    // The label's own geometry is relative to its parent widget, so it is mapped to the dialog,
    // the system in which the panel and the grabbed image are measured.
    const QRect labelArea(label->mapTo(dialog.get(), QPoint(0, 0)), label->size());

    // The label has the height its text needs at the width it really got, and
    // the panel holding it fits in the window above the buttons.
    const QString sizes = QStringLiteral("label %1x%2 needs %3, panel %4")
                              .arg(label->width()).arg(label->height())
                              .arg(label->heightForWidth(label->width())).arg(frame.height());
    QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(sizes));
    QVERIFY2(frame.bottom() < dialog->height(), qPrintable(sizes));
    QVERIFY(labelArea.bottom() < button(dialog.get(), "close_button")->mapTo(dialog.get(), QPoint(0, 0)).y());
    QVERIFY(frame.contains(labelArea));

    // What it draws is the whole text: as much ink as the same label drawn
    // with all the room it wants at that width.
    QLabel whole(message);
    // On the panel's background, so that the edges of the letters blend alike.
    whole.setStyleSheet(QStringLiteral("QLabel { color: rgb(80, 80, 80); background-color: rgb(244, 244, 244); }"));
    whole.setFont(label->font());
    whole.setWordWrap(true);
    whole.setAlignment(label->alignment());
    whole.setContentsMargins(label->contentsMargins());
    // The same width, font and margins give the same line breaks; the 20 extra pixels of height
    // keep the reference from being clipped and add only background.
    whole.resize(label->width(), whole.heightForWidth(label->width()) + 20);
    const int expected = pixels::count(pixels::grab(&whole), whole.rect(), dark);
    const QImage shown = pixels::grab(dialog.get());
    const int drawn = pixels::count(shown, labelArea, dark);
    // Without this, two blank images would agree at 0 pixels and pass.
    QVERIFY(expected > 0);
    QVERIFY2(drawn == expected, qPrintable(QStringLiteral("%1 of %2 text pixels drawn; %3")
                                               .arg(drawn).arg(expected).arg(sizes)));
    // And the lowest line lies inside the panel, clear of its border.
    const QRect ink = pixels::bounds(shown, labelArea, dark);
    // If the panel's bottom row is 199, the lowest dark text pixel may be at 136 at most.
    QVERIFY(ink.bottom() < frame.bottom() - 62);
}

void TestDialog::draggingKeepsTheSharedPosition()
{
    // A value unlike any position the dialog takes here, so that a drag which stored its own
    // position would show.
    BaseWindow::lastPosition = QPoint(70, 60);
    Dialog dialog(QStringLiteral("Drag me"), nullptr);
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // childAt() gives the innermost widget at that point, the one a real press would reach. It
    // must not be a button, which would keep the press for itself.
    QWidget *target = dialog.childAt(20, 20);
    QVERIFY(target);
    QVERIFY(!qobject_cast<QPushButton *>(target));
    const QPoint local = target->mapFrom(&dialog, QPoint(20, 20));
    const QPoint global = dialog.mapToGlobal(QPoint(20, 20));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The local point stays the same while the global one moves by (12, -8), as in a real drag
    // where the window follows the cursor. A move names no button as its cause but reports the
    // left one as held.
    QMouseEvent move(QEvent::MouseMove, local, global + QPoint(12, -8), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global + QPoint(12, -8), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);

    // The start (100, 100) plus the offset (12, -8); the shared position must not follow.
    QCOMPARE(dialog.pos(), QPoint(112, 92));
    QCOMPARE(BaseWindow::lastPosition, QPoint(70, 60));
}

// QLabel treats the mouse differently for rich text, which it lays out as a document, so both
// kinds of message must let the drag through.
void TestDialog::messageDragsTheDialog_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("plain") << "Please restart your system";
    QTest::newRow("rich text") << "<font color=\"red\">Sending failed. Please try again later</font>";
}

void TestDialog::messageDragsTheDialog()
{
    QFETCH(QString, message);
    Dialog dialog(message, nullptr);
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLabel *label = dialog.findChild<QLabel *>(QStringLiteral("message_label"));
    const QPoint from = label->mapTo(&dialog, label->rect().center());
    // Makes sure that nothing covers the label, so the press below really lands on it.
    QCOMPARE(dialog.childAt(from), label);

    // Through the window system: the widget under the press gets the moves.
    QWindow *handle = dialog.windowHandle();
    // Taken in screen coordinates before the drag, because the dialog moves under the cursor. Once
    // it has moved by (12, -8), mapping this point back gives the starting point again, and the
    // release happens where the cursor is.
    const QPoint cursor = dialog.mapToGlobal(from + QPoint(12, -8));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(handle, from + QPoint(12, -8));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, dialog.mapFromGlobal(cursor));
    QCOMPARE(dialog.pos(), QPoint(112, 92));
}

QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"
