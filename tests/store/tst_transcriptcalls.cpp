/*
 * Checks what can be learned about a tool call from the end of a chat transcript.
 * transcriptCalls() looks for the call with a given tool name and input made at or after a given
 * time, and also collects the ids of answered and decided calls; settled() and answerTaken() draw
 * their verdicts from that summary. openCall() needs no input to match and returns that of the
 * newest call if it is still unanswered. The tests write transcripts line by line, read them
 * through both functions, and finally read one while a thread is appending to it.
 */
#include "TestSupport.h"
#include "store/TranscriptReaders.h"
#include "support/TestJson.h"
#include "support/TranscriptLines.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace TranscriptLines;

namespace {

// The lower time bound passed to both functions. The lines are dated relative to it through
// later(), so later(1) is 12:00:01 UTC and later(-1) is 11:59:59, just outside.
const QDateTime since = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

QByteArray later(int seconds)
{
    return at(since.addSecs(seconds));
}

// Used in two ways: spliced as text into transcript lines, and parsed as the input to look for.
const QByteArray ls = R"({"command":"ls -la","description":"List files"})";

} // namespace

class TestTranscriptCalls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString transcript(const QList<QByteArray>& lines) { return transcriptIn(m_dir, lines); }

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Tool name and time bound are the same for all rows, "Bash" and `since`; a row varies the
    // lines and the input searched for.
    void summarisesCalls_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("id"); // empty: no matching call
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QStringList>("decided");

        QTest::newRow("open call") << QList{ toolUse("toolu_A", "Bash", ls, later(1)) } << ls << u"toolu_A"_s
                                   << QStringList() << QStringList();
        // An answered call keeps its id in the summary. That it is settled follows only from the
        // same id being among the results.
        QTest::newRow("answered call")
            << QList{ toolUse("toolu_A", "Bash", ls, later(1)), toolResult("toolu_A", later(2)) } << ls
            << u"toolu_A"_s << QStringList{ u"toolu_A"_s } << QStringList();
        // The earlier call was answered; the later one, still open, must not look settled.
        QTest::newRow("same call twice, the later wins")
            << QList{ toolUse("toolu_A", "Bash", ls, later(1)), toolResult("toolu_A", later(2)),
                   toolUse("toolu_B", "Bash", ls, later(3)) }
            << ls << u"toolu_B"_s << QStringList{ u"toolu_A"_s } << QStringList();
        // The later match wins even though its id is a number, so the summary has no id. Falling
        // back to toolu_A would report on a call that is not the latest. openCall() differs here:
        // it passes over such a block.
        QTest::newRow("later match without a string id") << QList{ toolUse("toolu_A", "Bash", ls, later(1)),
            assistant(R"([{"type":"tool_use","id":7,"name":"Bash","input":)" + ls + "}]", later(2)) }
                                                         << ls << QString() << QStringList() << QStringList();
        // Results are gathered independently of the calls, so the order of the lines does not
        // matter.
        QTest::newRow("result written before the call")
            << QList{ toolResult("toolu_A", later(1)), toolUse("toolu_A", "Bash", ls, later(2)) } << ls
            << u"toolu_A"_s << QStringList{ u"toolu_A"_s } << QStringList();
        // A decision goes into a set of its own: it shows that the question was answered, not that
        // the tool has finished.
        QTest::newRow("hook decision")
            << QList{ toolUse("toolu_A", "Bash", ls, later(1)), hookDecision("toolu_A", later(2)) } << ls
            << u"toolu_A"_s << QStringList() << QStringList{ u"toolu_A"_s };
        QTest::newRow("decision without a string id") << QList{ toolUse("toolu_A", "Bash", ls, later(1)),
            R"({"type":"attachment","attachment":{"type":"hook_permission_decision","toolUseID":null}})"_ba }
                                                      << ls << u"toolu_A"_s << QStringList() << QStringList();
        // A line that only mentions a decision is read as any other line.
        QTest::newRow("result that mentions a decision") << QList{ toolUse("toolu_A", "Bash", ls, later(1)),
            user(
                R"([{"tool_use_id":"toolu_A","type":"tool_result","content":"grep hook_permission_decision"}])",
                later(2)) } << ls << u"toolu_A"_s << QStringList{ u"toolu_A"_s }
                                                         << QStringList();
        // Without a time the call cannot be shown to fall after `since`, so it does not count as a
        // match.
        QTest::newRow("call without a timestamp") << QList{ toolUse("toolu_A", "Bash", ls, {}) } << ls
                                                  << QString() << QStringList() << QStringList();
        // 12:00:05 is later than `since`; the call is refused for the form of its timestamp, not
        // for its age.
        QTest::newRow("timestamp without a fraction")
            << QList{ toolUse("toolu_A", "Bash", ls, R"("2025-06-01T12:00:05Z")") } << ls << QString()
            << QStringList() << QStringList();
        QTest::newRow("timestamp not a string") << QList{ toolUse("toolu_A", "Bash", ls, "1748779205000") }
                                                << ls << QString() << QStringList() << QStringList();
        QTest::newRow("call before since") << QList{ toolUse("toolu_A", "Bash", ls, later(-1)) } << ls
                                           << QString() << QStringList() << QStringList();
        // The bound is inclusive: a call made exactly at `since` matches, one a second earlier
        // does not.
        QTest::newRow("call at since") << QList{ toolUse("toolu_A", "Bash", ls, later(0)) } << ls
                                       << u"toolu_A"_s << QStringList() << QStringList();
        // 14:00:01 at +02:00 is 12:00:01 UTC, one second after `since`.
        QTest::newRow("call with a zone offset")
            << QList{ toolUse("toolu_A", "Bash", ls, R"("2025-06-01T14:00:01.000+02:00")") } << ls
            << u"toolu_A"_s << QStringList() << QStringList();
        QTest::newRow("other tool") << QList{ toolUse("toolu_A", "Write", ls, later(1)) } << ls << QString()
                                    << QStringList() << QStringList();
        // Inputs are compared as parsed JSON, so the order of keys has no influence.
        QTest::newRow("keys in another order") << QList{ toolUse(
            "toolu_A", "Bash", R"({"description":"List files","command":"ls -la"})", later(1)) }
                                               << ls << u"toolu_A"_s << QStringList() << QStringList();
        QTest::newRow("1 and 1.0") << QList{ toolUse("toolu_A", "Bash", R"({"command":"ls","timeout":1})",
            later(1)) } << R"({"command":"ls","timeout":1.0})"_ba
                                   << u"toolu_A"_s << QStringList() << QStringList();
        // Numbers compare by value, as in the row before, but a boolean never equals a number.
        QTest::newRow("true and 1") << QList{ toolUse(
            "toolu_A", "Bash", R"({"command":"ls","run_in_background":true})", later(1)) }
                                    << R"({"command":"ls","run_in_background":1})"_ba << QString()
                                    << QStringList() << QStringList();
        QTest::newRow("nested value differs") << QList{ toolUse(
            "toolu_A", "Edit", R"({"file_path":"/a","edits":[{"old":"x","new":"y"}]})", later(1)) }
                                              << R"({"file_path":"/a","edits":[{"old":"x","new":"z"}]})"_ba
                                              << QString() << QStringList() << QStringList();
        // The inputs must be equal as a whole. Here the transcript lacks the description, and a
        // shared command is not enough.
        QTest::newRow("extra key") << QList{ toolUse("toolu_A", "Bash", R"({"command":"ls -la"})", later(1)) }
                                   << ls << QString() << QStringList() << QStringList();
        // A missing input is not the same as an empty object here, whereas openCall() returns {}
        // for the same block.
        QTest::newRow("block without input")
            << QList{ assistant(R"([{"type":"tool_use","id":"toolu_A","name":"Bash"}])", later(1)) }
            << "{}"_ba << QString() << QStringList() << QStringList();
        // The byte 0xff is not valid UTF-8 and becomes U+FFFD when the line is read. The input
        // searched for already holds that character as ef bf bd, so the two are equal only after
        // this replacement.
        QTest::newRow("input replaced by U+FFFD")
            << QList{ toolUse("toolu_A", "Bash", "{\"command\":\"echo \xff\"}", later(1)) }
            << "{\"command\":\"echo \xef\xbf\xbd\"}"_ba << u"toolu_A"_s << QStringList() << QStringList();
        // Both calls share the line's timestamp. The results also name toolu_B, a call of Read:
        // they are not filtered by the tool asked for.
        QTest::newRow("several blocks in one line")
            << QList{ assistant(R"([{"type":"text","text":"Two calls"},)"
                                R"({"type":"tool_use","id":"toolu_A","name":"Bash","input":)"
                              + ls + R"(},{"type":"tool_use","id":"toolu_B","name":"Read","input":{}}])",
                          later(1)),
                   user(R"([{"tool_use_id":"toolu_B","type":"tool_result","content":"x"},)"
                        R"({"tool_use_id":"toolu_A","type":"tool_result","content":"y"}])",
                       later(2)) }
            << ls << u"toolu_A"_s << QStringList{ u"toolu_A"_s, u"toolu_B"_s } << QStringList();
        QTest::newRow("content as a string")
            << QList{ prompt("a \\\"tool_use\\\" here", later(1)), toolUse("toolu_A", "Bash", ls, later(1)) }
            << ls << u"toolu_A"_s << QStringList() << QStringList();
        // One element that is not an object rules out the whole content array, including the
        // well-formed call after it.
        QTest::newRow("content with a non-object element")
            << QList{ assistant(
                   R"(["x",{"type":"tool_use","id":"toolu_A","name":"Bash","input":)" + ls + "}]", later(1)) }
            << ls << QString() << QStringList() << QStringList();
        // The first three lines mention the searched words without being JSON objects. The fourth
        // is a full call without its closing brace, so toolu_A is unknown and the search goes on
        // to toolu_B.
        QTest::newRow("lines that are not objects") << QList{ "[{\"type\":\"tool_use\"}]"_ba,
            "\"tool_result\""_ba, "not json \"tool_use"_ba,
            toolUse("toolu_A", "Bash", ls, later(1)).chopped(1), toolUse("toolu_B", "Bash", ls, later(2)) }
                                                    << ls << u"toolu_B"_s << QStringList() << QStringList();
        QTest::newRow("other kinds of line")
            << (otherLines(later(1)) << toolUse("toolu_A", "Bash", ls, later(2)) << otherLines(later(3)))
            << ls << u"toolu_A"_s << QStringList() << QStringList();
        QTest::newRow("empty transcript")
            << QList<QByteArray>() << ls << QString() << QStringList() << QStringList();
    }

    void summarisesCalls()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, input);
        QFETCH(QString, id);
        QFETCH(QStringList, results);
        QFETCH(QStringList, decided);

        const auto calls = ::transcriptCalls(transcript(lines), u"Bash"_s, TestJson::parsed(input), since);
        QCOMPARE(calls.id.value_or(QString()), id);
        // Compared as sets: in the row with several blocks the results are written B before A but
        // expected as A, B.
        QCOMPARE(calls.results, QSet<QString>(results.begin(), results.end()));
        QCOMPARE(calls.decided, QSet<QString>(decided.begin(), decided.end()));
    }

    void callWithoutANameIsNoCallOfAnUnnamedTool()
    {
        // A request whose tool name was missing asks for the tool "": a block without a name is not its call.
        const QString path = transcript({ assistant(
            R"([{"type":"tool_use","id":"toolu_A","input":{}},{"type":"tool_use","id":"toolu_B","name":7,"input":{}}])",
            later(1)) });
        // The empty input equals that of both blocks, so only the name can keep them apart.
        // QJsonValue::toString() gives "" for a missing value and for the number 7, which would
        // then equal the tool asked for.
        QCOMPARE(::transcriptCalls(path, QString(), {}, since).id, std::nullopt);
        QCOMPARE(::openCall(path, QString(), since), std::nullopt);
    }

    void unreadableTranscriptGivesTheEmptySummary_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << m_dir.filePath(u"missing.jsonl"_s);
        QTest::newRow("folder") << m_dir.path();
        QTest::newRow("endless device") << u"/dev/zero"_s;
    }

    // A failed read gives the same summary as a transcript without a matching call, so a caller
    // cannot tell the two apart by it.
    void unreadableTranscriptGivesTheEmptySummary()
    {
        QFETCH(QString, path);
        const auto calls = ::transcriptCalls(path, u"Bash"_s, TestJson::parsed(ls), since);
        QCOMPARE(calls.id, std::nullopt);
        QVERIFY(calls.results.isEmpty() && calls.decided.isEmpty());
        QCOMPARE(::openCall(path, u"Bash"_s, since), std::nullopt);
    }

    void readsOnlyTheLast2MB()
    {
        // 2.5 MB of chat: a call written in the first half megabyte is beyond the tail, one near the end is
        // not.
        QList<QByteArray> lines{ toolUse("toolu_OLD", "Bash", ls, later(1)) };
        // About a thousand bytes a line, made by swapping the "done" in the result for a long
        // string.
        const QByteArray filler = toolResult("toolu_F", later(2))
                                      .replace("\"done\"", QByteArray('"' + QByteArray(1000, 'x') + '"'));
        // An estimate is enough: it counts the first call as one more filler and leaves out the
        // line feeds. The old call starts at offset 0, some 2.5 million bytes from the end and
        // well outside a tail of 2 million.
        while (lines.size() * filler.size() < 2'500'000)
            lines.append(filler);
        lines.append(toolUse("toolu_NEW", "Read", "{}", later(3)));
        const QString path = transcript(lines);

        QCOMPARE(::transcriptCalls(path, u"Bash"_s, TestJson::parsed(ls), since).id, std::nullopt);
        QCOMPARE(::transcriptCalls(path, u"Read"_s, {}, since).id, std::optional(u"toolu_NEW"_s));
        QCOMPARE(::openCall(path, u"Bash"_s, since), std::nullopt);
    }

    // Works on a summary filled by hand. An id among the results makes the call settled and its
    // answer taken, one among the decisions only makes its answer taken, and an unknown or absent
    // id gives neither.
    void summaryVerdicts()
    {
        TranscriptCalls calls;
        QVERIFY(!calls.settled() && !calls.answerTaken());
        calls.results = { u"toolu_A"_s };
        calls.decided = { u"toolu_B"_s };
        calls.id = u"toolu_A"_s;
        QVERIFY(calls.settled() && calls.answerTaken());
        calls.id = u"toolu_B"_s;
        QVERIFY(!calls.settled() && calls.answerTaken());
        calls.id = u"toolu_C"_s;
        QVERIFY(!calls.settled() && !calls.answerTaken());
    }

    // The expected input is JSON text: no bytes stand for no open call, while "{}" stands for an
    // open call with an empty input.
    void openCall_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("expected"); // empty: none

        QTest::newRow("open call") << QList{ toolUse("toolu_A", "Bash", ls, later(1)) } << ls;
        QTest::newRow("answered call")
            << QList{ toolUse("toolu_A", "Bash", ls, later(1)), toolResult("toolu_A", later(2)) }
            << QByteArray();
        // Only the tool's name selects the call, so the two commands compete and the later line
        // wins.
        QTest::newRow("the newest call decides")
            << QList{ toolUse("toolu_A", "Bash", R"({"command":"pwd"})", later(1)),
                   toolUse("toolu_B", "Bash", ls, later(2)) }
            << ls;
        // An older call still open behind an answered newer one is not brought back.
        QTest::newRow("newest answered, older open")
            << QList{ toolUse("toolu_A", "Bash", R"({"command":"pwd"})", later(1)),
                   toolUse("toolu_B", "Bash", ls, later(2)), toolResult("toolu_B", later(3)) }
            << QByteArray();
        // The tool may still be running after a decision, so only a result closes the call.
        QTest::newRow("a hook decision does not close the call")
            << QList{ toolUse("toolu_A", "Bash", ls, later(1)), hookDecision("toolu_A", later(2)) } << ls;
        // The newer block has no id to match against results, so the older call with an id is
        // taken. transcriptCalls() reports no id in the like case.
        QTest::newRow("newest without a string id is passed over")
            << QList{ toolUse("toolu_A", "Bash", ls, later(1)),
                   assistant(R"([{"type":"tool_use","name":"Bash","input":{"command":"pwd"}}])", later(2)) }
            << ls;
        QTest::newRow("missing input")
            << QList{ assistant(R"([{"type":"tool_use","id":"toolu_A","name":"Bash"}])", later(1)) }
            << "{}"_ba;
        // An input of the wrong type is treated like a missing one: the call is still reported as
        // open, with an empty object.
        QTest::newRow("input not an object") << QList{
            assistant(R"([{"type":"tool_use","id":"toolu_A","name":"Bash","input":"ls"}])", later(1))
        } << "{}"_ba;
        QTest::newRow("call before since")
            << QList{ toolUse("toolu_A", "Bash", ls, later(-5)) } << QByteArray();
        QTest::newRow("call without a timestamp")
            << QList{ toolUse("toolu_A", "Bash", ls, {}) } << QByteArray();
        QTest::newRow("other tool") << QList{ toolUse("toolu_A", "Edit", ls, later(1)) } << QByteArray();
        QTest::newRow("other kinds of line")
            << (QList{ toolUse("toolu_A", "Bash", ls, later(1)) } << otherLines(later(2))) << ls;
    }

    void openCall()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, expected);
        // The :: is needed: inside this class the plain name means the test function, which hides
        // the free one.
        const auto open = ::openCall(transcript(lines), u"Bash"_s, since);
        QCOMPARE(open.has_value(), !expected.isEmpty());
        if (open)
            QCOMPARE(*open, TestJson::parsed(expected));
    }

    void transcriptAppendedWhileRead()
    {
        // Claude Code appends while the store reads. Every answer must reflect lines that were really
        // written, and every line that was whole before a read began must be seen by it.
        const QString path = transcript({ toolUse("toolu_A", "Bash", ls, later(1)) });
        // The call on the first line must stay within the tail while the file grows. With 1,500
        // results and a tail of 2 million bytes, a line may take about 1,300 bytes before toolu_A
        // drops out.
        constexpr int count = 1500;
        // The number of result lines completely written. It is raised only after a line's second
        // piece, so a reader that loads n may insist on results 0 to n - 1.
        std::atomic<int> whole{ 0 };
        std::thread writer([&] {
            // With O_APPEND each write lands at the current end of the file, so the two pieces of
            // a line follow each other.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            for (int i = 0; i < count; ++i) {
                const QByteArray line = toolResult("toolu_" + QByteArray::number(i), later(2)) + '\n';
                // Written in two pieces, so readers meet half-written lines.
                const qsizetype half = line.size() / 2;
                if (::write(fd, line.constData(), size_t(half)) != half
                    || ::write(fd, line.constData() + half, size_t(line.size() - half)) != line.size() - half)
                    break;
                whole.store(i + 1);
            }
            ::close(fd);
        });
        // Failures are collected in a flag because QVERIFY would return from the function at once,
        // and destroying a std::thread that has not been joined ends the program.
        bool ok = true;
        while (ok && whole.load() < count) {
            // Loaded before the read starts. With 40 here, toolu_0 to toolu_39 must be found;
            // further ones may appear, as the writer goes on meanwhile. Loading it afterwards
            // would demand lines the read could not have seen.
            const int before = whole.load();
            const auto calls = ::transcriptCalls(path, u"Bash"_s, TestJson::parsed(ls), since);
            ok = calls.id == u"toolu_A"_s;
            for (int i = 0; ok && i < before; ++i)
                ok = calls.results.contains("toolu_"_L1 + QString::number(i));
            // Guards against ids made from half a line: an id must have the prefix, six characters
            // long, and its number must be below count.
            for (const QString& id : calls.results)
                ok = ok && id.startsWith("toolu_"_L1) && id.mid(6).toInt() < count;
        }
        writer.join();
        QVERIFY(ok);
        // With the writer finished, one more read must find each id exactly once, including those
        // of lines added after the loop's last read.
        QCOMPARE(::transcriptCalls(path, u"Bash"_s, TestJson::parsed(ls), since).results.size(), count);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptCalls)
#include "tst_transcriptcalls.moc"
