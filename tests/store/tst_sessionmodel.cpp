/*
 * Checks the values a chat is described with: its message, the host it runs in, the tool request
 * it waits on, its status and the state of a reply. Many tests come in pairs, where a _data()
 * method fills a table and the method it is named after runs once for each row. The host tests
 * build on one another: fields are read from JSON, the terminal and the kind of chat follow from
 * those fields, and so does whether a reply can be sent. Input of the wrong JSON type is expected
 * to count as absent, not as an error.
 */
#include "TestSupport.h"
#include "store/SessionModel.h"
#include "store/ToolInput.h"
#include "store/text/L10n.h"
#include "support/TestJson.h"

#include <QJsonDocument>
#include <QTest>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

using TestJson::object;

// Three emoji joined by two U+200D are one character to a reader but eight UTF-16 units, so 180 of
// them make 1,440 units.
const QString family = u"\U0001F469\u200D\U0001F469\u200D\U0001F467"_s;
// One letter with two combining marks: three UTF-16 units that count as one character.
const QString accented = u"a\u0308\u0331"_s;

// Builds a host from the four fields the tables below vary; bundle and termSession keep their
// defaults. Passing {} leaves a text field empty.
AgentHost host(const QString& termProgram, const QString& tty, const QString& entrypoint, qint32 pid)
{
    AgentHost host;
    host.termProgram = termProgram;
    host.tty = tty;
    host.entrypoint = entrypoint;
    host.vscodePID = pid;
    return host;
}

AgentQuestion question(const QString& text)
{
    AgentQuestion question;
    question.text = text;
    return question;
}

} // namespace

// Registers the optional as a metatype so that it can be a column of test data. The macro has to
// stand outside every class and namespace, ahead of the first use.
Q_DECLARE_METATYPE(std::optional<TerminalBridge::App>)

class TestSessionModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // A message is long above 180 characters as a reader counts them, or when a line after the
    // first begins with a pipe, as a table row does. The rows with 180 and 181 sit on both sides
    // of the limit.
    void longMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("180 letters") << u"x"_s.repeated(180) << false;
        QTest::newRow("181 letters") << u"x"_s.repeated(181) << true;
        QTest::newRow("180 emoji families") << family.repeated(180) << false;
        QTest::newRow("181 emoji families") << family.repeated(181) << true;
        QTest::newRow("180 letters with marks") << accented.repeated(180) << false;
        QTest::newRow("181 letters with marks") << accented.repeated(181) << true;
        // CR LF counts as one character: 179 and 1 make 180, which is still within the limit,
        // though the text has 181 UTF-16 units.
        QTest::newRow("179 letters and a CR LF") << u"x"_s.repeated(179) + u"\r\n"_s << false;
        QTest::newRow("table row") << u"a\n|b|"_s << true;
        // The pipe must come straight after a line feed. One at the very start, after a space or
        // after a lone CR doesn't count.
        QTest::newRow("pipe at start") << u"|a|"_s << false;
        QTest::newRow("pipe after space") << u"a\n |b"_s << false;
        QTest::newRow("pipe after CR LF") << u"a\r\n|b"_s << true;
        QTest::newRow("pipe after CR alone") << u"a\r|b"_s << false;
    }

    void longMessage()
    {
        QFETCH(QString, message);
        QFETCH(bool, expected);
        AgentSession session(u"s"_s, QDateTime::currentDateTimeUtc());
        session.setMessage(message);
        QCOMPARE(session.message(), message);
        // The session's own answer and the static function have to agree, so both are checked
        // against the same row.
        QCOMPARE(session.longMessage(), expected);
        QCOMPARE(AgentSession::isLongMessage(message), expected);
    }

    // The answer has to follow the latest message in both directions, from short to long and back.
    void longMessageFollowsEveryAssignment()
    {
        AgentSession session(u"s"_s, QDateTime::currentDateTimeUtc());
        QVERIFY(!session.longMessage());
        session.setMessage(u"y"_s.repeated(300));
        QVERIFY(session.longMessage());
        session.setMessage(u"short"_s);
        QVERIFY(!session.longMessage());
        // A copy is a separate value: its long message mustn't change what the first session
        // reports.
        AgentSession copy = session;
        copy.setMessage(u"| x |\n|---|"_s); // the row after the line break makes it a table
        QVERIFY(copy.longMessage());
        QVERIFY(!session.longMessage());
    }

    // Sets down what a session holds when only its id and a time are given. The time is a fixed
    // one, so updatedAt can be compared exactly.
    void newSession()
    {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        const AgentSession session(u"abc"_s, now);
        QCOMPARE(session.id, u"abc"_s);
        QCOMPARE(session.source, u"claude"_s);
        QCOMPARE(session.project, u"Session"_s);
        QCOMPARE(session.status, AgentStatus::idle);
        QVERIFY(session.message().isEmpty());
        QVERIFY(!session.permission);
        QCOMPARE(session.host, AgentHost());
        // The comparison with AgentHost() above would pass whatever its defaults were, so the pid
        // is also checked against 0.
        QCOMPARE(session.host.vscodePID, 0);
        QVERIFY(!session.transcript);
        QCOMPARE(session.reply, ReplyState::idle());
        QCOMPARE(session.updatedAt, now);
    }

    // The pid arrives as a JSON string: an optional sign and then ASCII digits only, within 32
    // bits. Anything else gives 0, which is also the value for no pid, so a bad value can't be
    // told from a missing one.
    void vscodePid_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint32>("expected");
        QTest::newRow("digits") << QJsonValue(u"123"_s) << 123;
        QTest::newRow("leading zeros") << QJsonValue(u"007"_s) << 7;
        QTest::newRow("plus sign") << QJsonValue(u"+7"_s) << 7;
        // A negative number is read as it stands; it is canReply() and isVSCodeChat() that turn it
        // down.
        QTest::newRow("minus sign") << QJsonValue(u"-5"_s) << -5;
        QTest::newRow("empty") << QJsonValue(u""_s) << 0;
        QTest::newRow("trailing letter") << QJsonValue(u"12a"_s) << 0;
        QTest::newRow("leading space") << QJsonValue(u" 12"_s) << 0;
        QTest::newRow("trailing space") << QJsonValue(u"12 "_s) << 0;
        QTest::newRow("sign alone") << QJsonValue(u"+"_s) << 0;
        QTest::newRow("minus alone") << QJsonValue(u"-"_s) << 0;
        QTest::newRow("two signs") << QJsonValue(u"+-1"_s) << 0;
        // 2147483647 is the largest qint32. One more has to give 0 and not wrap round to a
        // negative pid, and the same holds at the lower end.
        QTest::newRow("largest") << QJsonValue(u"2147483647"_s) << std::numeric_limits<qint32>::max();
        QTest::newRow("overflow") << QJsonValue(u"2147483648"_s) << 0;
        QTest::newRow("smallest") << QJsonValue(u"-2147483648"_s) << std::numeric_limits<qint32>::min();
        QTest::newRow("underflow") << QJsonValue(u"-2147483649"_s) << 0;
        QTest::newRow("far too long") << QJsonValue(u"99999999999999999999999"_s) << 0;
        // These are digits by Unicode, so a test with QChar::isDigit() would let them through.
        QTest::newRow("non-ASCII digits") << QJsonValue(u"\u0663\u0664"_s) << 0;
        QTest::newRow("fullwidth digits") << QJsonValue(u"\uFF11\uFF12"_s) << 0;
        QTest::newRow("JSON number") << QJsonValue(123) << 0;
        QTest::newRow("JSON true") << QJsonValue(true) << 0;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 0;
    }

    void vscodePid()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint32, expected);
        // No term_program is set, so the host isn't a terminal chat and the pid alone decides the
        // two checks at the end.
        QJsonObject json{ { u"entrypoint"_s, u"claude-vscode"_s } };
        // An undefined value stands for a key that isn't there, while null is inserted and tests a
        // key without a usable value.
        if (!value.isUndefined())
            json.insert(u"vscode_pid"_s, value);
        const AgentHost host(json);
        QCOMPARE(host.vscodePID, expected);
        // A VS Code chat needs a positive pid to take replies.
        QCOMPARE(host.canReply(), expected > 0);
        QCOMPARE(host.isVSCodeChat(), expected > 0);
    }

    void hostFromEnvelope()
    {
        const AgentHost host(
            object("{'entrypoint': 'cli', 'vscode_pid': '42', 'bundle': 'com.example.term',"
                   "'term_program': 'iTerm.app', 'term_session': 'w0t0p0:ABC', 'tty': 'ttys004'}"));
        QCOMPARE(host.entrypoint, u"cli"_s);
        QCOMPARE(host.vscodePID, 42);
        QCOMPARE(host.bundle, u"com.example.term"_s);
        QCOMPARE(host.termProgram, u"iTerm.app"_s);
        QCOMPARE(host.termSession, u"w0t0p0:ABC"_s);
        QCOMPARE(host.tty, u"ttys004"_s);
        // The stored form reads back to the same host.
        QCOMPARE(host.toJson().value(u"vscode_pid"_s), QJsonValue(u"42"_s));
        QCOMPARE(AgentHost(host.toJson()), host);

        // Five fields of the wrong JSON type have to leave a host equal to an empty one.
        const AgentHost wrongTypes(object("{'entrypoint': 1, 'bundle': null, 'term_program': ['x'],"
                                          "'term_session': {}, 'tty': true}"));
        QCOMPARE(wrongTypes, AgentHost());
        QCOMPARE(AgentHost(AgentHost().toJson()), AgentHost());
    }

    // A terminal is recognised by its exact program name together with a tty such as ttys003. Once
    // a program name is set, the entrypoint no longer helps: an unknown terminal can't take
    // replies even with claude-desktop. Without a program name the entrypoint decides, and
    // claude-vscode also needs a positive pid.
    void terminalAppAndCanReply_data()
    {
        QTest::addColumn<AgentHost>("host");
        QTest::addColumn<std::optional<TerminalBridge::App>>("app");
        QTest::addColumn<bool>("canReply");
        using App = TerminalBridge::App;
        // A typed empty optional, because std::nullopt isn't the column's type and Qt Test checks
        // the type of each value put into a row.
        const std::optional<App> none;
        QTest::newRow("iTerm2") << host(u"iTerm.app"_s, u"ttys003"_s, u"cli"_s, 0)
                                << std::optional(App::iTerm2) << true;
        QTest::newRow("Terminal") << host(u"Apple_Terminal"_s, u"ttys000"_s, {}, 0)
                                  << std::optional(App::terminal) << true;
        QTest::newRow("Ghostty") << host(u"ghostty"_s, u"ttys001"_s, {}, 0) << std::optional(App::ghostty)
                                 << true;
        QTest::newRow("device path") << host(u"Apple_Terminal"_s, u"/dev/ttys003"_s, {}, 0) << none << false;
        QTest::newRow("Linux pts") << host(u"ghostty"_s, u"/dev/pts/3"_s, {}, 0) << none << false;
        QTest::newRow("no tty") << host(u"iTerm.app"_s, {}, {}, 0) << none << false;
        QTest::newRow("tty without s") << host(u"iTerm.app"_s, u"tty003"_s, {}, 0) << none << false;
        QTest::newRow("trailing space") << host(u"Apple_Terminal "_s, u"ttys001"_s, {}, 0) << none << false;
        QTest::newRow("other case") << host(u"Ghostty"_s, u"ttys001"_s, {}, 0) << none << false;
        QTest::newRow("other terminal, desktop entry")
            << host(u"WezTerm"_s, u"ttys001"_s, u"claude-desktop"_s, 0) << none << false;
        QTest::newRow("other terminal, VS Code entry")
            << host(u"vscode"_s, u"ttys001"_s, u"claude-vscode"_s, 12) << none << false;
        QTest::newRow("VS Code without pid") << host({}, {}, u"claude-vscode"_s, 0) << none << false;
        QTest::newRow("VS Code negative pid") << host({}, {}, u"claude-vscode"_s, -5) << none << false;
        QTest::newRow("VS Code pid 1") << host({}, {}, u"claude-vscode"_s, 1) << none << true;
        QTest::newRow("desktop") << host({}, {}, u"claude-desktop"_s, 0) << none << true;
        // The tty makes no difference here, as no program name comes with it.
        QTest::newRow("desktop with a tty") << host({}, u"ttys001"_s, u"claude-desktop"_s, 0) << none << true;
        QTest::newRow("plain command line") << host({}, u"ttys001"_s, u"cli"_s, 0) << none << false;
        QTest::newRow("nothing known") << AgentHost() << none << false;
    }

    void terminalAppAndCanReply()
    {
        QFETCH(AgentHost, host);
        QFETCH(std::optional<TerminalBridge::App>, app);
        QFETCH(bool, canReply);
        QCOMPARE(host.terminalApp(), app);
        QCOMPARE(host.canReply(), canReply);
    }

    // At most one of the three kinds holds. A program name makes it a terminal chat even when the
    // terminal is unknown, and a host can also be none of the three, such as VS Code without a
    // pid.
    void chatKinds_data()
    {
        QTest::addColumn<AgentHost>("host");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("vscode");
        QTest::newRow("terminal wins over entry")
            << host(u"x"_s, {}, u"claude-desktop"_s, 3) << true << false << false;
        QTest::newRow("desktop") << host({}, {}, u"claude-desktop"_s, 3) << false << true << false;
        QTest::newRow("vscode") << host({}, {}, u"claude-vscode"_s, 3) << false << false << true;
        QTest::newRow("vscode without pid") << host({}, {}, u"claude-vscode"_s, 0) << false << false << false;
        QTest::newRow("entry is exact") << host({}, {}, u"Claude-Desktop"_s, 0) << false << false << false;
    }

    void chatKinds()
    {
        QFETCH(AgentHost, host);
        QFETCH(bool, terminal);
        QFETCH(bool, desktop);
        QFETCH(bool, vscode);
        QCOMPARE(host.isTerminalChat(), terminal);
        QCOMPARE(host.isDesktopChat(), desktop);
        QCOMPARE(host.isVSCodeChat(), vscode);
    }

    // The keys are tried in a fixed order: command, file_path, path, url, pattern, description.
    // The first one holding a string that isn't empty is the result; if none does, it is the
    // tool's name. Several rows write the later key first in the JSON to show that its place there
    // doesn't count.
    void summarize_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("command") << u"Bash"_s << object("{'command': 'ls -la', 'description': 'List'}")
                                 << u"ls -la"_s;
        QTest::newRow("empty command gives description")
            << u"Bash"_s << object("{'command': '', 'description': 'Build it'}") << u"Build it"_s;
        QTest::newRow("number command skipped")
            << u"Bash"_s << object("{'command': 5, 'description': 'Five'}") << u"Five"_s;
        QTest::newRow("file path before path")
            << u"Edit"_s << object("{'path': '/b', 'file_path': '/a'}") << u"/a"_s;
        QTest::newRow("path before url")
            << u"X"_s << object("{'url': 'https://e.x', 'path': '/p'}") << u"/p"_s;
        QTest::newRow("url before pattern") << u"X"_s << object("{'pattern': '*.md', 'url': 'u'}") << u"u"_s;
        QTest::newRow("pattern before description")
            << u"Grep"_s << object("{'description': 'd', 'pattern': 'TODO'}") << u"TODO"_s;
        QTest::newRow("non-strings skipped")
            << u"X"_s
            << object("{'command': null, 'file_path': ['a'], 'path': {}, 'url': true, 'pattern': 1}")
            << u"X"_s;
        QTest::newRow("none of the keys") << u"Task"_s << object("{'prompt': 'do it'}") << u"Task"_s;
        QTest::newRow("empty input") << u"AskUserQuestion"_s << QJsonObject() << u"AskUserQuestion"_s;
        // Only an empty string is passed over; a single space isn't trimmed and comes back as it
        // is.
        QTest::newRow("white space counts") << u"Bash"_s << object("{'command': ' '}") << u" "_s;
    }

    void summarize()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, input);
        QFETCH(QString, expected);
        // The :: is needed because the test method has the same name and would hide the free
        // function.
        QCOMPARE(::summarize(tool, input), expected);
    }

    // Five entries go in and three come out. An entry with no question text, or with a number for
    // it, is dropped alone, and so is an option without a string label. Wrong types in the other
    // fields only leave these at their defaults, as with Blue's description of 3.
    void parseQuestions()
    {
        const QList<AgentQuestion> questions = ::parseQuestions(
            object("{'questions': ["
                   "{'question': 'Which colour?', 'header': 'Colour', 'multiSelect': true, 'options': ["
                   "{'label': 'Red', 'description': 'Warm'},"
                   "{'description': 'no label'},"
                   "{'label': 7},"
                   "{'label': 'Blue', 'description': 3},"
                   "{'label': 'Green'}"
                   "]},"
                   "{'header': 'No question'},"
                   "{'question': 12},"
                   "{'question': 'Sure?', 'header': 5, 'multiSelect': 'true', 'options': {'label': 'Yes'}},"
                   "{'question': 'Size?', 'multiSelect': 1, 'options': [{'label': 'S'}]}"
                   "]}"));
        // Checked first, since the indexes 0 to 2 below are valid only if three questions came
        // back.
        QCOMPARE(questions.size(), 3);

        QCOMPARE(questions[0].text, u"Which colour?"_s);
        QCOMPARE(questions[0].header, u"Colour"_s);
        QVERIFY(questions[0].multiSelect);
        const QList<QuestionOption> colours{ { u"Red"_s, u"Warm"_s }, { u"Blue"_s, {} }, { u"Green"_s, {} } };
        QCOMPARE(questions[0].options, colours);

        QCOMPARE(questions[1].text, u"Sure?"_s);
        QVERIFY(questions[1].header.isEmpty());
        QVERIFY(!questions[1].multiSelect); // the string "true" is not a Boolean
        // The options were one object and not a list, so none are read.
        QVERIFY(questions[1].options.isEmpty());

        QCOMPARE(questions[2].text, u"Size?"_s);
        QVERIFY(!questions[2].multiSelect); // nor is the number 1
        QCOMPARE(questions[2].options, QList<QuestionOption>({ { u"S"_s, {} } }));
    }

    // An object with bad fields costs only itself, but an entry that isn't an object empties its
    // whole list. A stray option empties only the options of its question: the question "A?"
    // stays, with 0 options.
    void parseQuestionsNeedsAListOfObjects_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<qsizetype>("questions");
        QTest::addColumn<qsizetype>("options");
        QTest::newRow("no questions") << object("{}") << qsizetype(0) << qsizetype(0);
        QTest::newRow("questions not a list")
            << object("{'questions': {'question': 'A?'}}") << qsizetype(0) << qsizetype(0);
        QTest::newRow("a stray entry spoils the list")
            << object("{'questions': [{'question': 'A?'}, 'B?']}") << qsizetype(0) << qsizetype(0);
        QTest::newRow("a stray option spoils the options")
            << object("{'questions': [{'question': 'A?', 'options': [{'label': 'x'}, 'y']}]}") << qsizetype(1)
            << qsizetype(0);
        QTest::newRow("empty list") << object("{'questions': []}") << qsizetype(0) << qsizetype(0);
    }

    void parseQuestionsNeedsAListOfObjects()
    {
        QFETCH(QJsonObject, input);
        QFETCH(qsizetype, questions);
        QFETCH(qsizetype, options);
        const QList<AgentQuestion> parsed = ::parseQuestions(input);
        QCOMPARE(parsed.size(), questions);
        // first() needs a list that isn't empty, so the options column counts only when a question
        // was read.
        if (!parsed.isEmpty())
            QCOMPARE(parsed.first().options.size(), options);
    }

    // The two entries A with x fold into one while A with y stays, so three go in and two remain.
    // Equality takes in the description as well as the label, and an empty description is a value
    // of its own.
    void optionsHashOnBothFields()
    {
        const QSet<QuestionOption> options{ { u"A"_s, u"x"_s }, { u"A"_s, u"y"_s }, { u"A"_s, u"x"_s } };
        QCOMPARE(options.size(), 2);
        QVERIFY(options.contains({ u"A"_s, u"y"_s }));
        QVERIFY(!options.contains({ u"A"_s, {} }));
    }

    // The current question is the first whose text isn't a key in the answers. With "A?" and "B?",
    // an answer to "B?" alone gives 0, an answer to "A?" alone gives 1, and both together give no
    // value, written here as -1.
    void currentIndex_data()
    {
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<QStringList>("answered");
        QTest::addColumn<qsizetype>("expected"); // -1: none
        QTest::newRow("no questions") << QStringList() << QStringList() << qsizetype(-1);
        QTest::newRow("none answered") << QStringList{ u"A?"_s, u"B?"_s } << QStringList() << qsizetype(0);
        QTest::newRow("first answered")
            << QStringList{ u"A?"_s, u"B?"_s } << QStringList{ u"A?"_s } << qsizetype(1);
        QTest::newRow("later answered first")
            << QStringList{ u"A?"_s, u"B?"_s } << QStringList{ u"B?"_s } << qsizetype(0);
        QTest::newRow("all answered")
            << QStringList{ u"A?"_s, u"B?"_s } << QStringList{ u"B?"_s, u"A?"_s } << qsizetype(-1);
        // The text has to match exactly: neither a trailing space nor another case is forgiven, so
        // the question stays open.
        QTest::newRow("answer under another text")
            << QStringList{ u"A?"_s } << QStringList{ u"A? "_s, u"a?"_s } << qsizetype(0);
        // Answers are kept by text, so one answer to "A?" settles both questions with that text
        // and the index goes from 0 to 2.
        QTest::newRow("same text answered together")
            << QStringList{ u"A?"_s, u"A?"_s, u"C?"_s } << QStringList{ u"A?"_s } << qsizetype(2);
    }

    void currentIndex()
    {
        QFETCH(QStringList, questions);
        QFETCH(QStringList, answered);
        QFETCH(qsizetype, expected);
        PendingPermission permission;
        for (const QString& text : std::as_const(questions))
            permission.questions.append(question(text));
        for (const QString& text : std::as_const(answered))
            permission.answers.insert(text, u"x"_s);
        const std::optional<qsizetype> index = permission.currentIndex();
        QCOMPARE(index.value_or(-1), expected);
    }

    // A new permission gets an id of its own, and a copy keeps it. Equality looks further than the
    // id: changing sending makes the copy differ though the id is the same.
    void permissionIdentity()
    {
        const PendingPermission first;
        const PendingPermission second;
        QVERIFY(!first.id.isNull());
        QVERIFY(first.id != second.id);
        PendingPermission copy = first;
        QCOMPARE(copy.id, first.id);
        QCOMPARE(copy, first);
        copy.sending = true;
        QVERIFY(copy != first);
    }

    // The raw text has to survive the way there and back, and it is separate from the label:
    // needsInput is shown as "Waiting for you".
    void statusRawValues_data()
    {
        QTest::addColumn<AgentStatus>("status");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("label");
        QTest::newRow("idle") << AgentStatus::idle << u"idle"_s << u"Idle"_s;
        QTest::newRow("working") << AgentStatus::working << u"working"_s << u"Working"_s;
        QTest::newRow("needsInput") << AgentStatus::needsInput << u"needsInput"_s << u"Waiting for you"_s;
        QTest::newRow("done") << AgentStatus::done << u"done"_s << u"Done"_s;
        QTest::newRow("error") << AgentStatus::error << u"error"_s << u"Error"_s;
    }

    void statusRawValues()
    {
        QFETCH(AgentStatus, status);
        QFETCH(QString, raw);
        QFETCH(QString, label);
        QCOMPARE(rawValue(status), raw);
        QCOMPARE(agentStatusFromRaw(raw), std::optional(status));
        // The table holds the English labels, so they can be compared only when the language isn't
        // Turkish.
        if (!L10n::turkish())
            QCOMPARE(::label(status), label);
    }

    // Raw values are matched exactly. Another case, a leading space or the shown label gives no
    // status at all, not a nearest match or idle.
    void statusFromOtherText_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("empty") << QString();
        QTest::newRow("capitalised") << u"Idle"_s;
        QTest::newRow("lower case") << u"needsinput"_s;
        QTest::newRow("padded") << u" done"_s;
        QTest::newRow("label") << u"Waiting for you"_s;
    }

    void statusFromOtherText()
    {
        QFETCH(QString, raw);
        QCOMPARE(agentStatusFromRaw(raw), std::nullopt);
    }

    // A default state is idle. Equality takes in the message too, so two failures with different
    // reasons are different states, which comparing kind() alone would miss.
    void replyState()
    {
        QCOMPARE(ReplyState(), ReplyState::idle());
        QCOMPARE(ReplyState::failed(u"No tab"_s).kind(), ReplyState::Kind::failed);
        QCOMPARE(ReplyState::failed(u"No tab"_s).message(), u"No tab"_s);
        QVERIFY(ReplyState::failed(u"a"_s) != ReplyState::failed(u"b"_s));
        QVERIFY(ReplyState::sending() != ReplyState::sent());
        QVERIFY(ReplyState::sent().message().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSessionModel)
#include "tst_sessionmodel.moc"
