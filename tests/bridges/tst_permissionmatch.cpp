/*
 * Builds permission requests and the dialogs they may meet, and checks whether the two are judged
 * to belong together. The table tests call PermissionMatch directly, with plain text, with flat
 * lists of leaves and a working folder, and with paths. The two tree tests start a step earlier
 * and let PermissionDialog turn a fake accessibility tree into leaves and joined text. The tests
 * share no state, only the small builders at the top.
 */
#include "TestSupport.h"
#include "bridges/PermissionDialog.h"
#include "platform/automation/fakes/FakeDesktop.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Leaf = PermissionMatch::Leaf;
using Leaves = QList<Leaf>;

namespace {

// The builders differ in the two flags after the value: the first marks a button, the second an
// input box.
Leaf text(const QString& value)
{
    return { value, false, false };
}
Leaf button(const QString& title)
{
    return { title, true, false };
}
Leaf box(const QString& value)
{
    return { value, false, true };
}

// Distinct words show which part of a command a dialog holds: numbered(19, 5) runs from word5 to
// word23.
QString numbered(int count, int from = 0)
{
    QStringList words;
    for (int i = from; i < from + count; ++i)
        words.append(u"word%1"_s.arg(i));
    return words.join(u' ');
}

PermissionMatch bash(const QString& command)
{
    return PermissionMatch(u"Bash"_s, { { u"command"_s, command } });
}

PermissionMatch file(const QString& path)
{
    return PermissionMatch(u"Edit"_s, { { u"file_path"_s, path } });
}

} // namespace

// The macro specialises a Qt template, which has to happen at global scope, so it stands outside
// the unnamed namespace.
Q_DECLARE_METATYPE(PermissionMatch)

class PermissionMatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void wordTest_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("shown");
        const QString ten = u"alpha beta gamma delta epsilon zeta eta theta iota kappa"_s;
        // Nine of ten request words are enough and eight are not; the two rows hold the threshold
        // from both sides.
        QTest::newRow("nine of ten") << ten << u"alpha beta gamma delta epsilon zeta eta theta iota"_s
                                     << true;
        QTest::newRow("eight of ten") << ten << u"alpha beta gamma delta epsilon zeta eta theta"_s << false;
        // A long word may be broken across neighbouring texts, so "dep loy" shows "deploy". A
        // short one like "git" must stand in one piece.
        QTest::newRow("long word split over two texts") << u"deploy"_s << u"run dep loy now"_s << true;
        QTest::newRow("short word split over two texts") << u"git"_s << u"g it"_s << false;
        QTest::newRow("one word") << u"ls"_s << u"Allow ls?"_s << true;
        // Characters, not UTF-16 units, decide whether a word is long enough.
        QTest::newRow("short word of wide letters split") << u"𝐚𝐛𝐜"_s << u"𝐚 𝐛𝐜"_s << false;
        // Each of these letters takes two UTF-16 units. The three-letter word above has six units
        // and still counts as short; four letters count as long.
        QTest::newRow("long word of wide letters split") << u"𝐚𝐛𝐜𝐝"_s << u"𝐚𝐛 𝐜𝐝"_s << true;
    }

    void wordTest()
    {
        QFETCH(QString, request);
        QFETCH(QString, dialog);
        QFETCH(bool, shown);
        QCOMPARE(PermissionMatch(u"WebSearch"_s, { { u"query"_s, request } }).isShown(dialog), shown);
    }

    void dialogs_data()
    {
        QTest::addColumn<PermissionMatch>("request");
        QTest::addColumn<Leaves>("leaves");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("matches");
        const PermissionMatch fetch(u"WebFetch"_s, { { u"url"_s, u"https://example.com/a"_s } });
        // The address is pieced together from neighbouring texts, without the blank at its end.
        // One slash more, as in the next row, makes it another address.
        QTest::newRow("address split after the question")
            << fetch
            << Leaves{ text(u"Fetch this?"_s), text(u"https://exa"_s), text(u"mple.com/a "_s),
                   button(u"Yes"_s) }
            << QString() << true;
        QTest::newRow("address with a slash added")
            << fetch << Leaves{ text(u"Fetch this?"_s), text(u"https://example.com/a/"_s), button(u"Yes"_s) }
            << QString() << false;
        QTest::newRow("command without a command")
            << PermissionMatch(u"Bash"_s, {}) << Leaves{ text(u"anything"_s) } << QString() << true;
        QTest::newRow("command box equal")
            << bash(u"git push --force"_s) << Leaves{ box(u"git  push --force"_s) } << QString() << true;
        // Once there is a box, its content decides. The full command in the text beside it doesn't
        // make up for the shorter one inside.
        QTest::newRow("command box other")
            << bash(u"git push --force"_s) << Leaves{ box(u"git push"_s), text(u"git push --force"_s) }
            << QString() << false;
        // The box holds word0 to word23 and then "wo", the start of word24: a long command may be
        // cut off in the middle of a word.
        QString cut = numbered(24) + u" wo"_s;
        QTest::newRow("long command cut in the box")
            << bash(numbered(40)) << Leaves{ box(cut) } << QString() << true;
        // word5 to word23 all occur in the command, yet 19 words from its middle don't pass for a
        // cut copy of it.
        QTest::newRow("19 other words")
            << bash(numbered(40)) << Leaves{ box(numbered(19, 5)) } << QString() << false;
        QTest::newRow("other request") << PermissionMatch(u"Task"_s, {}) << Leaves{} << QString() << true;
        const Leaves notes{ text(u"Edit "_s), text(u"notes.md?"_s), text(u"x"_s), button(u"Yes"_s) };
        // On macOS /tmp is a link to /private/tmp, so both spellings name the same folder and must
        // compare equal.
        QTest::newRow("private tmp") << file(u"/private/tmp/x/notes.md"_s)
                                     << Leaves{ text(u"Edit notes.md?"_s), text(u"/tmp/x/notes.md"_s),
                                            button(u"Yes"_s) }
                                     << QString() << true;
        QTest::newRow("heading names another file")
            << file(u"/src/p/notes.md"_s) << Leaves{ text(u"Edit other.md?"_s), text(u"/src/p/notes.md"_s) }
            << QString() << false;
        QTest::newRow("no folder line")
            << file(u"/src/p/notes.md"_s) << Leaves{ text(u"Edit notes.md?"_s), button(u"Yes"_s) }
            << QString() << true;
        // A relative line is resolved against the folder: "docs/" under /src/p gives /src/p/docs,
        // where the file lies. In the next row "src/" gives /src/p/src and fails.
        QTest::newRow("relative folder line")
            << file(u"/src/p/docs/notes.md"_s)
            << Leaves{ text(u"Edit notes.md?"_s), text(u"docs/"_s), button(u"Yes"_s) } << u"/src/p"_s << true;
        QTest::newRow("wrong relative folder")
            << file(u"/src/p/docs/notes.md"_s)
            << Leaves{ text(u"Edit notes.md?"_s), text(u"src/"_s), button(u"Yes"_s) } << u"/src/p"_s << false;
        // The minus sign U+2212 belongs to the diff and ends the folder line, so the "src" after
        // it no longer counts towards the folder.
        QTest::newRow("diff ends the folder line")
            << file(u"/src/p/docs/notes.md"_s)
            << Leaves{ text(u"Edit notes.md?"_s), text(u"docs"_s), text(u"\u2212"_s), text(u"src"_s),
                   button(u"Yes"_s) }
            << u"/src/p"_s << true;
        QTest::newRow("shown relative to the folder")
            << file(u"/src/p/docs/notes.md"_s)
            << Leaves{ text(u"Edit notes.md?"_s), text(u"docs/notes.md"_s), button(u"Yes"_s) } << u"/src/p"_s
            << true;
    }

    void dialogs()
    {
        QFETCH(PermissionMatch, request);
        QFETCH(Leaves, leaves);
        QFETCH(QString, folder);
        QFETCH(bool, matches);
        QCOMPARE(request.matches(leaves, folder), matches);
    }

    void plain_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("plain");
        // "." and the doubled slash vanish, ".." takes c with it and the last slash goes, which
        // leaves /a/b/d.
        QTest::newRow("dots and slashes") << u"/a/./b//c/../d/"_s << u"/a/b/d"_s;
        QTest::newRow("tilde") << u"~/x"_s << QDir::homePath() + u"/x"_s;
        QTest::newRow("private var") << u"/private/var/folders/x"_s << u"/var/folders/x"_s;
        QTest::newRow("private elsewhere") << u"/private/opt/nope"_s << u"/private/opt/nope"_s;
    }

    void plain()
    {
        QFETCH(QString, path);
        QFETCH(QString, plain);
        QCOMPARE(PermissionMatch::plain(path), plain);
    }

    void readsADialogTree()
    {
        FakeDesktop desktop(
            FakeDesktop::parse(R"({ "apps": [ { "pid": 1, "ui": [ { "id": "dialog", "role": "AXGroup",
            "children": [
              { "role": "AXStaticText", "value": "Allow this bash command?", "children": [ { "role": "AXStaticText", "value": "hidden" } ] },
              { "role": "AXTextArea", "value": "rm -rf build", "classes": ["permissionRequestInput_a1"] },
              { "role": "AXGroup", "title": "Group", "children": [ { "role": "AXButton", "title": "1 Yes" } ] },
              { "role": "AXGroup", "value": "note" } ] } ] } ] })"));
        const AXElement dialog = desktop.element(u"dialog"_s);
        // The children of a text are not visited for leaves, so "hidden" is missing. The group's
        // title is no leaf either, but its button is, and a group with a value counts as text.
        QCOMPARE(PermissionDialog::leaves(dialog),
            (Leaves{ text(u"Allow this bash command?"_s), box(u"rm -rf build"_s), button(u"1 Yes"_s),
                text(u"note"_s) }));
        // The joined text takes in more than the leaves do: the nested "hidden" and the title
        // "Group" are part of it.
        QCOMPARE(PermissionDialog::text(dialog),
            u"Allow this bash command? hidden rm -rf build Group 1 Yes note"_s);
        QVERIFY(PermissionDialog::matches(bash(u"rm -rf build"_s), dialog, {}));
        QVERIFY(!PermissionDialog::matches(bash(u"rm -rf /"_s), dialog, {}));
    }

    void deepTreesStopAtFortyLevels()
    {
        // The text sits inside 41 groups under the top element, 42 levels down and past the depth
        // where both walks stop. It is left out without an error.
        QString json = u"{ \"role\": \"AXStaticText\", \"value\": \"deep\" }"_s;
        for (int level = 0; level < 41; ++level)
            json = u"{ \"role\": \"AXGroup\", \"children\": [ %1 ] }"_s.arg(json);
        FakeDesktop desktop(FakeDesktop::parse(
            u"{ \"apps\": [ { \"pid\": 1, \"ui\": [ { \"id\": \"top\", \"role\": \"AXGroup\", "
            "\"children\": [ %1 ] } ] } ] }"_s.arg(json)
                .toUtf8()));
        QVERIFY(PermissionDialog::leaves(desktop.element(u"top"_s)).isEmpty());
        QVERIFY(PermissionDialog::text(desktop.element(u"top"_s)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(PermissionMatchTest)
#include "tst_permissionmatch.moc"
