/*
 * Turns single transcript lines into facts about a session and checks the outcome: titles, first
 * prompt, token counts, project root and spans of activity. Most tests build lines with the
 * helpers or as literals and feed them to a Reading, which asks the pre-filter first, parses what
 * passes and lets the results pile up, so the order of lines within a test matters. Time parsing,
 * the pre-filter and span merging are also called directly, mostly from data tables. The search
 * that works on bytes as they arrive is compared with a plain search over seeded random text, cut
 * into pieces of many sizes.
 */
#include "TestSupport.h"
#include "report/ActiveSpan.h"
#include "report/ActivityLine.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <optional>
#include <random>
#include <string>

using namespace Qt::StringLiterals;

// Declared before the fixtures: moc cannot read some raw string literals.
class TestActivityLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    // Qt Test pairs slots by name: a slot ending in _data fills the table for the slot without
    // that ending, which then runs once per row. Renaming one of a pair means renaming the other.
    void time_data();
    void time();
    void timeAcrossDays();
    void fromPerson_data();
    void fromPerson();
    void preFilter_data();
    void preFilter();
    void preFilterFindsPatternsAnywhere();
    void linesFoundAsTheyArrive_data();
    void linesFoundAsTheyArrive();
    void longTitleLinesAreNotSeen();
    void titles();
    void malformedLinesAreIgnored_data();
    void malformedLinesAreIgnored();
    void badUtf8IsMalformed();
    void trailingBlanksAreFine();
    void momentsJoinWithin300Seconds();
    void merged_data();
    void merged();
    void tokensCountOncePerMessage();
    void tokensOfAForgottenIdCountAgain();
    void tokenBucketEdges();
    void messageIdFallsBackToUuid();
    void tokensNeedANumber();
    void rootFromTheFirstWorkingDirectory();
};

// Columns of these types, and QFETCH from them, need the types known to Qt's meta-object system.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::vector<ActiveSpan>)

namespace {

// Gives expected times through Qt's own date parser, so that the code under test is not measured
// against itself. The result is whole seconds since 1970, as a double to match the type the tests
// compare with.
double utc(const char* text)
{
    return double(QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toSecsSinceEpoch());
}

// A user line in Claude Code's compact form with the given fields inside the object.
std::string userLine(const std::string& fields, const std::string& stamp = "2025-06-02T10:20:00.123Z")
{
    // The fields land after "type" and "isSidechain" and before "uuid" and "timestamp", and the
    // commas around them are supplied here, so pass at least one member without outer commas. A
    // key given again in the fields comes later in the object than the one written here; the
    // sidechain row and the replaced type row depend on the later one counting.
    return R"({"parentUuid":null,"isSidechain":false,"cwd":"/nowhere/app","type":"user",)" + fields
        + R"(,"uuid":"u1","timestamp":")" + stamp + R"("})";
}

std::string assistantLine(const std::string& id, int tokens, const std::string& stamp)
{
    // The message comes before the line's own "type", so the nested types "message" and "text" are
    // met first and must not be taken for it. The id also goes into the uuid with "a-" in front,
    // which keeps the two apart if the wrong one is used for counting.
    return R"({"parentUuid":"u1","cwd":"/nowhere/app","message":{"id":")" + id
        + R"(","type":"message","role":"assistant","content":[{"type":"text","text":"On it."}],"usage":{"input_tokens":3,"output_tokens":)"
        + std::to_string(tokens) + R"(}},"type":"assistant","uuid":"a-)" + id + R"(","timestamp":")" + stamp
        + R"("})";
}

// Plays the part of a reader going through one transcript. File and moments start empty and carry
// over from line to line, as first-one-wins titles, remembered message ids and joined spans need.
struct Reading
{
    TranscriptFile file;
    std::vector<ActiveSpan> moments;

    void line(const std::string& text, const QString& path = u"/projects/-nowhere-app/s.jsonl"_s)
    {
        // Parsing depends on the pre-filter's answer, so a line may leave no trace for either of
        // two reasons: it was not wanted, or it was wanted and then rejected by read().
        if (ActivityLine::wanted(text.data(), text.size()))
            ActivityLine::read(text, path, file, moments);
    }
};

} // namespace

// Qt Test runs this before each test function, and again before each row of a data-driven one, so
// the setting also covers rows added later.
void TestActivityLine::init()
{
    TestSupport::failOnWarnings();
}

void TestActivityLine::time_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("expected");
    // The rows with a fraction share this whole-second value: the text between the seconds and the
    // Z is dropped, not rounded and not even checked for digits.
    const std::optional<double> at = utc("2025-06-02T10:20:00Z");
    QTest::newRow("whole seconds") << u"2025-06-02T10:20:00Z"_s << at;
    QTest::newRow("fraction") << u"2025-06-02T10:20:00.123Z"_s << at;
    QTest::newRow("long fraction") << u"2025-06-02T10:20:00.123456789Z"_s << at;
    QTest::newRow("anything before Z") << u"2025-06-02T10:20:00abcZ"_s << at;
    // Out-of-range fields carry over instead of being refused: month 13 of 2025 becomes January
    // 2026, second 60 the next minute, and day 0 of March the last day of February.
    QTest::newRow("month 13 normalised")
        << u"2025-13-01T00:00:00Z"_s << std::optional(utc("2026-01-01T00:00:00Z"));
    QTest::newRow("second 60 normalised")
        << u"2025-06-02T10:20:60Z"_s << std::optional(utc("2025-06-02T10:21:00Z"));
    QTest::newRow("day 0 normalised")
        << u"2025-03-00T00:00:00Z"_s << std::optional(utc("2025-02-28T00:00:00Z"));
    // The offset +00:00 means the same instant as Z, yet it is refused: the text has to end in Z.
    QTest::newRow("numeric offset") << u"2025-06-02T10:20:00+00:00"_s << std::optional<double>();
    QTest::newRow("blank for T") << u"2025-06-02 10:20:00Z"_s << std::optional<double>();
    QTest::newRow("19 bytes") << u"2025-06-02T10:20:00"_s << std::optional<double>();
    // The shortest accepted form has 20 bytes. This one ends in Z but has a single seconds digit,
    // so its length alone rules it out before fixed positions could be misread.
    QTest::newRow("19 bytes with Z") << u"2025-06-02T10:20:0Z"_s << std::optional<double>();
    QTest::newRow("letter in year") << u"2O25-06-02T10:20:00Z"_s << std::optional<double>();
    QTest::newRow("letter in seconds") << u"2025-06-02T10:20:0xZ"_s << std::optional<double>();
    QTest::newRow("empty") << QString() << std::optional<double>();
    // A negative time is a valid result, which is why failure is an empty optional and not a
    // special number such as -1.
    QTest::newRow("before 1970") << u"1969-12-31T23:59:59Z"_s << std::optional(-1.0);
}

void TestActivityLine::time()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, expected);
    const QByteArray bytes = text.toUtf8();
    QCOMPARE(ActivityLine::time(std::string_view(bytes.constData(), std::size_t(bytes.size()))), expected);
}

void TestActivityLine::timeAcrossDays()
{
    // The date's start is kept between calls; a new date must not reuse it.
    QCOMPARE(ActivityLine::time("2025-06-02T23:59:59Z"), std::optional(utc("2025-06-02T23:59:59Z")));
    // With the previous date's start still in use, this would come out as 00:00:01 on 2 June, a
    // day early.
    QCOMPARE(ActivityLine::time("2025-06-03T00:00:01Z"), std::optional(utc("2025-06-03T00:00:01Z")));
    // Goes back in time, and to a leap day, so a kept date must be compared for equality and not
    // just for being older.
    QCOMPARE(ActivityLine::time("2024-02-29T12:00:00Z"), std::optional(utc("2024-02-29T12:00:00Z")));
}

void TestActivityLine::fromPerson_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<bool>("expected");
    QTest::newRow("typed text") << uR"("message":{"role":"user","content":"Fix the login bug"})"_s << true;
    QTest::newRow("text block") << uR"("message":{"content":[{"type":"text","text":"Fix it"}]})"_s << true;
    QTest::newRow("image only") << uR"("message":{"content":[{"type":"image","source":{}}]})"_s << true;
    QTest::newRow("tool result")
        << uR"("message":{"content":[{"tool_use_id":"t1","type":"tool_result","content":"x"}]})"_s << false;
    // One tool result decides for the whole list, even after a text block that would pass alone.
    QTest::newRow("tool result beside text")
        << uR"("message":{"content":[{"type":"text","text":"a"},{"type":"tool_result"}]})"_s << false;
    QTest::newRow("no text or image block") << uR"("message":{"content":[{"type":"document"}]})"_s << false;
    QTest::newRow("empty list") << uR"("message":{"content":[]})"_s << false;
    // A list element that is not an object spoils the list, while an object without a type, as in
    // the next row, is passed over and the image after it still counts.
    QTest::newRow("list with a non-object")
        << uR"("message":{"content":[{"type":"text","text":"a"},"b"]})"_s << false;
    QTest::newRow("block without type skipped")
        << uR"("message":{"content":[{"text":"a"},{"type":"image"}]})"_s << true;
    QTest::newRow("content a number") << uR"("message":{"content":7})"_s << false;
    QTest::newRow("no content") << uR"("message":{"role":"user"})"_s << false;
    QTest::newRow("message not an object") << uR"("message":"hello")"_s << false;
    QTest::newRow("meta") << uR"("isMeta":true,"message":{"content":"hello"})"_s << false;
    QTest::newRow("meta false") << uR"("isMeta":false,"message":{"content":"hello"})"_s << true;
    // The flag counts when it is the JSON value true; the string "true" leaves the line a prompt.
    QTest::newRow("meta as text") << uR"("isMeta":"true","message":{"content":"hello"})"_s << true;
    QTest::newRow("sidechain") << uR"("isSidechain":true,"message":{"content":"hello"})"_s << false;
    QTest::newRow("compact summary") << uR"("isCompactSummary":true,"message":{"content":"hello"})"_s
                                     << false;
    QTest::newRow("interrupted") << uR"("message":{"content":"[Request interrupted by user]"})"_s << false;
    QTest::newRow("task notification") << uR"("message":{"content":"<task-notification>x"})"_s << false;
    QTest::newRow("local command") << uR"("message":{"content":"<local-command-stdout>x"})"_s << false;
    QTest::newRow("command name") << uR"("message":{"content":"<command-name>/clear</command-name>"})"_s
                                  << false;
    // The first text block is the one tested for a command prefix, so the plain "hi" after it does
    // not rescue the line.
    QTest::newRow("command in first text block")
        << uR"("message":{"content":[{"type":"text","text":"<command-name>/x"},{"type":"text","text":"hi"}]})"_s
        << false;
    QTest::newRow("escaped command name")
        << uR"("message":{"content":"\u003ccommand-name>/clear"})"_s << false;
    // A stated origin outranks the content: "human" admits text that looks like a command, and
    // "hook" in the next row refuses ordinary text. Where the kind is missing or not a string, the
    // decision falls back to the content.
    QTest::newRow("origin human") << uR"("origin":{"kind":"human"},"message":{"content":"<command-name>x"})"_s
                                  << true;
    QTest::newRow("origin hook") << uR"("origin":{"kind":"hook"},"message":{"content":"Fix it"})"_s << false;
    QTest::newRow("origin without kind") << uR"("origin":{},"message":{"content":"Fix it"})"_s << true;
    QTest::newRow("origin kind a number")
        << uR"("origin":{"kind":1},"message":{"content":"Fix it"})"_s << true;
    // Keys are read as their unescaped text, at every level.
    QTest::newRow("escaped key") << uR"("is\u004deta":true,"message":{"content":"hello"})"_s << false;
    QTest::newRow("escaped key in the message") << uR"("message":{"c\u006fntent":"Fix it"})"_s << true;
    QTest::newRow("escaped key in a block") << uR"("message":{"content":[{"typ\u0065":"image"}]})"_s << true;
    QTest::newRow("escaped text key in a block")
        << uR"("message":{"content":[{"type":"text","t\u0065xt":"<command-name>x"}]})"_s << false;
    QTest::newRow("escaped key in the origin")
        << uR"("origin":{"kin\u0064":"hook"},"message":{"content":"Fix it"})"_s << false;
    // Decoded, the key has 16 bytes; as written it has 21, since one letter takes six. A length
    // test on the raw bytes would miss it.
    QTest::newRow("escaped key of 16 bytes")
        << uR"("isCompactSummar\u0079":true,"message":{"content":"hello"})"_s << false;
    // The key decodes to isMeta followed by a quote, which is a different key. Ending it at the
    // first quote byte would read it as isMeta and drop the prompt.
    QTest::newRow("key with an escaped quote")
        << uR"("isMeta\"":true,"message":{"content":"hello"})"_s << true;
    // Here the quote after the two backslashes does end the key, because the first backslash
    // escapes the second. Looking just one byte back would take that quote for an escaped one.
    QTest::newRow("key ending in an escaped backslash")
        << uR"("isMeta\\":true,"message":{"content":"hello"})"_s << true;
}

void TestActivityLine::fromPerson()
{
    QFETCH(QString, fields);
    QFETCH(bool, expected);
    const auto facts = ActivityLine::userFacts(userLine(fields.toStdString()));
    QVERIFY(facts);
    QCOMPARE(ActivityLine::fromPerson(*facts), expected);

    // A prompt or not, every timed user line is a moment.
    Reading reading;
    reading.line(userLine(fields.toStdString()));
    QCOMPARE(reading.moments.size(), std::size_t(1));
    // A line refused as a prompt must add no message, though it still counts as activity above.
    QCOMPARE(reading.file.messages.size(), std::size_t(expected ? 1 : 0));
}

void TestActivityLine::preFilter_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("wanted");
    QTest::newRow("user") << uR"({"a":1,"type":"user","b":2})"_s << true;
    QTest::newRow("assistant") << uR"({"message":{},"type":"assistant"})"_s << true;
    // The filter compares bytes and does not parse, so JSON that is equally valid but has a blank
    // after the colon is passed over.
    QTest::newRow("blank after colon") << uR"({"type": "user"})"_s << false;
    QTest::newRow("other type") << uR"({"type":"progress","data":{}})"_s << false;
    // Quotes inside a JSON string are written with backslashes, which breaks up the byte pattern.
    // Quoted transcript text therefore does not trigger the filter.
    QTest::newRow("escaped inside a string")
        << u"{\"type\":\"progress\",\"x\":\"\\\"type\\\":\\\"user\\\"\"}"_s << false;
    // The filter knows nothing of nesting, so it lets this line through although its own type is
    // "progress". A positive answer means worth parsing, not that the line is a user line.
    QTest::newRow("nested user") << uR"({"type":"progress","data":{"type":"user"}})"_s << true;
    // The closing quote belongs to the pattern; without it "username" would match.
    QTest::newRow("user type prefix") << uR"({"type":"username"})"_s << false;
    QTest::newRow("custom title") << uR"({"type":"custom-title","customTitle":"x"})"_s << true;
    QTest::newRow("ai title") << uR"({"type":"ai-title","aiTitle":"x"})"_s << true;
    QTest::newRow("last prompt") << uR"({"type":"last-prompt","lastPrompt":"x"})"_s << true;
    // The text before "type" takes 41 bytes: 14 up to the id, 25 digits, a quote and a comma. The
    // title type thus starts past the 40 bytes searched for titles.
    QTest::newRow("title beyond 40 bytes")
        << uR"({"sessionId":"0123456789012345678901234","type":"custom-title","customTitle":"x"})"_s << false;
    QTest::newRow("short") << u"{}"_s << false;
}

void TestActivityLine::preFilter()
{
    QFETCH(QString, line);
    QFETCH(bool, wanted);
    const QByteArray bytes = line.toUtf8();
    QCOMPARE(ActivityLine::wanted(bytes.constData(), std::size_t(bytes.size())), wanted);
}

void TestActivityLine::preFilterFindsPatternsAnywhere()
{
    // The vector search must find the key at every position of a long line, also in the tail it scans
    // byte by byte.
    for (std::size_t at = 0; at < 200; ++at) {
        // The filler bytes y and : both occur in the pattern itself, so a search that looks for
        // single bytes first meets many false candidates. The line stays 213 bytes long while the
        // pattern moves through it.
        std::string line(at, 'y');
        line += R"("type":"user")";
        line += std::string(200 - at, ':');
        QVERIFY2(ActivityLine::wanted(line.data(), line.size()), qPrintable(QString::number(at)));
        std::string near = line;
        // The word user starts 8 bytes into the pattern, after "type":" with its quotes. Changing
        // its last letter gives a near miss that agrees with the pattern for 11 bytes and must
        // still be refused.
        near.replace(at + 8, 4, "usex");
        QVERIFY(!ActivityLine::wanted(near.data(), near.size()));
    }
}

namespace {

// What the pre-filter says of one line, by plain searches.
bool wantedBySearch(std::string_view line)
{
    // The length test comes first, as a line under the shortest length is refused whatever it
    // holds.
    if (line.size() < ActivityLine::shortest)
        return false;
    if (line.find(R"("type":"user")") != std::string_view::npos
        || line.find(R"("type":"assistant")") != std::string_view::npos)
        return true;
    // User and assistant lines are looked for in the full line and at any length, but titles just
    // in its head and below the length limit. The pattern title" covers both custom-title" and
    // ai-title", and has to end within the head to be found.
    const std::string_view head = line.substr(0, ActivityLine::titleHead);
    return line.size() < ActivityLine::titleLineLimit
        && (head.find("title\"") != std::string_view::npos
            || head.find(R"("last-prompt")") != std::string_view::npos);
}

// Random lines made mostly of the patterns' pieces, so that the patterns and their near misses fall at every
// position of the lines and of the pieces they arrive in.
std::string patternSoup(std::mt19937& random, std::size_t length)
{
    // Newline is listed twice, so about one piece in seven ends a line. The last piece lacks its
    // closing quote and becomes a match when the next piece happens to start with one.
    static const char* const pieces[] = { R"("type":")", "user\"", "assistant\"", "usex\"", "y", ":", "\"",
        "\n", "\n", "x", "       ", "title\"", R"("last-prompt")", R"({"type":"user)" };
    std::string text;
    // The generator's output is used directly with a remainder, because std::mt19937 gives the
    // same numbers for a seed on every platform while the standard distributions need not. A
    // failing seed can thus be repeated. The text may run up to 12 bytes past the length asked
    // for, as the last piece is 13 bytes at most.
    while (text.size() < length)
        text += pieces[random() % std::size(pieces)];
    return text;
}

} // namespace

void TestActivityLine::linesFoundAsTheyArrive_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("length");
    for (int seed = 1; seed <= 6; ++seed)
        QTest::addRow("short lines, seed %d", seed) << seed << 3000;
    // Few newlines: lines of many pieces, over the vector search's blocks.
    QTest::addRow("long lines") << 7 << 40000;
}

void TestActivityLine::linesFoundAsTheyArrive()
{
    QFETCH(int, seed);
    QFETCH(int, length);
    std::mt19937 random(seed);
    std::string text = patternSoup(random, std::size_t(length));
    // Applies to the 40000-byte row: newlines vanish except in the last 1000 bytes, giving one
    // line of at least 39000 bytes followed by short ones. The search has to get through the long
    // line and then start afresh for the next.
    if (length > 10000)
        std::replace(text.begin(), text.end() - 1000, '\n', 'x');
    // A line is found by its newline, so without this one the last line would be missing from both
    // lists.
    text += '\n';
    std::vector<std::pair<std::string, bool>> expected;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        expected.emplace_back(line, wantedBySearch(line));
        // The whole-line search is checked against the plain one first, so a later mismatch points
        // to the search in pieces.
        QCOMPARE(ActivityLine::wanted(line.data(), line.size()), expected.back().second);
    }

    // The bytes arrive in pieces of every size, as reads give them; each line's search goes on where the
    // last piece stopped it.
    for (std::size_t piece = 1; piece <= 80; ++piece) {
        std::vector<std::pair<std::string, bool>> found;
        std::string buffer;
        // Carries the progress within the current line from one piece to the next. It belongs to
        // the line starting at the buffer's current start, so the two have to move together.
        ActivityLine::Search search;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            buffer += text.substr(at, piece);
            std::size_t start = 0;
            // The end is counted from the line's start, not from the buffer's. One piece may
            // complete several lines, hence the loop; an empty result means more bytes are needed,
            // and the search state is then kept.
            while (const auto end
                = ActivityLine::findEnd(buffer.data() + start, buffer.size() - start, search)) {
                // The verdict uses what findEnd() noted on its way through the line, so it has to
                // be taken before the state is reset.
                found.emplace_back(
                    buffer.substr(start, *end), ActivityLine::wanted(buffer.data() + start, *end, search));
                // Steps over the newline, which belongs to neither line. Without the reset that
                // follows, findings from this line would leak into the next one.
                start += *end + 1;
                search = {};
            }
            // Drops the finished lines and moves the unfinished one to the front, where the next
            // round starts at 0. Its bytes and their order are unchanged, so the kept search state
            // still fits.
            buffer.erase(0, start);
        }
        // Compares text, verdict, order and number of lines at once, so a line split, joined or
        // lost at a piece boundary shows up too.
        QVERIFY2(found == expected, qPrintable(u"pieces of %1"_s.arg(piece)));
    }
}

void TestActivityLine::longTitleLinesAreNotSeen()
{
    Reading reading;
    std::string title = R"({"type":"custom-title","customTitle":")";
    // The 2 stands for the closing quote and brace, which brings the line to exactly 16384 bytes,
    // the first length at which titles are ignored.
    title += std::string(16384 - title.size() - 2, 'x') + R"("})";
    QCOMPARE(title.size(), std::size_t(16384));
    reading.line(title);
    QVERIFY(!reading.file.custom);
    // Removes one x from the title's text, since the value starts at index 38. The JSON stays
    // valid, and at 16383 bytes the same line is read.
    title.erase(40, 1);
    reading.line(title);
    QVERIFY(reading.file.custom);
}

void TestActivityLine::titles()
{
    // The three kinds of title follow different rules. A later custom title replaces an earlier
    // one, but an empty one does not; a generated title that is a number is ignored; and the first
    // last-prompt line that has a text is kept against later ones. None of these lines has a
    // timestamp, so no moment arises.
    Reading reading;
    reading.line(R"({"type":"custom-title","customTitle":"First","sessionId":"s"})");
    reading.line(R"({"type":"custom-title","customTitle":"Login bug","sessionId":"s"})");
    reading.line(R"({"type":"custom-title","customTitle":"","sessionId":"s"})");
    reading.line(R"({"type":"ai-title","aiTitle":"Fixing the login flow"})");
    reading.line(R"({"type":"ai-title","aiTitle":7})");
    reading.line(R"({"type":"last-prompt","sessionId":"s"})");
    reading.line(R"({"type":"last-prompt","lastPrompt":"Fix the login bug"})");
    reading.line(R"({"type":"last-prompt","lastPrompt":"Something later"})");
    QCOMPARE(reading.file.custom, std::optional(u"Login bug"_s));
    QCOMPARE(reading.file.generated, std::optional(u"Fixing the login flow"_s));
    QCOMPARE(reading.file.firstPrompt, std::optional(u"Fix the login bug"_s));
    QVERIFY(reading.moments.empty());
}

void TestActivityLine::malformedLinesAreIgnored_data()
{
    QTest::addColumn<QString>("line");
    // The fixed start of the line takes 74 bytes, so cutting at 90 ends inside the key "content".
    // The user pattern is already complete by then, and it is the parser, not the pre-filter, that
    // has to refuse the line.
    QTest::newRow("truncated") << QString::fromStdString(
        userLine(R"("message":{"content":"x"})").substr(0, 90));
    QTest::newRow("trailing garbage")
        << QString::fromStdString(userLine(R"("message":{"content":"x"})") + " x");
    QTest::newRow("two objects") << QString::fromStdString(userLine(R"("message":{"content":"x"})") + "{}");
    QTest::newRow("array") << u"["_s + QString::fromStdString(userLine(R"("message":{"content":"x"})"))
            + u"]"_s;
    // The bracket breaks the byte pattern, so this line is already stopped by the pre-filter.
    QTest::newRow("type not a string") << uR"({"type":["user"],"timestamp":"2025-06-02T10:20:00Z"})"_s;
    QTest::newRow("no timestamp") << uR"({"type":"user","message":{"content":"x"}})"_s;
    QTest::newRow("timestamp a number") << uR"({"type":"user","timestamp":1748859600})"_s;
    QTest::newRow("timestamp with offset") << uR"({"type":"user","timestamp":"2025-06-02T10:20:00+00:00"})"_s;
    // The bytes still say "type":"user", which gets the line past the pre-filter. The decoded
    // second key then replaces the type with "progress".
    QTest::newRow("type replaced through an escaped key")
        << QString::fromStdString(userLine(R"("typ\u0065":"progress","message":{"content":"x"})"));
    // JSON has no escape \q. The key is one nobody asks for, yet the whole line is refused.
    QTest::newRow("bad escape in a key")
        << QString::fromStdString(userLine(R"("da\qta":1,"message":{"content":"x"})"));
    QTest::newRow("bad escape in a block's key")
        << QString::fromStdString(userLine(R"("message":{"content":[{"type":"text","te\qxt":"x"}]})"));
}

void TestActivityLine::malformedLinesAreIgnored()
{
    QFETCH(QString, line);
    Reading reading;
    reading.line(line.toStdString());
    QVERIFY(reading.moments.empty());
    QVERIFY(reading.file.messages.empty());
    // Lines from userLine() carry a working directory ahead of the damage, so this shows that
    // nothing read before the error is kept.
    QVERIFY(!reading.file.root);
}

void TestActivityLine::badUtf8IsMalformed()
{
    // Valid two-byte letters come first, to show that the lines below fail for their broken
    // encoding and not for being outside ASCII.
    const std::string good = userLine(R"("message":{"content":"x"},"data":"ğü")");
    Reading reading;
    reading.line(good);
    QCOMPARE(reading.moments.size(), std::size_t(1));
    // A lone continuation byte, and a lead byte without its continuation.
    for (const char* bad : { "\x9f", "\xc4" }) {
        Reading broken;
        broken.line(userLine(std::string(R"("message":{"content":"x"},"data":"a)") + bad + "b\""));
        QVERIFY(broken.moments.empty());
        // Keys are tested apart from values, so that a check made on values alone would not pass.
        Reading brokenKey;
        brokenKey.line(userLine(std::string(R"("message":{"content":"x"},"a)") + bad + "b\":1"));
        QVERIFY(brokenKey.moments.empty());
    }
}

void TestActivityLine::trailingBlanksAreFine()
{
    Reading reading;
    // Lines are split at the newline, so text with Windows line ends leaves a carriage return
    // behind. Blanks after the object are fine, unlike the x in the trailing garbage row.
    reading.line(userLine(R"("message":{"content":"x"})") + "  \r");
    QCOMPARE(reading.moments.size(), std::size_t(1));
}

void TestActivityLine::momentsJoinWithin300Seconds()
{
    Reading reading;
    reading.line(userLine(R"("message":{"content":"a"})", "2025-06-02T10:00:00Z"));
    reading.line(userLine(R"("message":{"content":"b"})", "2025-06-02T10:05:00Z")); // 300 s: joins
    reading.line(userLine(R"("message":{"content":"c"})", "2025-06-02T10:10:01Z")); // 301 s: new span
    reading.line(userLine(R"("message":{"content":"d"})", "2025-06-02T10:25:00Z"));
    reading.line(userLine(R"("message":{"content":"e"})", "2025-06-02T10:23:20Z")); // before the span: new
    const double base = utc("2025-06-02T10:00:00Z");
    // A new moment is measured against the end of the last span: 300 extends the first, 601 is 301
    // s later and starts another. The moment at 1400 lies before the last span at 1500 and gets a
    // span of its own, so this list need not be sorted.
    const std::vector<ActiveSpan> expected{ { base, base + 300 }, { base + 601, base + 601 },
        { base + 1500, base + 1500 }, { base + 1400, base + 1400 } };
    QCOMPARE(reading.moments, expected);
    // Merging sorts first, which puts 1400 before 1500. They are 100 s apart and join, while the
    // gap of 799 s from 601 remains.
    const std::vector<ActiveSpan> merged{ { base, base + 300 }, { base + 601, base + 601 },
        { base + 1400, base + 1500 } };
    QCOMPARE(ActiveSpan::merged(reading.moments), merged);
}

void TestActivityLine::merged_data()
{
    QTest::addColumn<std::vector<ActiveSpan>>("spans");
    QTest::addColumn<std::vector<ActiveSpan>>("expected");
    QTest::newRow("empty") << std::vector<ActiveSpan>() << std::vector<ActiveSpan>();
    QTest::newRow("300 s joins") << std::vector<ActiveSpan>{ { 0, 10 }, { 310, 320 } }
                                 << std::vector<ActiveSpan>{ { 0, 320 } };
    QTest::newRow("300.001 s splits") << std::vector<ActiveSpan>{ { 0, 10 }, { 310.001, 320 } }
                                      << std::vector<ActiveSpan>{ { 0, 10 }, { 310.001, 320 } };
    QTest::newRow("unsorted") << std::vector<ActiveSpan>{ { 1000, 1000 }, { 0, 50 }, { 100, 100 } }
                              << std::vector<ActiveSpan>{ { 0, 100 }, { 1000, 1000 } };
    // The end has to be the larger of the two ends; taking that of the later span would shrink the
    // result to 20.
    QTest::newRow("contained") << std::vector<ActiveSpan>{ { 0, 1000 }, { 10, 20 } }
                               << std::vector<ActiveSpan>{ { 0, 1000 } };
    // The span ending at 400 reaches to within 100 s of 500, so they join. Going by the last of
    // the equal starts, which ends at 5, would leave a gap of 495 s and split them.
    QTest::newRow("equal starts") << std::vector<ActiveSpan>{ { 0, 10 }, { 500, 500 }, { 0, 400 }, { 0, 5 } }
                                  << std::vector<ActiveSpan>{ { 0, 500 } };
    // In order of start, 100 to 350 is a gap of 250 s and 700 to 1000 one of exactly 300 s, so
    // three spans become one. From 1100 to 1500 is 400 s, which splits.
    QTest::newRow("chain across lists") << std::vector<ActiveSpan>{ { 0, 100 }, { 1000, 1100 }, { 350, 700 },
        { 1500, 1500 } } << std::vector<ActiveSpan>{ { 0, 1100 }, { 1500, 1500 } };
}

void TestActivityLine::merged()
{
    QFETCH(std::vector<ActiveSpan>, spans);
    QFETCH(std::vector<ActiveSpan>, expected);
    QCOMPARE(ActiveSpan::merged(spans), expected);
    // Spread over lists that are each sorted by start, in turn, the spans merge the same.
    for (std::size_t count = 1; count <= 3; ++count) {
        std::vector<std::vector<ActiveSpan>> lists(count);
        // Dealing the spans out in turn puts neighbours in different lists, so joins have to work
        // across lists. With few spans some lists stay empty, which must do no harm.
        for (std::size_t i = 0; i < spans.size(); ++i)
            lists[i % count].push_back(spans[i]);
        // The overload for several lists expects each of them sorted by start, and dealing out an
        // unsorted row does not ensure that.
        for (std::vector<ActiveSpan>& list : lists)
            std::stable_sort(list.begin(), list.end(),
                [](const ActiveSpan& a, const ActiveSpan& b) { return a.start < b.start; });
        QCOMPARE(ActiveSpan::merged(std::move(lists)), expected);
    }
}

void TestActivityLine::tokensCountOncePerMessage()
{
    Reading reading;
    for (int i = 0; i < 3; ++i)
        reading.line(assistantLine("msg_1", 340, "2025-06-02T10:20:09Z"));
    // Buckets are 900 s long and numbered from 1970, so this one runs from 10:15 to 10:30. The
    // three lines share an id and add 340 once, not 1020.
    const qint64 bucket = qint64(utc("2025-06-02T10:20:09Z")) / 900;
    QCOMPARE(reading.file.tokens, (std::map<qint64, qint64>{ { bucket, 340 } }));
    QCOMPARE(reading.moments.size(), std::size_t(1));
}

void TestActivityLine::tokensOfAForgottenIdCountAgain()
{
    Reading reading;
    // Makes 17 ids, one more than are remembered, which pushes out msg_0, the oldest.
    for (int i = 0; i <= 16; ++i)
        reading.line(assistantLine("msg_" + std::to_string(i), 1, "2025-06-02T10:20:00Z"));
    QCOMPARE(reading.file.counted.size(), std::size_t(16));
    QCOMPARE(reading.file.counted.front(), std::string("msg_1"));
    reading.line(assistantLine("msg_16", 1, "2025-06-02T10:20:00Z")); // still remembered
    reading.line(assistantLine("msg_0", 1, "2025-06-02T10:20:00Z")); // dropped out: counted again
    // The 17 first lines give 17, the repeated msg_16 adds nothing and the forgotten msg_0 adds 1.
    // The lines share one timestamp, so a single bucket holds the sum.
    QCOMPARE(reading.file.tokens.begin()->second, qint64(18));
}

void TestActivityLine::tokenBucketEdges()
{
    Reading reading;
    reading.line(assistantLine("a", 1, "2025-06-02T10:14:59.999Z"));
    reading.line(assistantLine("b", 2, "2025-06-02T10:15:00Z"));
    reading.line(assistantLine("c", 4, "2025-06-02T10:29:59Z"));
    const qint64 first = qint64(utc("2025-06-02T10:00:00Z")) / 900;
    // A bucket includes its start and excludes its end: 10:14:59.999 stays in the first, while
    // 10:15:00 and 10:29:59 share the second, 2 + 4 = 6.
    QCOMPARE(reading.file.tokens, (std::map<qint64, qint64>{ { first, 1 }, { first + 1, 6 } }));
}

void TestActivityLine::messageIdFallsBackToUuid()
{
    Reading reading;
    const std::string noId
        = R"({"message":{"usage":{"output_tokens":5}},"type":"assistant","uuid":"same","timestamp":"2025-06-02T10:20:00Z"})";
    reading.line(noId);
    reading.line(noId);
    const std::string nothing
        = R"({"message":{"usage":{"output_tokens":7}},"type":"assistant","timestamp":"2025-06-02T10:20:00Z"})";
    reading.line(nothing);
    reading.line(nothing); // the empty id is remembered like any other
    // Each of the two lines counts once in spite of its repeat: 5 under the uuid and 7 under the
    // empty id.
    QCOMPARE(reading.file.tokens.begin()->second, qint64(12));
    QCOMPARE(reading.file.counted, (std::vector<std::string>{ "same", "" }));
}

void TestActivityLine::tokensNeedANumber()
{
    Reading reading;
    reading.line(
        R"({"message":{"id":"m","usage":{"output_tokens":"5"}},"type":"assistant","timestamp":"2025-06-02T10:20:00Z"})");
    reading.line(
        R"({"message":{"id":"n","usage":{"output_tokens":2.9}},"type":"assistant","timestamp":"2025-06-02T10:20:00Z"})");
    reading.line(R"({"message":{"id":"o","usage":7},"type":"assistant","timestamp":"2025-06-02T10:20:00Z"})");
    // The text "5" and the usage that is no object add nothing, and 2.9 is cut to 2, not rounded
    // to 3.
    QCOMPARE(reading.file.tokens.begin()->second, qint64(2));
    // An id is remembered when its tokens were counted, so m and o are absent. The moment below
    // shows that the three lines still count as activity.
    QCOMPARE(reading.file.counted, (std::vector<std::string>{ "n" }));
    QCOMPARE(reading.moments.size(), std::size_t(1));
}

void TestActivityLine::rootFromTheFirstWorkingDirectory()
{
    QTemporaryDir temp;
    const QString project = temp.filePath(u"src/app"_s);
    // The .git directory marks the project's root. The session works in a subdirectory, so the
    // root has to be found by going up from there.
    QVERIFY(QDir().mkpath(project + "/.git"_L1));
    QVERIFY(QDir().mkpath(project + "/server"_L1));
    Reading reading;
    reading.line(R"({"type":"user","cwd":"","timestamp":"2025-06-02T10:20:00Z","message":{"content":"a"}})");
    // An empty working directory settles nothing and leaves the choice to a later line.
    QVERIFY(!reading.file.root);
    const std::string cwd = QString(project + "/server"_L1).toStdString();
    // The transcript's path names another project on purpose: the root must come from the line's
    // working directory.
    reading.line(R"({"type":"assistant","cwd":")" + cwd + R"(","timestamp":"2025-06-02T10:20:01Z"})",
        u"/elsewhere/-other/s.jsonl"_s);
    QCOMPARE(reading.file.root, std::optional(project));
    reading.line(
        R"({"type":"user","cwd":"/tmp","timestamp":"2025-06-02T10:20:02Z","message":{"content":"a"}})");
    // The root stays as first found, so a session that later moves to another directory keeps its
    // project.
    QCOMPARE(reading.file.root, std::optional(project));
}

// Supplies a main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestActivityLine)
#include "tst_activityline.moc"
