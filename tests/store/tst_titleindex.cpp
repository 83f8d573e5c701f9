#include "TestSupport.h"
#include "store/TitleIndex.h"
#include "support/StoreFixture.h"
#include "support/TranscriptLines.h"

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
        const QString path
            = transcriptIn(dir, { prompt("fix it", written), assistantText("All fixed.", written) });
        const auto event = [&](const QString& name) {
            return StoreFixture::message(
                name, QJsonObject{ { "session_id"_L1, "s1"_L1 }, { "transcript_path"_L1, path } });
        };
        fixture.deliver(event(u"Stop"_s));
        if (newPrompt)
            fixture.deliver(event(u"UserPromptSubmit"_s));
        fixture.settle();
        QCOMPARE(store.session(u"s1"_s)->message(), newPrompt ? QString() : u"All fixed."_s);
    }
};

QTEST_GUILESS_MAIN(TestTitleIndex)
#include "tst_titleindex.moc"
