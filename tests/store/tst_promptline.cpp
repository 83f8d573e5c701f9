/*
 * Runs prompts through parsePrompt() and checks the two optional values it returns, the browser
 * flag and the task. A row gives the expected flag as an int and the task with a separate bool, so
 * a missing value can be told from false or from an empty text. In the plain cases the task is the
 * first line that isn't empty.
 */
#include "TestSupport.h"
#include "store/PromptLine.h"
#include "store/text/L10n.h"

using namespace Qt::StringLiterals;

// How a prompt sets the browser flag and the task line of its chat.
class TestPromptLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void parsesPrompts_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("browser"); // -1 none, 0 false, 1 true
        QTest::addColumn<bool>("hasTask");
        QTest::addColumn<QString>("task");

        QTest::newRow("plain") << u"fix the build\nthen test"_s << -1 << true << u"fix the build"_s;
        // The closed block is dropped, then the leading spaces and "@browser" go too, leaving
        // "open x".
        QTest::newRow("browser request on the next line")
            << u"<browser_instruction>use the tab</browser_instruction>\n  @browser open x\nmore"_s << 1
            << true << u"open x"_s;
        QTest::newRow("text after the last browser block")
            << u"<browser_instruction>a</browser_instruction><browser>b</browser> <browser>c</browser>\n go on"_s
            << 1 << true << u"go on"_s;
        // With no closing tag there is nothing to cut, so the tag's own line is the task, yet the
        // flag is still set.
        QTest::newRow("browser block without end")
            << u"<browser_instruction>\nopen it"_s << 1 << true << u"<browser_instruction>"_s;
        QTest::newRow("browser disconnected")
            << u"[Browser disconnected] reconnect"_s << 0 << false << QString();
        QTest::newRow("empty lines skipped, spaces kept")
            << u"\n\n  fix it\nmore"_s << -1 << true << u"  fix it"_s;
        QTest::newRow("line of spaces is a task") << u"   \nnext"_s << -1 << true << u"   "_s;
        QTest::newRow("agent message")
            << u"<agent-message from=\"x\">hi"_s << -1 << true << L("Message from another session");
        QTest::newRow("cross-session message")
            << u"\n<cross-session-message>"_s << -1 << true << L("Message from another session");
        QTest::newRow("another session")
            << u"Another Claude session says hi"_s << -1 << true << L("Message from another session");
        QTest::newRow("line separator") << u"a\u2028b"_s << -1 << true << u"a"_s;
        QTest::newRow("crlf") << u"a\r\nb"_s << -1 << true << u"a"_s;
        // The form feed ends an empty first line, which is skipped, and U+0085 ends the line with
        // a.
        QTest::newRow("next line and form feed") << u"\fa\u0085b"_s << -1 << true << u"a"_s;
        QTest::newRow("empty") << QString() << -1 << false << QString();
        QTest::newRow("only breaks") << u"\n\r\n"_s << -1 << false << QString();
    }

    void parsesPrompts()
    {
        QFETCH(QString, prompt);
        QFETCH(int, browser);
        QFETCH(bool, hasTask);
        QFETCH(QString, task);

        const PromptLine line = parsePrompt(prompt);
        QCOMPARE(line.browser.has_value(), browser >= 0);
        // The has_value() check above returns from the test on a mismatch, so the dereference is
        // reached only with a value.
        if (browser >= 0)
            QCOMPARE(*line.browser, browser == 1);
        QCOMPARE(line.task.has_value(), hasTask);
        if (hasTask)
            QCOMPARE(*line.task, task);
    }
};

QTEST_GUILESS_MAIN(TestPromptLine)
#include "tst_promptline.moc"
