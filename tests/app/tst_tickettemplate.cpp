/*
 * Checks the text of a support ticket as plain strings: one function joins the user's words to a
 * block with the installation id and four named places, and another swaps a place for its result.
 * No window, network or fixture is needed.
 */
#include "app/tickettemplate.h"

#include <QtTest>

class TicketTemplateTest : public QObject
{
    Q_OBJECT

private slots:
    void composeKeepsTheUserTextFirst();
    void fillReplacesEveryOccurrence();
};

void TicketTemplateTest::composeKeepsTheUserTextFirst()
{
    // The inner line break and the trailing blanks must come back untouched, so compose may not
    // trim what the user typed.
    const QString text = TicketTemplate::compose("My VPN\ndrops  ", "a1b2c3");
    QCOMPARE(text, QString("My VPN\ndrops  "
                           "\n\n######################################\n"
                           "InstallationID: a1b2c3\n"
                           "Google Test: NETWORK_PING_TEST\n"
                           "Server1 Test: SERVER1_PING_TEST\n"
                           "Server2 Test: SERVER2_PING_TEST\n"
                           "Latency: LATENCY_TEST\n"
                           "######################################"));
}

void TicketTemplateTest::fillReplacesEveryOccurrence()
{
    QString text = TicketTemplate::compose("x", "id");
    text = TicketTemplate::fill(text, TicketTemplate::latencyPlace, "30ms");
    QVERIFY(text.contains("Latency: 30ms\n"));
    QVERIFY(!text.contains("LATENCY_TEST"));
    // The two server placeholders differ only in their digit; filling one
    // leaves the other.
    text = TicketTemplate::fill(text, TicketTemplate::server1Place, "failure");
    QVERIFY(text.contains("Server1 Test: failure\n"));
    QVERIFY(text.contains("Server2 Test: SERVER2_PING_TEST\n"));
    // Three matches in one text show that the replacement does not stop at the first one.
    QCOMPARE(TicketTemplate::fill("A A A", "A", "b"), QString("b b b"));
}

QTEST_GUILESS_MAIN(TicketTemplateTest)
#include "tst_tickettemplate.moc"
