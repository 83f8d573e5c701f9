#include "TestSupport.h"
#include "support/StoreFixture.h"

// The week summary and details as the week button and the summary's details action drive them.
class TestAgentStoreWeek : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void toggleOpensAndClosesTheSummary()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        store.setShowingAllChats(true);
        TaskHandle collapse;
        AgentStoreTestAccess::setCollapseTask(store, collapse);
        fixture.followUps.width = 640;

        store.toggleWeek();
        QVERIFY(store.showingWeek());
        QVERIFY(!store.showingAllChats());
        QVERIFY(collapse.isCancelled());
        QCOMPARE(AgentStoreTestAccess::weekWidth(store), 640.0);
        QCOMPARE(fixture.week.summaries, 1);

        store.showDetails(true);
        QVERIFY(store.showingDetails());
        QCOMPARE(fixture.week.details, 1);
        store.showDetails(true); // already open: nothing more
        QCOMPARE(fixture.week.details, 1);

        // Closing the summary closes the details with it.
        store.toggleWeek();
        QVERIFY(!store.showingWeek());
        QVERIFY(!store.showingDetails());
        QCOMPARE(fixture.week.summaries, 1);
    }

    void detailsNeedTheSummary()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        store.showDetails(true);
        QVERIFY(!store.showingDetails());
        QCOMPARE(fixture.week.details, 0);

        // Without a known card width the summary keeps the width it had.
        store.toggleWeek();
        QCOMPARE(AgentStoreTestAccess::weekWidth(store), 500.0);
        // Opening the chats grid closes the summary.
        store.setShowingAllChats(true);
        QVERIFY(!store.showingWeek());
    }

    void closingTheDetailsOfAnOpenCardShrinksIt_data()
    {
        QTest::addColumn<bool>("expanded");
        QTest::newRow("card open") << true;
        QTest::newRow("card closed") << false;
    }

    void closingTheDetailsOfAnOpenCardShrinksIt()
    {
        QFETCH(bool, expanded);
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        AgentStoreTestAccess::setExpanded(store, expanded);
        store.toggleWeek();
        store.showDetails(true);
        QVERIFY(!AgentStoreTestAccess::shrank(store));
        store.showDetails(false);
        QVERIFY(!store.showingDetails());
        QVERIFY(store.showingWeek());
        QCOMPARE(AgentStoreTestAccess::shrank(store), expanded);
    }
};

QTEST_GUILESS_MAIN(TestAgentStoreWeek)
#include "tst_agentstoreweek.moc"
