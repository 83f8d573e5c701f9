/*
 * Checks JsonValues through values parsed from literal JSON: deep comparison, typed reads by key,
 * arrays of objects and single lines holding one object. Most slots are driven by rows: the slot
 * ending in _data fills a table, and Qt Test then runs its partner once per row, where QFETCH
 * picks the columns up by name. Comparison and array rows go through TestJson::value first, while
 * the line rows hand raw bytes to parseObject, since refusing bad bytes is what they test. The
 * slots share no state, so they can run in any order.
 */
#include "TestSupport.h"
#include "store/text/JsonValues.h"
#include "support/TestJson.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using TestJson::value;

class TestJsonValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // The columns a and b are JSON texts, not values, so that a row can tell spellings such as 1,
    // 1.0 and 1e0 apart before they are parsed.
    void deepEquality_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");

        QTest::newRow("1 and 1.0") << "1"_ba
                                   << "1.0"_ba << true;
        QTest::newRow("1 and 1e0") << "1"_ba
                                   << "1e0"_ba << true;
        QTest::newRow("0.5 and 5e-1") << "0.5"_ba
                                      << "5e-1"_ba << true;
        QTest::newRow("1 and 2") << "1"_ba
                                 << "2"_ba << false;
        // 9007199254740993 is 2^53 + 1, which a double cannot hold and would round to
        // 9007199254740992. The row therefore passes only while integers keep their full precision
        // through parsing and comparison.
        QTest::newRow("big integers differ in the last digit") << "9007199254740993"_ba
                                                               << "9007199254740992"_ba << false;
        QTest::newRow("true and 1") << "true"_ba
                                    << "1"_ba << false;
        QTest::newRow("false and 0") << "false"_ba
                                     << "0"_ba << false;
        QTest::newRow("true and \"true\"") << "true"_ba
                                           << "\"true\""_ba << false;
        QTest::newRow("true and true") << "true"_ba
                                       << "true"_ba << true;
        QTest::newRow("null and null") << "null"_ba
                                       << "null"_ba << true;
        QTest::newRow("null and false") << "null"_ba
                                        << "false"_ba << false;
        QTest::newRow("\"1\" and 1") << "\"1\""_ba
                                     << "1"_ba << false;
        QTest::newRow("strings") << "\"ls -la\""_ba
                                 << "\"ls -la\""_ba << true;
        QTest::newRow("strings differ in case") << "\"LS\""_ba
                                                << "\"ls\""_ba << false;
        // Objects ignore the order of their keys at each depth, and numbers inside nested arrays
        // still compare by value, here 2 with 2.0.
        QTest::newRow("key order") << R"({"a":1,"b":{"c":[1,2]}})"_ba
                                   << R"({"b":{"c":[1,2.0]},"a":1})"_ba << true;
        // A member holding null is not the same as a missing member.
        QTest::newRow("extra key") << R"({"a":1})"_ba
                                   << R"({"a":1,"b":null})"_ba << false;
        QTest::newRow("nested value") << R"({"a":{"b":1}})"_ba
                                      << R"({"a":{"b":true}})"_ba << false;
        QTest::newRow("array order") << "[1,2]"_ba
                                     << "[2,1]"_ba << false;
        QTest::newRow("array length") << "[1]"_ba
                                      << "[1,1]"_ba << false;
        QTest::newRow("empty object and empty array") << "{}"_ba
                                                      << "[]"_ba << false;
    }

    void deepEquality()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        // Compares in both directions, because a comparison that walks only the keys of its first
        // argument would miss the extra key in one of the two orders.
        QCOMPARE(JsonValues::equal(value(a), value(b)), equal);
        QCOMPARE(JsonValues::equal(value(b), value(a)), equal);
    }

    void readsKeysByType()
    {
        // Holds one key for each kind of value, so the reads below can ask for a key that exists
        // but has the wrong type.
        const QJsonObject o = TestJson::parsed(
            R"({"s":"text","n":2.5,"i":42,"f":1.5,"t":true,"one":1,"word":"true","o":{"k":1},"a":[1],"null":null})");

        QCOMPARE(JsonValues::string(o, "s"_L1), u"text"_s);
        // A key of the wrong type yields the fallback; the number 2.5 is not turned into text.
        QCOMPARE(JsonValues::string(o, "n"_L1, u"fallback"_s), u"fallback"_s);
        // A missing key and an explicit null give the same answer.
        QCOMPARE(JsonValues::optionalString(o, "missing"_L1), std::nullopt);
        QCOMPARE(JsonValues::optionalString(o, "null"_L1), std::nullopt);

        QCOMPARE(JsonValues::boolean(o, "t"_L1), true);
        // Neither the number 1 nor the text "true" counts as a boolean, so both reads return the
        // default of false.
        QCOMPARE(JsonValues::boolean(o, "one"_L1), false);
        QCOMPARE(JsonValues::boolean(o, "word"_L1), false);
        QCOMPARE(JsonValues::boolean(o, "null"_L1, true), true);

        QCOMPARE(JsonValues::number(o, "n"_L1), 2.5);
        QCOMPARE(JsonValues::number(o, "t"_L1, -1), -1.0);
        QCOMPARE(JsonValues::integer(o, "i"_L1), 42);
        // 1.5 has no exact integer value, so the fallback -1 comes back instead of a truncated 1.
        QCOMPARE(JsonValues::integer(o, "f"_L1, -1), -1);
        QCOMPARE(JsonValues::integer(o, "s"_L1, -1), -1);

        QCOMPARE(JsonValues::object(o, "o"_L1), TestJson::parsed(R"({"k":1})"));
        // The plain read answers a wrong type with an empty object, which looks the same as a real
        // empty one. A caller that must tell them apart needs the optional form, as in the next
        // check.
        QCOMPARE(JsonValues::object(o, "a"_L1), QJsonObject());
        QCOMPARE(JsonValues::optionalObject(o, "s"_L1), std::nullopt);
        QCOMPARE(JsonValues::array(o, "a"_L1).size(), 1);
        QCOMPARE(JsonValues::array(o, "o"_L1).size(), 0);
    }

    void objectArrays_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count"); // -1: not an array of objects
        QTest::newRow("objects") << R"([{"a":1},{}])"_ba << 2;
        QTest::newRow("empty") << "[]"_ba << 0;
        // One foreign element refuses the whole array; the good objects before it are not returned
        // on their own.
        QTest::newRow("one element is not an object") << R"([{"a":1},"b"])"_ba << -1;
        QTest::newRow("string") << R"("text")"_ba << -1;
        QTest::newRow("object") << R"({"a":1})"_ba << -1;
    }

    void objectArrays()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        const auto objects = JsonValues::objectArray(value(json));
        // Folds the missing result into -1, which keeps it distinct from the 0 of an empty array.
        QCOMPARE(objects ? int(objects->size()) : -1, count);
    }

    void parsesObjectLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("text"); // the value of "t", or empty when the line is not an object
        QTest::newRow("object") << R"({"t":"hi"})"_ba << u"hi"_s;
        // A carriage return left over from a CR LF line end is JSON whitespace, so it does not
        // spoil the record.
        QTest::newRow("carriage return") << "{\"t\":\"hi\"}\r"_ba << u"hi"_s;
        QTest::newRow("invalid UTF-8 becomes U+FFFD") << "{\"t\":\"a\xff\"}"_ba << u"a\uFFFD"_s;
        QTest::newRow("cut record") << "{\"t\":\"hi"_ba << QString();
        QTest::newRow("array") << R"([{"t":"hi"}])"_ba << QString();
        QTest::newRow("string") << R"("hi")"_ba << QString();
        QTest::newRow("number") << "12"_ba << QString();
        QTest::newRow("two objects") << R"({"t":"a"}{"t":"b"})"_ba << QString();
        QTest::newRow("empty") << ""_ba << QString();
        // The brackets are balanced and the text is valid JSON, so depth alone is the reason for
        // refusing it. The parser has to give up on 100,000 levels without exhausting the stack.
        QTest::newRow("nested too deep")
            << "{\"t\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}" << QString();
    }

    void parsesObjectLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, text);
        const auto object = JsonValues::parseObject(line);
        // An empty expected text stands for a refused line. A row whose "t" is really an empty
        // string can't be expressed with these columns.
        QCOMPARE(object.has_value(), !text.isEmpty());
        if (object)
            QCOMPARE(JsonValues::string(*object, "t"_L1), text);
    }
};

QTEST_GUILESS_MAIN(TestJsonValues)
#include "tst_jsonvalues.moc"
