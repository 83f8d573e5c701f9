/*
 * Drives the store's handling of a decision on a permission card and checks what leaves it: bytes
 * on the hook's socket, calls on the fake desktop and VS Code bridges, and the chat state left
 * behind. Rig builds one chat with a pending card, a test presses decide(), and the fake clock and
 * executor then move the work on in steps. Steps matter because decide() does part of its work at
 * once and leaves the rest to detached jobs, main-thread follow-ups and timers. Tests that look at
 * a state in between run those queues by hand; the others call settle(). The _data functions hold
 * the expected outcomes as tables, and the matching test reads one row per run.
 */
#include "TestSupport.h"
#include "store/hooksocket/SocketServer.h"
#include "store/text/L10n.h"
#include "support/SocketTestSupport.h"
#include "support/StoreFixture.h"
#include "support/TranscriptLines.h"

#include <QJsonArray>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The two VS Code kinds differ by the process id alone, and that changes the route: without one, a
// live hook gets the answer and the card goes at once, with no confirmation. The data tables carry
// these enums as int and the tests cast them back.
enum class Kind { terminal, vscode, vscodeNoPid, desktop };
// live: the hook waits; ended: answered or closed here; gone: the hook went away unnoticed (writing fails);
// placeholder: a card rebuilt without a socket.
enum class Line { live, ended, gone, placeholder };

// Sets the fields that tell the hosts apart and leaves the others at their defaults, so
// vscodeNoPid differs from vscode by the unset vscodePID. The value 4242 comes back in routes(),
// which expects it as the bridge call's pid argument.
AgentHost hostOf(Kind kind)
{
    AgentHost host;
    switch (kind) {
    case Kind::terminal:
        host.entrypoint = u"cli"_s;
        host.termProgram = u"iTerm.app"_s;
        host.tty = u"/dev/ttys003"_s;
        break;
    case Kind::vscode:
        host.entrypoint = u"claude-vscode"_s;
        host.vscodePID = 4242;
        break;
    case Kind::vscodeNoPid:
        host.entrypoint = u"claude-vscode"_s;
        break;
    case Kind::desktop:
        host.entrypoint = u"claude-desktop"_s;
        break;
    }
    return host;
}

// Builds the expected bytes by hand because the tests compare byte for byte. The key order
// therefore counts: decision before hookEventName, the sorted order in which QJsonObject writes
// its keys. The newline ends the message and belongs to the answer.
QByteArray answerLine(const QByteArray& decision)
{
    return R"({"hookSpecificOutput":{"decision":)" + decision + R"(,"hookEventName":"PermissionRequest"}})"
        + '\n';
}

// Shared by the card, the transcript's tool use and the socket request, so that the three describe
// the same call.
const QJsonObject bashInput{ { "command"_L1, "rm -rf build"_L1 }, { "description"_L1, "Clean"_L1 } };
// The expected card error when a terminal chat's answer cannot be delivered. It must match the
// store's text exactly.
const QString notReached
    = u"Claude may still be waiting for your answer. Answer in the Claude Code window."_s;

// A store holding one chat "s1" with a pending Bash card on `hook`.
struct Rig : StoreFixture
{
    HookPair hook;
    QTemporaryDir files;
    // Built from files, so it has to stay declared after it: members are initialised in
    // declaration order. The file itself exists only once something has been written to it.
    QString transcript = files.filePath(u"s1.jsonl"_s);
    // Counts calls of the store's releaseKeyboard callback. A hook answer makes one, a bridge
    // press two.
    int keyboardReleases = 0;

    // Puts the chat straight into the store, without a hook message. The times are staggered
    // behind the clock: chat created 5 s ago, tool use written 2 s ago, card arrived 1 s ago, so
    // the transcript line is older than the card it belongs to.
    Rig(Kind kind, Line line, bool withTranscript)
    {
        clock.setNow(QDateTime::currentDateTimeUtc()); // the extension logs are dated by the file system
        AgentStore& store = makeStore();
        store.releaseKeyboard = [this] { ++keyboardReleases; };
        AgentSession session(u"s1"_s, clock.now().addSecs(-5));
        session.status = AgentStatus::needsInput;
        session.host = hostOf(kind);
        session.title = u"Fix the build"_s;
        session.folder = u"/home/dev/shop"_s;
        // Without this the session has no transcript path at all, which is what makes a live VS
        // Code answer final at once instead of being confirmed.
        if (withTranscript) {
            session.transcript = transcript;
            write(TranscriptLines::toolUse("toolu_1", "Bash",
                QJsonDocument(bashInput).toJson(QJsonDocument::Compact),
                TranscriptLines::at(clock.now().addSecs(-2))));
        }
        PendingPermission card;
        card.toolName = u"Bash"_s;
        card.rawInput = bashInput;
        card.arrived = clock.now().addSecs(-1);
        card.connection = line == Line::placeholder ? std::make_shared<HookConnection>(-1) : hook.connection;
        // The store's own side is closed here, so the connection object knows that it has ended.
        // In the gone case below the far end closes instead, and the loss shows when the answer is
        // written.
        if (line == Line::ended)
            hook.connection->close();
        if (line == Line::gone)
            hook.closeHook();
        session.permission = card;
        AgentStoreTestAccess::setSession(store, session);
        settle();
        // Drops whatever the setup caused, so that the list holds just the collapses that follow
        // from the decision under test.
        followUps.collapses.clear();
    }

    // Appends one line and creates the file if needed; the file is closed on return, so the next
    // check reads the full line. QVERIFY in a helper leaves only the helper: the failure is
    // recorded, but the calling test runs on.
    void write(const QByteArray& line, const QString& path = {}) const
    {
        QFile file(path.isEmpty() ? transcript : path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(line + '\n');
    }
    // Returns the log's path and creates its folder on the way, so it can be called repeatedly and
    // before the file exists. The folder names are fixed and do not follow the fake clock.
    QString extensionLog() const
    {
        const QString folder
            = paths.configHome() + u"/Code/logs/20260101T000000/window1/exthost/Anthropic.claude-code"_s;
        QDir().mkpath(folder);
        return folder + u"/Claude VSCode.log"_s;
    }
    // Appends a refusal of the hook's answer to the extension's log. The timestamp at the start of
    // the line is fixed; the stamp inside the message comes from the fake clock, so call this
    // after advancing the clock to the moment of the refusal.
    void refuse()
    {
        write("2026-01-01 00:00:00.000 [info] From claude: " + TranscriptLines::stamp(clock.now())
                + " [DEBUG] Hook PermissionRequest:Bash (PermissionRequest) error: invalid decision",
            extensionLog());
    }
    // One confirmation poll: the pause, the check and what it decides.
    void poll()
    {
        clock.advance(250ms);
        settle();
    }
    // Returns a copy, so a later change in the store does not show in it. The chat must exist:
    // after forget() or once the store is reset, this would dereference nothing.
    AgentSession chat() const { return *store->session(u"s1"_s); }
    // The texts sent to the chat as replies, whichever host took them.
    QStringList replies() const
    {
        // Desktop calls come first, then VS Code calls, so the order says nothing about time
        // across the two hosts.
        QStringList texts;
        for (const FakeBridgeCall& call : desktop.calls(u"reply"_s) + vscode.calls(u"send"_s))
            texts.append(call.argument<QString>(u"text"_s));
        return texts;
    }
};

} // namespace

// Allow and Deny on a permission card: the answer line on the held hook connection, the host's own dialog
// for desktop chats and VS Code chats without a usable connection, and the check that VS Code took a hook
// answer.
class TestAgentStoreDecisions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() before each test function and each data row, so the setting covers them
    // all.
    void init() { TestSupport::failOnWarnings(); }

    // The host and the state of the connection pick the route. Terminal chats have just the hook,
    // so a lost connection becomes an error. VS Code chats use the hook while it lives and the
    // dialog otherwise. Desktop chats use the dialog even while a hook waits.
    void routes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("line");
        QTest::addColumn<bool>("withTranscript");
        QTest::addColumn<bool>("answered"); // the hook read the answer line
        QTest::addColumn<QString>("bridge"); // the bridge operation pressed, if any
        QTest::addColumn<QString>("card"); // "removed", "confirming" or "error"
        QTest::addColumn<QList<double>>("collapses");

        // The streamed values must have exactly the types given to addColumn, in the same order;
        // hence the int casts and the typed parameters. An empty bridge means that no bridge is
        // pressed.
        const auto row = [](const char* name, Kind kind, Line line, bool transcript, bool answered,
                             const QString& bridge, const QString& card, QList<double> collapses) {
            QTest::newRow(name) << int(kind) << int(line) << transcript << answered << bridge << card
                                << collapses;
        };
        row("terminal, live", Kind::terminal, Line::live, true, true, {}, u"removed"_s, { 1.5 });
        row("terminal, ended", Kind::terminal, Line::ended, false, false, {}, u"error"_s, {});
        row("terminal, hook gone", Kind::terminal, Line::gone, false, false, {}, u"error"_s, {});
        row("terminal, placeholder", Kind::terminal, Line::placeholder, false, false, {}, u"error"_s, {});
        row("VS Code without pid, live", Kind::vscodeNoPid, Line::live, true, true, {}, u"removed"_s,
            { 1.5 });
        // The pair with the next row shows what the transcript changes. With nothing to check
        // against, the answer counts as taken and the card goes with a 1.5 collapse; with a
        // transcript the card stays, marked as sending, and no collapse is asked for yet.
        row("VS Code, live, no transcript", Kind::vscode, Line::live, false, true, {}, u"removed"_s, { 1.5 });
        row("VS Code, live, transcript", Kind::vscode, Line::live, true, true, {}, u"confirming"_s, {});
        row("VS Code, ended", Kind::vscode, Line::ended, false, false, u"decideNow"_s, u"removed"_s, { 1.2 });
        row("VS Code, hook gone", Kind::vscode, Line::gone, false, false, u"decideNow"_s, u"removed"_s,
            { 1.2 });
        row("VS Code, placeholder", Kind::vscode, Line::placeholder, true, false, u"decideNow"_s,
            u"removed"_s, { 1.2 });
        // The hook is live but is not answered: its connection is closed empty and the dialog
        // takes the decision, so answered is false here.
        row("desktop, live", Kind::desktop, Line::live, false, false, u"decide"_s, u"removed"_s, { 1.2 });
        row("desktop, placeholder", Kind::desktop, Line::placeholder, false, false, u"decide"_s, u"removed"_s,
            { 1.2 });
    }

    void routes()
    {
        QFETCH(int, kind);
        QFETCH(int, line);
        QFETCH(bool, withTranscript);
        QFETCH(bool, answered);
        QFETCH(QString, bridge);
        QFETCH(QString, card);
        QFETCH(QList<double>, collapses);

        Rig rig(Kind(kind), Line(line), withTranscript);
        const QDateTime before = rig.chat().updatedAt;
        // Moves the clock away from the chat's last update, so that a fresh updatedAt and an
        // untouched one can be told apart below.
        rig.clock.advance(3s);
        // The note goes with an allow, where it has no effect: the expected answer carries the
        // behavior alone.
        rig.store->decide(u"s1"_s, true, u"ignored"_s);
        rig.settle();

        // Rows with another kind of line expect no answer, so there is nothing to read and the
        // value stays empty.
        const std::optional<QByteArray> read = Line(line) == Line::live ? rig.hook.readToEnd() : std::nullopt;
        if (answered)
            QCOMPARE(read, std::optional<QByteArray>(answerLine(R"({"behavior":"allow"})")));
        else if (Line(line) == Line::live)
            QCOMPARE(read, std::optional<QByteArray>(QByteArray())); // closed unanswered after the press
        QStringList pressed = rig.vscode.operations() + rig.desktop.operations();
        // removeAll() both counts and removes, so this line must come before the next one, which
        // compares what is left. A decideNow press is wrapped in one "alone" operation; a desktop
        // press is not.
        QCOMPARE(pressed.removeAll(u"alone"_s), bridge == u"decideNow"_s ? 1 : 0);
        QCOMPARE(pressed, bridge.isEmpty() ? QStringList() : QStringList{ bridge });
        // A press is queued on the bridges pool; the hook route must not touch that pool.
        QCOMPARE(rig.executor.pools().contains(u"bridges"_s), !bridge.isEmpty());
        if (bridge == u"decideNow"_s) {
            const FakeBridgeCall call = rig.vscode.calls(bridge).first();
            QVERIFY(call.insideAlone);
            QCOMPARE(call.argument<bool>(u"allow"_s), true);
            QCOMPARE(call.argument<QString>(u"title"_s), u"Fix the build"_s);
            QCOMPARE(call.argument<qint32>(u"pid"_s), 4242);
            QCOMPARE(call.argument<QString>(u"folder"_s), u"/home/dev/shop"_s);
        }
        if (bridge == u"decide"_s)
            QCOMPARE(rig.desktop.calls(bridge).first().argument<QString>(u"sessionID"_s), u"s1"_s);

        const AgentSession chat = rig.chat();
        QCOMPARE(chat.permission.has_value(), card != u"removed"_s);
        if (card == u"removed"_s) {
            QCOMPARE(chat.status, AgentStatus::working);
            QCOMPARE(chat.updatedAt, rig.clock.now());
        } else {
            QCOMPARE(chat.status, AgentStatus::needsInput);
            // A failed answer and one still being confirmed both leave the chat as it was. For
            // example, the hook may have read the allow already while the chat still needs input.
            QCOMPARE(chat.updatedAt, before);
            QCOMPARE(chat.permission->sending, card == u"confirming"_s);
            // An answer that never reached Claude Code is never shown as given.
            QCOMPARE(chat.permission->error, card == u"error"_s ? std::optional(notReached) : std::nullopt);
        }
        QCOMPARE(rig.followUps.collapses, collapses);
        // Even a failed hook answer gives the keyboard back once. The routes through a host dialog
        // do so twice.
        QCOMPARE(rig.keyboardReleases, bridge.isEmpty() ? 1 : 2);
    }

    // A denial has two texts: a fixed one when the trimmed note is empty, and one that carries the
    // trimmed note. For example, "  use make clean\n" arrives as "use make clean", while "  \n\t "
    // counts as no note.
    void decisionBodies_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QJsonObject>("decision");

        const auto deny = [](const QString& message) {
            return QJsonObject{ { "behavior"_L1, "deny"_L1 }, { "message"_L1, message } };
        };
        QTest::newRow("allow ignores the note")
            << true << u"but only once"_s << QJsonObject{ { "behavior"_L1, "allow"_L1 } };
        QTest::newRow("deny without a note")
            << false << QString() << deny(u"The user denied this in Wendary."_s);
        QTest::newRow("deny with only spaces")
            << false << u"  \n\t "_s << deny(u"The user denied this in Wendary."_s);
        QTest::newRow("deny with a note, trimmed")
            << false << u"  use make clean\n"_s << deny(u"The user denied this and wrote: use make clean"_s);
        // The text would change if the note were used as a format or had its own %1 filled in. The
        // quote and the line break also have to survive JSON escaping.
        QTest::newRow("a note is text, never a template")
            << false << u"%@ %1 %% \"quoted\"\nline"_s
            << deny(u"The user denied this and wrote: %@ %1 %% \"quoted\"\nline"_s);
    }

    // What a terminal chat's hook reads for each decision, on the real socket.
    void decisionBodies()
    {
        QFETCH(bool, allow);
        QFETCH(QString, note);
        QFETCH(QJsonObject, decision);

        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        const auto server = std::make_shared<SocketServer>(fixture.paths.socketPath(),
            [&store](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
                store.receive(message, connection);
            });
        // A falsy result is the success case here, so the test goes on only if the server started.
        QVERIFY(!server->start());
        SocketTest::Client hook(server->path());
        const QJsonObject envelope = StoreFixture::message(u"PermissionRequest"_s,
            { { "session_id"_L1, "s1"_L1 }, { "tool_name"_L1, "Bash"_L1 }, { "tool_input"_L1, bashInput } },
            { { "entrypoint"_L1, "cli"_L1 }, { "term_program"_L1, "ghostty"_L1 } });
        QVERIFY(hook.send(QJsonDocument(envelope).toJson(QJsonDocument::Compact) + '\n'));
        // The request must have reached the store before the next line dereferences the chat, so a
        // false result ends the test here.
        QVERIFY(fixture.runPosted());
        QVERIFY(store.session(u"s1"_s)->permission);

        // No queue is run between this call and the read: a hook answer is written within decide()
        // itself.
        store.decide(u"s1"_s, allow, note);
        const QByteArray expected = answerLine(QJsonDocument(decision).toJson(QJsonDocument::Compact));
        QCOMPARE(hook.readToEnd(), std::optional<QByteArray>(expected));
        QVERIFY(!store.session(u"s1"_s)->permission);
        QVERIFY(store.drafts().isEmpty()); // nothing follows as a reply
        QVERIFY(fixture.terminal.calls().isEmpty());
        // The server's callback holds the store by reference, so the server is stopped while the
        // fixture that owns the store still exists.
        server->stop();
    }

    // Claude Code reads the denial in the interface language; the note stays as typed. Runs as its own test
    // with a Turkish environment.
    void turkishDenials()
    {
        if (!L10n::turkish())
            QSKIP("the interface language is not Turkish in this run");
        Rig rig(Kind::terminal, Line::live, false);
        // The note has outer spaces, a format-like token and non-ASCII letters: the spaces go, the
        // rest must arrive unchanged.
        rig.store->decide(u"s1"_s, false, u"  %@ değil  "_s);
        const QJsonObject line
            = QJsonDocument::fromJson(rig.hook.readToEnd().value_or(QByteArray())).object();
        QCOMPARE(line["hookSpecificOutput"_L1]["decision"_L1]["message"_L1].toString(),
            u"Kullanıcı reddetti ve şunu yazdı: %@ değil"_s);
        // The first decision used up its card and its hook, so the denial without a note needs a
        // fresh rig.
        Rig plain(Kind::terminal, Line::live, false);
        plain.store->decide(u"s1"_s, false, {});
        const QJsonObject bare
            = QJsonDocument::fromJson(plain.hook.readToEnd().value_or(QByteArray())).object();
        QCOMPARE(bare["hookSpecificOutput"_L1]["decision"_L1]["message"_L1].toString(),
            u"Kullanıcı Wendary üzerinden reddetti."_s);
    }

    // A second press while the first is on its way does nothing.
    void secondPressWhileSending_data()
    {
        // These rows cover the three ways a card can be in flight: waiting for confirmation after
        // a hook answer, and waiting for a press in either host.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("line");
        QTest::newRow("confirming") << int(Kind::vscode) << int(Line::live);
        QTest::newRow("in a bridge job") << int(Kind::desktop) << int(Line::live);
        QTest::newRow("VS Code bridge job") << int(Kind::vscode) << int(Line::placeholder);
    }

    void secondPressWhileSending()
    {
        QFETCH(int, kind);
        QFETCH(int, line);
        Rig rig(Kind(kind), Line(line), true);
        rig.store->decide(u"s1"_s, true, {});
        // The flag is set before decide() returns. That closes the gap in which a second press
        // could slip in before the job has run.
        QVERIFY(rig.chat().permission->sending);
        const PendingPermission first = *rig.chat().permission;
        rig.store->decide(u"s1"_s, false, u"no"_s);
        // The whole card is compared, so the second press may not change its error, its flags or
        // anything else in it. It also carries the opposite decision, which would show if it were
        // taken.
        QCOMPARE(*rig.chat().permission, first);
        // The counts are those of one press, so the ignored press does not hand the keyboard back
        // again.
        QCOMPARE(
            rig.keyboardReleases, Kind(kind) == Kind::desktop || Line(line) == Line::placeholder ? 2 : 1);
        rig.settle();
        // Settling does not move the clock, so the confirming row has not reached its first poll
        // and has pressed nothing. The bridge rows show one press, not two.
        QCOMPARE((rig.vscode.calls(u"decideNow"_s) + rig.desktop.calls(u"decide"_s)).size(),
            Line(line) == Line::live && Kind(kind) == Kind::vscode ? 0 : 1);
    }

    // The handle stands for a collapse that is already scheduled. It is checked without running
    // any queue, so the cancelling must happen inside decide(), together with marking the card as
    // sending.
    void bridgeStartCancelsTheCollapse()
    {
        Rig rig(Kind::desktop, Line::live, false);
        TaskHandle collapse;
        AgentStoreTestAccess::setCollapseTask(*rig.store, collapse);
        rig.store->decide(u"s1"_s, true, {});
        QVERIFY(collapse.isCancelled());
        QVERIFY(rig.chat().permission->sending);
        QVERIFY(!rig.chat().permission->error);
    }

    // The VS Code extension may refuse a hook answer; the transcript and its log tell, up to 8 polls apart.
    void confirmation_data()
    {
        QTest::addColumn<int>("resultAt"); // poll before which the tool result appears; 0 never
        QTest::addColumn<int>("refusedAt"); // likewise for the refusal in the log
        QTest::addColumn<int>("endsAt"); // the poll after which the check ends
        QTest::addColumn<bool>("pressed"); // the button was pressed in VS Code

        // Traced: polls 1 and 2, at 250 and 500 ms, find nothing and the card stays. The result is
        // written before poll 3, which ends the check at 750 ms. With no sign at all the check
        // ends after 8 × 250 ms = 2 s, and the answer counts as taken.
        QTest::newRow("result at the third poll") << 3 << 0 << 3 << false;
        QTest::newRow("refused at the second poll") << 0 << 2 << 2 << true;
        QTest::newRow("both at once: settled wins") << 1 << 1 << 1 << false;
        QTest::newRow("no sign in 8 polls counts as taken") << 0 << 0 << 8 << false;
        QTest::newRow("refused after the result") << 2 << 4 << 2 << false;
    }

    void confirmation()
    {
        QFETCH(int, resultAt);
        QFETCH(int, refusedAt);
        QFETCH(int, endsAt);
        QFETCH(bool, pressed);

        Rig rig(Kind::vscode, Line::live, true);
        rig.write("{}", rig.extensionLog()); // listed when the check starts
        rig.store->decide(u"s1"_s, false, u"not now"_s);
        rig.settle();
        // The hook has its answer before the first poll: the check starts after the answer has
        // gone out and does not hold it back.
        QCOMPARE(rig.hook.readToEnd(),
            std::optional<QByteArray>(
                answerLine(R"({"behavior":"deny","message":"The user denied this and wrote: not now"})")));
        // A sign is written first, then the card must still be sending, then the poll runs.
        // Writing to the files alone changes nothing; only a poll may end the check. Leaving the
        // loop at endsAt keeps later polls from hiding a check that ended too late.
        for (int poll = 1; poll <= 8; ++poll) {
            if (poll == resultAt)
                rig.write(TranscriptLines::toolResult("toolu_1", TranscriptLines::at(rig.clock.now())));
            if (poll == refusedAt)
                rig.refuse();
            QVERIFY2(
                rig.chat().permission && rig.chat().permission->sending, qPrintable(QString::number(poll)));
            rig.poll();
            if (poll == endsAt)
                break;
        }
        // A refusal makes the store repeat the same decision in the host's dialog. A check that
        // ends as settled or without a sign must press nothing.
        QCOMPARE(rig.vscode.calls(u"decideNow"_s).size(), pressed ? 1 : 0);
        const AgentSession chat = rig.chat();
        QVERIFY(!chat.permission);
        QCOMPARE(chat.status, AgentStatus::working);
        if (pressed) {
            QCOMPARE(rig.vscode.calls(u"decideNow"_s).first().argument<bool>(u"allow"_s), false);
            QCOMPARE(rig.followUps.collapses, QList<double>{ 1.2 }); // the reply's, not the press's
            QCOMPARE(rig.replies(), QStringList{ u"not now"_s }); // the note follows the press
        } else {
            // A confirmed answer collapses with 1, unlike the 1.5 of an answer that needed no
            // confirmation.
            QCOMPARE(rig.followUps.collapses, QList<double>{ 1 });
            QVERIFY(rig.replies().isEmpty());
        }
        QVERIFY(rig.store->drafts().isEmpty());
        // An ended check must not leave another poll scheduled.
        QCOMPARE(rig.clock.pendingTimers(), 0);
    }

    // Stops between the verdict and the press, a state that settle() would run through. The card
    // must already be marked for the dialog and still be sending, while the bridge has not been
    // called.
    void refusalShowsTheHostDialog()
    {
        Rig rig(Kind::vscode, Line::live, true);
        rig.write("{}", rig.extensionLog());
        rig.store->decide(u"s1"_s, true, {});
        rig.settle();
        rig.refuse();
        // The order matters: advancing the clock ends the pause, the detached run makes the check,
        // and the main run applies its verdict. The press queued by that verdict is deliberately
        // not run.
        rig.clock.advance(250ms);
        rig.executor.runDetached();
        rig.executor.runMain(); // the verdict; the press is queued
        const PendingPermission card = *rig.chat().permission;
        QVERIFY(card.inDialog);
        QVERIFY(card.sending);
        QCOMPARE(rig.vscode.calls(u"decideNow"_s).size(), 0);
    }

    // A check belongs to the card it was started for. Here a newer card takes its place before the
    // first poll, and the old check must neither remove it nor touch the chat.
    void replacedCardIsLeftAlone()
    {
        Rig rig(Kind::vscode, Line::live, true);
        rig.store->decide(u"s1"_s, true, {});
        rig.settle();
        AgentSession chat = rig.chat();
        PendingPermission newer;
        newer.toolName = u"Edit"_s;
        newer.arrived = rig.clock.now();
        chat.permission = newer;
        AgentStoreTestAccess::setSession(*rig.store, chat);
        // Eight polls are the full length of a check, so a late verdict would have landed by now.
        // The comparison covers the whole chat, its status and time included.
        for (int poll = 0; poll < 8; ++poll)
            rig.poll();
        QCOMPARE(rig.chat(), chat);
        QCOMPARE(rig.clock.pendingTimers(), 0);
    }

    // When VS Code finds no dialog, the outcome depends on the note. Without one the decision
    // counts as done; with one the card stays with an error, as the press that the note should
    // follow did not happen. Other failures show their error, unless the transcript already holds
    // the tool's result.
    void bridgeOutcomes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("note");
        QTest::addColumn<std::optional<ReplyError>>("error");
        QTest::addColumn<bool>("resultInTranscript");
        QTest::addColumn<QString>("shown"); // the card's error; empty when it went

        const std::optional<ReplyError> none;
        const std::optional<ReplyError> notFound = ReplyError(ReplyError::Case::permissionNotFound);
        const std::optional<ReplyError> notAnswered = ReplyError(ReplyError::Case::desktopNotAnswered);
        const QString notFoundText = u"Couldn't find the permission dialog in VS Code; answer it there."_s;
        const QString notAnsweredText = u"Couldn't answer in the Claude app; answer it there."_s;
        const int vscode = int(Kind::vscode);
        const int desktop = int(Kind::desktop);
        QTest::newRow("pressed") << vscode << QString() << none << false << QString();
        QTest::newRow("pressed, with a note") << desktop << u"use make"_s << none << false << QString();
        QTest::newRow("no dialog, no note: done") << vscode << QString() << notFound << false << QString();
        QTest::newRow("no dialog, with a note")
            << vscode << u"use make"_s << notFound << false << notFoundText;
        QTest::newRow("failed") << desktop << QString() << notAnswered << false << notAnsweredText;
        QTest::newRow("failed, settled meanwhile") << desktop << u"x"_s << notAnswered << true << QString();
    }

    void bridgeOutcomes()
    {
        QFETCH(int, kind);
        QFETCH(QString, note);
        QFETCH(std::optional<ReplyError>, error);
        QFETCH(bool, resultInTranscript);
        QFETCH(QString, shown);

        Rig rig(Kind(kind), Line::placeholder, true);
        // The result is there before the press, so a failed press finds the request settled and
        // the error is dropped; the note still goes out as a reply.
        if (resultInTranscript)
            rig.write(TranscriptLines::toolResult("toolu_1", TranscriptLines::at(rig.clock.now())));
        // Both bridges get the outcome, though a row uses just one of them; an empty error means
        // that the press succeeds.
        rig.vscode.script(u"decideNow"_s, error);
        rig.desktop.script(u"decide"_s, error);
        const QDateTime before = rig.chat().updatedAt;
        rig.clock.advance(2s);
        // The note also picks the decision: an empty one allows, any other denies.
        rig.store->decide(u"s1"_s, note.isEmpty(), note);
        // settle() would send the note's reply as well. Running the two queues once each shows the
        // chat between the press and that reply.
        rig.executor.runDetached(); // the press
        rig.executor.runMain(); // its outcome; a note's reply is queued

        const AgentSession chat = rig.chat();
        if (!shown.isEmpty()) {
            QVERIFY(chat.permission);
            QCOMPARE(chat.permission->error, std::optional(shown));
            QVERIFY(!chat.permission->sending);
            QCOMPARE(chat.status, AgentStatus::needsInput);
            // After a failed press the remaining work is run too, to prove that the note was not
            // queued as a reply.
            rig.settle();
            QVERIFY(rig.replies().isEmpty());
            return;
        }
        QVERIFY(!chat.permission);
        QCOMPARE(chat.status, AgentStatus::working);
        // With a note, the press leaves the time and the collapse alone, since a reply is about to
        // follow. Without one, the press is the last step: the time is now, here 2 s later, and
        // the collapse is 1.2.
        QCOMPARE(chat.updatedAt, note.isEmpty() ? rig.clock.now() : before);
        QCOMPARE(rig.followUps.collapses, note.isEmpty() ? QList<double>{ 1.2 } : QList<double>{});
        QCOMPARE(chat.reply.kind(), note.isEmpty() ? ReplyState::Kind::idle : ReplyState::Kind::sending);
        rig.settle();
        QCOMPARE(rig.replies(), note.isEmpty() ? QStringList() : QStringList{ note });
        QVERIFY(rig.store->drafts().isEmpty());
    }

    // A note the chat cannot take as a reply now is kept as its draft, ahead of anything typed meanwhile:
    // while another reply is still being sent, or when sending the note failed.
    void noteKeptAsDraft_data()
    {
        QTest::addColumn<bool>("replying");
        QTest::addColumn<std::optional<ReplyError>>("replyError");
        QTest::newRow("a reply is sending") << true << std::optional<ReplyError>();
        QTest::newRow("the note's reply failed")
            << false << std::optional(ReplyError(ReplyError::Case::desktopNotRunning));
    }

    // The press is still queued while the draft and the other reply are set, so its outcome meets
    // a chat that has moved on. If the earlier reply is sending, the note goes to the draft
    // directly; otherwise it is sent, fails and comes back.
    void noteKeptAsDraft()
    {
        QFETCH(bool, replying);
        QFETCH(std::optional<ReplyError>, replyError);

        Rig rig(Kind::desktop, Line::live, false);
        rig.desktop.script(u"reply"_s, replyError);
        rig.store->decide(u"s1"_s, false, u"not there"_s);
        rig.store->setDraft(u"s1"_s, u"half a reply"_s);
        if (replying)
            rig.store->reply(u"s1"_s, u"earlier"_s, QList<QUrl>());
        rig.settle();
        QCOMPARE(rig.store->drafts().value(u"s1"_s), u"not there\nhalf a reply"_s);
        const QList<FakeBridgeCall> replies = rig.desktop.calls(u"reply"_s);
        // One call in both rows: the earlier reply, or the one failed attempt with the note. The
        // note is not tried again.
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().argument<QString>(u"text"_s), replying ? u"earlier"_s : u"not there"_s);
    }

    // The note of a successful press follows even when the card changed meanwhile: as a reply, or, while
    // another reply is on its way, as the draft ahead of what the user had typed.
    void noteFollowsAReplacedCard_data()
    {
        QTest::addColumn<bool>("replying");
        QTest::newRow("no reply on its way") << false;
        QTest::newRow("a reply on its way") << true;
    }

    // The card is swapped between decide() and the run of its job. The outcome must not remove the
    // newer card, but the note belongs to a press that did happen and must not be lost.
    void noteFollowsAReplacedCard()
    {
        QFETCH(bool, replying);
        Rig rig(Kind::desktop, Line::live, false);
        rig.store->decide(u"s1"_s, false, u"not there"_s);
        rig.store->setDraft(u"s1"_s, u"half a reply"_s);
        AgentSession chat = rig.chat();
        PendingPermission newer;
        newer.toolName = u"Edit"_s;
        newer.arrived = rig.clock.now();
        chat.permission = newer;
        // Only the state is set and no reply job exists, so an empty replies() below means that
        // the note was not sent.
        if (replying)
            chat.reply = ReplyState::sending();
        AgentStoreTestAccess::setSession(*rig.store, chat);
        rig.settle();
        QCOMPARE(rig.chat().permission, chat.permission);
        QCOMPARE(rig.desktop.calls(u"decide"_s).first().argument<bool>(u"allow"_s), false);
        if (replying) {
            // Apart from the draft, nothing may change: the chat equals the copy stored before the
            // job ran.
            QCOMPARE(rig.chat(), chat);
            QVERIFY(rig.replies().isEmpty());
            QCOMPARE(rig.store->drafts().value(u"s1"_s), u"not there\nhalf a reply"_s);
        } else {
            QCOMPARE(rig.replies(), QStringList{ u"not there"_s });
            QCOMPARE(rig.desktop.calls(u"reply"_s).first().argument<ImageFiles>(u"images"_s), ImageFiles());
            // What the user was typing is not part of the note's reply and stays as the draft.
            QCOMPARE(rig.store->drafts().value(u"s1"_s), u"half a reply"_s);
        }
    }

    // The session's title is "Fix the build", but the transcript names the chat "Named in VS
    // Code", and the bridge must get the latter. Without such a line it gets the session's title,
    // as routes() shows.
    void bridgeTitleFromTheTranscript()
    {
        Rig rig(Kind::vscode, Line::placeholder, true);
        rig.write(R"({"type":"custom-title","customTitle":"Named in VS Code","sessionId":"s1"})");
        rig.store->decide(u"s1"_s, true, {});
        AgentSession moved = rig.chat();
        moved.folder = u"/elsewhere"_s; // captured at the press
        AgentStoreTestAccess::setSession(*rig.store, moved);
        rig.settle();
        const FakeBridgeCall call = rig.vscode.calls(u"decideNow"_s).first();
        QCOMPARE(call.argument<QString>(u"title"_s), u"Named in VS Code"_s);
        QCOMPARE(call.argument<QString>(u"folder"_s), u"/home/dev/shop"_s);
    }

    // Whatever the note holds, the hook reads one line of JSON that carries it unchanged.
    void oddNotesReachTheHook_data()
    {
        // A surrogate without its partner is not valid UTF-16 text, yet QString can hold it. Here
        // 0xD800 is followed by "b" and 0xDC00 by a nul, so neither forms a pair. The nul is not
        // white space, so trimming leaves it in place.
        QTest::addColumn<QString>("note");
        QString lone = u"a"_s;
        lone += QChar(0xD800);
        lone += u"b\\c"_s;
        lone += QChar(0xDC00);
        lone += QChar(0);
        QTest::newRow("lone surrogates, nul, backslash") << lone;
        QTest::newRow("template-like") << u"%1 {} %@ %d %% ${x} {{y}} \\u0041"_s;
        // 1 << 20 is 1,048,576 letters. The line break behind them is followed by a backslash, so
        // trimming does not reach it.
        QTest::newRow("1 MB") << QString(1 << 20, u'x') + u"\"\n\\"_s;
    }

    void oddNotesReachTheHook()
    {
        QFETCH(QString, note);
        Rig rig(Kind::terminal, Line::live, false);
        std::optional<QByteArray> read;
        // A megabyte does not fit the socket's buffer: the hook reads while the store writes.
        std::thread reader([&] { read = rig.hook.readToEnd(std::chrono::seconds(20)); });
        rig.store->decide(u"s1"_s, false, note);
        // The thread writes to read, so the result may be looked at only after join(). Nothing
        // between the thread's start and this line may leave the function early: destroying a
        // std::thread that was not joined ends the process.
        reader.join();
        QVERIFY(read);
        // The one raw line break is the end of the message; those inside the note have to arrive
        // escaped, or the hook would see the message cut short.
        QCOMPARE(read->count('\n'), 1);
        QJsonParseError error;
        const QJsonObject line = QJsonDocument::fromJson(*read, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(line["hookSpecificOutput"_L1]["decision"_L1]["message"_L1].toString(),
            u"The user denied this and wrote: "_s + note.trimmed());
        QVERIFY(!rig.chat().permission);
    }

    // Giving the keyboard back runs the shell's code, which may change the chats before the decision goes.
    void keyboardHandBackChangesTheChats_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("forget"); // else a newer request replaces the card
        QTest::newRow("terminal chat forgotten") << int(Kind::terminal) << true;
        QTest::newRow("terminal card replaced") << int(Kind::terminal) << false;
        QTest::newRow("desktop chat forgotten") << int(Kind::desktop) << true;
        QTest::newRow("desktop card replaced") << int(Kind::desktop) << false;
    }

    // decide() calls releaseKeyboard before it acts, so the card it was pressed on may be gone
    // when the call returns. It must then drop the decision instead of applying it to the newer
    // card or to a chat that no longer exists.
    void keyboardHandBackChangesTheChats()
    {
        QFETCH(int, kind);
        QFETCH(bool, forget);
        Rig rig(Kind(kind), Line::live, false);
        HookPair newerHook;
        PendingPermission newer;
        newer.toolName = u"Edit"_s;
        newer.arrived = rig.clock.now();
        newer.connection = newerHook.connection;
        // Replaces the counter that the rig installed. It runs inside decide(), and may run more
        // than once without harm: forgetting again or setting the same newer card leaves the same
        // state.
        rig.store->releaseKeyboard = [&] {
            if (forget) {
                rig.store->forget(u"s1"_s);
                return;
            }
            AgentSession chat = rig.chat();
            chat.permission = newer;
            AgentStoreTestAccess::setSession(*rig.store, chat);
        };
        rig.store->decide(u"s1"_s, false, u"not this"_s);
        rig.settle();
        QVERIFY(rig.desktop.calls().isEmpty());
        if (forget) {
            QVERIFY(!rig.store->session(u"s1"_s));
            // Forgetting the chat closes its connection with nothing written, so the hook reads an
            // empty answer instead of the denial.
            QCOMPARE(rig.hook.readToEnd(), std::optional<QByteArray>(QByteArray())); // let go unanswered
        } else {
            QCOMPARE(rig.chat().permission, std::optional(newer));
            // Both hooks still wait: the decision went neither to the card it was meant for nor to
            // the one that replaced it.
            QVERIFY(rig.hook.open());
            QVERIFY(newerHook.open());
        }
        // A dropped decision takes its note along; it must not turn up as a draft.
        QVERIFY(rig.store->drafts().isEmpty());
    }

    // The store may go while a confirmation or a bridge job is out, at any of its steps.
    void storeGoesWhileWorkIsOut_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("step");
        // Four steps for three routes give 12 rows. Step 0 removes the store right after the
        // press, before any queue has run; step 3 does so after three rounds of work.
        for (int step = 0; step < 4; ++step) {
            QTest::addRow("confirming %d", step) << int(Kind::vscode) << int(Line::live) << step;
            QTest::addRow("desktop %d", step) << int(Kind::desktop) << int(Line::live) << step;
            QTest::addRow("vscode bridge %d", step) << int(Kind::vscode) << int(Line::placeholder) << step;
        }
    }

    // Queued jobs and timers outlive the store that started them, so they must cope with its
    // absence when they run.
    void storeGoesWhileWorkIsOut()
    {
        QFETCH(int, kind);
        QFETCH(int, line);
        QFETCH(int, step);
        Rig rig(Kind(kind), Line(line), true);
        rig.store->decide(u"s1"_s, false, u"note"_s);
        // A round runs the detached work, moves the clock by one poll and then runs the
        // main-thread work. The store thus goes away between different stages of the job.
        for (int i = 0; i < step; ++i) {
            rig.executor.runDetached();
            rig.clock.advance(250ms);
            rig.executor.runMain();
        }
        // From here on the rig's helpers that read the store, such as chat(), must not be used.
        rig.store.reset();
        // Ten polls cover 2.5 s, longer than the 2 s of a full check, so leftover timers have had
        // their turn before they are counted.
        for (int poll = 0; poll < 10; ++poll) {
            rig.clock.advance(250ms);
            rig.settle();
        }
        QCOMPARE(rig.clock.pendingTimers(), 0);
    }

    // Covers a chat without a card and an id with no chat. Neither may give the keyboard back, so
    // the card has to be looked up before releaseKeyboard is called.
    void missingCardDoesNothing()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        int releases = 0;
        store.releaseKeyboard = [&] { ++releases; };
        AgentStoreTestAccess::setSession(store, AgentSession(u"s1"_s, fixture.clock.now()));
        fixture.settle();
        store.decide(u"s1"_s, true, {});
        store.decide(u"nobody"_s, false, u"x"_s);
        fixture.settle();
        QCOMPARE(releases, 0);
        QCOMPARE(fixture.followUps.collapses, QList<double>{});
    }
};

// Runs the tests with a QCoreApplication, without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAgentStoreDecisions)
#include "tst_agentstoredecisions.moc"
