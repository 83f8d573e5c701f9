/*
 * Drives the terminal bridge against a fake osascript program and a fake desktop, and checks what
 * it reads, types and reports. A test writes a scenario file, calls send(), then reads back the
 * log of script runs that the fake left in the same temporary folder. That folder and the desktop,
 * with its running apps and clock, are the only shared state, and init() replaces both before each
 * test and row. The prompt and single-line tests need none of this and call the static text
 * functions directly.
 */
#include "TestSupport.h"
#include "bridges/SystemTerminalBridge.h"
#include "bridges/TerminalScripts.h"
#include "platform/automation/fakes/FakeDesktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using App = TerminalBridge::App;
using State = TerminalBridge::PromptState;

namespace {

// The default width of 20 is the shortest line that is still taken for an edge of the prompt box.
QString rule(int width = 20)
{
    return QString(width, u'─');
}

// A terminal screen with Claude Code's prompt box holding `prompt`.
QString screen(const QString& prompt, const QString& above = u"● Done."_s)
{
    // The box is indented and its edges are 40 wide, well over the minimum. What stands above it
    // matters too: a test puts the sign of running work there.
    return above + u"\n  "_s + rule(40) + u"\n  ❯ "_s + prompt + u"\n  "_s + rule(40)
        + u"\n  ? for shortcuts"_s;
}

// One run of the fake osascript as it logged it: the script it was given and, apart from that, the
// values passed along with it.
struct Call
{
    QString script;
    QString mode;
    QString tty;
    QString message;
};

} // namespace

class TerminalBridgeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeDesktop> m_desktop;

    // Has to come before send(), as the fake takes its replies from this file: "screens" for
    // successive reads, "answer", "status" and "stderr" for runs that go wrong.
    void setScenario(const QJsonObject& scenario)
    {
        QFile file(m_dir->filePath(u"scenario.json"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(scenario).toJson());
    }

    QList<Call> calls() const
    {
        QList<Call> list;
        QFile file(m_dir->filePath(u"calls.jsonl"_s));
        // No log file means that no script was started, which the tests for early refusals rely
        // on.
        if (!file.open(QIODevice::ReadOnly))
            return list;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The log has one JSON object per line, so splitting leaves an empty piece after the
            // last line break.
            if (line.isEmpty())
                continue;
            const QJsonObject call = QJsonDocument::fromJson(line).object();
            // A run whose script held outside text fails the test here, whatever the bridge made of it.
            if (call.value("spliced"_L1).toBool())
                qFatal("outside text was spliced into a script: %s", line.constData());
            list.append({ call.value("script"_L1).toString(), call.value("mode"_L1).toString(),
                call.value("tty"_L1).toString(), call.value("message"_L1).toString() });
        }
        return list;
    }

    // Shortens the log for comparison. "send:new" is a send with text, while a bare "send" had an
    // empty message.
    QStringList modes() const
    {
        QStringList list;
        for (const Call& call : calls())
            list.append(call.message.isEmpty() ? call.mode : call.mode + u':' + call.message);
        return list;
    }

    // The runner and bridge are new for each call, so they carry nothing over from one send to the
    // next. An empty result means success.
    TerminalResult send(const QString& text, App app = App::terminal, const ImageFiles& images = {},
        const QString& tty = u"ttys003"_s)
    {
        ProcessScriptRunner runner(QStringLiteral(FAKE_OSASCRIPT));
        SystemTerminalBridge bridge(m_desktop->automation(runner));
        return bridge.send(text, tty, app, images);
    }

    // Only paths are made and no image is written, since the test looks at the path that is
    // pasted.
    ImageFiles images(int count) const
    {
        ImageFiles files;
        for (int i = 0; i < count; ++i)
            files.append(QUrl::fromLocalFile(m_dir->filePath(u"shot%1.png"_s.arg(i))));
        return files;
    }

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        m_dir = std::make_unique<QTemporaryDir>();
        // The fake is a child process and learns its folder from the inherited environment, so
        // this must be set before the first send.
        qputenv("FAKE_OSASCRIPT_DIR", m_dir->path().toUtf8());
        m_desktop = std::make_unique<FakeDesktop>(FakeDesktop::parse(R"({ "apps": [
            { "pid": 11, "bundle": "com.apple.Terminal" },
            { "pid": 12, "bundle": "com.googlecode.iterm2" },
            { "pid": 13, "bundle": "com.mitchellh.ghostty" } ] })"));
    }

    void promptState_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<std::optional<QString>>("draft");
        QTest::addColumn<State>("state");
        // nullopt means that there is no prompt box, an empty string that there is one with
        // nothing in it. Only the second may be typed into.
        const auto none = std::optional<QString>();
        QTest::newRow("empty box") << screen({}) << std::optional(QString()) << State::empty;
        // The hint comes back as draft text, but the state is still empty, so it isn't cleared
        // first. With a second quoted part, as two rows below, it counts as a draft.
        QTest::newRow("placeholder hint") << screen(u"Try \"fix the tests\""_s)
                                          << std::optional(u"Try \"fix the tests\""_s) << State::empty;
        QTest::newRow("draft") << screen(u"half typed"_s) << std::optional(u"half typed"_s) << State::draft;
        QTest::newRow("hint-like draft")
            << screen(u"Try \"a\" and \"b\""_s) << std::optional(u"Try \"a\" and \"b\""_s) << State::draft;
        // The lines are trimmed, the blank one is dropped and the rest are joined with single
        // spaces, which gives "one two three".
        QTest::newRow("three lines") << (u"x\n"_s + rule() + u"\n❯ one\n  two  \n\nthree\n"_s + rule())
                                     << std::optional(u"one two three"_s) << State::draft;
        // An edge of 19 is no edge, and one of 20 in the next row is.
        QTest::newRow("rule of 19 above")
            << (u"x\n"_s + rule(19) + u"\n❯ \n"_s + rule()) << none << State::noPrompt;
        QTest::newRow("rule of 20 above")
            << (u"x\n"_s + rule(20) + u"\n❯ \n"_s + rule()) << std::optional(QString()) << State::empty;
        QTest::newRow("no lower rule") << (u"x\n"_s + rule() + u"\n❯ hi\nmore"_s) << none << State::noPrompt;
        // There is a complete box higher up, but the last ❯ belongs to a menu. Going by the older
        // box would type the reply into that menu.
        QTest::newRow("bottom-most line decides")
            << (screen(u"older"_s) + u"\n❯ 1. Yes\n  2. No"_s) << none << State::noPrompt;
        QTest::newRow("first line") << (u"❯ hi\n"_s + rule()) << none << State::noPrompt;
        QTest::newRow("no prompt") << u"Do you want to proceed?\n❯ 1. Yes"_s << none << State::noPrompt;
    }

    void promptState()
    {
        QFETCH(QString, screen);
        QFETCH(std::optional<QString>, draft);
        QFETCH(State, state);
        QCOMPARE(TerminalBridge::promptDraft(screen), draft);
        QCOMPARE(TerminalBridge::promptState(screen), state);
    }

    void singleLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        // The lines are trimmed to "first", "", "second" and "third", the empty one is dropped and
        // the rest are joined with one space. Blanks inside a line stay, as the next row shows.
        QTest::newRow("lines and blanks")
            << u"  first \t\n\n\tsecond  \r\n third"_s << u"first second third"_s;
        QTest::newRow("inner spaces kept") << u"a  b"_s << u"a  b"_s;
        QTest::newRow("only blanks") << u" \n\t\n"_s << QString();
        QTest::newRow("unicode line separator") << u"a\u2028b"_s << u"a b"_s;
    }

    void singleLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QCOMPARE(TerminalBridge::singleLine(text), line);
    }

    void typesIntoAnEmptyPrompt_data()
    {
        QTest::addColumn<App>("app");
        QTest::addColumn<QString>("tty");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("device");
        // A bare name gets /dev/ put in front, while the full path in the next row is left alone.
        QTest::newRow("Terminal") << App::terminal << u"ttys003"_s << TerminalScripts::terminal
                                  << u"/dev/ttys003"_s;
        QTest::newRow("iTerm2, full path")
            << App::iTerm2 << u"/dev/ttys009"_s << TerminalScripts::iTerm2 << u"/dev/ttys009"_s;
    }

    void typesIntoAnEmptyPrompt()
    {
        QFETCH(App, app);
        QFETCH(QString, tty);
        QFETCH(QString, script);
        QFETCH(QString, device);
        // The first read finds the box empty and ready; the second comes after typing and finds it
        // empty again, which tells the bridge that the reply has left.
        setScenario({ { "screens"_L1, QJsonArray{ screen({}), screen({}) } } });
        QCOMPARE(send(u"Run the\n\n  tests "_s, app, {}, tty), std::nullopt);
        const QList<Call> list = calls();
        QCOMPARE(modes(), (QStringList{ u"read"_s, u"send:Run the tests"_s, u"read"_s }));
        for (const Call& call : list) {
            QCOMPARE(call.script, script);
            QCOMPARE(call.tty, device);
        }
        QCOMPARE(m_desktop->clock().slept(), 500ms);
    }

    // Quotes, backslashes, line breaks, control characters and script syntax reach the terminal as text.
    void outsideTextStaysData()
    {
        const QString hostile = u"say \"hi\" \\ \" & (do shell script \"touch /tmp/x\") & \"\n"
                                u"end run\ttell application \"Finder\" \x1b[201~\x03 to quit"_s;
        // These pieces of the reply must not turn up inside a script. The fake marks a run where
        // one does, and calls() then aborts the test.
        QJsonArray forbidden;
        for (const QString& piece : { u"touch /tmp/x"_s, u"Finder"_s, u"say \"hi\""_s })
            forbidden.append(piece);
        setScenario({ { "screens"_L1, QJsonArray{ screen({}) } }, { "forbidden"_L1, forbidden } });
        QCOMPARE(send(hostile, App::iTerm2), std::nullopt);
        const QList<Call> list = calls();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[1].mode, u"send"_s);
        // The line break and the tab each became a space, and the control characters \x1b and \x03
        // are gone. The "[201~" that followed the first one stays behind as ordinary text.
        QCOMPARE(list[1].message,
            u"say \"hi\" \\ \" & (do shell script \"touch /tmp/x\") & \" end run tell application \"Finder\" [201~ to quit"_s);
        // The script is the same constant in each run, so the reply can only have travelled beside
        // it.
        for (const Call& call : list)
            QCOMPARE(call.script, TerminalScripts::iTerm2);
    }

    void clearsADraftFirst()
    {
        setScenario({ { "screens"_L1, QJsonArray{ screen(u"old draft"_s), screen({}), screen({}) } } });
        QCOMPARE(send(u"new"_s), std::nullopt);
        // \x03 is Ctrl-C. The box is read again after it, and the reply is typed only because that
        // read shows it empty.
        QCOMPARE(modes(), (QStringList{ u"read"_s, u"send:\x03"_s, u"read"_s, u"send:new"_s, u"read"_s }));
        // A plain send sleeps 500 ms in all; clearing the draft adds 400 ms.
        QCOMPARE(m_desktop->clock().slept(), 900ms);
    }

    void failures_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<ReplyError::Case>("error");
        QTest::addColumn<QStringList>("modes");
        using Case = ReplyError::Case;
        // Ctrl-C would stop the work announced above the box, so the bridge gives up after one
        // read and sends nothing.
        QTest::newRow("draft while working") << QJsonObject{
            { "screens"_L1, QJsonArray{ screen(u"mine"_s, u"✻ Working… (esc to interrupt)"_s) } }
        } << Case::terminalDraftWhileBusy << QStringList{ u"read"_s };
        // One screen is listed for two reads and shows the draft both times. Ctrl-C is tried once,
        // and the reply is not typed behind the old text.
        QTest::newRow("draft stays after Ctrl-C")
            << QJsonObject{ { "screens"_L1, QJsonArray{ screen(u"mine"_s) } } } << Case::notSent
            << QStringList{ u"read"_s, u"send:\x03"_s, u"read"_s };
        QTest::newRow("menu open") << QJsonObject{ { "screens"_L1, QJsonArray{ u"❯ 1. Yes\n  2. No"_s } } }
                                   << Case::notAtPrompt << QStringList{ u"read"_s };
        QTest::newRow("no such tab") << QJsonObject{ { "answer"_L1, u"NOTFOUND"_s } }
                                     << Case::terminalTabNotFound << QStringList{ u"read"_s };
        // The text stays in the box, so an empty send follows each further read, four in all,
        // before the bridge gives up. The doubled space doesn't keep "hello  there" from being
        // recognised as the reply.
        QTest::newRow("reply stays in the box")
            << QJsonObject{ { "screens"_L1, QJsonArray{ screen({}), screen(u"hello  there"_s) } } }
            << Case::notSent
            << QStringList{ u"read"_s, u"send:hello there"_s, u"read"_s, u"send"_s, u"read"_s, u"send"_s,
                   u"read"_s, u"send"_s, u"read"_s, u"send"_s };
    }

    void failures()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(ReplyError::Case, error);
        QFETCH(QStringList, modes);
        setScenario(scenario);
        QCOMPARE(send(u"hello there"_s), TerminalResult(error));
        QCOMPARE(this->modes(), modes);
    }

    // Text other than the reply means that the reply is gone from the box. Another send at this
    // point could submit what the user has begun to type, so the run ends after three calls.
    void otherTextInTheBoxMeansSent()
    {
        setScenario({ { "screens"_L1, QJsonArray{ screen({}), screen(u"something else"_s) } } });
        QCOMPARE(send(u"hello"_s), std::nullopt);
        QCOMPARE(modes().size(), 3);
    }

    void scriptErrors_data()
    {
        QTest::addColumn<QString>("stderr");
        QTest::addColumn<ReplyError::Case>("error");
        QTest::newRow("automation not allowed")
            << u"execution error: Not authorised to send Apple events. (-1743)"_s
            << ReplyError::Case::automationDenied;
        QTest::newRow("other failure") << u"syntax error"_s << ReplyError::Case::notSent;
    }

    void scriptErrors()
    {
        QFETCH(QString, stderr);
        QFETCH(ReplyError::Case, error);
        setScenario({ { "status"_L1, 1 }, { "stderr"_L1, stderr } });
        // A failing script logs a warning, which init() would turn into a test failure. The line
        // also demands the warning, and escape() keeps the brackets and dots in the message from
        // acting as pattern syntax.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(u"^osascript failed \\(1\\): "_s + QRegularExpression::escape(stderr)));
        QCOMPARE(send(u"x"_s), TerminalResult(error));
    }

    void launchErrorPassesThrough()
    {
        // The program doesn't exist, so the run fails before any script does. Such an error has no
        // ReplyError case but must still come with a description.
        ProcessScriptRunner runner(m_dir->filePath(u"no-such-osascript"_s));
        SystemTerminalBridge bridge(m_desktop->automation(runner));
        const TerminalResult result = bridge.send(u"x"_s, u"ttys1"_s, App::terminal, {});
        QVERIFY(result);
        QCOMPARE(result->replyError(), std::nullopt);
        QVERIFY(!result->errorDescription().isEmpty());
    }

    void notRunning()
    {
        // This desktop has no apps at all. The bridge must notice that before it starts a script,
        // so the log stays empty.
        m_desktop = std::make_unique<FakeDesktop>(QJsonObject());
        setScenario({});
        for (const App app : { App::terminal, App::iTerm2, App::ghostty })
            QCOMPARE(send(u"x"_s, app), TerminalResult(ReplyError::Case::terminalNotRunning));
        QVERIFY(calls().isEmpty());
    }

    void imagesNeedTheirTags_data()
    {
        QTest::addColumn<QString>("tagged");
        QTest::addColumn<bool>("sent");
        QTest::newRow("both tags") << u"[Image #1] [Image #2]"_s << true;
        QTest::newRow("one tag of two") << u"[Image #1]"_s << false;
    }

    void imagesNeedTheirTags()
    {
        QFETCH(QString, tagged);
        QFETCH(bool, sent);
        // The first read sees an empty box, and the next six show the tags. With one tag of two,
        // these are the six looks the bridge takes before it gives up.
        setScenario({ { "screens"_L1,
            QJsonArray{ screen({}), screen(tagged), screen(tagged), screen(tagged), screen(tagged),
                screen(tagged), screen(tagged), screen({}) } } });
        const ImageFiles files = images(2);
        const TerminalResult result = send(u"look"_s, App::iTerm2, files);
        // \x1b[200~ and \x1b[201~ are the marks of a bracketed paste, so the terminal program
        // receives the path as one pasted piece.
        const QString paste = u"raw:\x1b[200~"_s + files[0].toLocalFile() + u"\x1b[201~"_s;
        QCOMPARE(modes().value(1), paste);
        if (sent) {
            QCOMPARE(result, std::nullopt);
            // The first read, two pastes and a read that finds both tags come before this call.
            // The leading space parts the text from the last tag.
            QCOMPARE(modes().value(4), u"send: look"_s);
        } else {
            QCOMPARE(result, TerminalResult(ReplyError::Case::imageNotAttached));
            QVERIFY(!modes().join(u'|').contains(u"look"_s));
            // 400 ms for each of the two pastes and 300 ms for each of the six looks, 2600 ms
            // together.
            QCOMPARE(m_desktop->clock().slept(), 2 * 400ms + 6 * 300ms);
        }
    }

    // Here the screen isn't read at all: the text is pasted, Return follows 150 ms later, and
    // there is no look at whether the reply left the box.
    void ghostty()
    {
        setScenario({});
        QCOMPARE(send(u"one\ntwo"_s, App::ghostty), std::nullopt);
        QCOMPARE(modes(), (QStringList{ u"paste:one two"_s, u"enter"_s }));
        QCOMPARE(calls().first().script, TerminalScripts::ghostty);
        QCOMPARE(m_desktop->clock().slept(), 150ms);
    }

    // The text shrinks to nothing as a single line, so the paste is skipped and only Return is
    // pressed.
    void ghosttyEmptyTextOnlyPressesReturn()
    {
        setScenario({});
        QCOMPARE(send(u" \n "_s, App::ghostty), std::nullopt);
        QCOMPARE(modes(), QStringList{ u"enter"_s });
    }

    // The refusal comes before the first script, so the text isn't sent without its image.
    void ghosttyTakesNoImages()
    {
        setScenario({});
        QCOMPARE(send(u"x"_s, App::ghostty, images(1)), TerminalResult(ReplyError::Case::imageNotAttached));
        QVERIFY(calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TerminalBridgeTest)
#include "tst_terminalbridge.moc"
