#include "TestSupport.h"
#include "support/StoreFixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QJsonObject hookEvent(const QString& name, const QString& id, const QJsonObject& extra = {})
{
    QJsonObject payload = extra;
    payload.insert("session_id"_L1, id);
    return StoreFixture::message(name, payload);
}

QJsonObject request(const QString& id)
{
    return hookEvent(u"PermissionRequest"_s, id,
        { { "tool_name"_L1, "Bash"_L1 }, { "tool_input"_L1, QJsonObject{ { "command"_L1, "ls"_L1 } } } });
}

const QJsonObject vscodeHost{ { "entrypoint"_L1, "claude-vscode"_L1 }, { "vscode_pid"_L1, "4242"_L1 } };

AgentSession chat(const QString& id, const QString& project, int minute, bool pending = false)
{
    AgentSession session(id, QDateTime::fromSecsSinceEpoch(1'800'000'000 + minute * 60));
    session.project = project;
    if (pending)
        session.permission = PendingPermission{};
    return session;
}

// A store that does its own follow-ups, over a fake clock; runs the queued hops after each step.
struct ViewFixture : StoreFixture
{
    ViewFixture()
    {
        ownFollowUps = true;
        makeStore();
    }
    void wait(std::chrono::milliseconds time)
    {
        clock.advance(time);
        settle();
    }
    void add(const AgentSession& session) { AgentStoreTestAccess::setSession(*store, session); }
};

} // namespace

// The notch panel's state as hook events, the pointer and time drive it.
class TestAgentStoreViewState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // A request opens the card on its chat and closes it 6 s later unless something keeps it.
    void requestOpensAndCollapsesLater_data()
    {
        QTest::addColumn<QString>("between"); // what happens 3 s after the card opened
        QTest::addColumn<bool>("openAt6");
        QTest::addColumn<bool>("openAt12");
        QTest::newRow("nothing") << u""_s << false << false;
        QTest::newRow("pointer inside") << u"enter"_s << true << true;
        QTest::newRow("a second notice") << u"notice"_s << true << false;
    }

    void requestOpensAndCollapsesLater()
    {
        QFETCH(QString, between);
        QFETCH(bool, openAt6);
        QFETCH(bool, openAt12);
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        // A notification whose card cannot be rebuilt opens the card without collapsing it; a collapse is
        // asked for by the caller.
        fixture.deliver(hookEvent(u"Notification"_s, u"s1"_s, { { "message"_L1, "Claude is waiting"_L1 } }));
        QVERIFY(store.expanded());
        QCOMPARE(store.focusID(), u"s1"_s);
        AgentStoreTestAccess::scheduleCollapse(store, 6);
        fixture.wait(3s);
        if (between == "enter"_L1)
            store.hover(true);
        if (between == "notice"_L1)
            AgentStoreTestAccess::scheduleCollapse(store, 6); // replaces the first one
        fixture.wait(3s);
        QCOMPARE(store.expanded(), openAt6);
        fixture.wait(6s);
        QCOMPARE(store.expanded(), openAt12);
        if (!openAt12)
            QCOMPARE(store.focusID(), std::nullopt);
    }

    // The timer of a collapse fired and queued it; a cancel before it runs still stops it.
    void collapseCancelledAfterItFired()
    {
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        fixture.add(chat(u"s1"_s, u"shop"_s, 0));
        store.toggle();
        QVERIFY(store.expanded());
        AgentStoreTestAccess::scheduleCollapse(store, 1.5);
        fixture.clock.advance(2s);
        QCOMPARE(fixture.executor.pendingMain(), 1);
        store.hover(true);
        fixture.settle();
        QVERIFY(store.expanded());
    }

    // With a request waiting, the delayed collapse keeps the card open but drops the pin and the focus.
    void collapseWithARequestKeepsTheCard()
    {
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        fixture.add(chat(u"a"_s, u"shop"_s, 0, true));
        fixture.add(chat(u"b"_s, u"shop"_s, 5));
        store.toggle();
        store.setPinnedID(u"b"_s);
        QCOMPARE(store.focused()->id, u"b"_s);
        AgentStoreTestAccess::scheduleCollapse(store, 0.5);
        fixture.wait(500ms);
        QVERIFY(store.expanded());
        QCOMPARE(store.pinnedID(), std::nullopt);
        QCOMPARE(store.focused()->id, u"a"_s);
    }

    // A request of another chat keeps the card where it is; the second request shows once the first is
    // settled, because the earliest waiting chat is focused.
    void waitingRequestKeepsTheCard()
    {
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        HookPair a;
        HookPair b;
        fixture.deliver(request(u"a"_s), a.connection);
        QVERIFY(store.expanded());
        QCOMPARE(store.focusID(), u"a"_s);
        fixture.clock.advance(1s);
        fixture.deliver(request(u"b"_s), b.connection);
        QCOMPARE(store.focused()->id, u"a"_s);
        // A notice of a chat without a card neither focuses nor opens anything.
        store.toggle();
        fixture.deliver(hookEvent(u"Notification"_s, u"c"_s));
        QVERIFY(!store.expanded());
        QCOMPARE(store.focused()->id, u"a"_s);
        a.closeHook(); // the first request goes away
        QVERIFY(fixture.runPosted());
        QCOMPARE(store.focused()->id, u"b"_s);
    }

    // Stop marks a chat unread and flashes while the card is closed; opening the card clears every mark.
    void stopAnnouncesWhileClosed()
    {
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        fixture.deliver(hookEvent(u"Stop"_s, u"s1"_s));
        QCOMPARE(store.flashCount(), 1);
        QCOMPARE(store.unreadIDs(), QSet<QString>{ u"s1"_s });
        QCOMPARE(store.focusID(), u"s1"_s);
        fixture.deliver(hookEvent(u"Stop"_s, u"s1"_s));
        QCOMPARE(store.flashCount(), 2);
        store.hover(true);
        QVERIFY(store.expanded());
        QVERIFY(store.unreadIDs().isEmpty());
        QCOMPARE(fixture.usage.calls.last(), false); // fresh limits when the card opens
        fixture.deliver(hookEvent(u"Stop"_s, u"s2"_s));
        QCOMPARE(store.flashCount(), 2);
        QVERIFY(store.unreadIDs().isEmpty());
    }

    // A VS Code chat the user looks at is seen within one poll; other hosts stay unread, and the watcher
    // ends once nothing is unread.
    void seenWatcherClearsVSCodeChats()
    {
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        QSet<QString> front;
        QList<QList<SeenCandidate>> asked;
        store.seenCheck = [&](const QList<SeenCandidate>& candidates) {
            asked.append(candidates);
            return front;
        };
        fixture.deliver(
            StoreFixture::message(u"Stop"_s, QJsonObject{ { "session_id"_L1, "code"_L1 } }, vscodeHost));
        fixture.deliver(hookEvent(u"Stop"_s, u"term"_s));
        fixture.settle();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first(), (QList<SeenCandidate>{ { u"code"_s, QString(), 4242 } }));
        front = { u"code"_s };
        fixture.wait(1500ms);
        QCOMPARE(store.unreadIDs(), QSet<QString>{ u"term"_s });
        fixture.wait(1500ms);
        QCOMPARE(asked.size(), 2); // only the other host is left, which is not asked about
        QVERIFY(AgentStoreTestAccess::seenWatching(store));
        store.toggle();
        fixture.wait(1500ms);
        QVERIFY(!AgentStoreTestAccess::seenWatching(store));
        QCOMPARE(fixture.clock.pendingTimers(), 0);
    }

    void hoverRules_data()
    {
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("openAfterEnter");
        QTest::addColumn<bool>("openAfterLeave");
        QTest::newRow("no sessions") << false << false << false << false;
        QTest::newRow("a chat") << true << false << true << false;
        QTest::newRow("a reply on its way") << true << true << true << true;
    }

    void hoverRules()
    {
        QFETCH(bool, withSession);
        QFETCH(bool, sending);
        QFETCH(bool, openAfterEnter);
        QFETCH(bool, openAfterLeave);
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        if (withSession) {
            AgentSession session = chat(u"s1"_s, u"shop"_s, 0);
            if (sending)
                session.reply = ReplyState::sending();
            fixture.add(session);
            fixture.add(chat(u"s2"_s, u"shop"_s, 1));
        }
        store.hover(true);
        QVERIFY(store.hovering());
        QCOMPARE(store.expanded(), openAfterEnter);
        if (withSession)
            store.setPinnedID(u"s1"_s);
        store.hover(false);
        QCOMPARE(store.expanded(), openAfterLeave);
        if (withSession && !sending) {
            // The card reopens on what it showed.
            QCOMPARE(store.pinnedID(), std::nullopt);
            QCOMPARE(store.focusID(), u"s1"_s);
        }
    }

    // Closing the card turns the grid, the week view and its details off.
    void closingTurnsTheModesOff()
    {
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        fixture.add(chat(u"a"_s, u"shop"_s, 0));
        fixture.add(chat(u"b"_s, u"shop"_s, 1));
        store.toggle();
        store.setShowingAllChats(true);
        store.toggleWeek();
        QVERIFY(!store.showingAllChats());
        store.showDetails(true);
        store.toggle();
        QVERIFY(!store.expanded());
        QVERIFY(!store.showingWeek());
        QVERIFY(!store.showingDetails());
    }

    // A request shown while the week view is open closes it; a notice only moves the focus.
    void showWhileTheWeekShows()
    {
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        fixture.add(chat(u"a"_s, u"shop"_s, 0));
        store.toggle();
        store.toggleWeek();
        fixture.deliver(hookEvent(u"Notification"_s, u"a"_s));
        QVERIFY(store.showingWeek());
        QCOMPARE(store.focusID(), u"a"_s);
        HookPair hook;
        fixture.deliver(request(u"a"_s), hook.connection);
        QVERIFY(!store.showingWeek());
        QVERIFY(store.expanded());
    }

    void focusedRules_data()
    {
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<QString>("expected");
        // Chats a, b, c were updated at minutes 0, 1 and 2.
        QTest::newRow("latest") << u""_s << u""_s << QStringList() << u"c"_s;
        QTest::newRow("focus") << u""_s << u"a"_s << QStringList() << u"a"_s;
        QTest::newRow("gone focus") << u""_s << u"x"_s << QStringList() << u"c"_s;
        QTest::newRow("earliest request") << u""_s << u"a"_s << QStringList{ u"c"_s, u"b"_s } << u"b"_s;
        QTest::newRow("pin over requests") << u"c"_s << u""_s << QStringList{ u"b"_s } << u"c"_s;
        QTest::newRow("gone pin") << u"x"_s << u""_s << QStringList{ u"b"_s } << u"b"_s;
    }

    void focusedRules()
    {
        QFETCH(QString, pinned);
        QFETCH(QString, focus);
        QFETCH(QStringList, pending);
        QFETCH(QString, expected);
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        QCOMPARE(store.focused(), std::nullopt);
        const QStringList ids{ u"a"_s, u"b"_s, u"c"_s };
        for (int i = 0; i < ids.size(); ++i)
            fixture.add(chat(ids[i], u"shop"_s, i, pending.contains(ids[i])));
        if (!pinned.isEmpty())
            AgentStoreTestAccess::setPinned(store, pinned);
        if (!focus.isEmpty())
            AgentStoreTestAccess::setFocus(store, focus);
        QCOMPARE(store.focused()->id, expected);
        QCOMPARE(store.hasPending(), !pending.isEmpty());
    }

    void orderAndChipLabels()
    {
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        AgentSession first = chat(u"b"_s, u"shop"_s, 0);
        first.title = u"Fix the cart"_s;
        AgentSession second = chat(u"a"_s, u"shop"_s, 1);
        AgentSession alone = chat(u"c"_s, u"blog"_s, 2);
        alone.title = u"Write a post"_s;
        for (const AgentSession& session : { first, second, alone })
            fixture.add(session);
        QStringList order;
        for (const AgentSession& session : store.orderedSessions())
            order.append(session.id);
        QCOMPARE(order, (QStringList{ u"c"_s, u"a"_s, u"b"_s }));
        QCOMPARE(store.chipLabel(first), u"Fix the cart"_s);
        QCOMPARE(store.chipLabel(second), u"shop"_s); // no title of its own
        QCOMPARE(store.chipLabel(alone), u"blog"_s);
    }

    void draftsAndGlass()
    {
        ViewFixture fixture;
        AgentStore& store = *fixture.store;
        store.setDraft(u"s1"_s, u"and the tests"_s);
        QCOMPARE(store.drafts().value(u"s1"_s), u"and the tests"_s);
        store.setDraft(u"s1"_s, QString());
        QVERIFY(store.drafts().isEmpty());
        store.setGlass(false);
        QVERIFY(!store.glass());
        QCOMPARE(fixture.settings.boolValue(u"glassStyle"_s), false);
    }
};

QTEST_GUILESS_MAIN(TestAgentStoreViewState)
#include "tst_agentstoreviewstate.moc"
