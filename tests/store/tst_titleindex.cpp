#include "TestSupport.h"
#include "store/FinishedTurn.h"
#include "store/TailReader.h"
#include "store/TitleIndex.h"
#include "support/StoreFixture.h"
#include "support/TranscriptLines.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace TranscriptLines;

namespace {

// One title line of the kind `type`, carrying `value` under `key`.
QByteArray titleLine(const char* type, const char* key, const QByteArray& value)
{
    return fill(R"({"type":"@TYPE","@KEY":"@VALUE","sessionId":"5d2c9e1a-7f43-4b8e-a6c0-3e9b2d71f0aa"})",
        { { "@TYPE", type }, { "@KEY", key }, { "@VALUE", value } });
}

QByteArray customTitle(const QByteArray& title)
{
    return titleLine("custom-title", "customTitle", title);
}

QByteArray aiTitle(const QByteArray& title)
{
    return titleLine("ai-title", "aiTitle", title);
}

QByteArray lastPrompt(const QByteArray& text)
{
    return titleLine("last-prompt", "lastPrompt", text);
}

bool append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

const QByteArray written = R"("2026-12-31T05:00:00.000Z")";

} // namespace

// Chat titles as Claude Code records them in the transcript, read incrementally.
class TestTitleIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void titleRules_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QString>("title"); // empty for none
        QTest::newRow("custom first") << QList{ lastPrompt("fix the cart"), aiTitle("Cart fix"),
            customTitle("Shop"), prompt("go", written) }
                                      << u"Shop"_s;
        QTest::newRow("generated") << QList{ lastPrompt("fix the cart"), aiTitle("Cart fix") }
                                   << u"Cart fix"_s;
        QTest::newRow("the later generated one")
            << QList{ aiTitle("Cart"), aiTitle("Cart fix") } << u"Cart fix"_s;
        QTest::newRow("the first prompt") << QList{ lastPrompt(""), lastPrompt("fix the cart"),
            lastPrompt("and the tests") } << u"fix the cart"_s;
        QTest::newRow("empty custom title ignored")
            << QList{ aiTitle("Cart fix"), customTitle("") } << u"Cart fix"_s;
        QTest::newRow("marker outside a title line") << QList{ prompt(R"(what is \"ai-title\"?)", written),
            QByteArray("\"ai-title\" garbage"), QByteArray(R"({"type":"ai-title","aiTitle":7})") }
                                                     << QString();
        QTest::newRow("near misses of the markers") << QList{
            QByteArray(R"({"type":"sub-title","aiTitle":"Cart","lastPrompt":"go","x":"ai-prompt"})")
        } << QString();
        QTest::newRow("two markers on one line") << QList{
            QByteArray(R"({"type":"ai-title","aiTitle":"Cart","also":"custom-title","customTitle":"Shop"})")
        } << u"Shop"_s;
        QTest::newRow("a prompt marker after another")
            << QList{ QByteArray(R"({"note":"ai-title","type":"last-prompt","lastPrompt":"fix the cart"})"),
                   lastPrompt("and the tests") }
            << u"fix the cart"_s;
        QTest::newRow("no title lines")
            << (QList{ prompt("go", written) } << otherLines(written).mid(2)) << QString();
    }

    void titleRules()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QString, title);
        QTemporaryDir dir;
        TitleIndex index;
        const std::optional<QString> read = index.title(transcriptIn(dir, lines));
        QCOMPARE(read.value_or(QString()), title);
    }

    // Later calls read only what was appended, and finish a line only once it is complete.
    void readsOnlyWhatWasAppended()
    {
        QTemporaryDir dir;
        const QString path = transcriptIn(dir, { lastPrompt("fix the cart"), aiTitle("Cart") });
        TitleIndex index;
        QCOMPARE(index.title(path), u"Cart"_s);
        const QByteArray next = aiTitle("Cart fix");
        QVERIFY(append(path, next.left(20)));
        QCOMPARE(index.title(path), u"Cart"_s);
        QVERIFY(append(path, next.mid(20) + '\n'));
        QCOMPARE(index.title(path), u"Cart fix"_s);
        // A prompt written later does not replace the first one.
        QVERIFY(append(path, lastPrompt("and the tests") + '\n' + customTitle("") + '\n'));
        QCOMPARE(index.title(path), u"Cart fix"_s);
        QVERIFY(append(path, customTitle("Shop") + '\n'));
        QCOMPARE(index.title(path), u"Shop"_s);
    }

    void replacedByAShorterFile()
    {
        QTemporaryDir dir;
        const QString path = transcriptIn(dir, { aiTitle("A very long generated title for the first chat") });
        TitleIndex index;
        QVERIFY(index.title(path));
        QVERIFY(write(path, { lastPrompt("new") }));
        QCOMPARE(index.title(path), u"new"_s);
    }

    void missingFile()
    {
        QTemporaryDir dir;
        TitleIndex index;
        QCOMPARE(index.title(dir.filePath(u"none.jsonl"_s)), std::nullopt);
    }

    // A path that names a pipe gives no title at once instead of blocking the index on a read.
    void pipeGivesNoTitle()
    {
        QTemporaryDir dir;
        const QString pipe = dir.filePath(u"chat.jsonl"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        TitleIndex index;
        QCOMPARE(index.title(pipe), std::nullopt);
    }

    // A line longer than one read is put together before it is scanned.
    void lineLongerThanAChunk()
    {
        QTemporaryDir dir;
        const QByteArray huge = prompt(QByteArray(TitleIndex::chunk + 1000, 'x'), written);
        const QString path = transcriptIn(dir, { huge, aiTitle("Cart fix") });
        TitleIndex index;
        QCOMPARE(index.title(path), u"Cart fix"_s);
        const QByteArray tail = aiTitle(QByteArray(TitleIndex::chunk + 10, 'y')) + '\n';
        QVERIFY(append(path, tail));
        QCOMPARE(index.title(path)->size(), TitleIndex::chunk + 10);
    }

    // A title line that meets the boundary between two reads, where it begins, splits its marker or ends.
    void titleAtAReadBoundary_data()
    {
        QTest::addColumn<int>("before"); // bytes of the title line before the boundary
        const QByteArray line = aiTitle("Cart fix");
        QTest::newRow("line starts the read") << 0;
        QTest::newRow("marker starts the read") << int(line.indexOf(R"("ai-title")"));
        QTest::newRow("marker split") << int(line.indexOf("-title"));
        QTest::newRow("marker ends the read") << int(line.indexOf("-title") + 7);
        QTest::newRow("line ends the read") << int(line.size() + 1);
    }

    void titleAtAReadBoundary()
    {
        QFETCH(int, before);
        const qsizetype frame = prompt({}, written).size() + 1;
        const QByteArray padding = prompt(QByteArray(TitleIndex::chunk - before - frame, 'x'), written);
        QTemporaryDir dir;
        const QString path = transcriptIn(dir, { padding, aiTitle("Cart fix"), prompt("go", written) });
        QVERIFY(QFileInfo(path).size() > TitleIndex::chunk);
        TitleIndex index;
        QCOMPARE(index.title(path), u"Cart fix"_s);
    }

    // A hostile line of 10 MB naming a marker 30,000 times after its padding. Searching back to the line's
    // start and parsing the line again at every mention would take the better part of an hour; the scan
    // parses each line once per marker, which takes well under a second.
    void manyMarkersOnOneLongLine()
    {
        QByteArray tags = QByteArray("\"ai-title\",").repeated(30'000);
        tags.chop(1);
        const QByteArray line
            = fill(R"({"type":"ai-title","aiTitle":"Cart fix","padding":"@PAD","tags":[@TAGS]})",
                { { "@PAD", QByteArray(10'000'000, 'x') }, { "@TAGS", tags } });
        QTemporaryDir dir;
        const QString path = transcriptIn(dir, { lastPrompt("fix the cart"), line, prompt("go", written) });
        TitleIndex index;
        QCOMPARE(index.title(path), u"Cart fix"_s);
        QVERIFY(append(path, line + '\n' + aiTitle("Cart totals") + '\n'));
        QCOMPARE(index.title(path), u"Cart totals"_s);
    }

    // A tail read for the last reply serves the index when it holds every line the index has not seen; the
    // index then reads nothing itself and goes on from the tail's end.
    void takesAppendedLinesFromATail()
    {
        QTemporaryDir dir;
        const QString path = transcriptIn(dir, { lastPrompt("fix the cart"), aiTitle("Cart") });
        TitleIndex index;
        QCOMPARE(index.title(path), u"Cart"_s);
        const QByteArray next = aiTitle("Cart fix");
        QVERIFY(append(path, prompt("and the tests", written) + '\n' + next.left(20)));
        const auto unfinished = TailReader::readTail(path, 100'000);
        QVERIFY(unfinished && unfinished->start == 0);
        QCOMPARE(index.title(path, *unfinished), u"Cart"_s);
        QVERIFY(append(path, next.mid(20) + '\n'));
        const auto finished = TailReader::readTail(path, 100'000);
        QVERIFY(finished);
        // Written after the tail was read: the call takes the tail as it stands, the next reads on from it.
        QVERIFY(append(path, customTitle("Shop") + '\n'));
        QCOMPARE(index.title(path, *finished), u"Cart fix"_s);
        QCOMPARE(index.title(path), u"Shop"_s);
    }

    // A tail that begins after the index's offset would skip lines, and one that ends before it is stale (or
    // the file was cut): the index reads the file itself then.
    void readsTheFileWhenATailDoesNotFit()
    {
        QTemporaryDir dir;
        const QString path = transcriptIn(dir, { aiTitle("Cart") });
        TitleIndex index;
        QCOMPARE(index.title(path), u"Cart"_s);
        QVERIFY(append(path, aiTitle("Cart fix") + '\n' + prompt(QByteArray(5'000, 'x'), written) + '\n'));
        const auto late = TailReader::readTail(path, 1'000);
        QVERIFY(late && late->start > 0);
        QCOMPARE(index.title(path, *late), u"Cart fix"_s);

        const auto stale = TailReader::readTail(path, 100'000);
        QVERIFY(append(path, customTitle("Shop") + '\n'));
        QCOMPARE(index.title(path), u"Shop"_s);
        QVERIFY(stale);
        QCOMPARE(index.title(path, *stale), u"Shop"_s);

        QVERIFY(write(path, { lastPrompt("new") }));
        const auto cut = TailReader::readTail(path, 100'000);
        QVERIFY(cut);
        QCOMPARE(index.title(path, *cut), u"new"_s);
    }

    void tailOfAFileReplacedSince_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("another file under the name") << false;
        QTest::newRow("rewritten in place") << true;
    }

    // A tail read just before the file was replaced by a shorter one, which another caller then read: the
    // entry now follows the new file, so the old file's lines in the tail must not be taken into it.
    void tailOfAFileReplacedSince()
    {
        QFETCH(bool, inPlace);
        QTemporaryDir dir;
        const QString path = transcriptIn(dir, { lastPrompt("one"), customTitle("Old") });
        TitleIndex index;
        QCOMPARE(index.title(path), u"Old"_s);
        const auto tail = TailReader::readTail(path, 100'000);
        QVERIFY(tail);
        const QByteArray fresh = lastPrompt("two") + '\n'; // as long as the old file's first line
        if (inPlace) {
            QFile file(path);
            QVERIFY(
                file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(fresh) == fresh.size());
        } else {
            const QString other = dir.filePath(u"other.jsonl"_s);
            QVERIFY(write(other, { lastPrompt("two") }));
            QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        }
        QCOMPARE(index.title(path), u"two"_s);
        QCOMPARE(index.title(path, *tail), u"two"_s);
        QCOMPARE(index.title(path), u"two"_s);
    }

    // After a turn the title and the last reply come from one read.
    void finishedTurn()
    {
        QTemporaryDir dir;
        const QString path = transcriptIn(
            dir, { aiTitle("Cart fix"), prompt("fix it", written), assistantText("Fixed.", written) });
        TitleIndex index;
        const FinishedTurn first = FinishedTurn::read(path, index);
        QCOMPARE(first.title, u"Cart fix"_s);
        QCOMPARE(first.lastReply, u"Fixed."_s);
        QVERIFY(append(path, customTitle("Shop") + '\n' + assistantText("Tests pass.", written) + '\n'));
        const FinishedTurn next = FinishedTurn::read(path, index);
        QCOMPARE(next.title, u"Shop"_s);
        QCOMPARE(next.lastReply, u"Tests pass."_s);
        const FinishedTurn none = FinishedTurn::read(dir.filePath(u"none.jsonl"_s), index);
        QCOMPARE(none.title, std::nullopt);
        QCOMPARE(none.lastReply, std::nullopt);
    }

    // The store applies a new title, and writes nothing when it is unchanged.
    void refreshTitle()
    {
        StoreFixture fixture;
        fixture.ownFollowUps = true;
        AgentStore& store = fixture.makeStore();
        QTemporaryDir dir;
        const QString path = transcriptIn(dir, { aiTitle("Cart fix") });
        const QJsonObject submitted = StoreFixture::message(u"UserPromptSubmit"_s,
            QJsonObject{ { "session_id"_L1, "s1"_L1 }, { "transcript_path"_L1, path } });
        fixture.deliver(submitted);
        fixture.settle();
        QCOMPARE(store.session(u"s1"_s)->title, u"Cart fix"_s);
        QSignalSpy changes(&store, &AgentStore::changed);
        const QByteArray saved = fixture.savedBytes();
        AgentStoreTestAccess::refreshTitle(store, u"s1"_s, path);
        fixture.settle();
        QCOMPARE(changes.size(), 0);
        QCOMPARE(fixture.savedBytes(), saved);
    }

    void refreshLastReply_data()
    {
        QTest::addColumn<bool>("newPrompt");
        QTest::newRow("done") << false;
        QTest::newRow("a new prompt meanwhile") << true;
    }

    void refreshLastReply()
    {
        QFETCH(bool, newPrompt);
        StoreFixture fixture;
        fixture.ownFollowUps = true;
        AgentStore& store = fixture.makeStore();
        QTemporaryDir dir;
        const QString path = transcriptIn(
            dir, { aiTitle("Cart fix"), prompt("fix it", written), assistantText("All fixed.", written) });
        const auto event = [&](const QString& name) {
            return StoreFixture::message(
                name, QJsonObject{ { "session_id"_L1, "s1"_L1 }, { "transcript_path"_L1, path } });
        };
        fixture.deliver(event(u"Stop"_s));
        if (newPrompt)
            fixture.deliver(event(u"UserPromptSubmit"_s));
        fixture.settle();
        QCOMPARE(store.session(u"s1"_s)->message(), newPrompt ? QString() : u"All fixed."_s);
        QCOMPARE(store.session(u"s1"_s)->title, u"Cart fix"_s); // the title follows whatever the state
    }
};

QTEST_GUILESS_MAIN(TestTitleIndex)
#include "tst_titleindex.moc"
