/*
 * Checks that the end of a file is read from the start of a line, from regular files alone, and
 * without blocking or loading the rest. A row's bytes go into a temporary folder, then
 * TailReader::read() and readTail() are run on the same path and must agree on what they keep.
 * TailReader::lines(), which splits such bytes, is tested on byte arrays without a file. The cases
 * share one folder, so a file made by one is still there for the next.
 */
#include "TestSupport.h"
#include "store/TailReader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestTailReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A failed write ends the program through qFatal(), because QVERIFY returns without a value
    // and cannot be used in a function that returns a path. Truncating matters: cutsToWholeLines()
    // writes t.jsonl anew for each row.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return path;
    }

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void cutsToWholeLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("file shorter than the tail") << "one\ntwo\n"_ba << qint64(100) << "one\ntwo\n"_ba;
        QTest::newRow("file exactly the tail") << "one\ntwo\n"_ba << qint64(8) << "one\ntwo\n"_ba;
        // A limit of 3 leaves "wo\n", whose only line feed ends the cut line. Nothing is kept, so
        // start and end are both 8.
        QTest::newRow("tail starts inside the last line") << "one\ntwo\n"_ba << qint64(3) << ""_ba;
        QTest::newRow("tail starts inside the first line") << "one\ntwo\n"_ba << qint64(7) << "two\n"_ba;
        // The tail begins at offset 4, right after a line feed, so no line is cut. Dropping
        // everything up to the first line feed without looking at the byte before the tail would
        // lose "two".
        QTest::newRow("tail starts just after a line feed") << "one\ntwo\n"_ba << qint64(4) << "two\n"_ba;
        QTest::newRow("tail starts on a line feed") << "one\ntwo\n"_ba << qint64(5) << "two\n"_ba;
        // A line cut in front is never parsed, even when what is left would pass as a record.
        QTest::newRow("cut line that looks whole")
            << "x{\"a\":1}\n{\"b\":2}\n"_ba << qint64(16) << "{\"b\":2}\n"_ba;
        QTest::newRow("no line feed in the tail") << "abcdefghij"_ba << qint64(4) << ""_ba;
        // An unfinished last line is kept; only the front of the tail is trimmed.
        QTest::newRow("last line without a line feed") << "one\ntwo"_ba << qint64(5) << "two"_ba;
        QTest::newRow("empty file") << ""_ba << qint64(100) << ""_ba;
        QTest::newRow("zero tail") << "one\n"_ba << qint64(0) << ""_ba;
        QTest::newRow("invalid UTF-8 passes through") << "a\xff\xfe\n"_ba << qint64(100) << "a\xff\xfe\n"_ba;
        // The cut falls inside the two bytes of "é": that line goes, the next one keeps its bytes.
        QTest::newRow("cut inside a character")
            << "\xc3\xa9t\xc3\xa9\n\xc3\xa9\n"_ba << qint64(7) << "\xc3\xa9\n"_ba;
    }

    void cutsToWholeLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, limit);
        QFETCH(QByteArray, expected);
        const QString path = file(u"t.jsonl"_s, content);
        // An empty optional is not equal to one holding no bytes, so the rows that expect "" also
        // require the read to succeed.
        QCOMPARE(TailReader::read(path, limit), std::optional(expected));
        // The offsets say where the bytes kept lie in the file.
        const auto tail = TailReader::readTail(path, limit);
        QVERIFY(tail);
        QCOMPARE(tail->bytes, expected);
        QCOMPARE(tail->end, content.size());
        // What is kept is a suffix of the file: with a limit of 7 on 8 bytes, "two\n" remains and
        // start is 4.
        QCOMPARE(tail->start, content.size() - expected.size());
    }

    void refusesWhatIsNotARegularFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << m_dir.filePath(u"missing.jsonl"_s);
        QTest::newRow("empty path") << QString();
        QTest::newRow("folder") << m_dir.path();
        QTest::newRow("endless device") << u"/dev/zero"_s;
        // This device ends at once, so a plain read would succeed with no bytes; it has to be
        // refused for its type.
        QTest::newRow("null device") << u"/dev/null"_s;
        QTest::newRow("FIFO") << m_dir.filePath(u"fifo"_s);
        QTest::newRow("link to a FIFO") << m_dir.filePath(u"fifo-link"_s);
    }

    void refusesWhatIsNotARegularFile()
    {
        QFETCH(QString, path);
        const QString fifo = m_dir.filePath(u"fifo"_s);
        // The rows share the folder, so the first one to run makes the FIFO and its link, and the
        // later ones find them.
        if (!QFileInfo::exists(fifo)) {
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            QVERIFY(QFile::link(fifo, m_dir.filePath(u"fifo-link"_s)));
        }
        // A FIFO with no writer would block an ordinary open or read for ever.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(TailReader::read(path, 1000), std::nullopt);
        QVERIFY(timer.elapsed() < 5000);
    }

    void followsALinkToARegularFile()
    {
        const QString target = file(u"target.jsonl"_s, "line\n"_ba);
        const QString link = m_dir.filePath(u"link.jsonl"_s);
        QVERIFY(QFile::link(target, link));
        QCOMPARE(TailReader::read(link, 100), std::optional("line\n"_ba));
    }

    void readsOnlyTheTailOfAHugeFile()
    {
        // A sparse 8 GiB file: reading it whole would exhaust memory.
        const QString path = m_dir.filePath(u"huge.jsonl"_s);
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The cast makes the shift 64 bits wide. Resizing leaves the write position at 0,
            // hence the seek to the end before the last line is written.
            QVERIFY(out.resize(qint64(8) << 30));
            QVERIFY(out.seek(out.size()));
            out.write("\n{\"last\":true}\n");
        }
        // The tail starts among the zero bytes of the hole. The line feed written first ends that
        // cut line, leaving the 14 bytes of the JSON line.
        const auto tail = TailReader::read(path, 2'000'000);
        QVERIFY(tail);
        QCOMPARE(*tail, "{\"last\":true}\n"_ba);
    }

    void splitsLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("plain") << "a\nb\n"_ba << QList<QByteArray>{ "a", "b" };
        QTest::newRow("empty lines dropped") << "\n\na\n\n\nb"_ba << QList<QByteArray>{ "a", "b" };
        QTest::newRow("carriage return kept") << "a\r\nb\r\n"_ba << QList<QByteArray>{ "a\r", "b\r" };
        QTest::newRow("nothing") << ""_ba << QList<QByteArray>{};
        QTest::newRow("only line feeds") << "\n\n"_ba << QList<QByteArray>{};
    }

    void splitsLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QByteArray>, expected);
        QList<QByteArray> lines;
        // Each view is copied into an array of its own so that the list can be compared with the
        // expected one.
        for (const QByteArrayView line : TailReader::lines(bytes))
            lines.append(line.toByteArray());
        QCOMPARE(lines, expected);
    }
};

QTEST_GUILESS_MAIN(TestTailReader)
#include "tst_tailreader.moc"
