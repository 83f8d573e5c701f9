/*
 * Checks the two functions that read a transcript from its newest line back: turnEnded, which
 * tells whether the turn was interrupted or stopped by an API error, and lastAssistantText, which
 * finds the newest reply. A row gives raw JSON lines; they are written to a temporary folder, read
 * through the path, and the optional result is compared. Times count from one fixed moment that is
 * passed to turnEnded, so ages are exact. The executable also starts itself as a child process,
 * because the interface language is decided once per process.
 */
#include "TestSupport.h"
#include "store/TranscriptReaders.h"
#include "store/text/L10n.h"
#include "support/TranscriptLines.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace TranscriptLines;

namespace {

// Fixed, so that rows close to the 5-second limit do not depend on how fast the tests run.
const QDateTime now = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

// Takes fractions of a second, down to milliseconds. A negative value lies in the future: ago(-60)
// is 12:01:00.
QByteArray ago(double seconds)
{
    return at(now.addMSecs(qint64(-seconds * 1000)));
}

// Built from now through ago(), so it has to stay below now: globals of one source file are
// initialised in the order they are written.
const QByteArray interruptedLine
    = user(R"([{"type":"text","text":"[Request interrupted by user]"}])", ago(30));

// Run as a child with this argument and a transcript, the executable prints the text of the turn end it reads
// there, in the language it decides at its first use.
constexpr auto childArgument = "--api-error-text";

// Uses the same fixed now as the parent, so an error the parent stamped 10 seconds old is 10
// seconds old here too. Prints "none" when no turn end is found, which then shows up in the
// parent's comparison.
int reportApiErrorText(const char* transcript)
{
    const auto end = ::turnEnded(QString::fromLocal8Bit(transcript), now);
    std::printf("%s\n", end ? end->text.toUtf8().constData() : "none");
    return 0;
}

} // namespace

class TestTurnReaders : public QObject
{
    Q_OBJECT

private:
    // Shared by the rows of every test and removed with the test object, so paths made in a data
    // function are still valid when its rows run.
    QTemporaryDir m_dir;

    QString transcript(const QList<QByteArray>& lines) { return transcriptIn(m_dir, lines); }

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void turnEnded_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QString>("kind"); // "none", "interrupted" or "apiError"
        QTest::addColumn<QString>("text");

        // Looked up at run time instead of written out in English, so the rows hold in whatever
        // language the tests run.
        const QString stopped = L("Claude Code stopped with an error.");

        QTest::newRow("interrupted") << QList{ prompt("fix it", ago(60)), interruptedLine }
                                     << u"interrupted"_s << QString();
        // The longer wording for a tool call counts as well, and no prompt is needed before it.
        QTest::newRow("interrupted during a tool call") << QList{
            user(R"([{"type":"text","text":"[Request interrupted by user for tool use]"}])", ago(5))
        } << u"interrupted"_s << QString();
        QTest::newRow("interrupted as plain content")
            << QList{ prompt("[Request interrupted by user]", ago(5)) } << u"interrupted"_s << QString();
        // Any block's text counts, whatever its type.
        QTest::newRow("interrupt in a later block")
            << QList{ user(R"([{"type":"tool_result","tool_use_id":"toolu_A","content":"x"},)"
                           R"({"type":"text","text":"[Request interrupted by user for tool use]"}])",
                   ago(5)) }
            << u"interrupted"_s << QString();
        // The marker counts at the start of a text, so a prompt that merely quotes it is not an
        // interruption.
        QTest::newRow("interrupt text not at the start")
            << QList{ prompt("why [Request interrupted by user]", ago(5)) } << u"none"_s << QString();
        // The newest user line decides. Here it brings a tool result, so the turn went on and the
        // older interruption no longer counts.
        QTest::newRow("newest user line holds only tool results")
            << QList{ interruptedLine, toolResult("toolu_A", ago(1)) } << u"none"_s << QString();
        QTest::newRow("newest assistant line is a normal reply")
            << QList{ interruptedLine, assistantText("Done.", ago(1)) } << u"none"_s << QString();
        // Lines that are neither user nor assistant messages do not end the search, so the
        // interruption behind them is still found.
        QTest::newRow("other kinds of line are passed over")
            << (QList{ interruptedLine } << otherLines(ago(1))) << u"interrupted"_s << QString();
        QTest::newRow("line without a message is passed over") << QList{ interruptedLine,
            R"({"type":"user","message":"text","timestamp":"2025-06-01T12:00:00.000Z"})"_ba }
                                                               << u"interrupted"_s << QString();
        // The last element is the interruption cut after 40 bytes, as when a line is still being
        // written. It does not parse, and the search goes on to the older lines.
        QTest::newRow("lines that are not objects are passed over")
            << QList{ interruptedLine, "[1,2]"_ba, "garbage"_ba, interruptedLine.left(40) }
            << u"interrupted"_s << QString();
        QTest::newRow("API error") << QList{
            apiError(R"([{"type":"text","text":"API Error: 529 Overloaded"}])", ago(6))
        } << u"apiError"_s << u"API Error: 529 Overloaded"_s;
        // Claude Code may still retry: a fresh error is left to the next poll.
        QTest::newRow("API error 4 seconds old")
            << QList{ apiError(R"([{"type":"text","text":"API Error: 529 Overloaded"}])", ago(4)) }
            << u"none"_s << QString();
        // Its age is -60 seconds, which is below the limit of 5, so it is treated like a fresh
        // error and left for later.
        QTest::newRow("API error from the future")
            << QList{ apiError(R"([{"type":"text","text":"API Error"}])", ago(-60)) } << u"none"_s
            << QString();
        // Without a time there is no age to wait for, so the error counts at once.
        QTest::newRow("API error without a timestamp")
            << QList{ apiError(R"([{"type":"text","text":"API Error: 500"}])", {}) } << u"apiError"_s
            << u"API Error: 500"_s;
        // The stamp lacks the milliseconds that the other lines have. Read as a time it would be 1
        // second old and give none; the expected error shows that it is treated as no timestamp.
        QTest::newRow("API error with an unparsable timestamp")
            << QList{ apiError(R"([{"type":"text","text":"API Error: 500"}])", R"("2025-06-01T11:59:59Z")") }
            << u"apiError"_s << u"API Error: 500"_s;
        QTest::newRow("API error takes its last text") << QList{
            apiError(R"([{"type":"text","text":"first"},{"type":"text","text":"second"}])", ago(10))
        } << u"apiError"_s << u"second"_s;
        QTest::newRow("API error as plain content") << QList{ apiError(R"("Request timed out")", ago(10)) }
                                                    << u"apiError"_s << u"Request timed out"_s;
        // With no text to show, the turn end carries the translated fallback. The next row expects
        // the same for a text that is there but empty.
        QTest::newRow("API error without text")
            << QList{ apiError("[]", ago(10)) } << u"apiError"_s << stopped;
        QTest::newRow("API error with an empty text")
            << QList{ apiError(R"([{"type":"text","text":""}])", ago(10)) } << u"apiError"_s << stopped;
        // The flag has to be the JSON value true. The string "true" here and the number 1 in the
        // next row leave the line an ordinary reply.
        QTest::newRow("API error flag as a string") << QList{
            assistant(R"([{"type":"text","text":"x"}])", ago(10), R"("isApiErrorMessage":"true",)")
        } << u"none"_s << QString();
        QTest::newRow("API error flag as a number")
            << QList{ assistant(R"([{"type":"text","text":"x"}])", ago(10), R"("isApiErrorMessage":1,)") }
            << u"none"_s << QString();
        // Being an ordinary reply, this line also hides the older interruption, so the result is
        // none and not "interrupted".
        QTest::newRow("API error flag false") << QList{ interruptedLine,
            assistant(R"([{"type":"text","text":"x"}])", ago(10), R"("isApiErrorMessage":false,)") }
                                              << u"none"_s << QString();
        // The newer prompt started another turn, so the error behind it is history.
        QTest::newRow("older API error behind a prompt") << QList{
            apiError(R"([{"type":"text","text":"API Error"}])", ago(60)), prompt("try again", ago(30))
        } << u"none"_s << QString();
        QTest::newRow("empty transcript") << QList<QByteArray>() << u"none"_s << QString();
    }

    void turnEnded()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QString, kind);
        QFETCH(QString, text);

        // The leading colons are needed: inside the class the plain name means this test method,
        // which hides the function under test.
        const auto end = ::turnEnded(transcript(lines), now);
        if (kind == "none"_L1)
            QCOMPARE(end, std::nullopt);
        else if (kind == "interrupted"_L1)
            QCOMPARE(end, std::optional(TurnEnd::interrupted()));
        else
            QCOMPARE(end, std::optional(TurnEnd::apiError(text)));
    }

    // The file stays the same and just the passed time moves. The limit includes its end: at 4
    // seconds the error is held back, at exactly 5 it is reported.
    void apiErrorIsReportedByALaterPoll()
    {
        const QString path = transcript({ apiError(R"([{"type":"text","text":"API Error: 529"}])", ago(0)) });
        QCOMPARE(::turnEnded(path, now.addSecs(4)), std::nullopt);
        QCOMPARE(::turnEnded(path, now.addSecs(5)), TurnEnd::apiError(u"API Error: 529"_s));
    }

    void apiErrorWithoutTextSpeaksTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("Turkish") << u"tr:en"_s << u"Claude Code bir hatayla durdu."_s;
        QTest::newRow("English") << u"en"_s << u"Claude Code stopped with an error."_s;
    }

    // This process may have settled its language already, so changing its environment would prove
    // nothing. A new process starts undecided.
    void apiErrorWithoutTextSpeaksTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        const QString path = transcript({ apiError("[]", ago(10)) });

        QProcessEnvironment env;
        // The environment is built from nothing and takes over just what the child needs to start,
        // so LC_ALL or LC_MESSAGES from the machine cannot override the language of the row.
        for (const char* name : { "PATH", "HOME", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS" }) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        }
        env.insert(u"LANGUAGE"_s, language);
        env.insert(u"LANG"_s, u"en_US.UTF-8"_s);
        QProcess child;
        child.setProcessEnvironment(env);
        // The program started is this same executable; main() sees the argument and prints the
        // text instead of running the tests, which would start further children.
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(childArgument), path });
        QVERIFY(child.waitForFinished(30000));
        // Checked before the output, so a child that crashed is reported as such and not as a
        // wrong text.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The child ends its line with a newline, which trimmed() takes off.
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), text);
    }

    void turnEndedReadsOnlyTheLast64KiB()
    {
        // An interruption followed by lines that decide nothing: seen while it lies within the last 65,536
        // bytes.
        const QByteArray system = otherLines(ago(1)).at(2);
        // The number of filler lines that still leave the whole interruption in the window, with
        // one newline counted per line. With an interruption of 200 bytes and fillers of 100,
        // (65,536 - 201) / 101 gives 646, for 65,447 bytes in all. One more makes 65,548, so the
        // first 12 bytes of the interruption are cut off and the rest no longer parses.
        const qsizetype fit = (65'536 - (interruptedLine.size() + 1)) / (system.size() + 1);
        QCOMPARE(::turnEnded(transcript(QList{ interruptedLine } << QList<QByteArray>(fit, system)), now),
            TurnEnd::interrupted());
        QCOMPARE(::turnEnded(transcript(QList{ interruptedLine } << QList<QByteArray>(fit + 1, system)), now),
            std::nullopt);
    }

    void unreadableTranscriptGivesNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << m_dir.filePath(u"missing.jsonl"_s);
        QTest::newRow("folder") << m_dir.path();
        // Never reports an end, so a reader that reads until there is nothing more would hang
        // here.
        QTest::newRow("endless device") << u"/dev/zero"_s;
    }

    void unreadableTranscriptGivesNothing()
    {
        QFETCH(QString, path);
        QCOMPARE(::turnEnded(path, now), std::nullopt);
        // The time can also be left out; an unreadable path must give nothing that way too.
        QCOMPARE(::turnEnded(path), std::nullopt);
        QCOMPARE(::lastAssistantText(path), std::nullopt);
    }

    void lastAssistantText_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QString>("text"); // empty: none

        QTest::newRow("newest reply")
            << QList{ assistantText("Old.", ago(9)), assistantText("New.", ago(1)) } << u"New."_s;
        // A line made of tool calls has no text, so the reply before it stands.
        QTest::newRow("newest line made of tool calls") << QList{ assistantText("Looking.", ago(9)),
            toolUse("toolu_A", "Read", R"({"file_path":"/a"})", ago(1)) }
                                                        << u"Looking."_s;
        // The last text block decides for its line. It is empty, so the whole line is passed over;
        // the "x" before it is not used instead.
        QTest::newRow("last text block empty") << QList{ assistantText("Earlier.", ago(9)),
            assistant(R"([{"type":"text","text":"x"},{"type":"text","text":""}])", ago(1)) }
                                               << u"Earlier."_s;
        // The tool call after "two" does not matter: the last block of type text counts, not the
        // last block.
        QTest::newRow("last of several texts") << QList{ assistant(
            R"([{"type":"text","text":"one"},{"type":"thinking","thinking":"hm"},)"
            R"({"type":"text","text":"two"},{"type":"tool_use","id":"t","name":"Bash","input":{}}])",
            ago(1)) } << u"two"_s;
        // The block has a text key but the type thinking. Here the type is checked, unlike in
        // turnEnded, where a text counts in a block of any type.
        QTest::newRow("text of another block type is not collected") << QList{ assistantText("Real.", ago(9)),
            assistant(R"([{"type":"thinking","text":"hm"}])", ago(1)) }
                                                                     << u"Real."_s;
        QTest::newRow("user lines are passed over") << QList{ assistantText("Reply.", ago(9)),
            prompt("thanks", ago(1)), toolResult("toolu_A", ago(1)) }
                                                    << u"Reply."_s;
        // Here the content has to be a list of blocks, while turnEnded also accepts an API error
        // whose content is a plain string.
        QTest::newRow("content as a string is passed over")
            << QList{ assistantText("Blocks.", ago(9)), assistant(R"("plain")", ago(1)) } << u"Blocks."_s;
        // One element that is not an object rules out the whole line, even though the block after
        // it has a text.
        QTest::newRow("content with a non-object element is passed over") << QList{
            assistantText("Blocks.", ago(9)), assistant(R"(["x",{"type":"text","text":"y"}])", ago(1))
        } << u"Blocks."_s;
        // The doubled backslashes put JSON escapes into the file, which the reader turns into real
        // newlines and quotes. The Markdown signs themselves stay.
        QTest::newRow("markdown kept as written")
            << QList{ assistantText("## Done\\n\\n- fixed `cart.ts`\\n- \\\"quoted\\\"", ago(1)) }
            << u"## Done\n\n- fixed `cart.ts`\n- \"quoted\""_s;
        // In the raw string the escapes reach the file as written, and the JSON parser decodes
        // them. The pair d83d, de00 has to come out as the one character U+1F600, not as two.
        QTest::newRow("escapes decoded") << QList{ assistantText(R"(caf\u00e9 \ud83d\ude00\ttab)", ago(1)) }
                                         << u"caf\u00e9 \U0001F600\ttab"_s;
        // Of repeated keys the last one counts, as for every other line read.
        QTest::newRow("repeated keys") << QList{ assistantText("Earlier.", ago(9)),
            QByteArray(R"({"type":"assistant","message":{"content":"x","content":[{"type":"text","text":"a",)"
                       R"("text":"b"}]},"type":"assistant"})"),
            QByteArray(
                R"({"type":"assistant","message":{"content":[{"type":"text","text":"c"}]},"type":"user"})") }
                                       << u"b"_s;
        // The text is complete, but the comma before the last brace makes the line invalid JSON. A
        // line has to parse as a whole to count.
        QTest::newRow("not JSON: a trailing comma") << QList{ assistantText("Reply.", ago(9)),
            QByteArray(R"({"type":"assistant","message":{"content":[{"type":"text","text":"cut"}]},})") }
                                                    << u"Reply."_s;
        // A zero width no-break space that begins a text is part of it, not a byte order mark to drop.
        QTest::newRow("text that is a zero width no-break space")
            << QList{ assistantText("Earlier.", ago(9)), assistantText(R"(\ufeff)", ago(1)) } << u"\uFEFF"_s;
        // The newline at the end is kept as well: the text is not trimmed.
        QTest::newRow("text that begins with a zero width no-break space")
            << QList{ assistantText(R"(\ufeffHi\n)", ago(1)) } << u"\uFEFFHi\n"_s;
        // The byte E9 is not followed by the continuation bytes UTF-8 requires. It becomes one
        // replacement character, and the rest of the text is kept.
        QTest::newRow("invalid UTF-8 shown as U+FFFD")
            << QList{ assistantText("caf\xe9!", ago(1)) } << u"caf\uFFFD!"_s;
        QTest::newRow("other kinds of line")
            << (QList{ assistantText("Reply.", ago(9)) } << otherLines(ago(1))) << u"Reply."_s;
        QTest::newRow("no assistant text")
            << QList{ prompt("hello", ago(1)), toolResult("toolu_A", ago(1)) } << QString();
        // For this function an API error is an assistant line like others, with no look at its
        // flag or age.
        QTest::newRow("API error text counts")
            << QList{ apiError(R"([{"type":"text","text":"API Error"}])", ago(1)) } << u"API Error"_s;
    }

    void lastAssistantText()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QString, text);
        const auto found = ::lastAssistantText(transcript(lines));
        QCOMPARE(found.value_or(QString()), text);
        // Tells a missing result from an empty one, which value_or() above makes look the same.
        QCOMPARE(found.has_value(), !text.isEmpty());
    }

    void lastAssistantTextReadsOnlyTheLast256KiB()
    {
        const QByteArray reply = assistantText("Far back.", ago(60));
        const QByteArray result = toolResult("toolu_A", ago(1));
        // The same sum as for the 64 KiB window, for 262,144 bytes: with fit tool results the
        // reply lies wholly inside, and one more cuts into its beginning. Tool results are user
        // lines, so they do not end the search.
        const qsizetype fit = (262'144 - (reply.size() + 1)) / (result.size() + 1);
        QCOMPARE(::lastAssistantText(transcript(QList{ reply } << QList<QByteArray>(fit, result))),
            std::optional(u"Far back."_s));
        QCOMPARE(::lastAssistantText(transcript(QList{ reply } << QList<QByteArray>(fit + 1, result))),
            std::nullopt);
    }
};

// Written by hand because the child mode has to be handled before the test run, which would
// otherwise take the argument for one of its own.
int main(int argc, char** argv)
{
    // Three arguments: the program, the mode and the transcript path. The child returns before an
    // application object or a test exists.
    if (argc == 3 && qstrcmp(argv[1], childArgument) == 0)
        return reportApiErrorText(argv[2]);
    QCoreApplication app(argc, argv);
    TestTurnReaders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_turnreaders.moc"
