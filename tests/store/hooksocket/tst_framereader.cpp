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
        QTest::newRow("no newline, end of stream") << Chunks{ R"({"event":)", R"("Stop"})" } << 2 << true;
        QTest::newRow("several lines in one chunk")
            << Chunks{ "{\n  \"event\": \"Stop\",\n  \"payload\": {}\n}\n" } << 1 << true;
        QTest::newRow("newline in the first chunk cuts the object")
            << Chunks{ "{\n  \"event\":", " \"Stop\"}\n" } << 1 << false;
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
        Chunks big{ "{\"a\":\"" + chunk.left(FrameReader::chunkSize - 6) };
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
        QVERIFY(!atCap.feed(QByteArray(FrameReader::maxBytes, ' ')));
        FrameReader overCap;
        QVERIFY(overCap.feed(QByteArray(FrameReader::maxBytes + 1, ' ')));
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
