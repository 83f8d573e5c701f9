/*
 * Checks the icon, the action text and the file path that PermissionText derives from a tool
 * request. The rows of iconAndAction_data() name the English key of the expected action, and the
 * test looks it up in the same text table as the code under test. The Turkish wording is checked
 * separately against that table, so both languages are covered whichever one is active. filePath()
 * is tested with JSON inputs, where a null QString stands for "no path".
 */
#include "TestSupport.h"
#include "notch/logic/PermissionText.h"
#include "store/text/L10n.h"

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The three cases of a preview that matter here, as a plain value that fits in a test column.
// diffOf() turns it into the real argument.
enum class Diff { none, existingFile, newFile };

// Both non-empty cases carry the same single added row and differ only in newFile, so a difference
// in the result can come only from that flag.
std::optional<DiffPreview> diffOf(Diff diff)
{
    if (diff == Diff::none)
        return std::nullopt;
    DiffPreview preview;
    preview.lines = { { DiffPreview::Kind::added, u"x"_s } };
    preview.added = 1;
    preview.newFile = diff == Diff::newFile;
    return preview;
}

// Only its presence matters to these tests; neither the icon nor the action is expected to depend
// on the reason or the range.
const DangerNote someDanger{ u"reason"_s, DangerNote::Range{ 0, 2 } };

} // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace that holds
// Diff.
Q_DECLARE_METATYPE(Diff)

class TestPermissionText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void iconAndAction_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("danger");
        QTest::addColumn<Diff>("diff");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("english"); // the text-table key of the action
        QTest::addColumn<QString>("argument");

        // Leaving out `argument` gives a null QString, which iconAndAction() reads as "this action
        // has no placeholder".
        const auto row
            = [](const char* name, const QString& tool, bool danger, Diff diff, const QString& icon,
                  const QString& english, const QString& argument = QString()) {
                  QTest::newRow(name) << tool << danger << diff << icon << english << argument;
              };
        row("bash", u"Bash"_s, false, Diff::none, u"terminal"_s, u"Wants to run a command"_s);
        // A danger note replaces the icon of the tool but leaves the action text alone.
        row("bash with a danger note", u"Bash"_s, true, Diff::none, u"exclamationmark.triangle.fill"_s,
            u"Wants to run a command"_s);
        row("edit", u"Edit"_s, false, Diff::existingFile, u"pencil"_s, u"Wants to edit a file"_s);
        row("multi edit", u"MultiEdit"_s, false, Diff::existingFile, u"pencil"_s, u"Wants to edit a file"_s);
        row("edit of a sensitive file", u"Edit"_s, true, Diff::existingFile,
            u"exclamationmark.triangle.fill"_s, u"Wants to edit a file"_s);
        row("notebook edit", u"NotebookEdit"_s, false, Diff::none, u"pencil"_s,
            u"Wants to edit a notebook"_s);
        // For Write the preview decides between creating and overwriting. Only newFile gives the
        // "create" text; with no preview at all the text is the overwriting one.
        row("write of a new file", u"Write"_s, false, Diff::newFile, u"doc.badge.plus"_s,
            u"Wants to create a new file"_s);
        row("write over a file", u"Write"_s, false, Diff::existingFile, u"doc"_s,
            u"Wants to overwrite a file"_s);
        row("write without a preview", u"Write"_s, false, Diff::none, u"doc"_s,
            u"Wants to overwrite a file"_s);
        row("read", u"Read"_s, false, Diff::none, u"doc.text"_s, u"Wants to read a file"_s);
        row("web fetch", u"WebFetch"_s, false, Diff::none, u"globe"_s, u"Wants to open a web page"_s);
        row("web search", u"WebSearch"_s, false, Diff::none, u"magnifyingglass"_s,
            u"Wants to search the web"_s);
        row("plan", u"ExitPlanMode"_s, false, Diff::none, u"list.bullet.clipboard"_s,
            u"Wants you to approve its plan"_s);
        // The expected argument is the last non-empty piece between underscores:
        // "mcp__github__create_issue" gives "issue", "mcp__srv__go_" gives "go" and a bare "mcp__"
        // gives "mcp".
        row("mcp tool", u"mcp__github__create_issue"_s, false, Diff::none, u"puzzlepiece.extension"_s,
            u"Wants to use the %@ tool"_s, u"issue"_s);
        row("mcp tool with a trailing underscore", u"mcp__srv__go_"_s, false, Diff::none,
            u"puzzlepiece.extension"_s, u"Wants to use the %@ tool"_s, u"go"_s);
        row("bare mcp prefix", u"mcp__"_s, false, Diff::none, u"puzzlepiece.extension"_s,
            u"Wants to use the %@ tool"_s, u"mcp"_s);
        row("other tool", u"Task"_s, false, Diff::none, u"wrench.and.screwdriver"_s, u"Wants to use %@"_s,
            u"Task"_s);
        // Matching is case-sensitive, so "bash" falls through to the general text with the name as
        // given.
        row("names are exact", u"bash"_s, false, Diff::none, u"wrench.and.screwdriver"_s,
            u"Wants to use %@"_s, u"bash"_s);
        row("mcp prefix needs both underscores", u"mcp_x"_s, false, Diff::none, u"wrench.and.screwdriver"_s,
            u"Wants to use %@"_s, u"mcp_x"_s);
    }

    void iconAndAction()
    {
        QFETCH(QString, tool);
        QFETCH(bool, danger);
        QFETCH(Diff, diff);
        QFETCH(QString, icon);
        QFETCH(QString, english);
        QFETCH(QString, argument);

        const std::optional<DangerNote> note = danger ? std::optional(someDanger) : std::nullopt;
        QCOMPARE(PermissionText::icon(tool, note, diffOf(diff)), icon);
        const QString action = PermissionText::action(tool, diffOf(diff));
        // Both sides go through the active language here, so the compare holds in either one.
        QCOMPARE(action, argument.isNull() ? L(english) : L(english, argument));
        // In English the key is itself the text, so the wording can also be checked without the
        // table. For rows without an argument the key has no %@ to fill.
        if (!L10n::turkish())
            QCOMPARE(action, L10n::format(english, { argument }));
    }

    void turkishActions_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("turkish");
        // The English key doubles as the row name. The rows cover the action texts used in
        // iconAndAction_data(), so a new action needs a row here too.
        const auto row = [](const char* english, const char* turkish) {
            QTest::newRow(english) << QString::fromUtf8(english) << QString::fromUtf8(turkish);
        };
        row("Wants to run a command", "Komut çalıştırmak istiyor");
        row("Wants to edit a file", "Dosyayı düzenlemek istiyor");
        row("Wants to create a new file", "Yeni dosya oluşturmak istiyor");
        row("Wants to overwrite a file", "Dosyanın üzerine yazmak istiyor");
        row("Wants to edit a notebook", "Notebook'u düzenlemek istiyor");
        row("Wants to read a file", "Dosyayı okumak istiyor");
        row("Wants to open a web page", "Bir sayfayı açmak istiyor");
        row("Wants to search the web", "Web'de aramak istiyor");
        row("Wants you to approve its plan", "Planını onaylamanı istiyor");
        row("Wants to use the %@ tool", "%@ aracını kullanmak istiyor");
        row("Wants to use %@", "%@ kullanmak istiyor");
    }

    void turkishActions()
    {
        QFETCH(QString, english);
        QFETCH(QString, turkish);
        // Checked first so that a key missing from the table is reported by name and not as a text
        // mismatch.
        QVERIFY2(L10n::tr().contains(english), qPrintable(english));
        // Asks for Turkish explicitly, whatever the active language is. No arguments are given, so
        // %@ stays in the result and is part of the expected text.
        QCOMPARE(L10n::text(english, true, {}), turkish);
    }

    void filePath_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("path"); // null: no path

        // Has both keys with different paths, so the result shows which key was read. file_path
        // wins.
        const QJsonObject both{ { u"file_path"_s, u"/a"_s }, { u"notebook_path"_s, u"/b"_s } };
        QTest::newRow("edit") << u"Edit"_s << both << u"/a"_s;
        QTest::newRow("multi edit") << u"MultiEdit"_s << both << u"/a"_s;
        QTest::newRow("write") << u"Write"_s << both << u"/a"_s;
        QTest::newRow("read") << u"Read"_s << both << u"/a"_s;
        QTest::newRow("notebook path when no file path")
            << u"NotebookEdit"_s << QJsonObject{ { u"notebook_path"_s, u"/b.ipynb"_s } } << u"/b.ipynb"_s;
        QTest::newRow("empty path is a path")
            << u"Write"_s << QJsonObject{ { u"file_path"_s, u""_s } } << QString(""_L1); // empty, not null
        // The notebook path is used only if file_path is absent. A file_path of the wrong type is
        // still present, so there is no fallback to "/b".
        QTest::newRow("file path of another type")
            << u"Edit"_s << QJsonObject{ { u"file_path"_s, 42 }, { u"notebook_path"_s, u"/b"_s } }
            << QString();
        // A JSON null also counts as present, with the same outcome as the number above.
        QTest::newRow("file path null")
            << u"Edit"_s
            << QJsonObject{ { u"file_path"_s, QJsonValue::Null }, { u"notebook_path"_s, u"/b"_s } }
            << QString();
        QTest::newRow("no path") << u"Write"_s << QJsonObject{ { u"content"_s, u"x"_s } } << QString();
        QTest::newRow("grep names no file")
            << u"Grep"_s << QJsonObject{ { u"path"_s, u"/a"_s } } << QString();
        // The tool is looked at before the keys: usable paths in the input do not matter for a
        // tool that names no file.
        QTest::newRow("bash names no file") << u"Bash"_s << both << QString();
    }

    void filePath()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, input);
        QFETCH(QString, path);

        const std::optional<QString> found = PermissionText::filePath(tool, input);
        // QString's == treats null and empty as equal, so "no path" and "empty path" are told
        // apart by has_value() and not by the compare below.
        QCOMPARE(found.has_value(), !path.isNull());
        if (found)
            QCOMPARE(*found, path);
    }
};

QTEST_GUILESS_MAIN(TestPermissionText)
#include "tst_permissiontext.moc"
