/*
 * Feeds hook messages into an AgentStore through StoreFixture and checks the resulting session,
 * the recorded follow-up calls and what becomes of the hook's connection. A test builds a message
 * with the payload helpers, hands it over with or without the store's end of a HookPair, then
 * compares the session the store returns with what the fixture's recorder noted. Time comes from
 * the fixture's clock, so ages and stamps can be compared exactly. Posted and background work
 * waits in the fixture's executor, which lets a test stop between two steps; settle() has to run
 * before the saved bytes are read.
 */
#include "TestSupport.h"
#include "store/PromptSignal.h"
#include "store/text/L10n.h"
#include "support/StoreFixture.h"
#include "support/TranscriptLines.h"

#include <QJsonArray>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The id goes in last, so it wins over a session_id that extra may already hold.
QJsonObject payload(const QString& id, const QJsonObject& extra = {})
{
    QJsonObject payload = extra;
    payload.insert("session_id"_L1, id);
    return payload;
}

// Lets a test write the extra fields as a braced list. Wrapping them in a QJsonObject picks the
// overload above, so the id is still put in last.
QJsonObject payload(const QString& id, std::initializer_list<std::pair<QString, QJsonValue>> extra)
{
    return payload(id, QJsonObject(extra));
}

// The message carries no transcript path. The command becomes the card's summary, which is how
// tests tell two cards of one chat apart, "echo one" against "echo two".
QJsonObject bashRequest(const QString& id, const QString& command = u"ls /tmp"_s)
{
    return StoreFixture::message(u"PermissionRequest"_s,
        payload(id,
            { { "tool_name"_L1, "Bash"_L1 },
                { "tool_input"_L1, QJsonObject{ { "command"_L1, command } } } }));
}

// The pid is sent as text and read back as the number 4242. hookGoneDropsTheCard uses the three
// hosts to separate those whose card may outlive its hook, VS Code and desktop, from the terminal,
// whose card goes with it.
const QJsonObject vscodeHost{ { "entrypoint"_L1, "claude-vscode"_L1 }, { "vscode_pid"_L1, "4242"_L1 } };
const QJsonObject desktopHost{ { "entrypoint"_L1, "claude-desktop"_L1 } };
const QJsonObject terminalHost{ { "entrypoint"_L1, "cli"_L1 }, { "term_program"_L1, "iTerm.app"_L1 },
    { "tty"_L1, "/dev/ttys003"_L1 } };

} // namespace

// Hook events turned into session state: the rule of each event, held requests and their hooks going away.
class TestAgentStoreIntake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init() before each test function and again before each data row, so the setting
    // is renewed for every row.
    void init() { TestSupport::failOnWarnings(); }

    // What each event does to status, card, connection and the notch, with and without a pending card and
    // with the notch shown or hidden.
    void eventRules_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("withCard");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<int>("status");
        // The rows that expect the notch to be shown all carry 0, which eventRules turns into
        // false; a 1 would expect true.
        QTest::addColumn<int>("shown"); // -1 not shown, else the autoCollapse argument
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("kept"); // the message's own connection stays open
        QTest::addColumn<bool>("cardAfter");

        const int idle = int(AgentStatus::idle);
        const int working = int(AgentStatus::working);
        const int waiting = int(AgentStatus::needsInput);
        const int done = int(AgentStatus::done);
        QTest::newRow("SessionStart")
            << u"SessionStart"_s << false << false << idle << -1 << false << false << false;
        QTest::newRow("UserPromptSubmit")
            << u"UserPromptSubmit"_s << false << false << working << -1 << false << false << false;
        // No recovered card is set on the fixture, so the chat waits without one and the
        // notification's own connection has nothing to stay open for.
        QTest::newRow("Notification, no card")
            << u"Notification"_s << false << false << waiting << 0 << false << false << false;
        QTest::newRow("Notification, no card, hidden")
            << u"Notification"_s << false << true << waiting << -1 << false << false << false;
        // Two connections are in play here. The false under "kept" is about the notification's
        // connection, which closes although the card and its hook stay.
        QTest::newRow("Notification, card pending")
            << u"Notification"_s << true << false << waiting << 0 << false << false << true;
        QTest::newRow("PermissionRequest")
            << u"PermissionRequest"_s << false << false << waiting << 0 << false << true << true;
        // The chat still becomes needsInput, but it gets no card and the hook's connection is
        // closed. hiddenRequestIsHeldAsideAndItsHookLetGo checks where the request goes instead.
        QTest::newRow("PermissionRequest, hidden")
            << u"PermissionRequest"_s << false << true << waiting << -1 << false << false << false;
        // The same results as for a first request: the new card takes over completely, with its
        // own connection.
        QTest::newRow("PermissionRequest replaces a card")
            << u"PermissionRequest"_s << true << false << waiting << 0 << false << true << true;
        // Stop is announced rather than shown, whether or not a card was pending; with the notch
        // hidden it is neither.
        QTest::newRow("Stop") << u"Stop"_s << false << false << done << -1 << true << false << false;
        QTest::newRow("Stop with a card")
            << u"Stop"_s << true << false << done << -1 << true << false << false;
        QTest::newRow("Stop, hidden") << u"Stop"_s << false << true << done << -1 << false << false << false;
        // An event the store has no rule for, or no event at all, still makes the session. It
        // stays idle and is saved like the others, which eventRules checks for each row.
        QTest::newRow("unknown event")
            << u"PostToolUse"_s << false << false << idle << -1 << false << false << false;
        QTest::newRow("no event") << QString() << false << false << idle << -1 << false << false << false;
    }

    // Runs one message against a store prepared by the row. The pair called first belongs to the
    // card made during setup, hook to the message under test, so the fate of the two connections
    // can be checked apart.
    void eventRules()
    {
        QFETCH(QString, event);
        QFETCH(bool, withCard);
        QFETCH(bool, hidden);
        QFETCH(int, status);
        QFETCH(int, shown);
        QFETCH(bool, announced);
        QFETCH(bool, kept);
        QFETCH(bool, cardAfter);

        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        HookPair first;
        if (withCard)
            fixture.deliver(bashRequest(u"s1"_s, u"echo first"_s), first.connection);
        // Hidden after the setup request, not before: a request that arrives while the notch is
        // hidden gets no card, and the row would lose the one it asks for.
        AgentStoreTestAccess::setNotchHidden(store, hidden);
        // The setup request shows the notch as well. Clearing the list leaves just what the tested
        // message does.
        fixture.followUps.shown.clear();

        QJsonObject message = event == "PermissionRequest"_L1
            ? bashRequest(u"s1"_s)
            : StoreFixture::message(event, payload(u"s1"_s, { { "message"_L1, "Needs you"_L1 } }));
        // Takes the key out altogether, so the store meets a message without an event rather than
        // one with an empty name.
        if (event.isEmpty())
            message.remove("event"_L1);
        HookPair hook;
        fixture.deliver(message, hook.connection);

        const std::optional<AgentSession> session = store.session(u"s1"_s);
        QVERIFY(session);
        QCOMPARE(int(session->status), status);
        QCOMPARE(session->permission.has_value(), cardAfter);
        if (shown < 0)
            QVERIFY(fixture.followUps.shown.isEmpty());
        else
            QCOMPARE(fixture.followUps.shown, (QList<RecordingFollowUps::Shown>{ { u"s1"_s, shown == 1 } }));
        QCOMPARE(fixture.followUps.announced.contains(u"s1"_s), announced);
        QCOMPARE(hook.open(), kept);
        // Of all rows only the two PermissionRequest rows with a visible notch expect this. The
        // card must hold the connection of this message, not that of the card it replaced.
        if (kept)
            QCOMPARE(session->permission->connection, hook.connection);
        if (withCard) {
            // A Notification leaves the card and its hook alone; anything that ends or replaces the card lets
            // the old hook go without an answer.
            const bool firstKept = event == "Notification"_L1;
            QCOMPARE(first.open(), firstKept);
            // An optional that holds an empty array means that the stream ended and not one byte
            // came before the end. The other readToEnd() checks below read the same way.
            if (!firstKept)
                QCOMPARE(first.readToEnd(), std::optional<QByteArray>(QByteArray()));
        }
        // Stop makes one usage call with the argument true; the other events make none.
        QCOMPARE(fixture.usage.calls, event == "Stop"_L1 ? QList<bool>{ true } : QList<bool>{});
        // Lets the queued save finish. Even a row that leaves the chat idle must have put it in
        // the file.
        fixture.settle();
        QVERIFY(fixture.savedBytes().contains("\"s1\""));
    }

    void commonFieldsOfEveryMessage()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        QTemporaryDir projects;
        const QString repo = projects.filePath(u"shop"_s);
        QVERIFY(QDir().mkpath(repo + u"/.git"_s));
        // The cwd sent below lies two levels under the folder that holds .git. The session's
        // folder must be that upper one and the project its last part, "shop", not "deep".
        QVERIFY(QDir().mkpath(repo + u"/src/deep"_s));

        QJsonObject start = StoreFixture::message(u"SessionStart"_s,
            payload(u"s1"_s,
                { { "cwd"_L1, QString(repo + u"/src/deep"_s) },
                    { "transcript_path"_L1, "/t/one.jsonl"_L1 } }),
            vscodeHost);
        // The source sits at the top level of the message, beside the payload and not inside it.
        start.insert("source"_L1, "codex"_L1);
        fixture.deliver(start);
        // This is a copy, so the next message does not change it; it has to be fetched again after
        // each delivery.
        AgentSession session = *store.session(u"s1"_s);
        QCOMPARE(session.folder, repo);
        QCOMPARE(session.project, u"shop"_s);
        QCOMPARE(session.source, u"codex"_s);
        QCOMPARE(session.host.vscodePID, 4242);
        QCOMPARE(session.transcript, std::optional<QString>(u"/t/one.jsonl"_s));
        QCOMPARE(session.updatedAt, fixture.clock.now());

        // A later cwd never moves the project; a message without host keeps the host; the newest transcript
        // path wins; the source is the creating message's.
        fixture.clock.advance(5s);
        fixture.deliver(StoreFixture::message(u"Stop"_s,
            payload(
                u"s1"_s, { { "cwd"_L1, "/elsewhere"_L1 }, { "transcript_path"_L1, "/t/two.jsonl"_L1 } })));
        session = *store.session(u"s1"_s);
        QCOMPARE(session.folder, repo);
        QCOMPARE(session.host.vscodePID, 4242);
        QCOMPARE(session.source, u"codex"_s);
        QCOMPARE(session.transcript, std::optional<QString>(u"/t/two.jsonl"_s));
        // The clock moved 5 s before the Stop, so this fails if just the creating message stamped
        // the session.
        QCOMPARE(session.updatedAt, fixture.clock.now());

        // A host that is not an object is no host.
        QJsonObject odd = StoreFixture::message(u"SessionStart"_s, payload(u"s1"_s));
        // A plain string under the host key must not wipe the pid 4242 learned from the first
        // message.
        odd.insert("host"_L1, "iTerm"_L1);
        fixture.deliver(odd);
        QCOMPARE(store.session(u"s1"_s)->host.vscodePID, 4242);

        // Without a session id the shared session "default" is used; without cwd the project stays generic.
        fixture.deliver(StoreFixture::message(u"PermissionRequest"_s, {}));
        const AgentSession fallback = *store.session(u"default"_s);
        QCOMPARE(fallback.project, L("Session"));
        // The empty payload has no tool name and no input either, so name and summary fall back to
        // the same localized word.
        QCOMPARE(fallback.permission->toolName, L("Tool"));
        QCOMPARE(fallback.permission->summary, L("Tool"));
    }

    // Seeds a chat with four leftovers of the last turn: a long message, a sent reply, an unread
    // mark and a request held while the notch was hidden. One prompt must clear all four, and it
    // replaces the task too.
    void promptSubmitResetsTheTurn()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        AgentSession seeded(u"s1"_s, fixture.clock.now());
        // 200 characters are enough to make longMessage() true, so the check after the prompt has
        // something to see cleared.
        seeded.setMessage(QString(200, u'x'));
        seeded.task = u"old task"_s;
        seeded.reply = ReplyState::sent();
        AgentStoreTestAccess::setSession(store, seeded);
        AgentStoreTestAccess::setUnread(store, u"s1"_s);
        // Hidden first, then the request: that order puts the request into heldWhileHidden()
        // instead of on a card.
        AgentStoreTestAccess::setNotchHidden(store, true);
        fixture.deliver(bashRequest(u"s1"_s));
        QVERIFY(store.heldWhileHidden().contains(u"s1"_s));

        fixture.deliver(StoreFixture::message(u"UserPromptSubmit"_s,
            payload(u"s1"_s,
                { { "prompt"_L1, "\n  new task\nmore"_L1 }, { "transcript_path"_L1, "/t/s1.jsonl"_L1 } })));
        AgentSession session = *store.session(u"s1"_s);
        QCOMPARE(session.status, AgentStatus::working);
        QCOMPARE(session.message(), QString());
        QVERIFY(!session.longMessage());
        QCOMPARE(session.reply, ReplyState::idle());
        // The task is the first line that is not empty, with its leading blanks kept: "\n  new
        // task\nmore" gives "  new task".
        QCOMPARE(session.task, u"  new task"_s);
        QVERIFY(!store.unreadIDs().contains(u"s1"_s));
        QVERIFY(!store.heldWhileHidden().contains(u"s1"_s));
        QCOMPARE(fixture.followUps.titles, QStringList{ u"s1|/t/s1.jsonl"_s });

        // A failed reply keeps its message on the reply bar; a prompt that is no string leaves the task.
        session.reply = ReplyState::failed(u"VS Code is not running"_s);
        // The change above was made to a copy, so it has to be put back before the store can know
        // of it.
        AgentStoreTestAccess::setSession(store, session);
        fixture.deliver(
            StoreFixture::message(u"UserPromptSubmit"_s, payload(u"s1"_s, { { "prompt"_L1, 7 } })));
        session = *store.session(u"s1"_s);
        QCOMPARE(session.reply, ReplyState::failed(u"VS Code is not running"_s));
        QCOMPARE(session.task, u"  new task"_s);
        // The prompt that was no string asks for no second title; the one entry is from the first
        // prompt.
        QCOMPARE(fixture.followUps.titles.size(), 1);

        // Browser markers set and clear the flag.
        fixture.deliver(StoreFixture::message(u"UserPromptSubmit"_s,
            payload(u"s1"_s,
                { { "prompt"_L1,
                    "<browser_instruction>x</browser_instruction>\n@browser  open the page "_L1 } })));
        QVERIFY(store.session(u"s1"_s)->browser);
        // The instruction block and the @browser mark are cut off, and so are the blanks around
        // what is left. The prompt without marks above kept its leading blanks.
        QCOMPARE(store.session(u"s1"_s)->task, u"open the page"_s);
        // The disconnect mark clears the flag but is no task of its own, so "open the page" stays.
        fixture.deliver(StoreFixture::message(
            u"UserPromptSubmit"_s, payload(u"s1"_s, { { "prompt"_L1, "[Browser disconnected]"_L1 } })));
        QVERIFY(!store.session(u"s1"_s)->browser);
        QCOMPARE(store.session(u"s1"_s)->task, u"open the page"_s);
    }

    // receive() is called from a second thread here. It notes the prompt's arrival on the calling
    // thread and leaves the change to the session as a posted task, so the stamp can be read
    // before that task has run.
    void promptArrivalIsStampedBeforeTheGuiThreadRuns()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        // PromptSignal::shared() is one object for the whole process and outlives the fixture. A
        // fresh id keeps stamps left by other tests out of the comparison.
        const QString id = QUuid::createUuid().toString();
        std::thread connectionThread([&] {
            HookPair hook;
            store.receive(StoreFixture::message(u"UserPromptSubmit"_s, payload(id)), hook.connection);
        });
        // Joining before the checks makes the thread's writes visible here, and the store is not
        // used from two threads at once.
        connectionThread.join();
        // The stamp is taken from the fixture's steady clock, unlike updatedAt, which follows its
        // wall clock.
        QCOMPARE(PromptSignal::shared().last(id), std::optional(fixture.clock.steadyNow()));
        QVERIFY(!store.session(id)); // the GUI thread has not handled it yet
        // Plays the GUI thread: the posted half runs now and makes the session.
        fixture.executor.runMain();
        QCOMPARE(store.session(id)->status, AgentStatus::working);

        // No string session id: no stamp, but the shared session still takes the prompt.
        QJsonObject numbered = StoreFixture::message(u"UserPromptSubmit"_s, {});
        // Replaces the whole payload. The number 12 is not text, so the message counts as one
        // without an id and lands in "default".
        numbered.insert("payload"_L1, QJsonObject{ { "session_id"_L1, 12 } });
        fixture.deliver(numbered);
        QVERIFY(!PromptSignal::shared().last(u"default"_s));
        QCOMPARE(store.session(u"default"_s)->status, AgentStatus::working);
    }

    void notificationsKeepTheFirstNotice()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        fixture.deliver(
            StoreFixture::message(u"Notification"_s, payload(u"s1"_s, { { "message"_L1, "first"_L1 } })));
        fixture.deliver(
            StoreFixture::message(u"Notification"_s, payload(u"s1"_s, { { "message"_L1, "second"_L1 } })));
        QCOMPARE(store.session(u"s1"_s)->message(), u"first"_s);
        // Both notices look for a card to rebuild, because none is pending. The notice for s2
        // further down looks for none, as its card is there, so the count is still 2 at the end.
        QCOMPARE(fixture.followUps.recoveries.size(), 2);
        QCOMPARE(fixture.followUps.recoveries.at(0).notice, u"first"_s);
        // The search goes back 600 s for a notice that comes in live. A restore at start goes back
        // 3600 s, which the persistence tests check.
        QCOMPARE(fixture.followUps.recoveries.at(0).within, 600.0);

        // A notice while a card is pending marks the card as shown in the host's dialog. The hook stays
        // connected: one that went away could drop the card before the notice is handled.
        HookPair held;
        fixture.deliver(bashRequest(u"s2"_s), held.connection);
        fixture.deliver(
            StoreFixture::message(u"Notification"_s, payload(u"s2"_s, { { "message"_L1, "x"_L1 } })));
        QVERIFY(store.session(u"s2"_s)->permission->inDialog);
        QCOMPARE(fixture.followUps.recoveries.size(), 2);
    }

    // The recorder hands back a prepared card when the store asks for a recovery, as if the
    // transcript still held an open Edit request. The store must take that card over, show it and
    // start watching it.
    void notificationRebuildsACardFromTheTranscript()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        PendingPermission rebuilt;
        rebuilt.toolName = u"Edit"_s;
        rebuilt.arrived = fixture.clock.now().addSecs(-30);
        rebuilt.inDialog = true;
        fixture.followUps.recovered = rebuilt;
        fixture.deliver(StoreFixture::message(u"Notification"_s,
            payload(u"s1"_s,
                { { "message"_L1, "Claude needs your permission to use Edit"_L1 },
                    { "transcript_path"_L1, "/t/s1.jsonl"_L1 } }),
            vscodeHost));
        const AgentSession session = *store.session(u"s1"_s);
        // Equal ids prove that this is the recovered card itself and not a new one made from the
        // notice's text.
        QCOMPARE(session.permission->id, rebuilt.id);
        QCOMPARE(session.status, AgentStatus::needsInput);
        // A rebuilt card is shown with autoCollapse true. Requests with a live hook and notices
        // that rebuild nothing get false.
        QCOMPARE(fixture.followUps.shown, (QList<RecordingFollowUps::Shown>{ { u"s1"_s, true } }));
        QCOMPARE(fixture.followUps.watches.size(), 1);
        QCOMPARE(fixture.followUps.watches.at(0).permission, rebuilt.id);
        // The watch counts back from the card's own time, not from now. The card arrived 30 s ago,
        // so the watch starts 630 s before the fixture's clock.
        QCOMPARE(fixture.followUps.watches.at(0).since, rebuilt.arrived.addSecs(-600));
    }

    void permissionCardHoldsTheRequest_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("danger");
        QTest::addColumn<bool>("diff");

        const QJsonObject question{ { "question"_L1, "Which?"_L1 }, { "header"_L1, "Pick"_L1 },
            { "options"_L1, QJsonArray{ QJsonObject{ { "label"_L1, "A"_L1 } } } } };
        // The rows show where a summary comes from: the command for Bash, the file path for an
        // edit, and the tool's own name when the input has neither.
        QTest::newRow("risky command") << u"Bash"_s << QJsonObject{ { "command"_L1, "rm -rf build" } }
                                       << u"rm -rf build"_s << 0 << true << false;
        QTest::newRow("edit") << u"Edit"_s
                              << QJsonObject{ { "file_path"_L1, "/p/a.txt"_L1 }, { "old_string"_L1, "a"_L1 },
                                     { "new_string"_L1, "b"_L1 } }
                              << u"/p/a.txt"_s << 0 << false << true;
        QTest::newRow("question") << u"AskUserQuestion"_s
                                  << QJsonObject{ { "questions"_L1, QJsonArray{ question } } }
                                  << u"AskUserQuestion"_s << 1 << false << false;
        // The tool name is matched with its case. The same questions under "askuserquestion" are
        // ignored and the card is an ordinary one.
        QTest::newRow("questions only for that tool")
            << u"askuserquestion"_s << QJsonObject{ { "questions"_L1, QJsonArray{ question } } }
            << u"askuserquestion"_s << 0 << false << false;
    }

    void permissionCardHoldsTheRequest()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, input);
        QFETCH(QString, summary);
        QFETCH(int, questions);
        QFETCH(bool, danger);
        QFETCH(bool, diff);

        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        // Lives to the end of the test, so the hook does not go away and take the card with it
        // before the checks.
        HookPair hook;
        fixture.deliver(StoreFixture::message(u"PermissionRequest"_s,
                            payload(u"s1"_s,
                                { { "tool_name"_L1, tool }, { "tool_input"_L1, input },
                                    { "transcript_path"_L1, "/t/s1.jsonl"_L1 } })),
            hook.connection);
        const PendingPermission card = *store.session(u"s1"_s)->permission;
        QCOMPARE(card.toolName, tool);
        QCOMPARE(card.summary, summary);
        // The input is kept as it was sent, beside the summary, questions and diff taken from it.
        QCOMPARE(card.rawInput, input);
        QCOMPARE(card.questions.size(), questions);
        QCOMPARE(card.danger.has_value(), danger);
        QCOMPARE(card.diff.has_value(), diff);
        QCOMPARE(card.arrived, fixture.clock.now());
        QVERIFY(!card.inDialog);
        QVERIFY(!card.sending);
        QCOMPARE(fixture.followUps.watches.size(), 1);
        QCOMPARE(fixture.followUps.watches.at(0).permission, card.id);
        // A live request is watched from 10 s before its arrival, against 600 s for a card rebuilt
        // after a notice.
        QCOMPARE(fixture.followUps.watches.at(0).since, fixture.clock.now().addSecs(-10));
    }

    void hiddenRequestIsHeldAsideAndItsHookLetGo()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        AgentStoreTestAccess::setNotchHidden(store, true);
        HookPair hook;
        fixture.deliver(StoreFixture::message(u"PermissionRequest"_s, payload(u"s1"_s)), hook.connection);
        QCOMPARE(hook.readToEnd(), std::optional<QByteArray>(QByteArray()));
        // value() gives a default object when the key is missing, and an empty tool and input
        // would match that too. The arrival time below is what proves that an entry is there.
        const HeldRequest held = store.heldWhileHidden().value(u"s1"_s);
        // The payload has no tool fields and they stay empty here. On a card a missing tool name
        // becomes the localized word instead.
        QCOMPARE(held.tool, QString());
        QCOMPARE(held.input, QJsonObject());
        QCOMPARE(held.arrived, fixture.clock.now());
        QVERIFY(!store.session(u"s1"_s)->permission);

        // Stop drops it.
        fixture.deliver(
            StoreFixture::message(u"Stop"_s, payload(u"s1"_s, { { "transcript_path"_L1, "/t/x"_L1 } })));
        QVERIFY(store.heldWhileHidden().isEmpty());
        // Stop asks for both the last reply and a title, with the transcript path that came in the
        // same message.
        QCOMPARE(fixture.followUps.lastReplies, QStringList{ u"s1|/t/x"_s });
        QCOMPARE(fixture.followUps.titles, QStringList{ u"s1|/t/x"_s });
    }

    // Gives s1 a card, a draft, the focus and the pin, with s2 as a second chat. Ending s1 must
    // drop all of these, and what belongs to no single chat changes only when s2 has gone too.
    void sessionEndForgetsTheChat()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        HookPair card;
        fixture.deliver(bashRequest(u"s1"_s), card.connection);
        fixture.deliver(StoreFixture::message(u"SessionStart"_s, payload(u"s2"_s)));
        AgentStoreTestAccess::setDraft(store, u"s1"_s, u"half a reply"_s);
        AgentStoreTestAccess::setFocus(store, u"s1"_s);
        AgentStoreTestAccess::setPinned(store, u"s1"_s);
        AgentStoreTestAccess::setExpanded(store, true);

        HookPair end;
        fixture.deliver(StoreFixture::message(u"SessionEnd"_s, payload(u"s1"_s)), end.connection);
        QVERIFY(!store.session(u"s1"_s));
        QCOMPARE(card.readToEnd(), std::optional<QByteArray>(QByteArray()));
        // The SessionEnd message's own connection is closed as well as the card's.
        QVERIFY(end.ended());
        QVERIFY(!store.drafts().contains(u"s1"_s));
        QVERIFY(!store.focusID());
        QVERIFY(!store.pinnedID());
        // Still expanded because s2 is left.
        QVERIFY(store.expanded());
        // The one entry is from the request at the top. Ending a chat neither shows the notch nor
        // announces anything.
        QVERIFY(fixture.followUps.shown.size() == 1 && fixture.followUps.announced.isEmpty());

        // An unknown chat ends without being made; the last chat going collapses the card.
        fixture.deliver(StoreFixture::message(u"SessionEnd"_s, payload(u"never"_s)));
        QVERIFY(!store.session(u"never"_s));
        fixture.deliver(StoreFixture::message(u"SessionEnd"_s, payload(u"s2"_s)));
        QVERIFY(store.sessions().isEmpty());
        QVERIFY(!store.expanded());
        fixture.settle();
        // With no chats left the file is written as an empty list, not removed.
        QCOMPARE(fixture.savedBytes(), QByteArray("[]"));
    }

    // The hook process going away while its card waits: the card goes, unless an old request of a host with
    // its own dialog is still open in the transcript.
    void hookGoneDropsTheCard_data()
    {
        QTest::addColumn<QJsonObject>("host");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("settledInTranscript");
        QTest::addColumn<bool>("question");
        QTest::addColumn<bool>("cardKept");

        // A card is kept when four things come together: a VS Code or desktop host, an age above
        // 290 s, a request that is not a question, and no result for it in the transcript. The
        // rows that drop the card each break one of them.
        QTest::newRow("VS Code, 300 s, still open") << vscodeHost << 300 << false << false << true;
        QTest::newRow("desktop, 300 s, still open") << desktopHost << 300 << false << false << true;
        QTest::newRow("VS Code, 200 s") << vscodeHost << 200 << false << false << false;
        // The limit itself does not count as old: at 290 s the card goes, at 300 s it may stay.
        QTest::newRow("VS Code, 290 s exactly") << vscodeHost << 290 << false << false << false;
        QTest::newRow("VS Code, 300 s, settled") << vscodeHost << 300 << true << false << false;
        QTest::newRow("VS Code, 300 s, a question") << vscodeHost << 300 << false << true << false;
        QTest::newRow("terminal, 300 s") << terminalHost << 300 << false << false << false;
    }

    // Writes a transcript, delivers the request, lets it age and closes the hook's end. The file
    // has to be complete before the closing, because the store then looks there for a request that
    // is still open.
    void hookGoneDropsTheCard()
    {
        QFETCH(QJsonObject, host);
        QFETCH(int, ageSeconds);
        QFETCH(bool, settledInTranscript);
        QFETCH(bool, question);
        QFETCH(bool, cardKept);

        StoreFixture fixture;
        QTemporaryDir folder;
        const QString transcript = folder.filePath(u"chat.jsonl"_s);
        const QDateTime asked = fixture.clock.now();
        // The call is stamped 1 s before the request and has the same command, so it can be
        // matched to the card.
        QByteArray lines = TranscriptLines::toolUse("toolu_1", "Bash", R"({"command":"ls /tmp"})",
                               TranscriptLines::at(asked.addSecs(-1)))
            + '\n';
        // The result names the same toolu_1 as the call and so settles it, 5 s after the request
        // was made.
        if (settledInTranscript)
            lines += TranscriptLines::toolResult("toolu_1", TranscriptLines::at(asked.addSecs(5))) + '\n';
        QFile file(transcript);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lines);
        // Closing writes out what QFile still buffers; the store opens the file by its path.
        file.close();

        AgentStore& store = fixture.makeStore();
        const QJsonObject input = question
            ? QJsonObject{ { "questions"_L1,
                QJsonArray{ QJsonObject{ { "question"_L1, "Go?"_L1 },
                    { "options"_L1, QJsonArray{ QJsonObject{ { "label"_L1, "Yes"_L1 } } } } } } } }
            : QJsonObject{ { "command"_L1, "ls /tmp"_L1 } };
        HookPair hook;
        fixture.deliver(StoreFixture::message(u"PermissionRequest"_s,
                            payload(u"s1"_s,
                                { { "tool_name"_L1, question ? "AskUserQuestion"_L1 : "Bash"_L1 },
                                    { "tool_input"_L1, input }, { "transcript_path"_L1, transcript } }),
                            host),
            hook.connection);
        // The age is made with the fixture's clock, so a row of 300 s takes no real waiting.
        fixture.clock.advance(std::chrono::seconds(ageSeconds));
        hook.closeHook();
        // The closing is noticed in real time, apart from the fixture's clock. The check makes
        // sure that the work it posts has come and run before the session is read.
        QVERIFY(fixture.runPosted());

        const AgentSession session = *store.session(u"s1"_s);
        QCOMPARE(session.permission.has_value(), cardKept);
        if (cardKept) {
            QVERIFY(session.permission->inDialog);
            QCOMPARE(session.status, AgentStatus::needsInput);
            // The request brought no message. The store makes this text, with the tool's name in
            // it, for a card that now waits in the host's own dialog.
            QCOMPARE(session.message(), u"Claude needs your permission to use Bash"_s);
            QCOMPARE(session.updatedAt, fixture.clock.now());
            QVERIFY(fixture.followUps.collapses.isEmpty());
        } else {
            // Dropping the card sets the chat back to working and asks once for a collapse, while
            // a kept card asks for none.
            QCOMPARE(session.status, AgentStatus::working);
            QCOMPARE(fixture.followUps.collapses, QList<double>{ 0.5 });
        }
    }

    void hookGoneAfterTheCardWasReplacedChangesNothing()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        HookPair first;
        fixture.deliver(bashRequest(u"s1"_s, u"echo one"_s), first.connection);
        HookPair second;
        fixture.deliver(bashRequest(u"s1"_s, u"echo two"_s), second.connection);
        // The first hook sees its end of stream; the second card stays whatever the first hook does now.
        QCOMPARE(first.readToEnd(), std::optional<QByteArray>(QByteArray()));
        first.closeHook();
        // Whether the late closing posts anything is left open, so there is no task to wait for.
        // This gives it 50 ms of real time, and runAll() then runs whatever came, so a wrongly
        // dropped second card would show.
        QTest::qWait(50);
        fixture.executor.runAll();
        const AgentSession session = *store.session(u"s1"_s);
        QCOMPARE(session.permission->summary, u"echo two"_s);
        QCOMPARE(session.status, AgentStatus::needsInput);
        QVERIFY(second.open());

        // The second hook going away drops the card.
        second.closeHook();
        QVERIFY(fixture.runPosted());
        QVERIFY(!store.session(u"s1"_s)->permission);
        QCOMPARE(store.session(u"s1"_s)->status, AgentStatus::working);
    }

    // Stops between two steps of a hook going away: the main thread has queued the transcript
    // read, but the read has not reported yet. A request that arrives in this gap makes a new
    // card, and the result of the old read must leave that card alone.
    void cardReplacedWhileTheTranscriptIsReadChangesNothing()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        HookPair first;
        fixture.deliver(StoreFixture::message(u"PermissionRequest"_s,
                            payload(u"s1"_s,
                                { { "tool_name"_L1, "Bash"_L1 }, { "tool_input"_L1, QJsonObject() },
                                    { "transcript_path"_L1, "/nonexistent/t.jsonl"_L1 } }),
                            vscodeHost),
            first.connection);
        // 300 s is past the 290 s limit and the host is VS Code, so the store goes on to read the
        // transcript. That the path does not exist is no matter, since the read is overtaken by
        // the second request.
        fixture.clock.advance(300s);
        first.closeHook();
        // Polls for the posted task for up to 5 s of real time, so it uses the machine's clock and
        // not the fixture's. qWait() keeps the event loop running, through which the closing can
        // be noticed.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (fixture.executor.pendingMain() == 0 && std::chrono::steady_clock::now() < deadline)
            QTest::qWait(5);
        fixture.executor.runMain(); // hookClosed: the transcript read is now queued
        // Proves that the test stands in the gap: the last job handed out is the transcript read.
        QCOMPARE(fixture.executor.pools().constLast(), u"transcripts"_s);
        HookPair second;
        fixture.deliver(bashRequest(u"s1"_s, u"echo newer"_s), second.connection);
        // Runs the outdated read together with the rest. It was about the first card, so the
        // second must not be marked as being in a dialog and the chat gets no permission text.
        fixture.settle();
        const AgentSession session = *store.session(u"s1"_s);
        QCOMPARE(session.permission->summary, u"echo newer"_s);
        QVERIFY(!session.permission->inDialog);
        QVERIFY(session.message().isEmpty());
    }

    void workingChatStartsTheInterruptWatcher()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        fixture.deliver(StoreFixture::message(u"SessionStart"_s, payload(u"s1"_s)));
        QCOMPARE(fixture.followUps.interruptWatches, 0);
        // SessionStart leaves a chat idle and starts no watcher; the first chat that works does.
        fixture.deliver(StoreFixture::message(u"UserPromptSubmit"_s, payload(u"s1"_s)));
        QCOMPARE(fixture.followUps.interruptWatches, 1);
        fixture.deliver(StoreFixture::message(u"SessionStart"_s, payload(u"s2"_s)));
        fixture.deliver(StoreFixture::message(u"SessionStart"_s, payload(u"s3"_s)));
        // Three chats exist at this point. Ending s1 leaves two and the view of all chats stays;
        // ending s2 leaves one, and the view is switched off.
        store.setShowingAllChats(true);
        fixture.deliver(StoreFixture::message(u"SessionEnd"_s, payload(u"s1"_s)));
        QVERIFY(store.showingAllChats());
        fixture.deliver(StoreFixture::message(u"SessionEnd"_s, payload(u"s2"_s)));
        QVERIFY(!store.showingAllChats());
    }
};

// The guiless main makes a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestAgentStoreIntake)
#include "tst_agentstoreintake.moc"
