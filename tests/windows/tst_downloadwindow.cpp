/*
 * Drives the download window through its public calls and real mouse clicks. One button serves two
 * purposes, showing the percentage while the download runs and offering a retry after an error,
 * and the tests follow it between these states. init() builds and shows a new window for each test
 * function and data row, and cleanup() deletes it, so no state carries over.
 */
#include "common/button.h"
#include "windows/downloadwindow.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class DownloadWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void percentage_data();
    void percentage();
    void retryOnlyAfterAnError();
    void cancelEmitsClosed();

private:
    DownloadWindow *window = nullptr;
    Button *progressButton = nullptr;
    QLabel *statusLabel = nullptr;
};

void DownloadWindowTest::init()
{
    window = new DownloadWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    progressButton = window->findChild<Button *>(QStringLiteral("progressButton"));
    statusLabel = window->findChild<QLabel *>(QStringLiteral("statusLabel"));
    QVERIFY(progressButton && statusLabel);
}

void DownloadWindowTest::cleanup()
{
    // The button and the label belong to the window and go with it; their pointers stay stale
    // until init() looks them up again.
    delete window;
    window = nullptr;
}

void DownloadWindowTest::percentage_data()
{
    QTest::addColumn<uint>("progress");
    QTest::addColumn<QString>("shown");

    QTest::newRow("start") << 0u << "0%";
    QTest::newRow("half") << 50u << "50%";
    QTest::newRow("done") << 100u << "100%";
    QTest::newRow("above") << 150u << "100%";
    // Converted to int, this value would become -1, so the limit of 100 has to be applied to the
    // unsigned number.
    QTest::newRow("largest") << std::numeric_limits<uint>::max() << "100%";
}

void DownloadWindowTest::percentage()
{
    QFETCH(uint, progress);
    QFETCH(QString, shown);

    QCOMPARE(progressButton->text(), QStringLiteral("0%"));
    // Progress also clears an earlier error.
    window->showError();
    window->setProgress(progress);
    QCOMPARE(progressButton->text(), shown);
    QVERIFY(statusLabel->text().isEmpty());
}

void DownloadWindowTest::retryOnlyAfterAnError()
{
    QSignalSpy retry(window, &DownloadWindow::retry);
    window->setProgress(42);
    // While a percentage is shown, the click must have no effect.
    QTest::mouseClick(progressButton, Qt::LeftButton);
    QCOMPARE(retry.count(), 0);

    window->showError();
    QCOMPARE(progressButton->text(), QStringLiteral("Retry"));
    QCOMPARE(statusLabel->text(),
             QStringLiteral("<font color=\"red\">An error occured during the downloading</font>"));
    QTest::mouseClick(progressButton, Qt::LeftButton);
    QCOMPARE(retry.count(), 1);

    // The restarted download turns the button back into a percentage.
    window->setProgress(0);
    // The count stays at 1: setProgress() has to take back the retry role as well as the text.
    QTest::mouseClick(progressButton, Qt::LeftButton);
    QCOMPARE(retry.count(), 1);
    QCOMPARE(progressButton->text(), QStringLiteral("0%"));
}

void DownloadWindowTest::cancelEmitsClosed()
{
    QSignalSpy closed(window, &DownloadWindow::closed);
    QTest::mouseClick(window->findChild<Button *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    // Closing only hides the window; cleanup() still deletes it.
    QVERIFY(!window->isVisible());
}

QTEST_MAIN(DownloadWindowTest)
#include "tst_downloadwindow.moc"
