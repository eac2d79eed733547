/*
 * Checks the about dialog: its label texts, selecting the installation line with the mouse, the OK
 * button and the placement over a parent. Each test builds a dialog of its own and finds the
 * controls by object name, so those names must stay in step with the dialog. The application's
 * identity is set once, before the first test.
 */
#include "common/identity.h"
#include "windows/aboutwindow.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

class AboutWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void texts_data();
    void texts();
    void installationIdCanBeSelected();
    void okAccepts();
    void centredOnItsParent();
};

void AboutWindowTest::initTestCase()
{
    setApplicationIdentity();
}

void AboutWindowTest::texts_data()
{
    QTest::addColumn<QString>("installationId");
    QTest::newRow("device") << "d-42";
    QTest::newRow("no device") << "";
    QTest::newRow("markup is shown as typed") << "<b>x</b>";
}

void AboutWindowTest::texts()
{
    QFETCH(QString, installationId);

    AboutWindow about(installationId);
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("versionLabel"))->text(), QStringLiteral("Version 3.0.9"));
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("releaseLabel"))->text(),
             QStringLiteral("Release Date : 23 July 2021"));
    auto *installation = about.findChild<QLabel *>(QStringLiteral("installationLabel"));
    QCOMPARE(installation->text(), QStringLiteral("Installation# : ") + installationId);
    // text() returns the raw string whatever the format, so the comparison above would pass even
    // if "<b>x</b>" were drawn as a bold x.
    QCOMPARE(installation->textFormat(), Qt::PlainText);
    QVERIFY(about.findChild<QLabel *>(QStringLiteral("rightsLabel"))->text().endsWith(QStringLiteral("Norvane")));
}

void AboutWindowTest::installationIdCanBeSelected()
{
    AboutWindow about(QStringLiteral("d-42"));
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto *installation = about.findChild<QLabel *>(QStringLiteral("installationLabel"));
    QVERIFY(installation->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Drag across the whole line with the mouse.
    const int y = installation->height() / 2;
    QTest::mousePress(installation, Qt::LeftButton, Qt::NoModifier, QPoint(1, y));
    // The event names the left button as still held, since a label extends its selection only
    // during such a move.
    QMouseEvent move(QEvent::MouseMove, QPoint(installation->width() - 1, y), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(installation, &move);
    QTest::mouseRelease(installation, Qt::LeftButton, Qt::NoModifier, QPoint(installation->width() - 1, y));
    QCOMPARE(installation->selectedText(), QStringLiteral("Installation# : d-42"));
}

void AboutWindowTest::okAccepts()
{
    // Braces, because with round brackets this line would declare a function.
    AboutWindow about{QString()};
    // exec() blocks in an event loop of its own, so the click is queued first and runs inside that
    // loop.
    QTimer::singleShot(0, &about, [&about] {
        QTest::mouseClick(about.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
}

void AboutWindowTest::centredOnItsParent()
{
    QWidget parent;
    parent.setGeometry(200, 150, 402, 302);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    AboutWindow about(QStringLiteral("d-42"), &parent);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // The parent's rectangle spans x 200 to 601 and y 150 to 451, so its centre is (400, 300); a
    // dialog of 300 by 200 belongs at (250, 200). The check is retried because the window system
    // may apply the move late.
    QTRY_COMPARE(about.pos(), parent.geometry().center() - QPoint(about.width() / 2, about.height() / 2));
}

QTEST_MAIN(AboutWindowTest)
#include "tst_aboutwindow.moc"
