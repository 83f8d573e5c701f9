#include "TestSupport.h"
#include "report/ActivityLine.h"
#include "report/LineSkeleton.h"

#include <QTest>
#include <cstring>
#include <memory>
#include <random>
#include <simdjson.h>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

using namespace Qt::StringLiterals;
using namespace std::string_view_literals;

// A long line is read from its skeleton; every test here holds that to reading the line as it is.
class TestLineSkeleton : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void utf8AsTheParserChecksIt();
    void cutsOnlyTheBodiesOfLongStrings();
    void controlCharacterInABodyIsMalformed();
    void readsAsTheWholeLine_data();
    void readsAsTheWholeLine();
    void randomLinesReadAsTheWholeLine();
};

namespace {

std::string padded(const std::string& line)
{
    return line + std::string(ActivityLine::padding, '\0');
}

std::string repeated(const std::string& piece, std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += piece;
    return text;
}

// A tool result in Claude Code's compact form whose output is `output`.
std::string toolResult(const std::string& output, const std::string& stamp = "2025-06-02T10:20:00.123Z")
{
    return R"({"parentUuid":"p","isSidechain":false,"cwd":"/nowhere/app","type":"user","message":{"role":"user","content":[{"tool_use_id":"t1","type":"tool_result","content":")"
        + output + R"(","is_error":false}]},"uuid":"u1","timestamp":")" + stamp + R"("})";
}

struct Read
{
    TranscriptFile file;
    std::vector<ActiveSpan> moments;
    bool operator==(const Read&) const = default;
};

Read readLine(const std::string& line, bool viaSkeleton)
{
    Read read;
    if (ActivityLine::wanted(line.data(), line.size()))
        ActivityLine::read(line, u"/projects/-nowhere-app/s.jsonl"_s, read.file, read.moments, viaSkeleton);
    return read;
}

bool readsAlike(const std::string& line)
{
    if (readLine(line, true) == readLine(line, false))
        return true;
    qWarning("the skeleton reads otherwise: %s", line.substr(0, 300).c_str());
    return false;
}

// What the processor itself says (CPUID): AVX2 that the system has enabled, and PCLMULQDQ.
bool processorHasTheScan()
{
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool pclmul = c & (1u << 1);
    const bool osxsave = c & (1u << 27);
    if (!pclmul || !osxsave)
        return false;
    unsigned xcr0 = 0, high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    if ((xcr0 & 6) != 6) // the vector registers are saved with the thread
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 5));
#else
    return false;
#endif
}

} // namespace

void TestLineSkeleton::initTestCase()
{
    // Every other test skips without the scan, so a wrong answer here would hide them all.
    QCOMPARE(LineSkeleton::available(), processorHasTheScan());
}

void TestLineSkeleton::init()
{
    TestSupport::failOnWarnings();
    if (!LineSkeleton::available())
        QSKIP("this processor has no AVX2: long lines are parsed as they are");
}

void TestLineSkeleton::utf8AsTheParserChecksIt()
{
    // Every lead byte with every second byte, and the three- and four-byte forms whose second byte decides
    // (overlong, surrogate, beyond U+10FFFF), at offsets that put them across the vector and block edges and
    // at the line's end, where a sequence left open must be refused as well.
    // Before and after them ASCII, two-byte or three-byte characters, so that sequences of every kind meet at
    // those edges.
    std::vector<std::string> lines;
    const auto add = [&](const std::string& body, bool alsoEnding) {
        lines.push_back("[\"" + body + "\"]");
        if (alsoEnding)
            lines.push_back("[\"" + body);
    };
    const auto run = [](std::string_view character, std::size_t bytes) {
        std::string text;
        while (text.size() + character.size() <= bytes)
            text += character;
        return text + std::string(bytes - text.size(), 'x');
    };
    for (const std::string_view filler : { "x"sv, "é"sv, "€"sv })
        for (const int at : { 0, 28, 29, 30, 31, 32, 59, 60, 61, 62, 63, 127 }) {
            const std::string head = run(filler, std::size_t(at));
            const std::string tail = run(filler, 80);
            for (int a = 0x80; a < 0x100; ++a) {
                add(head + char(a) + tail, false);
                add(head + char(a), true);
                for (int b = 0x21; b < 0x100; b += (b < 0x7f ? 0x1d : 1)) {
                    if (b == '"' || b == '\\')
                        continue;
                    add(head + char(a) + char(b) + tail, false);
                    add(head + char(a) + char(b), a >= 0xe0);
                    if (a >= 0xe0) {
                        for (const int c : { 0x41, 0x80, 0xbf, 0xc0 }) {
                            add(head + char(a) + char(b) + char(c) + tail, false);
                            add(head + char(a) + char(b) + char(c), a >= 0xf0);
                            if (a >= 0xf0) {
                                for (const int d : { 0x41, 0x80, 0xbf, 0xc0 })
                                    add(head + char(a) + char(b) + char(c) + char(d), true);
                            }
                        }
                    }
                }
            }
        }
    int invalid = 0;
    LineSkeleton skeleton;
    for (const std::string& line : lines) {
        const std::string bytes = padded(line);
        const bool valid = simdjson::validate_utf8(line.data(), line.size());
        invalid += valid ? 0 : 1;
        const bool scanned
            = skeleton.make(bytes.data(), line.size(), ActivityLine::padding) != LineSkeleton::Kind::Invalid;
        if (scanned != valid) {
            QString shown;
            for (const char c : line)
                shown += QString::number(static_cast<unsigned char>(c), 16) + u' ';
            QFAIL(qPrintable(u"taken for %1: %2"_s.arg(valid ? u"invalid"_s : u"valid"_s, shown)));
        }
    }
    // Both kinds must be well represented for the comparison to mean anything.
    QVERIFY(invalid > 10000);
    QVERIFY(int(lines.size()) - invalid > 10000);
}

void TestLineSkeleton::cutsOnlyTheBodiesOfLongStrings()
{
    LineSkeleton skeleton;
    const std::string longText = repeated("line of output\\n", 3000);
    const std::string line
        = R"({"short":"kept \"as\" it is","long":")" + longText + R"(","after":[1,2,{"k":"v"}]})";
    const std::string bytes = padded(line);
    QCOMPARE(skeleton.make(bytes.data(), line.size(), ActivityLine::padding), LineSkeleton::Kind::Cut);
    const std::string_view text = skeleton.text();
    QVERIFY(text.size() < 300);
    QVERIFY(text.starts_with(R"({"short":"kept \"as\" it is","long":"line of output)"));
    QVERIFY(text.ends_with(R"(output\n","after":[1,2,{"k":"v"}]})"));
    QVERIFY(text.find("\\u0000") != std::string::npos);
    // The padding the parser may read is there, and zero.
    QCOMPARE(std::string(text.data() + text.size(), ActivityLine::padding),
        std::string(ActivityLine::padding, '\0'));

    // A line that stops inside a long string at a block's end is cut to its end, and the scan reads nothing
    // after the line (the buffer here ends with it).
    const std::string open = "{\"type\":\"user\",\"message\":{\"content\":\"";
    const std::string unclosed = open + std::string(64 * 40 - open.size(), 'x');
    const auto exact = std::make_unique<char[]>(unclosed.size());
    std::memcpy(exact.get(), unclosed.data(), unclosed.size());
    QCOMPARE(skeleton.make(exact.get(), unclosed.size(), ActivityLine::padding), LineSkeleton::Kind::Cut);
    QCOMPARE(std::string(skeleton.text()), unclosed.substr(0, 64) + "\\u0000");

    // Strings shorter than a cut is worth are left whole.
    const std::string shortStrings = "[" + repeated(R"("a short string of text",)", 4000) + "1]";
    const std::string shortBytes = padded(shortStrings);
    QCOMPARE(skeleton.make(shortBytes.data(), shortStrings.size(), ActivityLine::padding),
        LineSkeleton::Kind::Whole);
}

void TestLineSkeleton::controlCharacterInABodyIsMalformed()
{
    // A raw control character inside a string is no JSON, however long the string: the parser would have
    // refused the line, and the scan does too when the character falls in what it cuts.
    const std::string good = toolResult(repeated("output ", 3000));
    QVERIFY(!readLine(good, false).moments.empty());
    LineSkeleton skeleton;
    for (const char control : { '\x01', '\t', '\x1f' }) {
        std::string bad = toolResult(repeated("output ", 1500) + control + repeated("output ", 1500));
        QVERIFY(readLine(bad, false).moments.empty());
        QVERIFY(readsAlike(bad));
        const std::string bytes = padded(bad);
        QCOMPARE(skeleton.make(bytes.data(), bad.size(), ActivityLine::padding), LineSkeleton::Kind::Invalid);
    }
}

void TestLineSkeleton::readsAsTheWholeLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const auto row = [](const char* name, const std::string& line) {
        QTest::newRow(name) << QByteArray::fromStdString(line);
    };
    const std::string text = repeated("some output ", 3000);
    const std::string stamp = R"(,"uuid":"u1","timestamp":"2025-06-02T10:20:00.123Z"})";
    const std::string user = R"({"parentUuid":null,"isSidechain":false,"cwd":"/nowhere/app","type":"user",)";
    row("tool result", toolResult(text));
    row("escapes everywhere", toolResult(repeated("a\\\"b\\\\c\\n\\t\\/\\u00e9 ", 4000)));
    row("backslash runs across blocks", toolResult(repeated("x\\\\\\\\\\\\\\\"", 3000)));
    row("surrogate pairs", toolResult(repeated("\\ud83d\\ude00", 3000)));
    row("multibyte characters", toolResult(repeated("ğüşçö€😀", 3000)));
    row("hex digits only", toolResult(repeated("deadbeef0123", 3000)));
    row("prompt", user + R"("message":{"role":"user","content":")" + text + R"("})" + stamp);
    row("command prompt",
        user + R"("message":{"role":"user","content":"<command-name>)" + text + R"("})" + stamp);
    row("escaped command prompt",
        user + R"("message":{"role":"user","content":"\u003ccommand-name>)" + text + R"("})" + stamp);
    row("prompt of one cut",
        user + R"("message":{"role":"user","content":")" + repeated("\\u005b", 3000) + R"("})" + stamp);
    row("text block",
        user + R"("message":{"role":"user","content":[{"type":"text","text":"[Request interrupted)" + text
            + R"("}]})" + stamp);
    row("bad escape in a long prompt",
        user + R"("message":{"role":"user","content":"<local-command)" + text + "\\x" + text + R"("})"
            + stamp);
    row("bad escape in a long output", toolResult(text + "\\q" + text));
    row("lone surrogate in a long output", toolResult(text + "\\ud800" + text));
    row("long working directory",
        R"({"cwd":"/)" + repeated("deep/", 3000) + R"(","type":"user","message":{"content":"hi"})" + stamp);
    row("long key", R"({")" + text + R"(":1,"type":"user","message":{"content":"hi"})" + stamp);
    row("long key with a bad escape",
        R"({")" + text + "\\x" + text + R"(":1,"type":"user","message":{"content":"hi"})" + stamp);
    row("long type", R"({"type":"user)" + text + R"(","message":{"content":"hi"})" + stamp);
    row("long timestamp",
        R"({"type":"user","message":{"content":"hi"},"timestamp":"2025-06-02T10:20:00.)" + repeated("1", 3000)
            + R"(Z"})");
    row("assistant text",
        R"({"message":{"id":"m1","content":[{"type":"text","text":")" + text
            + R"("}],"usage":{"output_tokens":7}},"type":"assistant","uuid":"a1","timestamp":"2025-06-02T10:20:00Z"})");
    row("long message id",
        R"({"message":{"id":")" + text
            + R"(","content":[],"usage":{"output_tokens":7}},"type":"assistant","timestamp":"2025-06-02T10:20:00Z"})");
    row("title", R"({"type":"custom-title","customTitle":")" + text + R"(","sessionId":"s"})");
    row("generated title", R"({"type":"ai-title","aiTitle":")" + text + R"(","sessionId":"s"})");
    row("last prompt", R"({"type":"last-prompt","lastPrompt":")" + text + R"(","sessionId":"s"})");
    row("long uuid as the message id",
        R"({"message":{"content":[],"usage":{"output_tokens":7}},"type":"assistant","uuid":")" + text
            + R"(","timestamp":"2025-06-02T10:20:00Z"})");
    // A value whose cut part holds a bad escape cannot be read from the line itself.
    row("long timestamp with a bad escape",
        R"({"timestamp":"2025-06-02T10:20:00.)" + repeated("9z", 3000) + "\\x" + repeated("9z", 3000)
            + R"(Z","type":"user","message":{"content":"hi"}})");
    row("long origin kind with a bad escape",
        user + R"("message":{"role":"user","content":"hi"},"origin":{"kind":")" + text + "\\x" + text
            + R"("})" + stamp);
    // The prompt's string opens at the last byte of a block, so that its first characters are cut too.
    std::string opening = user + R"("message":{"role":"user","content":")";
    opening.insert(1, R"("pad":")" + std::string((64 - (opening.size() + 9) % 64) % 64, 'p') + R"(",)");
    row("prompt cut from its first character", opening + "<command-name>" + text + R"("})" + stamp);
    row("unclosed string", R"({"type":"user","message":{"content":")" + text);
    row("ends inside a body",
        R"({"type":"user","timestamp":"2025-06-02T10:20:00Z","message":{"content":")" + text + text);
    row("trailing bytes", toolResult(text) + R"(x")");
    row("invalid UTF-8 in a body", toolResult(text + "\xc3\x28" + text));
    row("overlong in a body", toolResult(text + "\xe0\x80\xaf" + text));
    row("invalid UTF-8 kept", toolResult("\xff" + text));
}

void TestLineSkeleton::readsAsTheWholeLine()
{
    QFETCH(QByteArray, bytes);
    const std::string line = bytes.toStdString();
    QVERIFY(line.size() >= ActivityLine::skeletonFrom);
    QVERIFY(readsAlike(line));
}

void TestLineSkeleton::randomLinesReadAsTheWholeLine()
{
    // Lines of the shapes Claude Code writes, their long strings built from pieces that stress the scan
    // (escapes and backslash runs, multibyte characters, hex digits that look like the end of an escape),
    // some of them damaged the ways a file can be.
    const std::vector<std::string> pieces{ "word ", "x", "\\n", "\\\"", "\\\\", "\\\\\\\"", "\\/", "\\u00e9",
        "\\ud83d\\ude00", "\\u005b", "é", "€", "😀", "ğüş", "cafe", "0123", "<", "[", "{\\\"k\\\":1}", "\\t" };
    const std::vector<std::string> damage{ "\x01", "\"", "\\", "\\x", "\xc3", "\xe2\x82", "\xed\xa0\x80",
        "\xf4\x90\x80\x80", "\xc0\xaf", "\\ud800", "\\u12", "\n" };
    std::mt19937 random(12345);
    const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
    const auto body = [&](std::size_t bytes) {
        std::string text
            = pick(4) == 0 ? std::string(pick(2) ? "<command-name>" : "[Request interrupted") : "";
        while (text.size() < bytes)
            text += pieces[pick(pieces.size())];
        if (pick(5) == 0)
            text.insert(pick(text.size()), damage[pick(damage.size())]);
        return text;
    };
    int cut = 0;
    LineSkeleton skeleton;
    for (int round = 0; round < 1500; ++round) {
        const std::size_t size = 1500 + pick(4000);
        std::string line;
        switch (pick(4)) {
        case 0:
            line = toolResult(body(size));
            break;
        case 1:
            line
                = R"({"parentUuid":"p","cwd":"/nowhere/app","type":"user","message":{"role":"user","content":")"
                + body(size) + R"("},"origin":{"kind":")" + (pick(2) ? "human" : body(pick(2) ? 10 : 1500))
                + R"("},"uuid":"u1","timestamp":"2025-06-02T10:2)" + std::to_string(pick(10))
                + R"(:00.123Z"})";
            break;
        case 2:
            line = R"({"message":{"id":"m)" + std::to_string(pick(3))
                + R"(","content":[{"type":"thinking","thinking":")" + body(size)
                + R"("},{"type":"text","text":")" + body(size / 2) + R"("}],"usage":{"output_tokens":)"
                + std::to_string(pick(900))
                + R"(}},"type":"assistant","uuid":"a1","timestamp":"2025-06-02T10:20:00.5Z"})";
            break;
        default:
            line = R"({")" + body(pick(2) ? 8 : size) + R"(":")" + body(size) + R"(","type":"user","cwd":")"
                + body(pick(3) ? 12 : size) + R"(","message":{"content":[{"type":"text","text":")"
                + body(size) + R"("}]},"timestamp":"2025-06-02T10:20:00Z"})";
            break;
        }
        if (pick(10) == 0)
            line.resize(pick(line.size()));
        // A line never holds its newline.
        std::erase(line, '\n');
        if (line.size() < ActivityLine::skeletonFrom)
            continue;
        const std::string bytes = padded(line);
        if (skeleton.make(bytes.data(), line.size(), ActivityLine::padding) == LineSkeleton::Kind::Cut)
            ++cut;
        QVERIFY2(readsAlike(line), qPrintable(u"round %1"_s.arg(round)));
    }
    // Most lines must really have been cut for the comparison to count.
    QVERIFY2(cut > 1000, qPrintable(QString::number(cut)));
}

QTEST_GUILESS_MAIN(TestLineSkeleton)
#include "tst_lineskeleton.moc"
