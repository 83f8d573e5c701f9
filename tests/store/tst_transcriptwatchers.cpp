/*
 * Drives an agent store over a fake clock and checks what its transcript polling does to a chat:
 * it removes a permission card that was answered in the terminal, and ends a turn for which no
 * Stop event came. A test delivers hook events for the session s1, writes lines to the transcript
 * those events name, then advances the clock and lets the queued work run before it looks at the
 * chat. States that are hard to reach by events are set on a copy of the session that is then put
 * back into the store.
 */
#include "TestSupport.h"
#include "support/StoreFixture.h"
#include "support/TranscriptLines.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace TranscriptLines;

namespace {

// A store that does its own follow-ups, over a fake clock, with a transcript that the test writes to.
struct WatchFixture : StoreFixture
{
    WatchFixture()
    {
        // Has to be set before makeStore(), so that the store is built with its follow-ups on.
        ownFollowUps = true;
        makeStore();
        path = dir.filePath(u"chat.jsonl"_s);
        // Writes a transcript without lines, so the path exists from the first event on.
        write({});
    }

    // Replaces the whole transcript, so a test passes the older lines again along with the new
    // ones. A failed QVERIFY leaves just this helper; the calling test runs on, already marked as
    // failed.
    void write(const QList<QByteArray>& transcript) { QVERIFY(TranscriptLines::write(path, transcript)); }
    // Counts back from the fake clock at the moment of the call, so the same argument gives a
    // later stamp after a wait.
    QByteArray ago(int seconds) const { return at(clock.now().addSecs(-seconds)); }
    // Moves the clock in one step and then runs what became due. A test that needs several polls
    // calls this once per poll instead of passing one long time.
    void wait(std::chrono::milliseconds time)
    {
        clock.advance(time);
        settle();
    }

    // The session and path go in last and so replace the same keys in extra: an event from here
    // belongs to s1 and its transcript.
    QJsonObject event(const QString& name, const QJsonObject& extra = {}) const
    {
        QJsonObject payload = extra;
        payload.insert("session_id"_L1, "s1"_L1);
        payload.insert("transcript_path"_L1, path);
        return StoreFixture::message(name, payload);
    }
    QJsonObject bashRequest(const QString& command) const
    {
        return event(u"PermissionRequest"_s,
            { { "tool_name"_L1, "Bash"_L1 }, { "tool_input"_L1, QJsonObject{ { "command"_L1, command } } } });
    }
    // Dereferences the lookup unchecked, so an event for s1 must have been delivered before. The
    // result is a copy: changing it does not reach the store, which is why change() writes it
    // back.
    AgentSession chat() const { return *store->session(u"s1"_s); }
    void change(const std::function<void(AgentSession&)>& edit)
    {
        AgentSession session = chat();
        edit(session);
        AgentStoreTestAccess::setSession(*store, session);
    }

    QTemporaryDir dir;
    QString path;
};

// Message content without the line around it; user() and apiError() add that, with the time the
// row needs.
const QByteArray interruptedLine = R"([{"type":"text","text":"[Request interrupted by user]"}])";
const QByteArray overloaded = R"([{"type":"text","text":"API Error: 529 Overloaded"}])";

} // namespace

// Requests answered elsewhere and turns that ended without a Stop, as the transcript shows them.
class TestTranscriptWatchers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Answered in the terminal: the card goes within one poll of the answer, its hook gets no answer and the
    // chat works again.
    void requestAnsweredElsewhere()
    {
        WatchFixture fixture;
        HookPair hook;
        fixture.deliver(fixture.bashRequest(u"make"_s), hook.connection);
        const QByteArray call = toolUse("toolu_1", "Bash", R"({"command":"make"})", fixture.ago(0));
        // A call without a result is not an answer yet, so the card has to survive the first poll.
        fixture.write({ call });
        fixture.wait(1500ms);
        QVERIFY(fixture.chat().permission);
        fixture.write({ call, toolResult("toolu_1", fixture.ago(0)) });
        fixture.wait(1500ms);
        QVERIFY(!fixture.chat().permission);
        QCOMPARE(fixture.chat().status, AgentStatus::working);
        QCOMPARE(hook.readToEnd(), QByteArray()); // closed without an answer
        QVERIFY(fixture.store->expanded());
        // The panel outlives the card for a moment: it is still expanded right after the poll and
        // has collapsed half a second later.
        fixture.wait(500ms);
        QVERIFY(!fixture.store->expanded());
    }

    void requestStaysWhile_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("a decision is being sent") << u"sending"_s;
        QTest::newRow("only an older identical call was answered") << u"older"_s;
        QTest::newRow("the card was replaced") << u"replaced"_s;
    }

    void requestStaysWhile()
    {
        QFETCH(QString, situation);
        WatchFixture fixture;
        HookPair first;
        fixture.deliver(fixture.bashRequest(u"make"_s), first.connection);
        // In the "older" row the call and its result are 60 seconds older than the request. The
        // command is identical, so the time alone tells that this answer belongs to an earlier
        // request.
        const QByteArray stamp = situation == "older"_L1 ? fixture.ago(60) : fixture.ago(0);
        fixture.write(
            { toolUse("toolu_1", "Bash", R"({"command":"make"})", stamp), toolResult("toolu_1", stamp) });
        HookPair second;
        if (situation == "sending"_L1)
            fixture.change([](AgentSession& session) { session.permission->sending = true; });
        if (situation == "replaced"_L1)
            fixture.deliver(fixture.bashRequest(u"make test"_s), second.connection);
        // Taken after a possible replacement, so in the "replaced" row it is the id of the "make
        // test" card. The transcript answers just "make", which must not remove the newer card.
        const QUuid card = fixture.chat().permission->id;
        // Three polls, 4.5 seconds in all, so that a card removed late is noticed too.
        for (int pass = 0; pass < 3; ++pass)
            fixture.wait(1500ms);
        QVERIFY(fixture.chat().permission);
        QCOMPARE(fixture.chat().permission->id, card);
        if (situation == "replaced"_L1)
            QVERIFY(second.open());
        // Once the decision is no longer on its way, the answer found in the transcript settles the card.
        if (situation == "sending"_L1) {
            fixture.change([](AgentSession& session) { session.permission->sending = false; });
            fixture.wait(1500ms);
            QVERIFY(!fixture.chat().permission);
        }
    }

    void turnEnds_data()
    {
        QTest::addColumn<QList<QByteArray>>("transcript");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Data functions run before a fixture exists, so the time is spelled out: one second
        // before the fake clock starts. That makes the API error 4 seconds old after the first
        // 3-second wait and 7 after the second, on either side of the 5-second limit.
        const QByteArray recent = at(QDateTime::fromSecsSinceEpoch(1'800'000'000).addSecs(-1));
        QTest::newRow("interrupted") << QList{ prompt("fix it", recent),
            assistantText("Half way there", recent), user(interruptedLine, recent) }
                                     << int(AgentStatus::idle) << u"Half way there"_s;
        // With no reply in the transcript, the message the chat already had stays.
        QTest::newRow("interrupted before any reply")
            << QList{ prompt("fix it", recent), user(interruptedLine, recent) } << int(AgentStatus::idle)
            << u"earlier words"_s;
        QTest::newRow("still working") << QList{ prompt("fix it", recent), assistantText("On it", recent) }
                                       << int(AgentStatus::working) << u"earlier words"_s;
        QTest::newRow("API error") << QList{ prompt("fix it", recent), apiError(overloaded, recent) }
                                   << int(AgentStatus::error) << u"API Error: 529 Overloaded"_s;
    }

    // Each ending shows within one 3-second pass; an API error only once it is 5 seconds old.
    void turnEnds()
    {
        QFETCH(QList<QByteArray>, transcript);
        QFETCH(int, status);
        QFETCH(QString, message);
        WatchFixture fixture;
        fixture.deliver(fixture.event(u"UserPromptSubmit"_s, { { "prompt"_L1, "fix it"_L1 } }));
        // Gives the message a known value, so that a row can tell a message taken from the
        // transcript from one left alone.
        fixture.change([](AgentSession& session) { session.setMessage(u"earlier words"_s); });
        fixture.write(transcript);
        QVERIFY(AgentStoreTestAccess::interruptWatching(*fixture.store));
        fixture.wait(3s); // the error is 4 seconds old at this pass
        const bool apiError = status == int(AgentStatus::error);
        QCOMPARE(int(fixture.chat().status), apiError ? int(AgentStatus::working) : status);
        fixture.wait(3s);
        QCOMPARE(int(fixture.chat().status), status);
        QCOMPARE(fixture.chat().message(), message);
        QCOMPARE(
            AgentStoreTestAccess::interruptWatching(*fixture.store), status == int(AgentStatus::working));
        // A chat that is still working keeps its watcher, so the check for leftover timers applies
        // to the ended turns.
        if (status != int(AgentStatus::working)) {
            fixture.wait(3s);
            QCOMPARE(fixture.clock.pendingTimers(), 0); // the watcher ended with the last working chat
        }
    }

    void verdictAfterAnEvent_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("status");
        QTest::newRow("a new turn") << u"UserPromptSubmit"_s << int(AgentStatus::working);
        QTest::newRow("a Stop") << u"Stop"_s << int(AgentStatus::done);
    }

    // An event that arrives while the transcript is read wins over what the read found.
    void verdictAfterAnEvent()
    {
        QFETCH(QString, event);
        QFETCH(int, status);
        WatchFixture fixture;
        fixture.deliver(fixture.event(u"UserPromptSubmit"_s));
        fixture.settle();
        fixture.write({ prompt("fix it", fixture.ago(1)), user(interruptedLine, fixture.ago(1)) });
        // Advances without settle(), which wait() would have called: the event below has to arrive
        // between the start of the read and its result.
        fixture.clock.advance(3s); // the read is queued, not run
        fixture.clock.advance(1s);
        fixture.deliver(fixture.event(event));
        fixture.settle();
        QCOMPARE(int(fixture.chat().status), status);
        // The new turn is read afresh at the next pass.
        fixture.write({ prompt("fix it", fixture.ago(1)), user(interruptedLine, fixture.ago(1)),
            prompt("go on", fixture.ago(0)) });
        // In the "new turn" row the prompt "go on" is now the newest user line, so the
        // interruption before it no longer ends the turn. In the "Stop" row the chat has to stay
        // done.
        fixture.wait(3s);
        QCOMPARE(int(fixture.chat().status), status);
    }

    void chatsLeftAlone_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("a reply on its way") << u"sending"_s;
        QTest::newRow("a request waiting") << u"request"_s;
    }

    void chatsLeftAlone()
    {
        QFETCH(QString, situation);
        WatchFixture fixture;
        fixture.deliver(fixture.event(u"UserPromptSubmit"_s));
        // The same lines turn a working chat idle in turnEnds(), so the reply or request set below
        // is what holds the verdict back here.
        fixture.write({ prompt("fix it", fixture.ago(1)), user(interruptedLine, fixture.ago(1)) });
        fixture.change([&](AgentSession& session) {
            if (situation == "sending"_L1)
                session.reply = ReplyState::sending();
            else
                session.permission = PendingPermission{};
        });
        // Keeps the status at working, so that the pending request is what sets this chat apart
        // from one whose turn may be ended.
        if (situation == "request"_L1)
            fixture.change([](AgentSession& session) { session.status = AgentStatus::working; });
        for (int pass = 0; pass < 3; ++pass)
            fixture.wait(3s);
        QCOMPARE(fixture.chat().status, AgentStatus::working);
    }
};

// The store needs an event loop but no display, so the tests run under a QCoreApplication.
QTEST_GUILESS_MAIN(TestTranscriptWatchers)
#include "tst_transcriptwatchers.moc"
