// The uninstaller's window on its own: its three states, the texts, the
// layout, and what each button does in each state.

#include "common/button.h"
#include "common/identity.h"
#include "common/imagebutton.h"
#include "common/imagelabel.h"
#include "uninstaller/uninstallerwindow.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The lookup goes by type and object name through the window's descendants and gives null when
// nothing matches, so renaming the button in the window means changing the string here too.
Button *actionButton(UninstallerWindow &window)
{
    return window.findChild<Button *>(QStringLiteral("actionButton"));
}

Button *closeButton(UninstallerWindow &window)
{
    return window.findChild<Button *>(QStringLiteral("closeButton"));
}

QLabel *infoLabel(UninstallerWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("infoLabel"));
}

} // namespace

// Every test builds its own window, so no state passes from one to the next. A slot ending in
// _data fills the table for the slot of the same name, which then runs once for each row.
class TestUninstallerWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setApplicationIdentity();
        // The tests close windows; that must not end the test run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // The state travels as an int, which a test column takes without registering the enum as a
    // metatype; states() casts it back to ShowOptions.
    void states_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<bool>("actionVisible");
        QTest::addColumn<QString>("actionText");
        QTest::addColumn<QString>("closeText");
        QTest::addColumn<QString>("type");
        QTest::newRow("confirm") << int(UninstallerWindow::Confirm) << true << "Remove" << "Cancel" << "uninstall";
        // The button is hidden here, yet its text and type are still compared, so this state has
        // to leave "Remove" and "uninstall" on it.
        QTest::newRow("client running") << int(UninstallerWindow::ClientRunning) << false << "Remove" << "Close"
                                        << "uninstall";
        QTest::newRow("finished") << int(UninstallerWindow::Finished) << true << "Reboot" << "Close" << "reboot";
    }
    // Each state sets its buttons, shows an enabled window and clears a
    // message left from before.
    void states()
    {
        QFETCH(int, option);
        QFETCH(bool, actionVisible);
        QFETCH(QString, actionText);
        QFETCH(QString, closeText);
        QFETCH(QString, type);

        UninstallerWindow window;
        // Both are set against the expected result first. Otherwise the checks below could pass on
        // the defaults of a new window, without show() resetting anything.
        window.setEnabled(false);
        window.setInfoMessage(QStringLiteral("left over"));
        window.show(UninstallerWindow::ShowOptions(option));

        QVERIFY(window.isVisible());
        QVERIFY(window.isEnabled());
        // isVisible() is true only when the parents are shown too, so this check means something
        // only after the window's show().
        QCOMPARE(actionButton(window)->isVisible(), actionVisible);
        QCOMPARE(actionButton(window)->text(), actionText);
        QCOMPARE(closeButton(window)->text(), closeText);
        QVERIFY(closeButton(window)->isVisible());
        QCOMPARE(actionButton(window)->property("type").toString(), type);
        QVERIFY(infoLabel(window)->isVisible());
        // A null QString compares equal to an empty one, so either passes.
        QCOMPARE(infoLabel(window)->text(), QString());

        // show() clears the message, so a message has to be set after the state, never before it.
        window.setInfoMessage(QStringLiteral("Please close Norvane Razad before removing"));
        QCOMPARE(infoLabel(window)->text(), QStringLiteral("Please close Norvane Razad before removing"));
    }

    // Confirm after Finished is the confirmation again, not the restart.
    void confirmAfterFinishedAsksAgain()
    {
        UninstallerWindow window;
        // Finished puts "Reboot" and "reboot" on the button first; the second show() has to
        // replace both the text and the type.
        window.show(UninstallerWindow::Finished);
        window.show(UninstallerWindow::Confirm);
        QCOMPARE(actionButton(window)->text(), QStringLiteral("Remove"));
        QCOMPARE(actionButton(window)->property("type").toString(), QStringLiteral("uninstall"));
    }

    void layout()
    {
        UninstallerWindow window;
        window.show(UninstallerWindow::Confirm);
        QCOMPARE(window.size(), QSize(402, 302));
        // pixelSize() gives -1 for a font sized in points, so the check also requires the font to
        // be set in pixels.
        for (Button *button : {actionButton(window), closeButton(window)}) {
            QCOMPARE(button->size(), QSize(135, 36));
            QCOMPARE(button->font().pixelSize(), 14);
        }
        QCOMPARE(infoLabel(window)->alignment(), Qt::AlignCenter);
        QCOMPARE(infoLabel(window)->font().pixelSize(), 10);

        // The tool bar keeps its notice, not its buttons.
        for (const char *name : {"settings_button", "question_button", "information_button"})
            QVERIFY(!window.findChild<ImageButton *>(QLatin1String(name))->isVisible());

        const auto *logo = window.findChild<ImageLabel *>(QStringLiteral("logoLabel"));
        const QList<QLabel *> logoParts = logo->findChildren<QLabel *>();
        // The logo is made of several labels. It is enough that one of them carries a pixmap of 60
        // by 60.
        bool sixtyBySixty = false;
        for (const QLabel *part : logoParts)
            sixtyBySixty = sixtyBySixty || part->pixmap(Qt::ReturnByValue).size() == QSize(60, 60);
        QVERIFY(sixtyBySixty);

        QStringList captions;
        // Only labels that sit directly in an ImageLabel and have a text count as captions, which
        // leaves out picture-only parts. The comparison below heeds the order in which they are
        // found.
        for (const QLabel *label : window.findChildren<QLabel *>()) {
            if (qobject_cast<ImageLabel *>(label->parentWidget()) && !label->text().isEmpty())
                captions << label->text();
        }
        QCOMPARE(captions, (QStringList{"Encrypted Connection", "Bandwidth Optimization", "Faster Browsing"}));

        // Top to bottom: logo, features, the two buttons side by side, the message.
        const auto top = [&window](const QWidget *widget) { return widget->mapTo(&window, QPoint(0, 0)).y(); };
        // Heights are compared after mapping to the window, because y() alone is relative to each
        // widget's own parent.
        QVERIFY(top(logo) < top(actionButton(window)));
        QCOMPARE(top(actionButton(window)), top(closeButton(window)));
        // x() is not mapped, so this comparison relies on the two buttons sharing a parent.
        QVERIFY(actionButton(window)->x() < closeButton(window)->x());
        QVERIFY(top(closeButton(window)) < top(infoLabel(window)));
    }

    // Remove disables the window and shows the wait text before the
    // procedure starts, and the procedure's finished state enables it again.
    void removeWaitsThenFinishes()
    {
        UninstallerWindow window;
        window.show(UninstallerWindow::Confirm);
        // Starts as true so that the check for a disabled window fails if the uninstall signal
        // never comes.
        bool enabledDuring = true;
        QString textDuring;
        // This lambda plays the removal procedure. Sender and receiver live in the same thread, so
        // it runs inside the emission and sees the window exactly as the procedure would. It shows
        // the state first and sets the message second, since show() clears the message.
        connect(&window, &UninstallerWindow::uninstall, &window, [&] {
            enabledDuring = window.isEnabled();
            textDuring = infoLabel(window)->text();
            window.show(UninstallerWindow::Finished);
            window.setInfoMessage(QStringLiteral("Please reboot the computer in order to complete the uninstallation"));
        });
        QSignalSpy post(&window, &UninstallerWindow::postUninstall);

        // click() returns only after the whole chain: the window is disabled, the wait text is
        // set, the signal is emitted and the lambda has shown the finished state.
        actionButton(window)->click();

        QVERIFY(!enabledDuring);
        QCOMPARE(textDuring, QStringLiteral("Please wait, uninstalling Norvane Razad"));
        QVERIFY(window.isEnabled());
        QCOMPARE(actionButton(window)->text(), QStringLiteral("Reboot"));
        QCOMPARE(closeButton(window)->text(), QStringLiteral("Close"));
        QCOMPARE(infoLabel(window)->text(),
                 QStringLiteral("Please reboot the computer in order to complete the uninstallation"));
        // Remove alone must not begin the self-removal; that is left to the buttons of the
        // finished state.
        QCOMPARE(post.count(), 0);
    }

    // The first column holds object names, which finishedButtons() passes straight to findChild().
    void finishedButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("reboot");
        QTest::newRow("Reboot") << "actionButton" << true;
        QTest::newRow("Close") << "closeButton" << false;
    }
    // In the finished state both buttons hand over to the self-removal,
    // only Reboot with the restart; the window itself stays up.
    void finishedButtons()
    {
        QFETCH(QString, button);
        QFETCH(bool, reboot);
        UninstallerWindow window;
        window.show(UninstallerWindow::Finished);
        // The spies are created after show(), so they count only what the click emits.
        QSignalSpy post(&window, &UninstallerWindow::postUninstall);
        QSignalSpy uninstall(&window, &UninstallerWindow::uninstall);

        window.findChild<Button *>(button)->click();

        // The count is checked before at(0) is read: a failed QCOMPARE leaves the function, so an
        // empty list is not indexed.
        QCOMPARE(post.count(), 1);
        QCOMPARE(post.at(0).at(0).toBool(), reboot);
        QCOMPARE(uninstall.count(), 0);
        QVERIFY(window.isVisible());
    }

    // Both rows click the same button, which is captioned "Cancel" in the first state and "Close"
    // in the second.
    void cancelAndCloseEndQuietly_data()
    {
        QTest::addColumn<int>("option");
        QTest::newRow("Cancel") << int(UninstallerWindow::Confirm);
        QTest::newRow("Close while the client runs") << int(UninstallerWindow::ClientRunning);
    }
    void cancelAndCloseEndQuietly()
    {
        QFETCH(int, option);
        UninstallerWindow window;
        window.show(UninstallerWindow::ShowOptions(option));
        QSignalSpy post(&window, &UninstallerWindow::postUninstall);
        QSignalSpy uninstall(&window, &UninstallerWindow::uninstall);

        closeButton(window)->click();

        // In these two states nothing has been removed, so the button closes the window without a
        // signal. In the finished state the same button emits postUninstall(false) and leaves the
        // window up.
        QVERIFY(!window.isVisible());
        QCOMPARE(post.count(), 0);
        QCOMPARE(uninstall.count(), 0);
    }

    void frameCloseButton_data()
    {
        QTest::addColumn<int>("option");
        QTest::newRow("confirm") << int(UninstallerWindow::Confirm);
        QTest::newRow("client running") << int(UninstallerWindow::ClientRunning);
        // This row matters most: the Close button would start the self-removal in this state,
        // while the frame's button must not.
        QTest::newRow("finished") << int(UninstallerWindow::Finished);
    }
    // The frame's own close button only closes the window, in every state.
    void frameCloseButton()
    {
        QFETCH(int, option);
        UninstallerWindow window;
        window.show(UninstallerWindow::ShowOptions(option));
        QSignalSpy post(&window, &UninstallerWindow::postUninstall);
        QSignalSpy uninstall(&window, &UninstallerWindow::uninstall);

        // The frame's button is an ImageButton, so the lookup needs that type; the helpers above
        // search for Button.
        window.findChild<ImageButton *>(QStringLiteral("close_window_button"))->click();

        QVERIFY(!window.isVisible());
        QCOMPARE(post.count(), 0);
        QCOMPARE(uninstall.count(), 0);
    }
};

// In a build with Qt Widgets the macro creates a QApplication before the slots run, which the
// windows need.
QTEST_MAIN(TestUninstallerWindow)
#include "tst_uninstallerwindow.moc"
