/*
 * Checks how permission requests survive hiding the notch, from the pure verdict up to a real hook
 * process on a real socket. Two table tests call heldVerdict and noticeTool directly; the rest
 * drive an AgentStore from StoreFixture, where messages go in as JSON and queued work runs when
 * the test runs or settles the fixture's executor. Evidence comes from two files written by the
 * helpers, a transcript and a VS Code extension log, tied together by the call id toolu_held.
 * Order matters in the store tests: what is checked before settle() is the state while a verdict
 * is still outstanding, and what is checked after it is the result.
 */
#include "TestSupport.h"
#include "notch/logic/DangerCheck.h"
#include "store/HeldRequests.h"
#include "store/hooksocket/SocketServer.h"
#include "store/text/L10n.h"
#include "support/StoreFixture.h"
#include "support/TranscriptLines.h"

#include <QProcess>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Each host is the set of fields a hook message carries about where its chat runs. hostOf picks
// one of them by the name in a test row.
const QJsonObject vscodeHost{ { "entrypoint"_L1, "claude-vscode"_L1 }, { "vscode_pid"_L1, "4242"_L1 } };
const QJsonObject desktopHost{ { "entrypoint"_L1, "claude-desktop"_L1 } };
const QJsonObject terminalHost{ { "entrypoint"_L1, "cli"_L1 }, { "term_program"_L1, "iTerm.app"_L1 },
    { "tty"_L1, "/dev/ttys003"_L1 } };

// The same input in two forms: npmTest goes into the request, npmTestJson into the transcript.
// They must stay equal, because a call whose input differs from the request's does not count as
// the held one and the verdict becomes unknown.
const QJsonObject npmTest{ { "command"_L1, "npm test"_L1 } };
const QByteArray npmTestJson = R"({"command":"npm test"})";

// Compared in full with the session's message, so a change to the wording has to be made here too.
const QString stillWaiting
    = L("Claude may still be waiting for your answer. Answer in the Claude Code window.");

// What a chat's transcript holds about the request.
enum class Call { none, open, answered, otherInput, tooOld, atTheSlack };
// Which extension logs exist.
enum class Logs { none, notStarted, started, dayOld };

// The extension's log of one VS Code window, changed `age` seconds before `now`.
void writeExtensionLog(const QString& configFolder, const QByteArray& content, const QDateTime& now, int age)
{
    // configFolder must be the very folder the code under test looks in: the `config` argument of
    // heldVerdict, or the fixture's configHome() when a store does the reading.
    const QString path = configFolder
        + u"/Code/logs/20250601T100000/window1/exthost/Anthropic.claude-code/Claude VSCode.log"_s;
    // A failed QVERIFY leaves the function with a plain return, which is why this helper returns
    // void.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // The content has to reach the file before its time is set. Data still buffered would be
    // written on close, and that write would move the modification time to the wall clock.
    file.flush();
    QVERIFY(file.setFileTime(now.addSecs(-age), QFileDevice::FileModificationTime));
}

// Each value of Logs decides between no log at all, a log that does not mention toolu_held, and
// one that does. For Logs::none not even the folder is created here.
void writeLogs(Logs logs, const QString& configFolder, const QDateTime& now)
{
    const QByteArray startedLine = "2025-06-01 12:00:02.000 [info] From claude: [DEBUG] executing tool Bash "
                                   "toolUseId=toolu_held\n";
    const QByteArray otherLine = "2025-06-01 12:00:02.000 [info] From claude: [DEBUG] executing tool Bash "
                                 "toolUseId=toolu_other\n";
    switch (logs) {
    case Logs::none:
        return;
    case Logs::notStarted:
        // A log naming only another call is still evidence: it shows that a log exists and that
        // toolu_held has not started. That is what sets this case apart from Logs::none.
        return writeExtensionLog(configFolder, otherLine, now, 60);
    case Logs::started:
        // The line that matters comes second, so looking at the first line alone would miss it.
        return writeExtensionLog(configFolder, otherLine + startedLine, now, 60);
    case Logs::dayOld:
        // 86,460 s is one minute past a day. The content is the same as for notStarted, so the
        // file's modification time is all that tells the two cases apart.
        return writeExtensionLog(configFolder, otherLine, now, 86'400 + 60);
    }
}

// A transcript in `dir` with the call `toolu_held` of `tool` made shortly before `arrived`, as `call` says.
QString writeTranscript(const QTemporaryDir& dir, Call call, const QByteArray& tool, const QDateTime& arrived)
{
    using namespace TranscriptLines;
    // Every transcript starts with a prompt one minute before the request, so Call::none gives a
    // readable transcript without a call, not an empty file.
    QList<QByteArray> lines{ prompt("run the tests", at(arrived.addSecs(-60))) };
    const QByteArray made = at(arrived.addSecs(-2));
    switch (call) {
    case Call::none:
        break;
    case Call::open:
        lines.append(toolUse("toolu_held", tool, npmTestJson, made));
        break;
    case Call::answered:
        lines.append(toolUse("toolu_held", tool, npmTestJson, made));
        // The result is stamped 5 s after the request. In verdicts() that is even later than
        // `now`, which is arrived + 1 s, and the call still counts as answered.
        lines.append(toolResult("toolu_held", at(arrived.addSecs(5))));
        break;
    case Call::otherInput:
        // Id, tool and time all fit the request; only the command differs. The id cannot settle
        // the match, since the request itself carries none.
        lines.append(toolUse("toolu_held", tool, R"({"command":"npm run lint"})", made));
        break;
    case Call::tooOld:
        // One second outside the window that starts 30 s before the request. With arrived at
        // 09:30:00 the window opens at 09:29:30: this call, at 09:29:29, is too old, while the one
        // of atTheSlack, at 09:29:30, still counts. The lower bound is inclusive.
        lines.append(toolUse("toolu_held", tool, npmTestJson, at(arrived.addSecs(-31))));
        break;
    case Call::atTheSlack:
        lines.append(toolUse("toolu_held", tool, npmTestJson, at(arrived.addSecs(-30))));
        break;
    }
    return transcriptIn(dir, lines);
}

// session_id goes in last, so `id` wins over a session_id passed in `extra`.
QJsonObject payload(const QString& id, std::initializer_list<std::pair<QString, QJsonValue>> extra)
{
    QJsonObject payload(extra);
    payload.insert("session_id"_L1, id);
    return payload;
}

// A transcript of nullopt leaves transcript_path out of the message altogether, which is not the
// same as sending an empty path.
QJsonObject request(const QString& id, const QString& tool, const QJsonObject& input,
    const std::optional<QString>& transcript, const QJsonObject& host)
{
    QJsonObject body = payload(id, { { "tool_name"_L1, tool }, { "tool_input"_L1, input } });
    if (transcript)
        body.insert("transcript_path"_L1, *transcript);
    return StoreFixture::message(u"PermissionRequest"_s, body, host);
}

// Any kind other than "vscode" or "desktop" gives the terminal host, so a misspelt name in a row
// would run as a terminal chat without an error.
QJsonObject hostOf(const QString& kind)
{
    if (kind == "vscode"_L1)
        return vscodeHost;
    if (kind == "desktop"_L1)
        return desktopHost;
    return terminalHost;
}

} // namespace

// The hidden notch: hiding lets every held hook go, requests that come while hidden are only noted, and
// showing again rebuilds a card only for what the transcript (and VS Code's log) shows as still open.
class TestHiddenNotch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init before each test function and again before each data row, so the call is
    // made afresh for every case.
    void init() { TestSupport::failOnWarnings(); }

    // The rows pin down three outcomes. `answered` needs a result in the transcript, or a VS Code
    // log that shows the call started. `pending` needs a VS Code chat, a matching open call inside
    // the window and a recent log without that call. What falls between them is `unknown`, so a
    // card is not rebuilt on a guess.
    void verdicts_data()
    {
        QTest::addColumn<bool>("withTranscript");
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("vscode");
        QTest::addColumn<Logs>("logs");
        QTest::addColumn<HeldState>("expected");

        const QString bash = u"Bash"_s;
        const QString question = u"AskUserQuestion"_s;
        // This row and the next three keep VS Code and the notStarted log, the setting in which a
        // matching open call would be pending. Only the transcript can therefore be the cause of
        // `unknown`.
        QTest::newRow("no transcript")
            << false << Call::none << bash << true << Logs::notStarted << HeldState::unknown;
        QTest::newRow("no call") << true << Call::none << bash << true << Logs::notStarted
                                 << HeldState::unknown;
        QTest::newRow("call with other input")
            << true << Call::otherInput << bash << true << Logs::notStarted << HeldState::unknown;
        QTest::newRow("call before the slack")
            << true << Call::tooOld << bash << true << Logs::notStarted << HeldState::unknown;
        QTest::newRow("VS Code, open, made right at the slack")
            << true << Call::atTheSlack << bash << true << Logs::notStarted << HeldState::pending;
        QTest::newRow("answered in the terminal")
            << true << Call::answered << bash << false << Logs::none << HeldState::answered;
        // The log does not show the call starting, yet the result in the transcript decides. The
        // transcript's answer goes before the log's silence.
        QTest::newRow("answered in VS Code")
            << true << Call::answered << bash << true << Logs::notStarted << HeldState::answered;
        QTest::newRow("VS Code, open, log without the call")
            << true << Call::open << bash << true << Logs::notStarted << HeldState::pending;
        QTest::newRow("VS Code, open, log shows it started")
            << true << Call::open << bash << true << Logs::started << HeldState::answered;
        // A stale log counts like no log: its silence about the call says nothing about today.
        QTest::newRow("VS Code, open, only a log older than a day")
            << true << Call::open << bash << true << Logs::dayOld << HeldState::unknown;
        QTest::newRow("VS Code, open, no log")
            << true << Call::open << bash << true << Logs::none << HeldState::unknown;
        // Differs from the pending row for Bash only in the tool. The log's silence is not taken
        // as proof that a question is still open.
        QTest::newRow("VS Code question, open")
            << true << Call::open << question << true << Logs::notStarted << HeldState::unknown;
        // The log in the config folder belongs to VS Code chats. For a chat elsewhere it must not
        // turn an open call into a pending one.
        QTest::newRow("terminal, open, a VS Code log exists")
            << true << Call::open << bash << false << Logs::notStarted << HeldState::unknown;
    }

    void verdicts()
    {
        QFETCH(bool, withTranscript);
        QFETCH(Call, call);
        QFETCH(QString, tool);
        QFETCH(bool, vscode);
        QFETCH(Logs, logs);
        QFETCH(HeldState, expected);

        QTemporaryDir dir;
        const QString config = dir.filePath(u"config"_s);
        // Fixed times make the window edges exact, and nothing here depends on the wall clock: the
        // log file's time is set relative to `now` as well.
        const QDateTime arrived = QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);
        const QDateTime now = arrived.addSecs(1);
        writeLogs(logs, config, now);
        const std::optional<QString> transcript = withTranscript
            ? std::optional(writeTranscript(dir, call, tool.toUtf8(), arrived))
            : std::nullopt;
        // The fourth argument is the start of the window, already moved back by 30 s; heldVerdict
        // gets no separate slack. showingAppliesTheVerdict checks that the store uses the same 30
        // s.
        QCOMPARE(heldVerdict(transcript, tool, npmTest, arrived.addSecs(-30), vscode, config, now), expected);
    }

    // The rule the rows fix: find the phrase "permission to use" with exact case, then take the
    // first word after it that is not empty, where both spaces and line feeds end a word.
    void noticeTools_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("tool"); // empty for none

        QTest::newRow("plain") << u"Claude needs your permission to use Bash"_s << u"Bash"_s;
        QTest::newRow("ends at a line feed")
            << u"Claude needs your permission to use Write\nto save it"_s << u"Write"_s;
        QTest::newRow("ends at a space")
            << u"Claude needs your permission to use Edit on a.txt"_s << u"Edit"_s;
        // After "use" come two spaces and a line feed. Splitting there yields empty words before
        // "Bash"; taking the first word as it stands would give an empty tool name.
        QTest::newRow("empty words skipped") << u"Claude needs your permission to use  \nBash"_s << u"Bash"_s;
        QTest::newRow("MCP tool") << u"Claude needs your permission to use mcp__git__status"_s
                                  << u"mcp__git__status"_s;
        QTest::newRow("nothing after the phrase") << u"Claude needs your permission to use "_s << QString();
        QTest::newRow("case matters") << u"Claude needs your Permission To Use Bash"_s << QString();
        QTest::newRow("another notice") << u"Claude is waiting for your input"_s << QString();
    }

    void noticeTools()
    {
        QFETCH(QString, notice);
        QFETCH(QString, tool);
        // nullopt is turned into an empty string so that it can be compared with the column, where
        // empty stands for no tool.
        QCOMPARE(noticeTool(notice).value_or(QString()), tool);
    }

    // A notice that Claude Code needs permission, with no hook held, rebuilds a card from the transcript.
    void noticeRebuildsACard_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QList<QByteArray>>("lines"); // "@A" is a time 5 s ago, "@B" one 700 s ago
        QTest::addColumn<bool>("withTranscript");
        QTest::addColumn<QString>("tool"); // empty: no card
        QTest::addColumn<bool>("danger");
        QTest::addColumn<bool>("diff");

        using namespace TranscriptLines;
        // Rows are built before the fixture and its clock exist, so times are placeholders that
        // the test fills in. The command is one the danger check reports, hence danger = true in
        // the rows that use it and get a card.
        const QList<QByteArray> openBash{ toolUse("toolu_1", "Bash", R"({"command":"rm -rf build"})", "@A") };
        // A Write call with a path and content is what gives the card a diff, and it raises no
        // danger note.
        const QList<QByteArray> openWrite{ toolUse(
            "toolu_1", "Write", R"({"file_path":"/p/notes.md","content":"hello\n"})", "@A") };
        const QString bashNotice = u"Claude needs your permission to use Bash"_s;
        QTest::newRow("VS Code") << u"vscode"_s << bashNotice << openBash << true << u"Bash"_s << true
                                 << false;
        QTest::newRow("desktop app") << u"desktop"_s << bashNotice << openBash << true << u"Bash"_s << true
                                     << false;
        QTest::newRow("tool word ends at a line feed")
            << u"vscode"_s << u"Claude needs your permission to use Write\nnotes.md"_s << openWrite << true
            << u"Write"_s << false << true;
        // The same notice and transcript as in the first row; only the host differs. A terminal
        // chat waits without a card.
        QTest::newRow("terminal chat")
            << u"terminal"_s << bashNotice << openBash << true << QString() << false << false;
        QTest::newRow("no transcript")
            << u"vscode"_s << bashNotice << openBash << false << QString() << false << false;
        QTest::newRow("question") << u"vscode"_s << u"Claude needs your permission to use AskUserQuestion"_s
                                  << QList<QByteArray>{ toolUse(
                                         "toolu_1", "AskUserQuestion", R"({"questions":[]})", "@A") }
                                  << true << QString() << false << false;
        QTest::newRow("another notice") << u"vscode"_s << u"Claude is waiting for your input"_s << openBash
                                        << true << QString() << false << false;
        // Together with the rows that use "@A", this places the notice's window somewhere between
        // 5 s and 700 s; the exact limit is not tested here.
        QTest::newRow("call older than the window")
            << u"vscode"_s << bashNotice
            << QList<QByteArray>{ toolUse("toolu_1", "Bash", R"({"command":"ls"})", "@B") } << true
            << QString() << false << false;
        // Only the newest call is considered. toolu_1 is open, recent and of the right tool, but
        // toolu_2 came after it and has its result, so no card may be built from toolu_1.
        QTest::newRow("newest call answered, an older one open")
            << u"vscode"_s << bashNotice
            << QList<QByteArray>{ toolUse("toolu_1", "Bash", R"({"command":"ls"})", "@A"),
                   toolUse("toolu_2", "Bash", R"({"command":"pwd"})", "@A"), toolResult("toolu_2", "@A") }
            << true << QString() << false << false;
    }

    void noticeRebuildsACard()
    {
        QFETCH(QString, host);
        QFETCH(QString, notice);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(bool, withTranscript);
        QFETCH(QString, tool);
        QFETCH(bool, danger);
        QFETCH(bool, diff);

        StoreFixture fixture;
        fixture.ownFollowUps = true;
        AgentStore& store = fixture.makeStore();
        QTemporaryDir dir;
        const QByteArray recent = TranscriptLines::at(fixture.clock.now().addSecs(-5));
        const QByteArray old = TranscriptLines::at(fixture.clock.now().addSecs(-700));
        for (QByteArray& line : lines)
            line.replace("@A", recent).replace("@B", old);
        // The file is written in every row. Without withTranscript the message simply does not
        // name it, so the row shows that the store does not find it by itself.
        const QString transcript = TranscriptLines::transcriptIn(dir, lines);
        QJsonObject body = payload(u"s1"_s, { { "message"_L1, notice } });
        if (withTranscript)
            body.insert("transcript_path"_L1, transcript);
        fixture.deliver(StoreFixture::message(u"Notification"_s, body, hostOf(host)));

        // A copy, so that the reference to its permission taken below stays valid for the rest of
        // the test.
        const AgentSession session = *store.session(u"s1"_s);
        // Holds in every row: the notice makes the chat wait whether or not a card can be built.
        QCOMPARE(session.status, AgentStatus::needsInput);
        QCOMPARE(session.permission ? session.permission->toolName : QString(), tool);
        if (tool.isEmpty())
            return;
        const PendingPermission& card = *session.permission;
        QVERIFY(!card.rawInput.isEmpty());
        QVERIFY(!card.summary.isEmpty());
        QCOMPARE(card.danger.has_value(), danger);
        QCOMPARE(card.diff.has_value(), diff);
        // No hook is waiting for a decision, so the card has a connection object, but one that
        // reports it cannot answer.
        QVERIFY(card.connection && !card.connection->canAnswer());
        QVERIFY(card.inDialog);
        // The card counts from the moment the notice came in, not from the call in the transcript
        // 5 s earlier.
        QCOMPARE(card.arrived, fixture.clock.now());
        QVERIFY(card.questions.isEmpty());
    }

    // The transcript is read, and the danger check run, when the notice comes in on its connection's thread,
    // so the GUI thread never waits on either; a notice that does not name its chat's host and transcript is
    // still matched against the chat's own.
    void noticeIsReadBeforeTheGuiThreadHandlesIt()
    {
        StoreFixture fixture;
        fixture.ownFollowUps = true;
        AgentStore& store = fixture.makeStore();
        QTemporaryDir dir;
        using namespace TranscriptLines;
        const auto writeOpenCall = [&] {
            return transcriptIn(dir,
                { toolUse("toolu_1", "Bash", R"({"command":"rm -rf build"})",
                    at(fixture.clock.now().addSecs(-5))) });
        };
        const QString transcript = writeOpenCall();
        const QJsonObject notice = payload(u"s1"_s,
            { { "message"_L1, "Claude needs your permission to use Bash"_L1 },
                { "transcript_path"_L1, transcript } });
        HookPair hook;
        // receive() is called directly so that the main-thread part stays queued. The transcript
        // is deleted before runMain() runs it, so a card can appear only if receive() had already
        // read the file. With the deletion after runMain(), a late read would go unnoticed.
        store.receive(StoreFixture::message(u"Notification"_s, notice, vscodeHost), hook.connection);
        QVERIFY(QFile::remove(transcript));
        fixture.executor.runMain();
        const std::optional<PendingPermission> card = store.session(u"s1"_s)->permission;
        QVERIFY(card);
        QCOMPARE(card->toolName, u"Bash"_s);
        QCOMPARE(
            card->danger, DangerCheck::check(u"Bash"_s, QJsonObject{ { "command"_L1, "rm -rf build"_L1 } }));

        // Stop clears the card, so the one checked at the end must come from the second notice.
        fixture.deliver(StoreFixture::message(u"Stop"_s, payload(u"s1"_s, {}), vscodeHost));
        QVERIFY(!store.session(u"s1"_s)->permission);
        // The second notice carries neither a host nor a transcript path. The file therefore has
        // to be back at the path the first notice named, which is the one the store knows for this
        // chat.
        writeOpenCall();
        fixture.deliver(StoreFixture::message(u"Notification"_s,
            payload(u"s1"_s, { { "message"_L1, "Claude needs your permission to use Bash"_L1 } })));
        QCOMPARE(
            store.session(u"s1"_s)->permission ? store.session(u"s1"_s)->permission->toolName : QString(),
            u"Bash"_s);
    }

    // Hiding with a request held in two chats: both hooks end with no answer and go on at once, both chats
    // keep waiting, and a request that comes while hidden is let go as well. The real hook script and socket.
    void hidingLetsEveryHookGo()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        QSignalSpy hiddenChanges(&store, &AgentStore::notchHiddenChanged);
        const Paths& paths = fixture.paths;
        // The script runs as its own process from the fixture's path, so the copy needs the
        // execute permission before QProcess can start it.
        QVERIFY(QFile::copy(QStringLiteral(CORVATH_HOOK_PROGRAM), paths.hookScript()));
        QVERIFY(QFile::setPermissions(
            paths.hookScript(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const auto server = std::make_shared<SocketServer>(paths.socketPath(),
            [&store](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
                store.receive(message, connection);
            });
        // A false result from start() is the good case.
        QVERIFY(!server->start());

        std::vector<std::unique_ptr<QProcess>> hooks;
        const auto runHook = [&](const QString& id, const QString& tool) {
            auto hook = std::make_unique<QProcess>();
            hook->setProgram(paths.hookScript());
            hook->setArguments({ u"claude"_s, u"PermissionRequest"_s });
            hook->start();
            hook->write(QJsonDocument(
                payload(
                    id, { { "tool_name"_L1, tool }, { "tool_input"_L1, npmTest }, { "cwd"_L1, "/p"_L1 } }))
                            .toJson(QJsonDocument::Compact));
            // Closing standard input gives the hook the end of its message; a reader that waits
            // for end of input would otherwise hang.
            hook->closeWriteChannel();
            hooks.push_back(std::move(hook));
        };
        runHook(u"s1"_s, u"Bash"_s);
        runHook(u"s2"_s, u"Edit"_s);
        // The comma expression runs the executor on every poll and then counts the cards. Messages
        // arrive over the socket at their own pace and take effect only when the executor runs, so
        // counting alone would never reach 2. The outer parentheses keep the commas inside one
        // macro argument.
        QTRY_COMPARE_WITH_TIMEOUT((fixture.executor.runAll(),
                                      int(std::ranges::count_if(store.sessions(),
                                          [](const AgentSession& s) { return s.permission.has_value(); }))),
            2, 10'000);
        // The fixture's clock has not been moved, so this one time is the arrival of both
        // requests, whichever hook was faster.
        const QDateTime arrived = fixture.clock.now();
        for (const auto& hook : hooks)
            QCOMPARE(hook->state(), QProcess::Running); // both hooks wait for their answer

        // Puts the notch into a state where hiding has something to clear: pinned, hovered,
        // expanded and with a collapse task set.
        AgentStoreTestAccess::setPinned(store, u"s1"_s);
        store.setHovering(true);
        AgentStoreTestAccess::setExpanded(store, true);
        // Handles share their state: the store gets this one, and its cancelling is seen here
        // through isCancelled().
        const TaskHandle collapse;
        AgentStoreTestAccess::setCollapseTask(store, collapse);
        QVERIFY(store.expanded());
        store.toggleNotchVisibility();

        QVERIFY(store.notchHidden());
        QCOMPARE(hiddenChanges.size(), 1);
        QCOMPARE(hiddenChanges.at(0).at(0).toBool(), true);
        QVERIFY(!store.expanded());
        QVERIFY(!store.hovering());
        QVERIFY(!store.pinnedID());
        QVERIFY(collapse.isCancelled());
        for (const auto& hook : hooks) {
            // The test does not run the executor between hiding and this wait, so the hooks have
            // to be let go by the toggle itself.
            QVERIFY(hook->waitForFinished(10'000));
            QCOMPARE(hook->exitCode(), 0);
            QCOMPARE(hook->readAllStandardOutput(), QByteArray()); // no answer line: Claude Code asks itself
        }
        QCOMPARE(store.heldWhileHidden().size(), 2);
        QCOMPARE(store.heldWhileHidden().value(u"s1"_s), (HeldRequest{ u"Bash"_s, npmTest, arrived }));
        QCOMPARE(store.heldWhileHidden().value(u"s2"_s), (HeldRequest{ u"Edit"_s, npmTest, arrived }));
        for (const AgentSession& session : store.sessions()) {
            QVERIFY(!session.permission);
            QCOMPARE(session.status, AgentStatus::needsInput);
        }

        // A request while hidden is only noted; its hook goes on at once.
        hooks.clear();
        // Drops the two finished processes so that front() is the next hook. The clock moves on 2
        // s so that the new note can be told from the old one by its arrival.
        fixture.clock.advance(2s);
        runHook(u"s1"_s, u"Write"_s);
        // The executor has to run here too: the hook ends only once the store has handled its
        // request.
        QTRY_VERIFY_WITH_TIMEOUT(
            (fixture.executor.runAll(), hooks.front()->state() == QProcess::NotRunning), 10'000);
        QCOMPARE(hooks.front()->exitCode(), 0);
        QCOMPARE(hooks.front()->readAllStandardOutput(), QByteArray());
        // One note is kept per chat, and the newest wins: s1 goes from Bash at `arrived` to Write
        // at `arrived` + 2 s.
        QCOMPARE(store.heldWhileHidden().value(u"s1"_s).tool, u"Write"_s);
        QCOMPARE(store.heldWhileHidden().value(u"s1"_s).arrived, arrived.addSecs(2));
        QVERIFY(!store.session(u"s1"_s)->permission);
        QCOMPARE(fixture.followUps.shown.size(), 2); // only the two requests before hiding opened the notch

        // Showing again takes the notes at once; without transcripts the chats say where to answer.
        store.toggleNotchVisibility();
        QVERIFY(!store.notchHidden());
        QCOMPARE(hiddenChanges.size(), 2);
        QCOMPARE(hiddenChanges.at(1).at(0).toBool(), false);
        // Checked before settle(): the notes leave the store when it is shown, not when the
        // verdicts come back, so a second toggle cannot handle them twice.
        QVERIFY(store.heldWhileHidden().isEmpty());
        // Works out the verdicts. The payloads named no transcript, so both are unknown and the
        // chats get the message instead of a card.
        fixture.settle();
        for (const AgentSession& session : store.sessions()) {
            QVERIFY(!session.permission);
            QCOMPARE(session.status, AgentStatus::needsInput);
            QCOMPARE(session.message(), stillWaiting);
        }
        // The server's callback holds the store by reference, so it is stopped while the store
        // still exists.
        server->stop();
    }

    // What showing again does with each verdict.
    void showingAppliesTheVerdict_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<Call>("call");
        QTest::addColumn<Logs>("logs");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("waitingMessage");

        const int needsInput = int(AgentStatus::needsInput);
        // How a verdict shows in the chat: answered sets it to working with neither card nor
        // message, pending brings a card back, and unknown keeps it waiting with the message that
        // says where to answer.
        QTest::newRow("answered in the terminal while hidden")
            << u"terminal"_s << Call::answered << Logs::none << int(AgentStatus::working) << false << false;
        QTest::newRow("VS Code, still open")
            << u"vscode"_s << Call::open << Logs::notStarted << needsInput << true << false;
        QTest::newRow("VS Code, taken in the editor")
            << u"vscode"_s << Call::open << Logs::started << int(AgentStatus::working) << false << false;
        // The log would support a pending verdict in VS Code, but this chat runs in a terminal, so
        // the open call stays unknown.
        QTest::newRow("terminal, open")
            << u"terminal"_s << Call::open << Logs::notStarted << needsInput << false << true;
        QTest::newRow("desktop app, open")
            << u"desktop"_s << Call::open << Logs::notStarted << needsInput << false << true;
    }

    void showingAppliesTheVerdict()
    {
        QFETCH(QString, host);
        QFETCH(Call, call);
        QFETCH(Logs, logs);
        QFETCH(int, status);
        QFETCH(bool, card);
        QFETCH(bool, waitingMessage);

        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        QTemporaryDir dir;
        const QDateTime arrived = fixture.clock.now();
        const QString transcript = writeTranscript(dir, call, "Bash", arrived);
        writeLogs(logs, fixture.paths.configHome(), arrived);
        HookPair hook;
        fixture.deliver(request(u"s1"_s, u"Bash"_s, npmTest, transcript, hostOf(host)), hook.connection);
        const QUuid first = store.session(u"s1"_s)->permission->id;
        // The first delivery itself opens the notch and may start a watch. The counts are taken
        // here so that the checks below see only what showing again adds.
        const qsizetype shown = fixture.followUps.shown.size();
        const qsizetype watches = fixture.followUps.watches.size();

        store.toggleNotchVisibility();
        QVERIFY(hook.ended());
        // Separates the time of showing from the time of arrival, so the checks on updatedAt,
        // arrived and the watch's start can tell which of the two was used.
        fixture.clock.advance(800ms);
        store.toggleNotchVisibility();
        QVERIFY(!store.session(u"s1"_s)->permission); // the verdict is still being worked out
        fixture.settle();

        const AgentSession session = *store.session(u"s1"_s);
        QCOMPARE(int(session.status), status);
        QCOMPARE(session.updatedAt, fixture.clock.now());
        QCOMPARE(session.message() == stillWaiting, waitingMessage);
        QVERIFY(!session.longMessage());
        QCOMPARE(fixture.followUps.shown.size(), shown); // restoring never opens the notch
        QCOMPARE(session.permission.has_value(), card);
        if (!card) {
            // Without a card there is nothing to follow, so no watch may be added.
            QCOMPARE(fixture.followUps.watches.size(), watches);
            return;
        }
        const PendingPermission& rebuilt = *session.permission;
        // The rebuilt card is a new one, so whatever still refers to the first id cannot act on
        // it.
        QVERIFY(rebuilt.id != first);
        QCOMPARE(rebuilt.toolName, u"Bash"_s);
        QCOMPARE(rebuilt.rawInput, npmTest);
        QCOMPARE(rebuilt.summary, u"npm test"_s);
        QVERIFY(rebuilt.connection && !rebuilt.connection->canAnswer());
        QVERIFY(rebuilt.inDialog);
        QCOMPARE(rebuilt.arrived, fixture.clock.now());
        QCOMPARE(fixture.followUps.watches.size(), watches + 1);
        const RecordingFollowUps::Watch& watch = fixture.followUps.watches.last();
        QCOMPARE(watch.permission, rebuilt.id);
        QCOMPARE(watch.transcript, transcript);
        // The watch starts from the original arrival minus 30 s, although the card's own `arrived`
        // is 800 ms later. Counting from the time of showing would move the window and could leave
        // out the call.
        QCOMPARE(watch.since, arrived.addSecs(-30));
    }

    // A rebuilt card carries the danger note and the diff preview like any other.
    void rebuiltCardKeepsItsWarnings()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        QTemporaryDir dir;
        const QDateTime arrived = fixture.clock.now();
        const QJsonObject risky{ { "command"_L1, "rm -rf build"_L1 } };
        using namespace TranscriptLines;
        // The transcript must hold the same command as the request, or the call would not match
        // and no card would come back.
        const QString transcript = transcriptIn(
            dir, { toolUse("toolu_held", "Bash", R"({"command":"rm -rf build"})", at(arrived.addSecs(-1))) });
        writeLogs(Logs::notStarted, fixture.paths.configHome(), arrived);
        fixture.deliver(request(u"s1"_s, u"Bash"_s, risky, transcript, vscodeHost));
        store.toggleNotchVisibility();
        store.toggleNotchVisibility();
        fixture.settle();
        const PendingPermission card = *store.session(u"s1"_s)->permission;
        QCOMPARE(card.danger, DangerCheck::check(u"Bash"_s, risky));
        // The comparison above would also hold if both sides were empty; this makes sure there is
        // a danger note.
        QVERIFY(card.danger);
    }

    // A chat that changed while hidden, or before its verdict came back, keeps what it has now.
    void changedChatsAreLeftAlone_data()
    {
        // `change` is either the name of a hook event, sent as it is, or a word that makeChange
        // handles itself. With beforeShowing the change comes while the notch is hidden, otherwise
        // between showing and the verdict.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("beforeShowing");

        QTest::newRow("new chat start while hidden") << u"SessionStart"_s << true;
        QTest::newRow("forgotten while hidden") << u"forget"_s << true;
        QTest::newRow("prompt before the verdict") << u"UserPromptSubmit"_s << false;
        QTest::newRow("new request before the verdict") << u"PermissionRequest"_s << false;
        QTest::newRow("hidden again before the verdict") << u"hide"_s << false;
        QTest::newRow("hidden and shown again before the verdict") << u"hide and show"_s << false;
        // In this row and the next two the chat ends up waiting with no card, just as it was when
        // the verdict was requested. Status and card alone cannot show that the verdict is out of
        // date.
        QTest::newRow("new turn waiting again before the verdict") << u"new turn"_s << false;
        QTest::newRow("forgotten, back and waiting before the verdict") << u"forget and wait"_s << false;
        QTest::newRow("new request gone, waiting again before the verdict") << u"request gone"_s << false;
    }

    void changedChatsAreLeftAlone()
    {
        QFETCH(QString, change);
        QFETCH(bool, beforeShowing);

        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        QTemporaryDir dir;
        const QDateTime arrived = fixture.clock.now();
        const QString transcript = writeTranscript(dir, Call::open, "Bash", arrived);
        // With the open call and this log the verdict is pending, so an unchanged chat would get
        // its card back. That is what makes an unwanted restore visible in every row.
        writeLogs(Logs::notStarted, fixture.paths.configHome(), arrived);
        fixture.deliver(request(u"s1"_s, u"Bash"_s, npmTest, transcript, vscodeHost));
        store.toggleNotchVisibility();

        // Declared outside the lambda so that the hook of a new request stays open until the test
        // ends; closing it takes the card away, as the "request gone" branch shows.
        HookPair later;
        // The chat asks again in its host's own window: it waits with no card.
        const auto waitAgain = [&] {
            fixture.deliver(StoreFixture::message(u"Notification"_s,
                payload(u"s1"_s, { { "message"_L1, "Claude is waiting for your input"_L1 } }), vscodeHost));
            QCOMPARE(store.session(u"s1"_s)->status, AgentStatus::needsInput);
        };
        const auto makeChange = [&] {
            if (change == "forget"_L1)
                store.forget(u"s1"_s);
            else if (change == "hide"_L1)
                store.toggleNotchVisibility();
            else if (change == "hide and show"_L1) {
                store.toggleNotchVisibility();
                store.toggleNotchVisibility();
            } else if (change == "request gone"_L1) {
                fixture.deliver(request(u"s1"_s, u"Edit"_s, {}, transcript, vscodeHost), later.connection);
                later.closeHook();
                // The closing is noticed asynchronously. The test waits until work for the main
                // thread is queued, since running it too early would leave the card in place.
                QTRY_VERIFY(fixture.executor.pendingMain() > 0);
                fixture.executor.runMain();
                QVERIFY(!store.session(u"s1"_s)->permission);
                waitAgain();
            } else if (change == "forget and wait"_L1) {
                // The notice brings the chat back under the same id, so the id alone does not
                // prove that it is the chat the verdict was for.
                store.forget(u"s1"_s);
                waitAgain();
            } else if (change == "new turn"_L1) {
                fixture.deliver(
                    StoreFixture::message(u"UserPromptSubmit"_s, payload(u"s1"_s, {}), vscodeHost));
                waitAgain();
            } else if (change == "PermissionRequest"_L1)
                fixture.deliver(request(u"s1"_s, u"Edit"_s, {}, transcript, vscodeHost), later.connection);
            else
                fixture.deliver(StoreFixture::message(change, payload(u"s1"_s, {}), vscodeHost));
        };
        if (beforeShowing)
            makeChange();
        fixture.clock.advance(1s);
        store.toggleNotchVisibility();
        if (!beforeShowing)
            makeChange();
        // Taken after the change and before the verdict can land, so any difference after settle()
        // is the verdict's doing. For a chat forgotten while hidden, both sides are nullopt.
        const std::optional<AgentSession> before = store.session(u"s1"_s);
        fixture.settle();

        QCOMPARE(store.session(u"s1"_s), before);
        // Also holds for the row that hides the notch again: an outdated verdict must not put its
        // request back among the notes.
        QVERIFY(store.heldWhileHidden().isEmpty());
        if (change == "PermissionRequest"_L1)
            QCOMPARE(store.session(u"s1"_s)->permission->toolName, u"Edit"_s);
    }
};

// Runs on a QCoreApplication, so no display is needed, while the event loop that QProcess and the
// QTRY macros rely on is there.
QTEST_GUILESS_MAIN(TestHiddenNotch)
#include "tst_hiddennotch.moc"
