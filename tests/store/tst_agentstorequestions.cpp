/*
 * Drives AgentStore with AskUserQuestion permission requests and checks what the card records,
 * what is written back on the held hook connection and what reaches a host's bridge. Most tests
 * build a Rig, which delivers the questions for chat "s1" from a chosen host; the test then
 * answers them in order. The last answer decides the route: hook chats get one JSON line at once,
 * while bridge chats get a queued job that runs in settle(), so states before and after that call
 * differ. A failed delivery on either route keeps the card and clears its answers.
 */
#include "TestSupport.h"
#include "store/hooksocket/SocketServer.h"
#include "support/SocketTestSupport.h"
#include "support/StoreFixture.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {

using Pick = VSCodeBridge::QuestionPick;

// Header and descriptions are derived from the arguments, so a test needs to name only the text
// and labels: "Which database?" gets the header "Which da" and the label "Auth" the description
// "Auth it".
QJsonObject question(const QString& text, const QStringList& labels, bool multiSelect = false)
{
    QJsonArray options;
    for (const QString& label : labels)
        options.append(QJsonObject{ { "label"_L1, label }, { "description"_L1, QString(label + u" it"_s) } });
    return { { "question"_L1, text }, { "header"_L1, text.left(8) }, { "options"_L1, options },
        { "multiSelect"_L1, multiSelect } };
}

// An AskUserQuestion input as Claude Code sends it: the questions plus keys of its own.
QJsonObject askInput(const QJsonArray& questions)
{
    // The extra keys are there to be checked on the way back: "metadata" has to return unchanged,
    // and the "stale" entry has to disappear, because the store's answers replace the whole
    // "answers" object.
    return { { "questions"_L1, questions },
        { "metadata"_L1, QJsonObject{ { "round"_L1, 2 }, { "nested"_L1, QJsonArray{ 1, true } } } },
        { "answers"_L1, QJsonObject{ { "stale"_L1, "old"_L1 } } } };
}

// One single choice, one multiple choice and one that answerAll() answers with typed text alone.
// The order matters, since answers are given by position.
const QJsonArray threeQuestions{ question(u"Which database?"_s, { u"Postgres"_s, u"SQLite"_s }),
    question(u"Which features?"_s, { u"Auth"_s, u"Search"_s, u"Billing"_s }, true),
    question(u"Anything else?"_s, { u"No"_s }) };

const QJsonObject terminalHost{ { "entrypoint"_L1, "cli"_L1 }, { "term_program"_L1, "Apple_Terminal"_L1 } };
// The pid arrives as a string and is expected at the bridge as the number 4242.
const QJsonObject vscodeHost{ { "entrypoint"_L1, "claude-vscode"_L1 }, { "vscode_pid"_L1, "4242"_L1 } };
// A pid of "0" counts as none, so this chat is answered on the hook although its entrypoint is VS
// Code's.
const QJsonObject vscodeNoPidHost{ { "entrypoint"_L1, "claude-vscode"_L1 }, { "vscode_pid"_L1, "0"_L1 } };
const QJsonObject desktopHost{ { "entrypoint"_L1, "claude-desktop"_L1 } };

// A store with chat "s1" asking `questions` through the intake, on a socket pair.
struct Rig : StoreFixture
{
    HookPair hook;
    // Counts the store's calls to releaseKeyboard: none on the hook route, one when a bridge has
    // to enter the answers into the host.
    int keyboardReleases = 0;

    explicit Rig(const QJsonObject& host, const QJsonArray& questions = threeQuestions)
    {
        AgentStore& store = makeStore();
        store.releaseKeyboard = [this] { ++keyboardReleases; };
        // The cwd given here is what the VS Code bridge later receives as its folder argument.
        deliver(message(u"PermissionRequest"_s,
                    { { "session_id"_L1, "s1"_L1 }, { "tool_name"_L1, "AskUserQuestion"_L1 },
                        { "tool_input"_L1, askInput(questions) }, { "cwd"_L1, "/home/dev/shop"_L1 } },
                    host),
            hook.connection);
        // Lets the intake finish so that the card exists when the constructor returns. Collapses
        // noted up to here are dropped, which lets tests compare the list with just what their
        // answers caused.
        settle();
        followUps.collapses.clear();
    }

    // Returns a copy, so a card kept in a variable doesn't follow later answers. Chat "s1" must
    // exist, as the session is dereferenced unchecked.
    std::optional<PendingPermission> card() const { return store->session(u"s1"_s)->permission; }
    void answerAll()
    {
        // An answer names no question and goes to the first one still open, so these calls must
        // keep the order of threeQuestions. The spaces around "and exports" are there to be
        // trimmed.
        store->answer(u"s1"_s, { u"SQLite"_s }, {});
        store->answer(u"s1"_s, { u"Auth"_s, u"Search"_s }, u" and exports "_s);
        store->answer(u"s1"_s, {}, u"Keep it small"_s);
    }
};

// The same answers as answerAll() in the form a bridge gets them: labels and typed text stay
// apart, typed text is trimmed, and a question without typed text carries nullopt rather than an
// empty string.
const QList<Pick> answeredPicks{ { u"Which database?"_s, { u"SQLite"_s }, std::nullopt },
    { u"Which features?"_s, { u"Auth"_s, u"Search"_s }, u"and exports"_s },
    { u"Anything else?"_s, {}, u"Keep it small"_s } };

} // namespace

// Answers to Claude Code's questions: recorded one question at a time, then sent on the held hook connection,
// or entered into the host's own question form for VS Code and desktop chats.
class TestAgentStoreQuestions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before each test function and again for each data row.
    void init() { TestSupport::failOnWarnings(); }

    void recordsOneQuestionAtATime()
    {
        Rig rig(terminalHost);
        // The current question is the first without an answer: 0 on a fresh card, 1 after the
        // first answer, 2 after the second.
        QCOMPARE(rig.card()->currentIndex(), std::optional<qsizetype>(0));
        rig.store->answer(u"s1"_s, {}, u"   \n"_s); // nothing picked, nothing typed
        QVERIFY(rig.card()->answers.isEmpty());
        rig.store->answer(u"s1"_s, { u"SQLite"_s }, {});
        QCOMPARE(rig.card()->currentIndex(), std::optional<qsizetype>(1));
        rig.store->answer(u"s1"_s, { u"Auth"_s, u"Search"_s }, u" and exports "_s);
        const PendingPermission card = *rig.card();
        QCOMPARE(card.currentIndex(), std::optional<qsizetype>(2));
        // The parts are joined with a comma and a space. The "and" comes from the typed text, not
        // from the joining: "Auth", "Search" and "and exports" make "Auth, Search, and exports".
        QCOMPARE(card.answers.value(u"Which features?"_s), u"Auth, Search, and exports"_s);
        QCOMPARE(card.picks.value(u"Which features?"_s), (QStringList{ u"Auth"_s, u"Search"_s }));
        QCOMPARE(card.typed.value(u"Which features?"_s), u"and exports"_s);
        // A question answered by picks alone gets no entry in typed, not even an empty one.
        QVERIFY(!card.typed.contains(u"Which database?"_s));
        QVERIFY(rig.hook.open()); // nothing sent before the last answer
        QVERIFY(rig.vscode.calls().isEmpty());
        QCOMPARE(rig.keyboardReleases, 0);
    }

    // The last answer allows the tool with the input as received plus every answer, on the real socket.
    void answerLineOnTheSocket()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        // The handler passes each message and its connection on to the store, which keeps the
        // connection open until the last answer.
        const auto server = std::make_shared<SocketServer>(fixture.paths.socketPath(),
            [&store](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
                store.receive(message, connection);
            });
        // start() gives something that tests true on failure, hence the negation.
        QVERIFY(!server->start());
        SocketTest::Client hook(server->path());
        const QJsonObject input = askInput(threeQuestions);
        const QJsonObject envelope = StoreFixture::message(u"PermissionRequest"_s,
            { { "session_id"_L1, "s1"_L1 }, { "tool_name"_L1, "AskUserQuestion"_L1 },
                { "tool_input"_L1, input } },
            terminalHost);
        // Messages are separated by newlines, so the compact JSON needs one at its end to count as
        // complete.
        QVERIFY(hook.send(QJsonDocument(envelope).toJson(QJsonDocument::Compact) + '\n'));
        // Receiving only posts the work; the card isn't there until the posted job has run.
        QVERIFY(fixture.runPosted());
        QCOMPARE(store.session(u"s1"_s)->permission->questions.size(), 3);

        store.answer(u"s1"_s, { u"SQLite"_s }, {});
        store.answer(u"s1"_s, { u"Auth"_s, u"Search"_s }, u" and exports "_s);
        store.answer(u"s1"_s, {}, u"Keep it small"_s);
        // Reads until the store closes its end, so a second line would be caught by the newline
        // count as well.
        const std::optional<QByteArray> line = hook.readToEnd();
        QVERIFY(line && line->endsWith('\n') && line->count('\n') == 1);
        QJsonObject updated = input;
        // insert() replaces the value already under "answers", which removes the "stale" entry,
        // while "questions" and "metadata" stay as they were sent.
        updated.insert("answers"_L1,
            QJsonObject{ { "Which database?"_L1, "SQLite"_L1 },
                { "Which features?"_L1, "Auth, Search, and exports"_L1 },
                { "Anything else?"_L1, "Keep it small"_L1 } });
        const QJsonObject expected{ { "hookSpecificOutput"_L1,
            QJsonObject{ { "hookEventName"_L1, "PermissionRequest"_L1 },
                { "decision"_L1,
                    QJsonObject{ { "behavior"_L1, "allow"_L1 }, { "updatedInput"_L1, updated } } } } } };
        QCOMPARE(QJsonDocument::fromJson(*line).object(), expected);
        // Integers stay integers.
        QVERIFY(line->contains(R"("round":2)"));

        const AgentSession chat = *store.session(u"s1"_s);
        QVERIFY(!chat.permission);
        QCOMPARE(chat.status, AgentStatus::working);
        // A reply on the hook asks for the collapse with 1.5; one entered through a bridge asks
        // with 1.2, as routes() checks.
        QCOMPARE(fixture.followUps.collapses, QList<double>{ 1.5 });
        server->stop();
    }

    void routes_data()
    {
        // An empty bridge name means the answer is expected on the hook; otherwise it names the
        // bridge operation.
        QTest::addColumn<QJsonObject>("host");
        QTest::addColumn<QString>("bridge");
        QTest::newRow("terminal: on the hook") << terminalHost << QString();
        QTest::newRow("VS Code without pid: on the hook") << vscodeNoPidHost << QString();
        QTest::newRow("VS Code") << vscodeHost << u"answerNow"_s;
        QTest::newRow("desktop") << desktopHost << u"answer"_s;
    }

    void routes()
    {
        QFETCH(QJsonObject, host);
        QFETCH(QString, bridge);
        Rig rig(host);
        rig.answerAll();
        if (bridge.isEmpty()) {
            // value_or turns a missing reply into empty bytes, so the check fails instead of
            // dereferencing nothing.
            QVERIFY(rig.hook.readToEnd().value_or(QByteArray()).contains(R"("updatedInput")"));
            QVERIFY(!rig.card());
            QCOMPARE(rig.keyboardReleases, 0);
            return;
        }
        // The last answer marks the card as sending before the bridge job runs, so this has to be
        // read before settle().
        QVERIFY(rig.card()->sending);
        rig.store->answer(u"s1"_s, { u"SQLite"_s }, {}); // ignored while sending
        // Still 1 after the extra answer above: the keyboard is given up before the job starts,
        // and an ignored answer doesn't release it again.
        QCOMPARE(rig.keyboardReleases, 1);
        rig.settle();
        // Joining the calls of both bridges makes the size check also prove that the other bridge
        // wasn't used.
        const QList<FakeBridgeCall> calls = rig.vscode.calls(u"answerNow"_s) + rig.desktop.calls(u"answer"_s);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().operation, bridge);
        QCOMPARE(calls.first().argument<QList<Pick>>(u"picks"_s), answeredPicks);
        if (bridge == u"answerNow"_s) {
            QVERIFY(calls.first().insideAlone);
            QCOMPARE(calls.first().argument<qint32>(u"pid"_s), 4242);
            QCOMPARE(calls.first().argument<QString>(u"folder"_s), u"/home/dev/shop"_s);
        } else {
            QCOMPARE(calls.first().argument<QString>(u"sessionID"_s), u"s1"_s);
        }
        // Entered in the host: the hook is let go unanswered.
        QCOMPARE(rig.hook.readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(!rig.card());
        QCOMPARE(rig.store->session(u"s1"_s)->status, AgentStatus::working);
        QCOMPARE(rig.followUps.collapses, QList<double>{ 1.2 });
    }

    void bridgeFailureStartsOver_data()
    {
        QTest::addColumn<QJsonObject>("host");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("VS Code") << vscodeHost << int(ReplyError::Case::questionNotFound)
                                 << u"Couldn't find the question in VS Code; pick the answer there."_s;
        QTest::newRow("desktop halfway") << desktopHost << int(ReplyError::Case::desktopQuestionHalfway)
                                         << u"Part of the answer was entered; finish it in the Claude app."_s;
    }

    void bridgeFailureStartsOver()
    {
        QFETCH(QJsonObject, host);
        QFETCH(int, error);
        QFETCH(QString, text);
        Rig rig(host);
        // Both bridges get the error, but just the one belonging to the host is asked. It has to
        // be set before settle() runs the job.
        rig.vscode.script(u"answerNow"_s, ReplyError(ReplyError::Case(error)));
        rig.desktop.script(u"answer"_s, ReplyError(ReplyError::Case(error)));
        rig.answerAll();
        rig.settle();
        const PendingPermission card = *rig.card();
        QVERIFY(!card.sending);
        QCOMPARE(card.error, std::optional(text));
        // All three answers go, also when the host already took part of them, so the card never
        // resumes in the middle.
        QVERIFY(card.answers.isEmpty() && card.picks.isEmpty() && card.typed.isEmpty());
        QCOMPARE(card.currentIndex(), std::optional<qsizetype>(0));
        // The hook is held open after a bridge failure, which leaves a way to answer the same
        // request again.
        QVERIFY(rig.hook.open());
        // The next answer clears the error.
        rig.store->answer(u"s1"_s, { u"Postgres"_s }, {});
        QVERIFY(!rig.card()->error);
    }

    void replacedCardIsLeftAlone()
    {
        Rig rig(vscodeHost);
        rig.answerAll();
        // The job is already queued but hasn't run. Swapping the card now makes its result come
        // back to a permission it wasn't meant for.
        AgentSession chat = *rig.store->session(u"s1"_s);
        PendingPermission newer;
        newer.toolName = u"Bash"_s;
        chat.permission = newer;
        AgentStoreTestAccess::setSession(*rig.store, chat);
        rig.settle();
        // Compares the whole session, so a changed status or time would show as well as a changed
        // card.
        QCOMPARE(*rig.store->session(u"s1"_s), chat);
        QCOMPARE(rig.followUps.collapses, QList<double>{});
    }

    // Answers are keyed by the question's text: a repeated question is answered with the first.
    void repeatedQuestionSharesItsAnswer()
    {
        Rig rig(terminalHost,
            QJsonArray{
                question(u"Proceed?"_s, { u"Yes"_s, u"No"_s }), question(u"Proceed?"_s, { u"Yes"_s }) });
        // One call completes the card: the second "Proceed?" finds an answer under its text, no
        // question is left open, and the line goes out with a single key.
        rig.store->answer(u"s1"_s, { u"Yes"_s }, {});
        const QJsonObject line
            = QJsonDocument::fromJson(rig.hook.readToEnd().value_or(QByteArray())).object();
        const QJsonObject answers
            = line["hookSpecificOutput"_L1]["decision"_L1]["updatedInput"_L1]["answers"_L1].toObject();
        QCOMPARE(answers, (QJsonObject{ { "Proceed?"_L1, "Yes"_L1 } }));
    }

    // A hook that went away never takes the answers: the card says so and starts again.
    void unreachableHookKeepsTheCard()
    {
        // With one question the first answer is also the last, so sending is tried inside the
        // answer() call.
        Rig rig(terminalHost, QJsonArray{ question(u"Proceed?"_s, { u"Yes"_s }) });
        rig.hook.closeHook();
        rig.store->answer(u"s1"_s, { u"Yes"_s }, {});
        QVERIFY(rig.card()); // what the hook's watcher posts has not run yet
        QCOMPARE(rig.card()->error,
            std::optional(
                u"Claude may still be waiting for your answer. Answer in the Claude Code window."_s));
        QVERIFY(rig.card()->answers.isEmpty());
        // The chat must not appear to be working, since Claude Code got no answer.
        QCOMPARE(rig.store->session(u"s1"_s)->status, AgentStatus::needsInput);
    }
};

// Runs without a GUI application. The moc include after it is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAgentStoreQuestions)
#include "tst_agentstorequestions.moc"
