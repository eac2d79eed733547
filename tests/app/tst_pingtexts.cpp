/*
 * Checks the wording made from a list of echo results: the loss text, the latency text, and the
 * choice between them by a kind string. Two helpers build the results by hand, and the data
 * functions arrange them into rows. Qt Test calls each data function before the slot it is named
 * after, then runs that slot once per row to compare the text exactly.
 */
#include "app/pingtexts.h"

#include <QtTest>

namespace {

PingResult replied(int time)
{
    PingResult result;
    result.status = PingResult::Replied;
    result.time = time;
    // The same for every reply, so replies differ only in their time.
    result.ttl = 64;
    return result;
}

// Takes a plain number, so a row can also pass a code without a name, such as the 2 in "odd
// count". Passing PingResult::Replied would build a 9999 ms reply instead of a failure.
PingResult failed(qint32 status)
{
    PingResult result;
    result.status = status;
    // A failed echo's time is meaningless and must not count.
    result.time = 9999;
    return result;
}

} // namespace

class PingTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void loss_data();
    void loss();
    void latency_data();
    void latency();
    void kindChoosesTheText();
};

void PingTextsTest::loss_data()
{
    // QFETCH in loss() finds the columns by these names and types, so change both places together.
    QTest::addColumn<PingResultList>("results");
    QTest::addColumn<QString>("text");

    QTest::newRow("four replies") << PingResultList{replied(1), replied(2), replied(3), replied(4)}
                                  << "success: 0% loss";
    QTest::newRow("three replies") << PingResultList{replied(1), failed(PingResult::TimedOut), replied(3), replied(4)}
                                   << "success: 25% loss";
    // Different failure statuses count alike: three of four lost is 75%.
    QTest::newRow("one reply") << PingResultList{failed(PingResult::TimedOut), failed(PingResult::SendFailed),
                                                 replied(5), failed(PingResult::TimedOut)}
                               << "success: 75% loss";
    // With every echo lost the text is the bare word, not "success: 100% loss".
    QTest::newRow("no reply") << PingResultList{failed(PingResult::TimedOut), failed(PingResult::TimedOut),
                                                failed(PingResult::TimedOut), failed(PingResult::TimedOut)}
                              << "failure";
    QTest::newRow("host not resolved")
        << PingResultList{failed(PingResult::NotAttempted), failed(PingResult::NotAttempted),
                          failed(PingResult::NotAttempted), failed(PingResult::NotAttempted)}
        << "failure";
    // An empty list has no count to divide by and must not read as 0% loss.
    QTest::newRow("no result at all") << PingResultList{} << "failure";
    // Three of seven is 57.14...% lost: no decimals, rounded.
    QTest::newRow("odd count") << PingResultList{replied(1), replied(1), replied(1), failed(2), failed(2), failed(2),
                                                 failed(2)}
                               << "success: 57% loss";
}

void PingTextsTest::loss()
{
    QFETCH(PingResultList, results);
    QFETCH(QString, text);
    QCOMPARE(lossText(results), text);
}

void PingTextsTest::latency_data()
{
    QTest::addColumn<PingResultList>("results");
    QTest::addColumn<QString>("text");

    // 91 / 3 = 30.33: the lost echo neither counts in the sum nor in the count.
    QTest::newRow("three of four") << PingResultList{replied(20), replied(30), failed(PingResult::TimedOut), replied(41)}
                                   << "30ms";
    // Integer division: 59 / 2 is 29, not 30.
    QTest::newRow("truncated") << PingResultList{replied(29), replied(30), failed(PingResult::TimedOut),
                                                 failed(PingResult::TimedOut)}
                               << "29ms";
    // Zero is a valid time: a sum of 0 over four replies is still a success, so failure depends on
    // the number of replies, not on the sum.
    QTest::newRow("zero milliseconds") << PingResultList{replied(0), replied(0), replied(0), replied(0)} << "0ms";
    QTest::newRow("no reply") << PingResultList{failed(PingResult::TimedOut), failed(PingResult::SendFailed),
                                                failed(PingResult::TimedOut), failed(PingResult::TimedOut)}
                              << "failure";
    QTest::newRow("no result at all") << PingResultList{} << "failure";
}

void PingTextsTest::latency()
{
    QFETCH(PingResultList, results);
    QFETCH(QString, text);
    QCOMPARE(latencyText(results), text);
}

void PingTextsTest::kindChoosesTheText()
{
    // One list gives two different texts, so a mixed-up kind shows: one of four lost is 25%, and
    // 91 / 3 gives 30.
    const PingResultList results{replied(20), replied(30), failed(PingResult::TimedOut), replied(41)};
    QCOMPARE(pingResultText("loss", results), QString("success: 25% loss"));
    QCOMPARE(pingResultText("latency", results), QString("30ms"));
    // Only "loss" is a loss test; every other kind reads as latency.
    QCOMPARE(pingResultText("Loss", results), QString("30ms"));
}

QTEST_GUILESS_MAIN(PingTextsTest)
#include "tst_pingtexts.moc"
