// Texts that hold "&" show as written wherever they appear: the "&" is seen,
// no letter is underlined and no Alt shortcut clicks the control.

#include "common/button.h"
#include "common/checkbox.h"
#include "common/dialog.h"
#include "common/lineedit.h"
#include "windows/branding.h"
#include "windows/registerwindow.h"
#include "windows/supportwindow.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Makes the window that shows the text and returns the control showing it.
using Make = std::function<QWidget *(std::unique_ptr<QWidget> &window)>;

// Searches all levels below the window, by type as well as by name, and gives null when nothing
// matches.
template <class Control>
Control *child(QWidget *window, const char *name)
{
    return window->findChild<Control *>(QLatin1String(name));
}

// The placeholder makes a control without an accessible interface fail the comparison of names
// with a readable value instead of crashing on null.
QString accessibleText(QWidget *control, QAccessible::Text kind)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    return accessible ? accessible->text(kind) : QStringLiteral("<not accessible>");
}

// The text as plain drawing shows it, "&" and all, where a Button of that
// size draws its own.
QImage plainText(const Button *button, const QString &text)
{
    // The image is sized in device pixels: a button of 200 by 40 at a ratio of 1.5 needs 300 by
    // 60. Setting the same ratio on the image lets the painter go on working in the button's own
    // coordinates.
    QImage image(button->size() * button->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(button->devicePixelRatioF());
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The result is compared pixel for pixel, so hints, font, pen and alignment must agree with
    // what the button uses for its text; a change to the button's painting has to be repeated
    // here.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setFont(button->font());
    painter.setPen(Qt::black);
    // Without Qt::TextShowMnemonic the painter treats "&" as an ordinary character, and a line
    // break in the text still starts a new line.
    painter.drawText(button->rect(), Qt::AlignCenter, text);
    return image;
}

// Same canvas as plainText(). The flags leave out DrawWindowBackground, so whatever the button
// does not paint stays transparent and can equal the reference.
QImage drawn(Button *button)
{
    QImage image(button->size() * button->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(button->devicePixelRatioF());
    image.fill(Qt::transparent);
    button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

// Lets a Make travel through the test table: addColumn() and QFETCH need the type known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(Make)

class TestAmpersandTexts : public QObject
{
    Q_OBJECT

private slots:
    void shownAsWritten_data();
    void shownAsWritten();
};

// Each row holds a recipe instead of a finished widget, so a window is built only when its row
// runs and is destroyed with it. The recipe leaves ownership in the window argument and returns a
// plain pointer to the control, valid as long as that window lives.
void TestAmpersandTexts::shownAsWritten_data()
{
    QTest::addColumn<Make>("make");
    QTest::addColumn<QString>("shown"); // what the control's text reads as

    QTest::newRow("hard-reset question") << Make([](std::unique_ptr<QWidget> &window) -> QWidget * {
        window = std::make_unique<Dialog>(QStringLiteral("System Network issues found!"), QStringLiteral("FIX & REBOOT"),
                                          QStringLiteral("Cancel"));
        return child<QPushButton>(window.get(), "accept_button");
    }) << QStringLiteral("FIX & REBOOT");
    QTest::newRow("dialog button renamed") << Make([](std::unique_ptr<QWidget> &window) -> QWidget * {
        // The raw pointer keeps the concrete type for the call below, while ownership passes to
        // the window at once. The first text has no "&", so the row tests the renaming and not the
        // constructor.
        auto *dialog = new Dialog(QStringLiteral("Saved"), QStringLiteral("Close"));
        window.reset(dialog);
        dialog->setCloseButtonText(QStringLiteral("Save & Close"));
        return child<QPushButton>(window.get(), "close_button");
    }) << QStringLiteral("Save & Close");
    QTest::newRow("support: detect button") << Make([](std::unique_ptr<QWidget> &window) -> QWidget * {
        window = std::make_unique<SupportWindow>();
        return child<Button>(window.get(), "detectButton");
    }) << QStringLiteral("Detect & Fix\nProblems");
    QTest::newRow("support: heading") << Make([](std::unique_ptr<QWidget> &window) -> QWidget * {
        window = std::make_unique<SupportWindow>();
        return child<QLabel>(window.get(), "headingLabel");
    }) << QStringLiteral("Report a problem & ask for help");
    QTest::newRow("registration: terms link") << Make([](std::unique_ptr<QWidget> &window) -> QWidget * {
        auto *registration = new RegisterWindow;
        window.reset(registration);
        // The terms text appears only after the first step is filled in and left, so this row
        // walks through the form: type the three fields, press next, then hand in the result of
        // the address check by calling emailChecked() directly.
        registration->show();
        QTest::keyClicks(child<LineEdit>(registration, "nameEdit"), QStringLiteral("Ann"));
        QTest::keyClicks(child<LineEdit>(registration, "emailEdit"), QStringLiteral("ann@example.org"));
        QTest::keyClicks(child<LineEdit>(registration, "passwordEdit"), QStringLiteral("pw"));
        child<Button>(registration, "nextButton")->click();
        registration->emailChecked(QStringLiteral("ann@example.org"), false);
        return child<QLabel>(registration, "signInLabel");
    }) << QStringLiteral("By submitting the register button, you agree to the service Terms & Conditions");
    QTest::newRow("button renamed") << Make([](std::unique_ptr<QWidget> &window) -> QWidget * {
        window = std::make_unique<QWidget>();
        // Starts with a text free of "&", so that setText() is what has to cope with it. The plain
        // parent widget owns the button.
        Button *button = makeButton(QStringLiteral("Retry"), Qt::blue, window.get(), 200, 40);
        button->setText(QStringLiteral("Retry & Resume"));
        return button;
    }) << QStringLiteral("Retry & Resume");
    QTest::newRow("check box") << Make([](std::unique_ptr<QWidget> &window) -> QWidget * {
        window = std::make_unique<CheckBox>(QStringLiteral("Start & connect"));
        // Here the control is the window itself, so the owner and the returned pointer are the
        // same object.
        return window.get();
    }) << QStringLiteral("Start & connect");
}

void TestAmpersandTexts::shownAsWritten()
{
    QFETCH(Make, make);
    QFETCH(QString, shown);

    std::unique_ptr<QWidget> window;
    QWidget *control = make(window);
    QVERIFY(control);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // What is read out is what is written, and no key combination is bound.
    QCOMPARE(accessibleText(control, QAccessible::Name), shown);
    // Qt makes a mnemonic of the character after a single "&". Left unescaped, "Save & Close"
    // would bind Alt and the space, and the accessible accelerator would name it.
    const QString accelerator = accessibleText(control, QAccessible::Accelerator);
    QVERIFY2(!accelerator.contains(QLatin1String("Alt")), qPrintable(accelerator));
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        QCOMPARE(button->shortcut(), QKeySequence());
    // A label's mnemonic acts by moving the focus to its buddy, so without a buddy there is
    // nothing for a shortcut to reach.
    if (auto *label = qobject_cast<QLabel *>(control))
        QVERIFY(!label->buddy());
    // The hand-painted button draws the text as plain drawing shows it.
    if (auto *button = qobject_cast<Button *>(control)) {
        // Both colours go transparent so that only the text is left to compare with plainText().
        // This comes last because it changes the control's look.
        button->setColor(Qt::transparent, Qt::transparent);
        QCOMPARE(drawn(button), plainText(button, shown));
    }
}

QTEST_MAIN(TestAmpersandTexts)
#include "tst_ampersandtexts.moc"
