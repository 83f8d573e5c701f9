/*
 * Checks the rows, counts and new-file flag that DiffPreview::make() builds from a tool name and
 * its JSON input, for "Edit", "MultiEdit" and "Write". Table-driven tests come in pairs: a _data
 * function adds named rows, and QtTest runs the function of the same stem once per row, fetching
 * the columns by name. notation() turns a result into short strings, so a whole preview compares
 * as one list. Edit and MultiEdit work on the texts in the input alone, while a Write is compared
 * with what is on disk, so its tests prepare paths in a temporary folder.
 */
#include "TestSupport.h"
#include "notch/logic/DiffPreview.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Kind = DiffPreview::Kind;

// Rows written as the view shows them: " " context, "-" removed, "+" added, then the text; "~" a gap row.
QStringList notation(const QList<DiffPreview::Line>& lines)
{
    // One string per line in the same order, so a single list compare checks order, kind and text
    // together. An empty context line becomes a lone space, an empty removed line a lone "-".
    QStringList out;
    for (const DiffPreview::Line& line : lines) {
        switch (line.kind) {
        case Kind::context:
            out.append(u' ' + line.text);
            break;
        case Kind::removed:
            out.append(u'-' + line.text);
            break;
        case Kind::added:
            out.append(u'+' + line.text);
            break;
        case Kind::gap:
            // A gap is expected to carry no text. One that does becomes "~?" plus the text, which
            // equals no expected row, so the compare fails and prints the stray text.
            out.append(line.text.isEmpty() ? u"~"_s : u"~?"_s + line.text);
            break;
        }
    }
    return out;
}

// Lines "<prefix>1" to "<prefix>count", each ended by a line feed.
QString numbered(const QString& prefix, int count, int from = 1)
{
    // Since each line ends in a line feed, results can be joined with plain + and no lines run
    // together: prefix "m" and count 2 give "m1\nm2\n".
    QString text;
    for (int i = from; i < from + count; ++i)
        text += prefix + QString::number(i) + u'\n';
    return text;
}

// Builds one edit. It is the whole input of "Edit" and also an element of the "edits" list of
// "MultiEdit".
QJsonObject edit(const QString& oldText, const QString& newText)
{
    return { { u"old_string"_s, oldText }, { u"new_string"_s, newText } };
}

// Holds only the new content. The old side of the diff has to come from the file at `path`, so a
// test prepares that path first.
QJsonObject write(const QString& path, const QString& content)
{
    return { { u"file_path"_s, path }, { u"content"_s, content } };
}

// Opened without text mode, so carriage returns and bytes that are not UTF-8 reach the disk
// unchanged. Returns false if the open fails or not all bytes are written; callers check it, so
// that a broken setup is not taken for a result of make().
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs make() on a helper thread so that a read that blocks fails the test instead of hanging it.
std::optional<std::optional<DiffPreview>> makeWithin(
    std::chrono::seconds limit, const QString& tool, const QJsonObject& input)
{
    // The task is shared with the helper thread, which may outlive this call after a timeout. Tool
    // and input are captured by copy for the same reason: references would dangle once the test
    // has returned.
    auto task = std::make_shared<std::packaged_task<std::optional<DiffPreview>()>>(
        [tool, input] { return DiffPreview::make(tool, input); });
    // A future from a packaged_task does not wait in its destructor, unlike one from std::async,
    // so returning early on a timeout really returns.
    std::future<std::optional<DiffPreview>> result = task->get_future();
    // Detached, because joining a thread stuck in a read would hang the test after all.
    std::thread([task] { (*task)(); }).detach();
    // The outer optional tells whether make() finished in time, the inner one is its own result.
    // Callers must test both: an empty outer value means blocked, an empty inner one means no
    // preview.
    if (result.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

} // namespace

class TestDiffPreview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before each test function and again before each data row, so the setting
    // is in place for all cases.
    void init() { TestSupport::failOnWarnings(); }

    void edits_data()
    {
        // Names and types of the columns must match the QFETCH lines in edits(), and values are
        // streamed in the order the columns are added.
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");

        // For rows that expect no preview. The list and the counts only fill the columns: edits()
        // returns before it compares them.
        const auto none = [](const char* name, const QString& oldText, const QString& newText) {
            QTest::newRow(name) << oldText << newText << false << QStringList() << 0 << 0;
        };
        const auto rows = [](const char* name, const QString& oldText, const QString& newText,
                              const QStringList& rows, int added, int removed) {
            QTest::newRow(name) << oldText << newText << true << rows << added << removed;
        };

        // Equal texts give no preview at all, not a preview made of context rows.
        none("equal texts", u"a\nb\n"_s, u"a\nb\n"_s);
        none("both empty", QString(), QString());
        // Both texts split into the two lines a and b, so there is nothing to show although the
        // strings differ.
        none("a final line feed makes no line", u"a\nb\n"_s, u"a\nb"_s);
        // Two unchanged lines stay on either side of a change. Here l4, l5, l7 and l8 are kept,
        // while l1 to l3 and l9 to l11 are dropped.
        rows("one line changed among eleven", numbered(u"l"_s, 11),
            numbered(u"l"_s, 11).replace(u"l6\n"_s, u"six\n"_s),
            { u" l4"_s, u" l5"_s, u"-l6"_s, u"+six"_s, u" l7"_s, u" l8"_s }, 1, 1);
        rows("common prefix and suffix", u"a\nb\nc"_s, u"a\nX\nc"_s, { u" a"_s, u"-b"_s, u"+X"_s, u" c"_s },
            1, 1);
        rows("lines added at the end", u"a\nb"_s, u"a\nb\nc\nd"_s, { u" a"_s, u" b"_s, u"+c"_s, u"+d"_s }, 2,
            0);
        // Of the four unchanged lines after the removal only a and b are near enough to show; c
        // and d fall away without a gap row.
        rows("lines removed at the start", u"x\ny\na\nb\nc\nd"_s, u"a\nb\nc\nd"_s,
            { u"-x"_s, u"-y"_s, u" a"_s, u" b"_s }, 0, 2);
        rows("removed before added", u"x"_s, u"y"_s, { u"-x"_s, u"+y"_s }, 1, 1);
        // Keeping either b or c as common gives one removal and one addition. The expected rows
        // keep c, so the removal of b comes before the addition of b.
        rows("a tie removes first", u"a\nb\nc\nd"_s, u"a\nc\nb\nd"_s,
            { u" a"_s, u"-b"_s, u" c"_s, u"+b"_s, u" d"_s }, 1, 1);
        // With s and e set aside as common ends, k still has to be found inside the changed
        // region. Otherwise it would count as removed and added, giving 3 and 3 instead of 2 and
        // 2.
        rows("common lines inside the changed region", u"s\n1\nk\n2\ne"_s, u"s\nA\nk\nB\ne"_s,
            { u" s"_s, u"-1"_s, u"+A"_s, u" k"_s, u"-2"_s, u"+B"_s, u" e"_s }, 2, 2);
        rows("everything new", QString(), u"a\nb\n"_s, { u"+a"_s, u"+b"_s }, 2, 0);
        rows("everything removed", u"a\nb\n"_s, QString(), { u"-a"_s, u"-b"_s }, 0, 2);
        // "\n" holds one empty line and an empty string holds none, so this is one removal whose
        // row has nothing after the "-".
        rows("an empty line is a line", u"\n"_s, QString(), { u"-"_s }, 0, 1);
        // The carriage return stays in the text, so "a\r" and "a" are different lines and nothing
        // here is common. Both removals come before both additions.
        rows("line endings are part of the line", u"a\r\nb\r\n"_s, u"a\nb\n"_s,
            { u"-a\r"_s, u"-b\r"_s, u"+a"_s, u"+b"_s }, 2, 2);
        rows("tabs are kept", u"\tx"_s, u"\ty"_s, { u"-\tx"_s, u"+\ty"_s }, 1, 1);

        // Two one-line changes with n unchanged lines between them: each change keeps two lines on either
        // side.
        const auto twoChanges = [](int between) {
            // Capital A and B are the old lines, a and b the new ones. Of the three closing t
            // lines, t3 lies beyond the two kept after the last change, so it is missing from the
            // expected rows.
            return std::pair<QString, QString>{ u"A\n"_s + numbered(u"m"_s, between) + u"B\n"_s
                    + numbered(u"t"_s, 3),
                u"a\n"_s + numbered(u"m"_s, between) + u"b\n"_s + numbered(u"t"_s, 3) };
        };
        {
            // Two lines kept after the first change and two before the second cover all four, so
            // nothing is hidden.
            const auto [oldText, newText] = twoChanges(4);
            rows("4 lines between changes: no gap", oldText, newText,
                { u"-A"_s, u"+a"_s, u" m1"_s, u" m2"_s, u" m3"_s, u" m4"_s, u"-B"_s, u"+b"_s, u" t1"_s,
                    u" t2"_s },
                2, 2);
        }
        {
            // m1, m2, m4 and m5 are kept, which leaves just m3 hidden. Even a single hidden line
            // gets a gap row.
            const auto [oldText, newText] = twoChanges(5);
            rows("5 lines between changes: one gap", oldText, newText,
                { u"-A"_s, u"+a"_s, u" m1"_s, u" m2"_s, u"~"_s, u" m4"_s, u" m5"_s, u"-B"_s, u"+b"_s,
                    u" t1"_s, u" t2"_s },
                2, 2);
        }
        {
            // Here m3 to m7 are hidden, and the five lines still make one gap row.
            const auto [oldText, newText] = twoChanges(9);
            rows("9 lines between changes: one gap", oldText, newText,
                { u"-A"_s, u"+a"_s, u" m1"_s, u" m2"_s, u"~"_s, u" m8"_s, u" m9"_s, u"-B"_s, u"+b"_s,
                    u" t1"_s, u" t2"_s },
                2, 2);
        }
        // l1 to l7 and l13 to l20 are hidden, but a gap row stands only between shown rows.
        rows("no gap before the first or after the last row", numbered(u"l"_s, 20),
            numbered(u"l"_s, 20).replace(u"l10\n"_s, u"ten\n"_s),
            { u" l8"_s, u" l9"_s, u"-l10"_s, u"+ten"_s, u" l11"_s, u" l12"_s }, 1, 1);
    }

    void edits()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(bool, preview);
        QFETCH(QStringList, rows);
        QFETCH(int, added);
        QFETCH(int, removed);

        const std::optional<DiffPreview> diff = DiffPreview::make(u"Edit"_s, edit(oldText, newText));
        QCOMPARE(diff.has_value(), preview);
        // The compare above has settled that no preview was expected, and there is nothing to
        // dereference.
        if (!diff)
            return;
        QCOMPARE(notation(diff->lines), rows);
        QCOMPARE(diff->added, added);
        QCOMPARE(diff->removed, removed);
        // An edit does not report a new file, not even in the row where the old text is empty and
        // all lines are added.
        QVERIFY(!diff->newFile);
    }

    void inputs_data()
    {
        // The input is passed to make() as it stands, so these rows can hold malformed requests
        // that edit() cannot build.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");

        const QJsonObject change = edit(u"x"_s, u"y"_s);
        const auto edits = [](const QJsonArray& list) { return QJsonObject{ { u"edits"_s, list } }; };
        // The middle edit changes nothing and adds neither rows nor a second gap. The counts are
        // summed over the edits: 1 + 2 added, 1 removed.
        QTest::newRow("multi edit: one gap between edits")
            << u"MultiEdit"_s << edits({ change, edit(u"p\nq"_s, u"p\nq"_s), edit(u"a"_s, u"a\nb\nc"_s) })
            << true << QStringList{ u"-x"_s, u"+y"_s, u"~"_s, u" a"_s, u"+b"_s, u"+c"_s } << 3 << 1;
        // The gap separates rows already present from those that follow, so an edit that yields no
        // rows must not leave a leading "~".
        QTest::newRow("multi edit: an unchanged first edit adds no gap")
            << u"MultiEdit"_s << edits({ edit(u"p"_s, u"p"_s), change }) << true
            << QStringList{ u"-x"_s, u"+y"_s } << 1 << 1;
        // An object without both strings is passed over and the rest still shows. Compare the row
        // further down where an element that is no object rejects the whole input.
        QTest::newRow("multi edit: edits lacking a string are skipped")
            << u"MultiEdit"_s << edits({ QJsonObject{ { u"old_string"_s, u"a"_s } }, change }) << true
            << QStringList{ u"-x"_s, u"+y"_s } << 1 << 1;
        QTest::newRow("multi edit: nothing changes")
            << u"MultiEdit"_s << edits({ edit(u"p"_s, u"p"_s) }) << false << QStringList() << 0 << 0;
        // A number is not converted to text: old_string 1 makes the edit unusable, and with no
        // other edit there is no preview.
        QTest::newRow("multi edit: no usable edit")
            << u"MultiEdit"_s << edits({ QJsonObject{ { u"old_string"_s, 1 }, { u"new_string"_s, u"a"_s } } })
            << false << QStringList() << 0 << 0;
        // The first edit alone would give rows, yet one element of the wrong type drops the entire
        // preview.
        QTest::newRow("multi edit: edits must all be objects")
            << u"MultiEdit"_s << edits({ change, u"x"_s }) << false << QStringList() << 0 << 0;
        QTest::newRow("multi edit: edits not a list")
            << u"MultiEdit"_s << QJsonObject{ { u"edits"_s, change } } << false << QStringList() << 0 << 0;
        QTest::newRow("edit: old string missing")
            << u"Edit"_s << QJsonObject{ { u"new_string"_s, u"y"_s } } << false << QStringList() << 0 << 0;
        QTest::newRow("edit: new string not text")
            << u"Edit"_s << QJsonObject{ { u"old_string"_s, u"x"_s }, { u"new_string"_s, 3 } } << false
            << QStringList() << 0 << 0;
        QTest::newRow("edit: other keys are not read")
            << u"Edit"_s
            << QJsonObject{ { u"old_string"_s, u"x"_s }, { u"new_string"_s, u"y"_s },
                   { u"replace_all"_s, true } }
            << true << QStringList{ u"-x"_s, u"+y"_s } << 1 << 1;
        QTest::newRow("tool names are exact") << u"edit"_s << change << false << QStringList() << 0 << 0;
        QTest::newRow("other tools") << u"Bash"_s << change << false << QStringList() << 0 << 0;
        // Content of the wrong type gives no preview; it is not treated as empty text or turned
        // into "1".
        QTest::newRow("write: content not text")
            << u"Write"_s << QJsonObject{ { u"file_path"_s, u"/nonexistent/x"_s }, { u"content"_s, 1 } }
            << false << QStringList() << 0 << 0;
        QTest::newRow("write: no path")
            << u"Write"_s << QJsonObject{ { u"content"_s, u"x"_s } } << false << QStringList() << 0 << 0;
    }

    void inputs()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, input);
        QFETCH(bool, preview);
        QFETCH(QStringList, rows);
        QFETCH(int, added);
        QFETCH(int, removed);

        const std::optional<DiffPreview> diff = DiffPreview::make(tool, input);
        QCOMPARE(diff.has_value(), preview);
        if (!diff)
            return;
        QCOMPARE(notation(diff->lines), rows);
        QCOMPARE(diff->added, added);
        QCOMPARE(diff->removed, removed);
    }

    // Up to the table limit the changed region is compared line by line; beyond it every old line is removed
    // and every new line added, so a line common to both shows as context only below the limit.
    void tableLimit_data()
    {
        QTest::addColumn<int>("newLines");
        QTest::addColumn<bool>("compared");
        // 400 old lines times 1000 new lines are 400,000 cells, the largest table still compared.
        QTest::newRow("400 x 1000 cells") << 1000 << true;
        // One more new line adds 400 cells, which makes 400,400 and crosses the limit.
        QTest::newRow("400 x 1001 cells") << 1001 << false;
    }

    void tableLimit()
    {
        QFETCH(int, newLines);
        QFETCH(bool, compared);

        QStringList oldLines;
        // "common" sits at index 200 here and at 500 in the new lines. The first and last lines
        // differ between the two texts, so no common prefix or suffix shrinks the region and the
        // table has its full 400 by newLines size.
        for (int i = 0; i < 400; ++i)
            oldLines.append(i == 200 ? u"common"_s : u"old "_s + QString::number(i));
        QStringList newLines_;
        for (int i = 0; i < newLines; ++i)
            newLines_.append(i == 500 ? u"common"_s : u"new "_s + QString::number(i));
        const std::optional<DiffPreview> diff
            = DiffPreview::make(u"Edit"_s, edit(oldLines.join(u'\n'), newLines_.join(u'\n')));
        QVERIFY(diff);

        const QList<DiffPreview::Line>& lines = diff->lines;
        const bool hasContext = lines.contains(DiffPreview::Line{ Kind::context, u"common"_s });
        QCOMPARE(hasContext, compared);
        // When compared, the shared line counts on neither side: 399 removed and, for 1000 new
        // lines, 999 added. Beyond the limit it is counted on both.
        QCOMPARE(diff->removed, compared ? 399 : 400);
        QCOMPARE(diff->added, compared ? newLines - 1 : newLines);
        if (!compared) {
            // All 1401 lines are rows, with the last removal at index 399 directly followed by the
            // first addition at index 400.
            QCOMPARE(lines.size(), 400 + newLines);
            QCOMPARE(lines.at(399), (DiffPreview::Line{ Kind::removed, u"old 399"_s }));
            QCOMPARE(lines.at(400), (DiffPreview::Line{ Kind::added, u"new 0"_s }));
        }
    }

    void unrelatedThousandLines()
    {
        const std::optional<DiffPreview> diff
            = DiffPreview::make(u"Edit"_s, edit(numbered(u"old "_s, 1000), numbered(u"new "_s, 1000)));
        QVERIFY(diff);
        QCOMPARE(diff->added, 1000);
        QCOMPARE(diff->removed, 1000);
        QCOMPARE(diff->lines.size(), 2000); // every row is a change, so trimming keeps them all
        for (int i = 0; i < 1000; ++i) {
            // Removals fill indexes 0 to 999 and additions 1000 to 1999, as two blocks and not
            // interleaved. The + 1 is there because numbered() starts at 1.
            QCOMPARE(
                diff->lines.at(i), (DiffPreview::Line{ Kind::removed, u"old "_s + QString::number(i + 1) }));
            QCOMPARE(diff->lines.at(1000 + i),
                (DiffPreview::Line{ Kind::added, u"new "_s + QString::number(i + 1) }));
        }
    }

    void writeToMissingFile()
    {
        // A fresh folder per test, deleted with its contents when the object goes out of scope, so
        // new.txt cannot exist yet.
        QTemporaryDir home;
        const std::optional<DiffPreview> diff
            = DiffPreview::make(u"Write"_s, write(home.filePath(u"new.txt"_s), u"a\nb\n"_s));
        QVERIFY(diff);
        QVERIFY(diff->newFile);
        QCOMPARE(notation(diff->lines), (QStringList{ u"+a"_s, u"+b"_s }));
        QCOMPARE(diff->added, 2);

        // Creating an empty file yields no rows and therefore no preview, even though the file
        // would be new.
        QCOMPARE(DiffPreview::make(u"Write"_s, write(home.filePath(u"new.txt"_s), QString())), std::nullopt);
    }

    void writeOverExistingFile_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("a changed line")
            << QByteArray("a\nb\nc\n") << u"a\nB\nc\n"_s << QStringList{ u" a"_s, u"-b"_s, u"+B"_s, u" c"_s };
        QTest::newRow("utf-8 text") << QByteArray("çay\n") << u"kahve\n"_s
                                    << QStringList{ u"-çay"_s, u"+kahve"_s };
        // The line "a" is in both texts but shows as added, which proves that none of the old
        // bytes were used, not even the valid ones.
        QTest::newRow("not utf-8: the old text counts as empty")
            << QByteArray("a\n\xff\xfe\n") << u"a\n"_s << QStringList{ u"+a"_s };
        // \xc3 opens a two-byte sequence and the file ends before the second byte.
        QTest::newRow("a cut-off utf-8 sequence counts as not utf-8")
            << QByteArray("a\n\xc3") << u"a\n"_s << QStringList{ u"+a"_s };
        // The literal is split because a hex escape takes as many hex digits as follow, so "\xbfa"
        // would be read as one escape.
        QTest::newRow("a byte-order mark stays in the first line") << QByteArray(
            "\xef\xbb\xbf"
            "a\n") << u"a\n"_s << QStringList{ u"-\uFEFFa"_s, u"+a"_s };

        // At the size bound the file is still read; one byte more and it counts as empty.
        QByteArray big = numbered(u"line "_s, 30'000).toUtf8();
        // The appended tail is 6 bytes long, hence the - 6. The cut usually lands inside a line,
        // and the size check also catches a generated text that is too short for the bound.
        const QByteArray atBound = big.left(DiffPreview::maxFileBytes - 6) + "\nend\n\n";
        QCOMPARE(atBound.size(), DiffPreview::maxFileBytes);
        QString content = QString::fromUtf8(atBound);
        // The only change is at the very end of the file, so the expected rows can appear only if
        // the file was read to its last byte.
        content.replace(u"\nend\n"_s, u"\nEND\n"_s);
        // Field -1 is what follows the last line feed, the possibly cut line, and field -2 is the
        // complete line before it. They are the two context rows ahead of the change.
        const QString lastFull
            = QString::fromUtf8(atBound.left(DiffPreview::maxFileBytes - 6)).section(u'\n', -2, -2);
        const QString cutOff
            = QString::fromUtf8(atBound.left(DiffPreview::maxFileBytes - 6)).section(u'\n', -1);
        // The closing " " is the empty line between the last two line feeds; the final line feed
        // adds no line.
        QTest::newRow("exactly at the size bound")
            << atBound << content
            << QStringList{ u' ' + lastFull, u' ' + cutOff, u"-end"_s, u"+END"_s, u" "_s };
        // Had the file been read, its thousands of lines would show as removed. The lone "+a"
        // shows that it was not.
        QTest::newRow("one byte over the size bound")
            << QByteArray(atBound + "x") << u"a\n"_s << QStringList{ u"+a"_s };
        QTest::newRow("a 300,000-byte file")
            << QByteArray(300'000, 'x') << u"a\nb\n"_s << QStringList{ u"+a"_s, u"+b"_s };
    }

    void writeOverExistingFile()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QString, content);
        QFETCH(QStringList, rows);

        QTemporaryDir home;
        const QString path = home.filePath(u"file.txt"_s);
        QVERIFY(writeFile(path, existing));
        const std::optional<DiffPreview> diff = DiffPreview::make(u"Write"_s, write(path, content));
        QVERIFY(diff);
        // The file counts as existing even in the rows where its content is not used.
        QVERIFY(!diff->newFile);
        QCOMPARE(notation(diff->lines), rows);
    }

    // Only regular files are read: a pipe, a device or a folder named by the request gives the empty old text
    // at once, never a read that blocks or never ends.
    void writeOverSomethingElse_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo without a writer") << u"fifo"_s;
        // Here the kind is itself the path; the other rows get theirs from the temporary folder.
        QTest::newRow("endless device") << u"/dev/zero"_s;
        QTest::newRow("terminal device") << u"/dev/tty"_s;
        QTest::newRow("folder") << u"folder"_s;
        QTest::newRow("symlink to a fifo") << u"link to fifo"_s;
    }

    void writeOverSomethingElse()
    {
        QFETCH(QString, kind);

        QTemporaryDir home;
        const QString fifo = home.filePath(u"fifo"_s);
        // No process opens the other end, so a plain blocking open for reading would wait for a
        // writer without end.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QString path = kind;
        if (kind == "fifo"_L1) {
            path = fifo;
        } else if (kind == "folder"_L1) {
            path = home.path();
        } else if (kind == "link to fifo"_L1) {
            path = home.filePath(u"link"_s);
            QVERIFY(QFile::link(fifo, path));
        } else if (!QFile::exists(path)) {
            QSKIP("this machine has no such device");
        }

        // The limit only matters when something blocks; otherwise the call returns as soon as the
        // result is ready.
        const auto diff = makeWithin(10s, u"Write"_s, write(path, u"a\n"_s));
        QVERIFY2(diff, "reading the old content blocked");
        // The first check was for the timeout, this one is for the preview itself.
        QVERIFY(*diff);
        // Something does exist at the path, so it is not a new file although its old text counts
        // as empty.
        QVERIFY(!(*diff)->newFile);
        QCOMPARE(notation((*diff)->lines), QStringList{ u"+a"_s });
    }

    void writeThroughSymlinks()
    {
        QTemporaryDir home;
        const QString target = home.filePath(u"target.txt"_s);
        QVERIFY(writeFile(target, "old\n"));
        const QString link = home.filePath(u"link.txt"_s);
        QVERIFY(QFile::link(target, link));
        std::optional<DiffPreview> diff = DiffPreview::make(u"Write"_s, write(link, u"new\n"_s));
        QVERIFY(diff);
        // "-old" comes from the target, so the link was followed.
        QCOMPARE(notation(diff->lines), (QStringList{ u"-old"_s, u"+new"_s }));

        // A link to nothing: writing through it creates the file.
        const QString dangling = home.filePath(u"dangling.txt"_s);
        QVERIFY(QFile::link(home.filePath(u"missing.txt"_s), dangling));
        diff = DiffPreview::make(u"Write"_s, write(dangling, u"new\n"_s));
        QVERIFY(diff);
        QVERIFY(diff->newFile);
    }

    void writeToUnreadableFile()
    {
        // The superuser could read the file in spite of its mode, and "-old" would show up.
        if (::geteuid() == 0)
            QSKIP("file modes do not stop the superuser");
        QTemporaryDir home;
        const QString path = home.filePath(u"secret.txt"_s);
        QVERIFY(writeFile(path, "old\n"));
        // Clears all permission bits, so the file exists but cannot be opened for reading.
        // Deleting it later needs rights on the folder only.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        const std::optional<DiffPreview> diff = DiffPreview::make(u"Write"_s, write(path, u"new\n"_s));
        QVERIFY(diff);
        QVERIFY(!diff->newFile);
        QCOMPARE(notation(diff->lines), QStringList{ u"+new"_s });
    }

    // A path with a NUL character names no file; it must not be cut short at the NUL to name another one.
    void writeToPathWithNul()
    {
        QTemporaryDir home;
        const QString path = home.filePath(u"file.txt"_s);
        QVERIFY(writeFile(path, "old\n"));
        // If the path were cut at the NUL it would name file.txt, and the result would be "-old",
        // "+new" with newFile false.
        const std::optional<DiffPreview> diff
            = DiffPreview::make(u"Write"_s, write(path + QChar(u'\0') + u"x"_s, u"new\n"_s));
        QVERIFY(diff);
        QVERIFY(diff->newFile);
        QCOMPARE(notation(diff->lines), QStringList{ u"+new"_s });
    }

    void linesHashByKindAndText()
    {
        const DiffPreview::Line added{ Kind::added, u"x"_s };
        const DiffPreview::Line removed{ Kind::removed, u"x"_s };
        // QSet needs equal values to have equal hashes. The set below then drops the repeated
        // value but keeps both kinds of the same text, so two remain of three.
        QCOMPARE(qHash(added), qHash(DiffPreview::Line{ Kind::added, u"x"_s }));
        const QSet<DiffPreview::Line> set{ added, removed, added };
        QCOMPARE(set.size(), 2);
        QVERIFY(!(added == removed));
    }
};

// These tests need no window, so a core application is enough. The class is declared in a .cpp, so
// its generated meta-object code must be included after it.
QTEST_GUILESS_MAIN(TestDiffPreview)
#include "tst_diffpreview.moc"
