#include "TestSupport.h"
#include "report/JsonLine.h"

#include <QTest>
#include <random>
#include <simdjson.h>
#include <string>

using namespace Qt::StringLiterals;

class TestJsonLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void fields();
    void escapesAcrossBlocks_data();
    void escapesAcrossBlocks();
    void agreesWithAFullParser();
    void decode_data();
    void decode();
    void deepNesting();
};

namespace {

struct Read
{
    bool ok = false;
    JsonLine::Fields fields;
    JsonLine::Scratch scratch;
    std::string padded;
};

// Reads a line from a buffer that goes on past it with bytes that would end a string, as the next line of
// a transcript would, so that nothing past the line's end is taken for part of it.
void read(Read& result, const std::string& line)
{
    result.padded = line + std::string(JsonLine::padding, '"');
    result.ok = JsonLine::read(
        result.padded.data(), line.size(), result.padded.size(), result.fields, result.scratch);
}

} // namespace

void TestJsonLine::init()
{
    TestSupport::failOnWarnings();
}

void TestJsonLine::fields()
{
    Read r;
    read(r,
        R"( {"type":"assistant","data":{"a":[1,-2.5e+3,true,false,null,{"b":"c"}]},"cwd":"\/srv\/app","message":{"id":"m\u0031","usage":{"input_tokens":1,"output_tokens":42},"content":[{"type":"text","text":"Hi \"you\""},{"type":"tool_result"}]},"timestamp":"2025-06-02T10:20:00Z","isMeta":true,"origin":{"kind":"human"}} )");
    QVERIFY(r.ok);
    QCOMPARE(r.fields.type, std::optional<std::string_view>("assistant"));
    QCOMPARE(r.fields.cwd, std::optional<std::string_view>("/srv/app"));
    QCOMPARE(r.fields.messageId, std::optional<std::string_view>("m1"));
    QCOMPARE(r.fields.outputTokens, std::optional<qint64>(42));
    QCOMPARE(r.fields.timestamp, std::optional<std::string_view>("2025-06-02T10:20:00Z"));
    QVERIFY(r.fields.content == JsonLine::Content::Blocks);
    QVERIFY(r.fields.hasText && r.fields.hasToolResult && !r.fields.hasImage);
    QVERIFY(r.fields.text);
    QCOMPARE(JsonLine::decode(*r.fields.text, r.scratch), std::optional<std::string_view>("Hi \"you\""));
    QVERIFY(r.fields.isMeta && !r.fields.isSidechain);
    QCOMPARE(r.fields.originKind, std::optional<std::string_view>("human"));

    // A later key of the same name wins, as it would in a parsed object.
    read(r, R"({"type":"user","type":7})");
    QVERIFY(r.ok);
    QVERIFY(!r.fields.type);
    // Keys are compared decoded.
    read(r, R"({"typ\u0065":"user"})");
    QVERIFY(r.ok);
    QCOMPARE(r.fields.type, std::optional<std::string_view>("user"));
}

void TestJsonLine::escapesAcrossBlocks_data()
{
    QTest::addColumn<int>("lead");
    QTest::addColumn<int>("slashes");
    for (int lead = 50; lead < 140; lead += 1) {
        for (int slashes = 1; slashes <= 4; ++slashes)
            QTest::addRow("lead %d, %d backslashes", lead, slashes) << lead << slashes;
    }
}

void TestJsonLine::escapesAcrossBlocks()
{
    // A run of backslashes before a quote, moved across the 64-byte blocks of the string search: an odd run
    // escapes the quote, an even one ends the string.
    QFETCH(int, lead);
    QFETCH(int, slashes);
    const std::string text = std::string(std::size_t(lead), 'x') + std::string(std::size_t(slashes), '\\');
    const std::string line = R"({"data":")" + text + R"(","type":"user"})";
    Read r;
    read(r, line);
    if (slashes % 2 == 0) {
        QVERIFY(r.ok);
        QCOMPARE(r.fields.type, std::optional<std::string_view>("user"));
    } else {
        // The quote is escaped, so the string runs on to `","type":"` and `user"}` is left over.
        QVERIFY(!r.ok);
    }
}

void TestJsonLine::agreesWithAFullParser()
{
    // Random string contents with escapes, control characters and broken UTF-8 at every position of the
    // blocks: a line is well formed exactly when a validating parser says so.
    std::mt19937 random(20250602);
    const std::string alphabet[] = { "a", "b", "\\", "\\", "\"", "n", "u", "0", "F", "\xc3\xa9", "\xc3",
        "\xa9", "\x01", " ", "/", "\xe2\x9c\x93" };
    simdjson::dom::parser parser;
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = int(random() % 150);
        // Mostly plain letters, so that about half the lines stay well formed.
        for (int i = 0; i < length; ++i)
            text += random() % 24 ? "a" : alphabet[random() % std::size(alphabet)];
        const std::string line = R"({"type":"user","s":")" + text + R"(","n":[1,{"k":"v"}]})";
        Read r;
        read(r, line);
        simdjson::dom::element root;
        const bool valid = !parser.parse(line).get(root) && root.is_object();
        QVERIFY2(r.ok == valid, line.c_str());
        accepted += valid;
    }
    // Both outcomes were tried often.
    QVERIFY2(accepted > 2000 && accepted < 18000, qPrintable(QString::number(accepted)));
}

void TestJsonLine::decode_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("plain") << QByteArray("abc") << true << QByteArray("abc");
    QTest::newRow("letters") << QByteArray(R"(\"\\\/\b\f\n\r\t)") << true << QByteArray("\"\\/\b\f\n\r\t");
    QTest::newRow("unicode") << QByteArray(R"(\u011f\u00FC)") << true << QByteArray("ğü");
    QTest::newRow("pair") << QByteArray(R"(\ud83d\ude00)") << true << QByteArray("\xf0\x9f\x98\x80");
    QTest::newRow("nul") << QByteArray(R"(a\u0000b)") << true << QByteArray("a\0b", 3);
    QTest::newRow("lone high half") << QByteArray(R"(\ud83dx)") << false << QByteArray();
    QTest::newRow("high half then no low") << QByteArray(R"(\ud83d\u0041)") << false << QByteArray();
    QTest::newRow("lone low half") << QByteArray(R"(\ude00)") << false << QByteArray();
}

void TestJsonLine::decode()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, decodes);
    QFETCH(QByteArray, text);
    JsonLine::Scratch scratch;
    const auto decoded
        = JsonLine::decode({ std::string_view(raw.constData(), std::size_t(raw.size())), true }, scratch);
    QCOMPARE(bool(decoded), decodes);
    if (decoded)
        QCOMPARE(QByteArray(decoded->data(), qsizetype(decoded->size())), text);
}

void TestJsonLine::deepNesting()
{
    const auto nested = [](int depth) {
        return R"({"type":"user","d":)" + std::string(std::size_t(depth), '[')
            + std::string(std::size_t(depth), ']') + "}";
    };
    Read r;
    read(r, nested(JsonLine::maxDepth - 1));
    QVERIFY(r.ok);
    read(r, nested(JsonLine::maxDepth));
    QVERIFY(!r.ok);
}

QTEST_GUILESS_MAIN(TestJsonLine)
#include "tst_jsonline.moc"
