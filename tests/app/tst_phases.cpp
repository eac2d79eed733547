// The frame of both phases: the one-at-a-time question and message, and the
// title-bar buttons of the sign-in windows.

#include "appfixture.h"
#include "common/dialog.h"
#include "windows/loginwindow.h"
#include "windows/mainwindow.h"
#include "windows/registerwindow.h"
#include "windows/settingswindow.h"
#include "windows/welcomewindow.h"

#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {

QList<Dialog *> openDialogs()
{
    QList<Dialog *> list;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *dialog = qobject_cast<Dialog *>(widget); dialog && dialog->isVisible())
            list.append(dialog);
    }
    return list;
}

} // namespace

class TestPhases : public QObject
{
    Q_OBJECT

private slots:
    void init() { f.reset(new AppFixture); }
    void cleanup() { f.reset(); }

    void oneQuestionAndOneMessageAtATime();
    void signOutWhileADialogIsOpen_data();
    void signOutWhileADialogIsOpen();
    void oneAboutBoxAtATime();
    void signInTitleButtons();

private:
    QScopedPointer<AppFixture> f;
};

// While a question is open a second one returns 0 at once and shows nothing;
// a message still opens, and while it is open a second message returns 0.
void TestPhases::oneQuestionAndOneMessageAtATime()
{
    f->create();
    f->dialogs.hold(true);
    int secondQuestion = -1;
    int secondMessage = -1;
    int message = -1;
    int shownWithQuestion = -1;
    int shownWithMessage = -1;
    int shownAfterSecondMessage = -1;
    QTimer::singleShot(0, f->app.get(), [&] {
        // Inside the first question's loop.
        secondQuestion = f->app->askQuestion(QStringLiteral("B"), QStringLiteral("Yes"), QStringLiteral("No"), nullptr);
        shownWithQuestion = openDialogs().size();
        QTimer::singleShot(0, f->app.get(), [&] {
            // Inside the message's loop.
            shownWithMessage = openDialogs().size();
            secondMessage = f->app->showMessage(QStringLiteral("N"), nullptr);
            shownAfterSecondMessage = openDialogs().size();
            for (Dialog *dialog : openDialogs()) {
                if (dialog->findChild<QLabel *>(QStringLiteral("message_label"))->text() == QLatin1String("M"))
                    dialog->accept();
            }
        });
        message = f->app->showMessage(QStringLiteral("M"), nullptr);
        for (Dialog *dialog : openDialogs())
            dialog->reject();
    });
    QCOMPARE(f->app->askQuestion(QStringLiteral("A"), QStringLiteral("Yes"), QStringLiteral("No"), nullptr), 0);
    QCOMPARE(secondQuestion, 0);
    QCOMPARE(shownWithQuestion, 1);
    QCOMPARE(shownWithMessage, 2);
    QCOMPARE(secondMessage, 0);
    QCOMPARE(shownAfterSecondMessage, 2);
    QCOMPARE(message, 1);

    // Both flags are free again.
    QTimer::singleShot(0, f->app.get(), [] {
        for (Dialog *dialog : openDialogs())
            dialog->accept();
    });
    QCOMPARE(f->app->askQuestion(QStringLiteral("C"), QStringLiteral("Yes"), QStringLiteral("No"), nullptr), 1);
}

void TestPhases::signOutWhileADialogIsOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("question") << "question";
    QTest::newRow("message") << "message";
    QTest::newRow("about box") << "about";
}

// A sign-out (the periodic account check can end the session at any time)
// while a dialog of the main window is open deletes the window, and the
// dialog with it: the dialog's caller must get "declined" and nothing else.
void TestPhases::signOutWhileADialogIsOpen()
{
    QFETCH(QString, kind);
    f->saveAccount();
    f->installCertificate();
    QVERIFY(f->startSignedIn());
    QVERIFY(f->settled());
    f->dialogs.hold(true);
    int answer = -1;
    QTimer::singleShot(0, f->app.get(), [this] {
        // Inside the dialog's own event loop.
        QTimer::singleShot(0, f->app.get(), [this] { f->app->logout(); });
    });
    if (kind == QLatin1String("question"))
        answer = f->app->askQuestion(QStringLiteral("Q"), QStringLiteral("Yes"), QStringLiteral("No"), f->app->mainWindow);
    else if (kind == QLatin1String("message"))
        answer = f->app->showMessage(QStringLiteral("M"), f->app->mainWindow);
    else
        emit f->app->mainWindow->informationButtonClicked();
    if (kind != QLatin1String("about"))
        QCOMPARE(answer, 0);
    f->dialogs.hold(false);
    QVERIFY(!f->app->mainWindow);
    QTRY_VERIFY(f->app->welcomeWindow && f->app->welcomeWindow->isVisible());
    QVERIFY(f->settled());
    QCOMPARE(f->visibleWindows(), QStringList{QStringLiteral("WelcomeWindow")});
    // The one-at-a-time rules are free again.
    QTimer::singleShot(0, f->app.get(), [] {
        for (Dialog *dialog : openDialogs())
            dialog->accept();
    });
    QCOMPARE(f->app->askQuestion(QStringLiteral("C"), QStringLiteral("Yes"), QStringLiteral("No"), nullptr), 1);
}

// The tray's About still works while an about box is open: it must not open
// a second one over it.
void TestPhases::oneAboutBoxAtATime()
{
    f->saveAccount();
    f->installCertificate();
    QVERIFY(f->startSignedIn());
    f->dialogs.hold(true);
    int boxes = -1;
    QTimer::singleShot(0, f->app.get(), [this, &boxes] {
        // Inside the first box's own event loop; the boxes are counted from
        // the innermost loop there is, then all are let go.
        QTimer::singleShot(0, f->app.get(), [this, &boxes] {
            boxes = 0;
            for (QWidget *widget : QApplication::topLevelWidgets())
                boxes += widget->inherits("AboutWindow") && widget->isVisible() ? 1 : 0;
            f->dialogs.hold(false);
        });
        f->app->trayIcon->contextMenu()->actions().at(6)->trigger();
    });
    emit f->app->mainWindow->informationButtonClicked();
    QTRY_VERIFY(!f->dialogs.openDialog());
    QCOMPARE(boxes, 1);
    QCOMPARE(f->dialogs.seen.size(), 1);
}

void TestPhases::signInTitleButtons()
{
    f->start();
    UrlRecorder recorder;
    emit f->app->loginWindow->questionButtonClicked();
    emit f->app->registerWindow->termAndConditionsClicked();
    emit f->app->loginWindow->forgotPasswordClicked();
    QCOMPARE(recorder.urls, (QList<QUrl>{QUrl(QStringLiteral("https://www.example.org/support")),
                                         QUrl(QStringLiteral("https://www.example.org/")),
                                         QUrl(QStringLiteral("https://www.example.org/"))}));

    emit f->app->registerWindow->informationButtonClicked();
    QCOMPARE(f->dialogs.seen.size(), 1);
    QCOMPARE(f->dialogs.seen.first().kind, QStringLiteral("AboutWindow"));
    QCOMPARE(f->dialogs.seen.first().parent.data(), static_cast<QWidget *>(f->app->registerWindow));

    emit f->app->welcomeWindow->settingsButtonClicked();
    const QList<SettingsWindow *> settings = f->visible<SettingsWindow>();
    QCOMPARE(settings.size(), 1);
    QCOMPARE(settings.first()->parentWidget(), static_cast<QWidget *>(f->app->welcomeWindow));
    QCOMPARE(settings.first()->windowModality(), Qt::ApplicationModal);
    QVERIFY(settings.first()->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(f->settled());
    QCOMPARE(f->backend.requests().size(), 0);
}

QTEST_APPLESS_MAIN(TestPhases)
#include "tst_phases.moc"
