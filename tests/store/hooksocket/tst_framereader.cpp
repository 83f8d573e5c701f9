/*
 * Feeds chunks of bytes to a FrameReader and checks two separate decisions: when feed() asks to
 * stop, and whether parse() accepts the collected text as one JSON object. A chunk with a newline
 * stops the reader, and so does passing maxBytes; neither says that the text is valid. A reader
 * keeps its buffer from one feed() to the next, so each test starts with a new one. The remaining
 * tests cover numbers outside the range of a double and the growth of the buffer.
 */
#include "TestSupport.h"
#include "store/hooksocket/FrameReader.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using Chunks = QList<QByteArray>;

class TestFrameReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // How many chunks are read before the reader stops, and whether the collected text is one message.
    void framing_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<int>("readChunks"); // chunks taken before stopping; all of them when the stream ends
        QTest::addColumn<bool>("parses");

        QTest::newRow("one line") << Chunks{ R"({"event":"Stop"})"
                                             "\n" }
                                  << 1 << true;
        // No chunk holds a newline, so feed() never asks to stop and the loop in framing() runs
        // out after both.
        QTest::newRow("no newline, end of stream") << Chunks{ R"({"event":)", R"("Stop"})" } << 2 << true;
        QTest::newRow("several lines in one chunk")
            << Chunks{ "{\n  \"event\": \"Stop\",\n  \"payload\": {}\n}\n" } << 1 << true;
        // The newline after the brace already stops the reader. The second chunk is never fed, and
        // the half object left in the buffer does not parse.
        QTest::newRow("newline in the first chunk cuts the object")
            << Chunks{ "{\n  \"event\":", " \"Stop\"}\n" } << 1 << false;
        // Both objects arrive in one chunk and stay in the buffer together, which is not a single
        // JSON document.
        QTest::newRow("second object after the newline") << Chunks{ "{\"a\":1}\n{\"b\":2}\n" } << 1 << false;
        QTest::newRow("empty stream") << Chunks{} << 0 << false;
        QTest::newRow("top-level array") << Chunks{ "[{\"event\":\"Stop\"}]\n" } << 1 << false;
        QTest::newRow("top-level number") << Chunks{ "42\n" } << 1 << false;
        QTest::newRow("top-level string") << Chunks{ "\"Stop\"\n" } << 1 << false;
        QTest::newRow("not JSON") << Chunks{ "event=Stop\n" } << 1 << false;
        QTest::newRow("invalid UTF-8") << Chunks{ "{\"event\":\"\xff\"}\n" } << 1 << false;
        QTest::newRow("whitespace around the object") << Chunks{ "  {\"a\":1}  \n" } << 1 << true;

        // Past the cap the reader stops after the chunk that crossed it; the truncated text does not parse.
        const QByteArray chunk(FrameReader::chunkSize, 'x');
        // The opening {"a":" is 6 bytes long, so this first chunk is exactly chunkSize bytes, like
        // those after it.
        Chunks big{ "{\"a\":\"" + chunk.left(FrameReader::chunkSize - 6) };
        // toCap chunks fill the buffer to exactly maxBytes, which does not stop the reader yet;
        // chunk toCap + 1 does. The list holds toCap + 3 chunks, so two must remain unread.
        const int toCap = int(FrameReader::maxBytes / FrameReader::chunkSize);
        for (int i = 1; i < toCap + 3; ++i)
            big << chunk;
        QTest::newRow("over the cap") << big << toCap + 1 << false;
    }

    void framing()
    {
        QFETCH(Chunks, chunks);
        QFETCH(int, readChunks);
        QFETCH(bool, parses);

        FrameReader reader;
        int taken = 0;
        for (const QByteArray& chunk : chunks) {
            // Counted before feeding, so that the chunk that stops the reader is included.
            ++taken;
            if (reader.feed(chunk))
                break;
        }
        QCOMPARE(taken, readChunks);
        QCOMPARE(FrameReader::parse(reader.buffer()).has_value(), parses);
    }

    void capIsExclusive()
    {
        // Exactly at the cap the reader still reads on; one byte more stops it.
        FrameReader atCap;
        // Spaces hold no newline, so only the size can stop the reader here.
        QVERIFY(!atCap.feed(QByteArray(FrameReader::maxBytes, ' ')));
        FrameReader overCap;
        QVERIFY(overCap.feed(QByteArray(FrameReader::maxBytes + 1, ' ')));
    }

    // A number a double cannot hold does not cost the message: it is kept as the string of its characters.
    void numbersBeyondDouble_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected"); // the object it reads as; empty when it is refused

        QTest::newRow("overflow in tool input")
            << QByteArray(R"({"event":"PermissionRequest","payload":{"tool_input":{"n":1e309}}})")
            << QByteArray(R"({"event":"PermissionRequest","payload":{"tool_input":{"n":"1e309"}}})");
        QTest::newRow("negative overflow")
            << QByteArray(R"({"n":-1.5E+400})") << QByteArray(R"({"n":"-1.5E+400"})");
        // The smallest double above zero is about 4.9e-324. 2e-324 is less than half of that and
        // would round to 0, losing the value.
        QTest::newRow("underflow to zero")
            << QByteArray(R"({"n":2e-324})") << QByteArray(R"({"n":"2e-324"})");
        // 1e999 has to become a string, while its neighbour, still representable, must stay a
        // number in the same text.
        QTest::newRow("smallest subnormal kept as a number")
            << QByteArray(R"({"n":4.9e-324,"m":1e999})") << QByteArray(R"({"n":4.9e-324,"m":"1e999"})");
        // The largest double is about 1.8e308, a number of 309 digits, so 400 digits overflow
        // without any exponent.
        QTest::newRow("integer of 400 digits") << "{\"n\":" + QByteArray(400, '9') + "}"
                                               << "{\"n\":\"" + QByteArray(400, '9') + "\"}";
        QTest::newRow("in range beside it") << QByteArray(R"({"a":1e308,"b":[1,1e309,-0.5e-3]})")
                                            << QByteArray(R"({"a":1e308,"b":[1,"1e309",-0.5e-3]})");
        // Finding where a string ends takes care with backslashes: an escaped quote does not close
        // it, but the quote after an escaped backslash does. A mistake in either would quote the
        // wrong 1e309.
        QTest::newRow("text in strings untouched")
            << QByteArray("{\"s\":\"1e309 \\\" 1e309\",\"t\":\"\\\\\",\"n\":1e309}")
            << QByteArray("{\"s\":\"1e309 \\\" 1e309\",\"t\":\"\\\\\",\"n\":\"1e309\"}");
        QTest::newRow("key that looks like a number")
            << QByteArray(R"({"1e309":1e309})") << QByteArray(R"({"1e309":"1e309"})");
        // Put in quotes, 01e999 would become a valid string. The number's grammar must therefore
        // be checked before it is replaced, or malformed input would be accepted.
        QTest::newRow("leading zero still refused") << QByteArray(R"({"n":01e999})") << QByteArray();
        QTest::newRow("bare point still refused") << QByteArray(R"({"n":1.e999})") << QByteArray();
        QTest::newRow("plus sign still refused") << QByteArray(R"({"n":+1e999})") << QByteArray();
        QTest::newRow("top-level array still refused") << QByteArray("[1e309]") << QByteArray();
        QTest::newRow("other faults still refused") << QByteArray(R"({"n":1e309,})") << QByteArray();
    }

    void numbersBeyondDouble()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        const std::optional<QJsonObject> message = FrameReader::parse(text);
        if (expected.isEmpty()) {
            QVERIFY(!message);
            return;
        }
        QVERIFY(message);
        // Comparing parsed objects leaves out spacing and the spelling of numbers, but still tells
        // the number 1 from the string "1".
        QCOMPARE(*message, QJsonDocument::fromJson(expected).object());
    }

    // The buffer doubles as it grows, and never holds more than a message at the cap needs.
    void growth()
    {
        FrameReader reader;
        QCOMPARE(reader.growthFor(100), qsizetype(100));
        const QByteArray chunk(FrameReader::chunkSize, 'x');
        qsizetype capacity = 0;
        bool stopped = false;
        while (!stopped) {
            // Asked before feed(), because the answer depends on what the buffer holds at that
            // moment.
            const qsizetype growth = reader.growthFor(chunk.size());
            stopped = reader.feed(chunk);
            QCOMPARE(reader.buffer().capacity(), capacity + growth);
            // Growth is zero while the chunk still fits. Otherwise it is the first allocation, at
            // least a doubling, or a step limited to the cap or to the cap plus the one chunk that
            // crosses it.
            QVERIFY(growth == 0 || capacity == 0 || capacity + growth >= 2 * capacity
                || capacity + growth == FrameReader::maxBytes
                || capacity + growth == FrameReader::maxBytes + FrameReader::chunkSize);
            capacity = reader.buffer().capacity();
        }
        QCOMPARE(capacity, FrameReader::maxBytes + FrameReader::chunkSize);
        QCOMPARE(reader.growthFor(0), qsizetype(0));
    }

    void nothingIsCutAtTheNewline()
    {
        FrameReader reader;
        QVERIFY(reader.feed("{\"a\":1}\n  "));
        QCOMPARE(reader.buffer(), QByteArray("{\"a\":1}\n  "));
        QCOMPARE(FrameReader::parse(reader.buffer())->value(u"a"_s).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFrameReader)
#include "tst_framereader.moc"
