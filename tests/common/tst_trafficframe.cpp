/*
 * Checks the traffic panel's two amount texts and which mouse presses make it emit updateClicked.
 * The _data slots fill tables, and Qt Test runs the slot of the same name once per row. Each run
 * builds its own TrafficFrame, so no state carries over between rows. Labels are found by object
 * name, so renaming them in the panel breaks these tests.
 */
#include "common/fonts.h"
#include "common/plot.h"
#include "common/trafficframe.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QtTest>

class TestTrafficFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { substituteFonts(); }
    void amounts_data();
    void amounts();
    void startsAtZero();
    void pressesOnThePanel_data();
    void pressesOnThePanel();
};

void TestTrafficFrame::amounts_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("hourly");
    QTest::addColumn<QString>("month");

    // Always divided at least once, so the smallest unit is KB.
    QTest::newRow("0") << Q_UINT64_C(0) << "0.0 KB" << "0.0KB";
    // 1023 / 1024 is 0.999, which one decimal shows as 1.0.
    QTest::newRow("1023, rounded to one decimal") << Q_UINT64_C(1023) << "1.0 KB" << "1.0KB";
    // 1022976 / 1024 is exactly 999, which is not above the limit, so no second division follows.
    QTest::newRow("999 KB stays KB") << Q_UINT64_C(1022976) << "999.0 KB" << "999.0KB";
    // 1023.999 KB is above 999, so it becomes MB.
    QTest::newRow("1048575") << Q_UINT64_C(1048575) << "1.0 MB" << "1.0MB";
    // 1500000 / 1024 is 1464.8, above 999; dividing again gives 1.43.
    QTest::newRow("1500000") << Q_UINT64_C(1500000) << "1.4 MB" << "1.4MB";
    QTest::newRow("5 GB") << Q_UINT64_C(5368709120) << "5.0 GB" << "5.0GB";
    // 2^64 - 1 divided six times by 1024 falls just short of 16 and rounds up to it.
    QTest::newRow("largest count") << Q_UINT64_C(18446744073709551615) << "16.0 EB" << "16.0EB";
}

void TestTrafficFrame::amounts()
{
    QFETCH(qulonglong, bytes);
    QFETCH(QString, hourly);
    QFETCH(QString, month);

    TrafficFrame frame;
    frame.setHourlySavings(bytes);
    frame.setMonthSavings(bytes);
    // The hourly text has a space before the unit and the month text has none, hence the two
    // columns.
    QCOMPARE(frame.findChild<QLabel *>(QStringLiteral("hourly_label"))->text(),
             QStringLiteral("<font style=\"color: rgb(255, 241, 187)\">Hourly Average: %1</font>").arg(hourly));
    QCOMPARE(frame.findChild<QLabel *>(QStringLiteral("month_label"))->text(),
             QStringLiteral("<font color=\"white\">This Month %1</font>").arg(month));
}

void TestTrafficFrame::startsAtZero()
{
    TrafficFrame frame;
    // The characters around the amount matter: without the leading ": " a text such as "10.0 KB"
    // would match too.
    QVERIFY(frame.findChild<QLabel *>(QStringLiteral("hourly_label"))->text().contains(QLatin1String(": 0.0 KB<")));
    QVERIFY(frame.findChild<QLabel *>(QStringLiteral("month_label"))->text().contains(QLatin1String(" 0.0KB<")));
    QCOMPARE(frame.toolTip(), QStringLiteral("Click on the graph to update"));
}

void TestTrafficFrame::pressesOnThePanel_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("emitted");

    QTest::newRow("left on the chart") << "plot" << int(Qt::LeftButton) << 1;
    QTest::newRow("left on a label") << "label" << int(Qt::LeftButton) << 1;
    QTest::newRow("left on the panel") << "panel" << int(Qt::LeftButton) << 1;
    QTest::newRow("right on the chart") << "plot" << int(Qt::RightButton) << 0;
    QTest::newRow("right on the panel") << "panel" << int(Qt::RightButton) << 0;
    QTest::newRow("middle") << "label" << int(Qt::MiddleButton) << 0;
}

void TestTrafficFrame::pressesOnThePanel()
{
    QFETCH(QString, where);
    QFETCH(int, button);
    QFETCH(int, emitted);

    TrafficFrame frame;
    frame.resize(358, 142);
    frame.show();
    // The child geometry read below depends on the layout, so the frame is shown first.
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QSignalSpy spy(&frame, &TrafficFrame::updateClicked);

    QPoint at(3, 3);
    if (where == QLatin1String("plot"))
        at = frame.plot->geometry().center();
    else if (where == QLatin1String("label"))
        at = frame.findChild<QLabel *>(QStringLiteral("month_label"))->geometry().center();
    // As the window system delivers it: to the widget under the pointer.
    QWidget *target = frame.childAt(at) ? frame.childAt(at) : &frame;
    // Guards the row itself: the press must hit the chart exactly when the row says so.
    QCOMPARE(target == frame.plot, where == QLatin1String("plot"));
    QMouseEvent press(QEvent::MouseButtonPress, target->mapFrom(&frame, at), frame.mapToGlobal(at),
                      Qt::MouseButton(button), Qt::MouseButton(button), Qt::NoModifier);
    // sendEvent returns after the event is handled, so the spy can be read without waiting. A
    // press that a child ignores goes on to its parent.
    QApplication::sendEvent(target, &press);
    QCOMPARE(spy.size(), emitted);
}

QTEST_MAIN(TestTrafficFrame)
#include "tst_trafficframe.moc"
