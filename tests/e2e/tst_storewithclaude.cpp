#include "ClaudeCli.h"
#include "MessagesApiStandIn.h"
#include "TestSupport.h"
#include "app/setup/HookInstaller.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/hooksocket/SocketServer.h"
#include "support/StoreFixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// The limit applies to one wait, not to one test: waitForCard() and finished() each start it
// afresh, so a test that uses both can wait for up to 240 seconds.
constexpr int cliLimit = 120'000; // ms for one whole run of the CLI

// The process ids whose command line runs `script` for `event`.
QList<qint64> hookProcesses(const QString& script, const QString& event)
{
    QList<qint64> found;
    // Linux keeps one folder per process in /proc, named by its id, next to others such as
    // /proc/sys. toLongLong() fails on those other names, which is how they are left out.
    QDirIterator proc(u"/proc"_s, QDir::Dirs | QDir::NoDotAndDotDot);
    while (proc.hasNext()) {
        const QString dir = proc.next();
        bool number = false;
        const qint64 pid = proc.fileName().toLongLong(&number);
        if (!number)
            continue;
        // A process may end between the listing and this open; it is then skipped like one that
        // never matched.
        QFile cmdline(dir + u"/cmdline"_s);
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates arguments with NUL bytes. Comparing whole arguments keeps a process
        // out that merely has the script's path inside a longer string, such as a shell's -c text.
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (arguments.contains(QFile::encodeName(script)) && arguments.contains(event.toUtf8()))
            found.append(pid);
    }
    return found;
}

// The text of a tool result, whether Claude Code wrote it as a string or as text blocks.
QString resultText(const QJsonObject& result)
{
    // A string comes back as it is. Blocks are joined without a separator, so
    // [{"text":"a"},{"text":"b"}] gives "ab", and a block without text adds nothing.
    const QJsonValue content = result.value("content"_L1);
    if (content.isString())
        return content.toString();
    QString text;
    for (const QJsonValue& block : content.toArray())
        text += block.toObject().value("text"_L1).toString();
    return text;
}

} // namespace

// The store and the real hook socket against the real Claude Code CLI, whose hooks run the real hook script:
// a chat shows up with its project, waits on a Bash permission card, and the answer given on the held
// connection decides whether the command runs.
class TestStoreWithClaude : public QObject
{
    Q_OBJECT

private:
    // One temporary home with the hooks installed, a socket server feeding a store, and the API stand-in.
    struct Rig : FakeServices
    {
        // Declared first among the members because the paths below are built from it, and so
        // destroyed last: the folder is removed only after the store, the server and the CLI
        // process are gone.
        QTemporaryDir home;
        Paths paths{ home.path(), home.filePath(u".local/share"_s), home.filePath(u".config"_s),
            home.filePath(u"tmp"_s) };
        QString project = home.filePath(u"shop"_s);
        QString outside = home.filePath(u"outside"_s);
        SystemClock clock;
        ThreadExecutor executor;
        // The server's handler holds a plain pointer to the store. With the store declared before
        // the server, the server is destroyed first.
        std::unique_ptr<AgentStore> store;
        std::shared_ptr<SocketServer> server;
        std::unique_ptr<MessagesApiStandIn> api;
        QProcess claude;
        // Keyed by session id and kept apart from the store, so a chat's history can still be read
        // after SessionEnd has removed the chat.
        QHash<QString, QList<AgentStatus>> statuses; // every status each chat went through, in order

        // The CLI goes first, so that it starts no further hooks, and the wait reaps the killed
        // process. The server is stopped here, in the destructor's body, while the store its
        // handler calls still exists. Both steps allow for a rig whose setup gave up halfway, with
        // no process running and no server made.
        ~Rig()
        {
            if (claude.state() != QProcess::NotRunning) {
                claude.kill();
                claude.waitForFinished();
            }
            if (server)
                server->stop();
        }
    };

    // Shorthand for the Bash tests: the scripted model first asks to run `command` through the
    // Bash tool, then closes with "Finished.", which the allow test looks for in the CLI's output.
    std::unique_ptr<Rig> rig(const QString& command)
    {
        return rig(MessagesApiStandIn::bashThenReply(command, u"Finished."_s));
    }

    // Builds the whole rig and starts the CLI, or returns null as soon as a step fails, which
    // callers catch with QVERIFY(rig). It does not wait for the CLI; what follows is seen through
    // waitForCard() and finished().
    std::unique_ptr<Rig> rig(MessagesApiStandIn::Script script)
    {
        auto rig = std::make_unique<Rig>();
        if (!QDir().mkpath(rig->project + u"/.git"_s) || !QDir().mkpath(rig->outside)
            || !Paths::makePrivateDir(rig->paths.stateDir())) {
            return nullptr;
        }
        if (HookInstaller::install(rig->paths))
            return nullptr;
        rig->store = std::make_unique<AgentStore>(
            StoreServices{ rig->clock, rig->executor, rig->settings, rig->paths, rig->processes,
                rig->terminal, rig->vscode, rig->desktop, rig->usage, rig->week, &rig->followUps });
        // The lambda takes the plain pointer because the unique_ptr is moved out to the caller,
        // while the Rig it points to stays at the same address. The connection ends with the
        // store, which the Rig owns.
        Rig* raw = rig.get();
        connect(rig->store.get(), &AgentStore::changed, this, [raw] {
            // The signal does not say which chat changed, so each one is looked at. A status equal
            // to the last one recorded is dropped: working, working, needsInput is kept as
            // working, needsInput.
            for (const AgentSession& session : raw->store->sessions()) {
                QList<AgentStatus>& seen = raw->statuses[session.id];
                if (seen.isEmpty() || seen.constLast() != session.status)
                    seen.append(session.status);
            }
        });
        AgentStore* store = rig->store.get();
        // The handler passes the connection on with the message, since a permission request is
        // answered later over that same connection.
        rig->server = std::make_shared<SocketServer>(rig->paths.socketPath(),
            [store](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
                store->receive(message, connection);
            });
        if (rig->server->start())
            return nullptr;
        rig->api = std::make_unique<MessagesApiStandIn>(std::move(script));
        if (!rig->api->start())
            return nullptr;
        ClaudeCli::prepare(
            rig->claude, rig->paths.home(), rig->project, rig->api->baseUrl(), u"Write the marker file"_s);
        rig->claude.start();
        return rig;
    }

    // The one chat's pending card, once it is there.
    static std::optional<PendingPermission> waitForCard(Rig& rig)
    {
        // Hands out a copy of the first pending permission, so a test can still use the card after
        // the store has dropped its own.
        const auto card = [&]() -> std::optional<PendingPermission> {
            for (const AgentSession& session : rig.store->sessions())
                if (session.permission)
                    return session.permission;
            return std::nullopt;
        };
        (void)QTest::qWaitFor(
            [&] { return card().has_value() || rig.claude.state() == QProcess::NotRunning; }, cliLimit);
        // The wait also ends when the CLI exits or the time runs out, so its result says little
        // and the store is asked once more. An empty return lets the tests print the CLI's error
        // output.
        return card();
    }

    // False when the time runs out or the CLI crashed; the exit code is left to the caller.
    // qWaitFor() keeps the event loop turning, so signals and queued calls still arrive while the
    // CLI runs.
    static bool finished(Rig& rig)
    {
        return QTest::qWaitFor([&] { return rig.claude.state() == QProcess::NotRunning; }, cliLimit)
            && rig.claude.exitStatus() == QProcess::NormalExit;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function, and a QSKIP here skips that function, so a
    // machine without the CLI reports skips rather than failures.
    void init()
    {
        TestSupport::failOnWarnings();
        if (ClaudeCli::program().isEmpty())
            QSKIP(qPrintable(ClaudeCli::skipReason()));
    }

    // Answers through the static send(), which writes to the card's connection without going
    // through decide(). This covers the path from the hook to the card and back on its own.
    void allowRunsTheCommand()
    {
        QTemporaryDir scratch;
        const QString marker = scratch.filePath(u"allowed.txt"_s);
        const QString command = u"echo allowed > '%1'"_s.arg(marker);
        const std::unique_ptr<Rig> rig = this->rig(command);
        QVERIFY(rig);

        const std::optional<PendingPermission> card = waitForCard(*rig);
        QVERIFY2(card, rig->claude.readAllStandardError().constData());
        QCOMPARE(card->toolName, u"Bash"_s);
        QCOMPARE(card->rawInput.value("command"_L1).toString(), command);
        QCOMPARE(card->summary, command);
        QVERIFY(card->connection->canAnswer());
        QCOMPARE(rig->store->sessions().size(), 1);
        // Copied, since the chat is gone from the store by the end of the test while its id is
        // still needed to look up the statuses.
        const AgentSession session = rig->store->sessions().begin().value();
        QCOMPARE(session.project, u"shop"_s);
        QCOMPARE(session.folder, rig->project);
        QCOMPARE(session.status, AgentStatus::needsInput);
        // Together with the same check after the answer, this shows that the command waited for
        // the decision and did not run beforehand.
        QVERIFY(!QFile::exists(marker));

        AgentStore::send(*card, QJsonObject{ { "behavior"_L1, "allow"_L1 } });
        QVERIFY(finished(*rig));
        QCOMPARE(rig->claude.exitCode(), 0);
        QVERIFY(rig->claude.readAllStandardOutput().contains("Finished."));
        QVERIFY(QFile::exists(marker));
        // No working stands between needsInput and done, because send() leaves the chat's status
        // alone. decide() sets working itself, as decideAllowRunsTheCommand() checks.
        QCOMPARE(rig->statuses.value(session.id),
            (QList<AgentStatus>{
                AgentStatus::idle, AgentStatus::working, AgentStatus::needsInput, AgentStatus::done }));
        QVERIFY(rig->usage.calls.contains(true)); // Stop refreshed the usage
        // SessionEnd forgot the chat, and sessions.json says so.
        QTRY_VERIFY(rig->store->sessions().isEmpty());
        // Polled, as the file may be written a little after the store's own list is empty.
        QTRY_COMPARE(QJsonDocument::fromJson([&] {
            QFile file(rig->paths.sessionsFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }())
                         .array()
                         .size(),
            0);
    }

    void denyKeepsTheCommandFromRunning()
    {
        QTemporaryDir scratch;
        const QString marker = scratch.filePath(u"denied.txt"_s);
        const std::unique_ptr<Rig> rig = this->rig(u"echo denied > '%1'"_s.arg(marker));
        QVERIFY(rig);

        const std::optional<PendingPermission> card = waitForCard(*rig);
        QVERIFY2(card, rig->claude.readAllStandardError().constData());
        // Plain characters on purpose: the check below searches the serialized JSON, where a
        // quotation mark would appear escaped and not match.
        const QString why = u"Not on this machine, please."_s;
        AgentStore::send(*card, QJsonObject{ { "behavior"_L1, "deny"_L1 }, { "message"_L1, why } });
        QVERIFY(finished(*rig));
        QVERIFY(!QFile::exists(marker));
        // Claude Code passed the reason on to the model as the tool's result.
        bool told = false;
        // A tool result travels in the request after the tool call, so the recorded requests are
        // all searched. Serializing the whole result finds the text in either form, string or
        // blocks.
        for (const QJsonObject& request : rig->api->requests())
            for (const QJsonObject& result : MessagesApiStandIn::toolResults(request))
                told = told || QJsonDocument(result).toJson().contains(why.toUtf8());
        QVERIFY(told);
    }

    // Decisions through the store's own entry point, as the permission card gives them.
    void decideAllowRunsTheCommand()
    {
        QTemporaryDir scratch;
        const QString marker = scratch.filePath(u"decided.txt"_s);
        const std::unique_ptr<Rig> rig = this->rig(u"echo decided > '%1'"_s.arg(marker));
        QVERIFY(rig);
        QVERIFY2(waitForCard(*rig), rig->claude.readAllStandardError().constData());
        // The rig runs one CLI session, so the first key is the id of the chat that waits on the
        // card.
        const QString id = rig->store->sessions().begin().key();

        rig->store->decide(id, true, u"this note goes nowhere"_s);
        // decide() clears the card and sets the status before it returns, so neither check needs
        // to wait.
        QVERIFY(!rig->store->session(id)->permission);
        QCOMPARE(rig->store->session(id)->status, AgentStatus::working);
        // Exactly one collapse was asked for, with 1.5. A card lost to a killed hook asks for 0.5
        // instead, see hookKilledMidRequestDropsTheCard().
        QCOMPARE(rig->followUps.collapses, QList<double>{ 1.5 });
        QVERIFY(finished(*rig));
        QVERIFY(QFile::exists(marker));
    }

    // The note carries outer spaces, a line break, quotation marks and a %1. The text Claude gets
    // must have the outer whitespace trimmed and the rest unchanged; a note used as a template for
    // QString::arg() would risk losing its %1.
    void decideDenyWithANoteTellsClaude()
    {
        QTemporaryDir scratch;
        const QString marker = scratch.filePath(u"refused.txt"_s);
        const std::unique_ptr<Rig> rig = this->rig(u"echo refused > '%1'"_s.arg(marker));
        QVERIFY(rig);
        QVERIFY2(waitForCard(*rig), rig->claude.readAllStandardError().constData());
        const QString id = rig->store->sessions().begin().key();

        rig->store->decide(id, false, u"  Use the staging box, \"not\" this one %1.\n"_s);
        QVERIFY(finished(*rig));
        QVERIFY(!QFile::exists(marker));
        bool told = false;
        // resultText() is used here instead of serialized JSON because the expected text contains
        // quotation marks, which toJson() would escape.
        for (const QJsonObject& request : rig->api->requests())
            for (const QJsonObject& result : MessagesApiStandIn::toolResults(request))
                told = told
                    || resultText(result).contains(
                        u"The user denied this and wrote: Use the staging box, \"not\" this one %1."_s);
        QVERIFY(told);
    }

    // Claude Code asks a question through AskUserQuestion; the store's answer reaches it with the labels.
    void answerReachesClaudeWithTheLabels()
    {
        const QJsonObject question{ { "question"_L1, "Which colour should the button be?"_L1 },
            { "header"_L1, "Colour"_L1 },
            { "options"_L1,
                QJsonArray{ QJsonObject{ { "label"_L1, "Teal"_L1 }, { "description"_L1, "Calm"_L1 } },
                    QJsonObject{ { "label"_L1, "Amber"_L1 }, { "description"_L1, "Loud"_L1 } } } },
            { "multiSelect"_L1, false } };
        const QJsonObject input{ { "questions"_L1, QJsonArray{ question } } };
        bool offered = false;
        const std::unique_ptr<Rig> rig = this->rig([&offered, input](const QJsonObject& request) {
            bool asks = false;
            for (const QJsonValue& tool : request.value("tools"_L1).toArray())
                asks = asks || tool.toObject().value("name"_L1).toString() == "AskUserQuestion"_L1;
            offered = offered || asks;
            // A request that already carries a tool result ends the conversation; without this the
            // script would ask the same question on every turn. Requests that do not offer the
            // tool get the closing text too.
            if (!asks || !MessagesApiStandIn::toolResults(request).isEmpty())
                return MessagesApiStandIn::Turn{ u"Finished."_s, std::nullopt };
            return MessagesApiStandIn::Turn{ QString(),
                MessagesApiStandIn::ToolUse{ QString(), u"AskUserQuestion"_s, input } };
        });
        QVERIFY(rig);
        const std::optional<PendingPermission> card = waitForCard(*rig);
        if (card) {
            QCOMPARE(card->toolName, u"AskUserQuestion"_s);
            QCOMPARE(card->questions.size(), 1);
            const QString id = rig->store->sessions().begin().key();
            // One label for the one question. The label must turn up in the tool result of a later
            // request.
            rig->store->answer(id, { u"Amber"_s }, {});
            QVERIFY(!rig->store->session(id)->permission);
            QVERIFY(finished(*rig));
            bool told = false;
            for (const QJsonObject& request : rig->api->requests())
                for (const QJsonObject& result : MessagesApiStandIn::toolResults(request))
                    told = told || resultText(result).contains(u"Amber"_s);
            QVERIFY2(told, "Claude Code's tool result names the picked label");
            return;
        }
        // This CLI did not ask its question through PermissionRequest (in print mode it may not offer the
        // tool at all): the line the store sends is checked through the real hook program instead.
        qInfo("The pinned Claude Code CLI asked no question through PermissionRequest (AskUserQuestion %s); "
              "checking the store's answer line through the hook program.",
            offered ? "was offered but not asked" : "was not offered");
        // waitForCard() usually came back empty because the CLI had exited, so this returns at
        // once and checks that it did not crash.
        QVERIFY(finished(*rig));
        QProcess hook;
        hook.setProgram(rig->paths.hookScript());
        hook.setArguments({ u"claude"_s, u"PermissionRequest"_s });
        // The rig's home leads the script to this rig's socket.
        hook.setProcessEnvironment(ClaudeCli::environment(rig->paths.home(), rig->api->baseUrl()));
        hook.start();
        QVERIFY(hook.waitForStarted());
        const QJsonObject hookInput{ { "session_id"_L1, "q1"_L1 },
            { "hook_event_name"_L1, "PermissionRequest"_L1 }, { "tool_name"_L1, "AskUserQuestion"_L1 },
            { "tool_input"_L1, input }, { "cwd"_L1, rig->project } };
        hook.write(QJsonDocument(hookInput).toJson(QJsonDocument::Compact) + '\n');
        // Closing the channel gives the script an end of input, so a script that reads until then
        // can go on.
        hook.closeWriteChannel();
        // The store learns of q1 only when the hook's message arrives, so the session is checked
        // before its permission is read.
        QTRY_VERIFY_WITH_TIMEOUT(
            rig->store->session(u"q1"_s) && rig->store->session(u"q1"_s)->permission, 10'000);
        rig->store->answer(u"q1"_s, { u"Amber"_s }, {});
        QVERIFY(hook.waitForFinished(10'000));
        QCOMPARE(hook.exitCode(), 0);
        // The expected updatedInput is the original tool input, questions included, plus an
        // answers object that maps the question's text to the picked label.
        QJsonObject updated = input;
        updated.insert("answers"_L1, QJsonObject{ { "Which colour should the button be?"_L1, "Amber"_L1 } });
        const QJsonObject line{ { "hookSpecificOutput"_L1,
            QJsonObject{ { "hookEventName"_L1, "PermissionRequest"_L1 },
                { "decision"_L1,
                    QJsonObject{ { "behavior"_L1, "allow"_L1 }, { "updatedInput"_L1, updated } } } } } };
        const QByteArray out = hook.readAllStandardOutput();
        // The hook must print exactly one line. The line is then compared as a JSON object, so the
        // order of its keys does not matter.
        QCOMPARE(out.count('\n'), 1);
        QCOMPARE(QJsonDocument::fromJson(out).object(), line);
    }

    // SIGKILL gives the hook no chance to answer or say goodbye, so the store has to notice the
    // loss from the connection itself. The card must go and the command must not run.
    void hookKilledMidRequestDropsTheCard()
    {
        QTemporaryDir scratch;
        const QString marker = scratch.filePath(u"killed.txt"_s);
        const std::unique_ptr<Rig> rig = this->rig(u"echo killed > '%1'"_s.arg(marker));
        QVERIFY(rig);

        const std::optional<PendingPermission> card = waitForCard(*rig);
        QVERIFY2(card, rig->claude.readAllStandardError().constData());
        const QList<qint64> hooks = hookProcesses(rig->paths.hookScript(), u"PermissionRequest"_s);
        // More than one match would leave it open which process holds the card.
        QCOMPARE(hooks.size(), 1);
        QCOMPARE(::kill(pid_t(hooks.first()), SIGKILL), 0);

        // Taken before the next wait, during which SessionEnd may remove the chat. For the same
        // reason the wait below also accepts a missing session.
        const QString id = rig->store->sessions().begin().key();
        QTRY_VERIFY_WITH_TIMEOUT(!rig->store->session(id) || !rig->store->session(id)->permission, 10'000);
        QVERIFY(rig->statuses.value(id).contains(AgentStatus::working));
        // The first two entries are idle and working, so mid(2, 2) picks the third and fourth: the
        // card appears, then the chat goes back to working. A shorter history yields a shorter
        // list and fails.
        QCOMPARE(rig->statuses.value(id).mid(2, 2),
            (QList<AgentStatus>{ AgentStatus::needsInput, AgentStatus::working }));
        QCOMPARE(rig->followUps.collapses, QList<double>{ 0.5 });
        QVERIFY(finished(*rig));
        QVERIFY(!QFile::exists(marker));
    }

    // Hiding the notch while Claude Code waits on the card lets it go on at once: the hook ends without an
    // answer, long before its own time-out, and Claude Code settles the request itself (in print mode it
    // refuses the command and tells the model so).
    void hidingLetsClaudeCodeGoOn()
    {
        QTemporaryDir scratch;
        const QString marker = scratch.filePath(u"hidden.txt"_s);
        const std::unique_ptr<Rig> rig = this->rig(u"echo hidden > '%1'"_s.arg(marker));
        QVERIFY(rig);

        const std::optional<PendingPermission> card = waitForCard(*rig);
        QVERIFY2(card, rig->claude.readAllStandardError().constData());
        const QString id = rig->store->sessions().begin().key();
        // Shows that a hook is really waiting; otherwise the later check that none is left would
        // prove nothing.
        QCOMPARE(hookProcesses(rig->paths.hookScript(), u"PermissionRequest"_s).size(), 1);
        // Started before the notch is hidden, so the 60 seconds checked below cover both the
        // hook's end and the rest of the CLI's run.
        QElapsedTimer sinceHiding;
        sinceHiding.start();
        rig->store->toggleNotchVisibility();
        QVERIFY(!rig->store->session(id)->permission);
        // The card is gone, but the store keeps a note under the chat's id of which tool was
        // waiting.
        QCOMPARE(rig->store->heldWhileHidden().value(id).tool, u"Bash"_s);

        QTRY_VERIFY_WITH_TIMEOUT(
            hookProcesses(rig->paths.hookScript(), u"PermissionRequest"_s).isEmpty(), 10'000);
        QVERIFY(finished(*rig));
        QVERIFY2(sinceHiding.elapsed() < 60'000, "Claude Code waited for the hook's own time-out");
        QCOMPARE(rig->claude.exitCode(), 0);
        QVERIFY(!QFile::exists(marker));
        // Claude Code settled the call itself: with no answer from the hook, print mode refuses it.
        bool refused = false;
        for (const QJsonObject& request : rig->api->requests())
            for (const QJsonObject& result : MessagesApiStandIn::toolResults(request))
                refused = refused || result.value("is_error"_L1).toBool();
        QVERIFY(refused);
        // The turn's end dropped the note, so showing again has nothing to bring back.
        QTRY_VERIFY(rig->statuses.value(id).contains(AgentStatus::done));
        QVERIFY(rig->store->heldWhileHidden().isEmpty());
        // The second toggle undoes the first, so the notch must be visible again.
        rig->store->toggleNotchVisibility();
        QVERIFY(!rig->store->notchHidden());
    }
};

// Needs no display, since the application object is a QCoreApplication. The .moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestStoreWithClaude)
#include "tst_storewithclaude.moc"
