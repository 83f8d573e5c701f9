/*
 * Checks the card width and body height that AgentStore works out for its different views, by
 * comparing them with sums written out term by term. A row builds sessions, puts them into the
 * fixture's store and reads cardWidth() or cardBodyHeight() back; markdownHeight alone calls the
 * static textHeight(). The strip adds its 30 points in several tables, so changing it breaks rows
 * in more than one test. The last test swaps in a measurer that counts characters, to bound the
 * work as well as the result.
 */
#include "TestSupport.h"
#include "store/TextMeasurer.h"
#include "support/StoreFixture.h"

using namespace Qt::StringLiterals;

// The store's card sizes, over fixed metrics: a character is half the point size wide and a line 1.25 point
// sizes high, so 12-point text holds 76 characters in 460 points and a line is 15 points.
namespace {

// The time is a fixed instant plus whole minutes, so a larger minute makes a chat newer and
// nothing depends on the real clock.
AgentSession chat(const QString& id, int minute = 0)
{
    return AgentSession(id, QDateTime::fromSecsSinceEpoch(1'800'000'000 + minute * 60));
}

// readingCard gives this host to the rows that expect a reply bar; without it the bar's 56 points
// are absent.
AgentHost replyingHost()
{
    AgentHost host;
    host.entrypoint = u"claude-vscode"_s;
    host.vscodePID = 4242;
    return host;
}

// Summary and raw command hold the same text, so a row's length holds whichever of the two the
// card is measured by.
PendingPermission bash(const QString& summary)
{
    PendingPermission card;
    card.toolName = u"Bash"_s;
    card.summary = summary;
    card.rawInput = QJsonObject{ { "command"_L1, summary } };
    return card;
}

DiffPreview diffOf(int lines)
{
    DiffPreview diff;
    for (int i = 0; i < lines; ++i)
        diff.lines.append({ DiffPreview::Kind::added, u"line"_s });
    return diff;
}

// The text doubles as the key under which questionCard_data records an answer, so two questions on
// one card need different texts.
AgentQuestion question(const QString& text, const QList<QuestionOption>& options, bool multi = false)
{
    return AgentQuestion{ text, QString(), options, multi };
}

// Fixed metrics that count the characters they were asked to measure.
class CountingMeasurer final : public TextMeasurer
{
public:
    double height(const QString& text, Font font, double width, double lineSpacing = 0) const override
    {
        // Adds up over calls, so measuring the same text twice counts twice, and a search over
        // ever longer pieces would show up too.
        measured += text.size();
        return fixed.height(text, font, width, lineSpacing);
    }
    double lineHeight(Font font) const override { return fixed.lineHeight(font); }

    FixedTextMeasurer fixed;
    mutable qsizetype measured = 0;
};

struct Geometry : StoreFixture
{
    // The store is made at once, so a test can use the store pointer without calling makeStore()
    // itself.
    Geometry() { makeStore(); }
    // A session whose id the store already holds takes the old one's place, which is how width()
    // changes the message of s1 in mid-test.
    void add(const AgentSession& session) { AgentStoreTestAccess::setSession(*store, session); }
    // Another chat, updated earlier than the one measured, to put the strip on.
    void addStripMate() { add(chat(u"other"_s, -10)); }
};

} // namespace

class TestCardGeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Text with content gets 4 points once, on top of its lines and gaps. Gaps are 2 inside a
    // paragraph, 4 between list items and 9 between paragraphs or before a later heading; a
    // heading line is 18 high instead of 15. Two paragraphs thus give 15 + 9 + 15 + 4 = 43. Empty
    // or blank text is a flat 18.
    void markdownHeight_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("empty") << u""_s << 460.0 << 18.0;
        QTest::newRow("one line") << u"done"_s << 460.0 << 15.0 + 4;
        QTest::newRow("blank lines only") << u"\n \n\t"_s << 460.0 << 18.0;
        // 10 characters fit 60 points; the 11th wraps, and lines inside a paragraph are 2 points apart.
        QTest::newRow("wrapped line") << u"abcdefghijk"_s << 60.0 << 15.0 * 2 + 2 + 4;
        // Without its marks the text is "abcde fghi", 10 characters, which just fit 60 points;
        // counting even one mark would wrap it.
        QTest::newRow("marks removed") << u"**abcde** `fghi`"_s << 60.0 << 15.0 + 4;
        QTest::newRow("heading opens the text") << u"# Title\nplain"_s << 460.0 << 18.0 + 15 + 4;
        QTest::newRow("heading later") << u"plain\n## Title"_s << 460.0 << 15.0 + 9 + 18 + 4;
        QTest::newRow("paragraphs") << u"one\n\ntwo"_s << 460.0 << 15.0 + 9 + 15 + 4;
        QTest::newRow("list items") << u"- one\n* two\n3. three"_s << 460.0 << 15.0 * 3 + 4 * 2 + 4;
        // "   - abcdef" is 11 characters with the indent, so it wraps where the bare item would not.
        QTest::newRow("list indent") << u"- abcdef"_s << 60.0 << 15.0 * 2 + 2 + 4;
        // Again 10 characters: taken as a list item, the indent would push it past 60 points and
        // onto a second line.
        QTest::newRow("not a list") << u"3.14 is pi"_s << 60.0 << 15.0 + 4;
    }

    void markdownHeight()
    {
        QFETCH(QString, text);
        QFETCH(double, width);
        QFETCH(double, height);
        QCOMPARE(AgentStore::textHeight(text, width, FixedTextMeasurer()), height);
    }

    void width_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("width");
        QTest::newRow("no chat") << u"none"_s << 500.0;
        QTest::newRow("short reply") << u"short"_s << 500.0;
        QTest::newRow("long reply") << u"long"_s << 620.0;
        QTest::newRow("long reply with a request") << u"request"_s << 500.0;
        QTest::newRow("week view keeps its width") << u"week"_s << 620.0;
        QTest::newRow("week details") << u"details"_s << 860.0;
    }

    void width()
    {
        QFETCH(QString, mode);
        QFETCH(double, width);
        Geometry fixture;
        AgentStore& store = *fixture.store;
        if (mode != "none"_L1) {
            AgentSession session = chat(u"s1"_s);
            // 181 characters are enough for the wide card of 620 points, which a pending request
            // takes back to 500.
            session.setMessage(mode == "short"_L1 ? u"done"_s : QString(181, u'x'));
            if (mode == "request"_L1)
                session.permission = bash(u"ls"_s);
            fixture.add(session);
        }
        if (mode == "week"_L1 || mode == "details"_L1) {
            // toggleWeek() takes its width from followUps, so this has to be set first. Here it is
            // 620, from the long reply; the "done" put in afterwards would give 500 by itself, so
            // 620 at the end can only be the frozen value.
            fixture.followUps.width = store.cardWidth();
            store.toggleWeek();
            // The frozen width holds even when the chat changes meanwhile.
            AgentSession session = *store.session(u"s1"_s);
            session.setMessage(u"done"_s);
            fixture.add(session);
        }
        if (mode == "details"_L1)
            store.showDetails(true);
        QCOMPARE(store.cardWidth(), width);
    }

    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("sessions");
        QTest::addColumn<double>("room");
        QTest::addColumn<double>("height");
        QTest::newRow("no chat") << u"none"_s << 0 << 900.0 << 178.0;
        // A grid row holds three chats and is 28 points high: 2 chats make 1 row, 7 make 3, 15
        // make 5 and 16 make 6. For 19 a seventh row would be due, but the height stops at six
        // rows, 168 points. The 30 and 42 do not change with the count.
        QTest::newRow("grid of 2") << u"grid"_s << 2 << 900.0 << 30.0 + 28 + 42;
        QTest::newRow("grid of 7") << u"grid"_s << 7 << 900.0 << 30.0 + 84 + 42;
        QTest::newRow("grid of 15") << u"grid"_s << 15 << 900.0 << 30.0 + 140 + 42;
        QTest::newRow("grid of 16") << u"grid"_s << 16 << 900.0 << 30.0 + 168 + 42;
        QTest::newRow("grid of 19") << u"grid"_s << 19 << 900.0 << 30.0 + 168 + 42;
        // The details take 887 points or the room there is, whichever is smaller: 900 leaves 887,
        // 600 cuts them to 600.
        QTest::newRow("details, large screen") << u"details"_s << 2 << 900.0 << 887.0;
        QTest::newRow("details, small screen") << u"details"_s << 2 << 600.0 << 600.0;
        QTest::newRow("week, one chat") << u"week"_s << 1 << 900.0 << 256.0;
        // The second chat puts the strip on: 256 + 30 = 286.
        QTest::newRow("week, two chats") << u"week"_s << 2 << 900.0 << 286.0;
    }

    void modes()
    {
        QFETCH(QString, mode);
        QFETCH(int, sessions);
        QFETCH(double, room);
        QFETCH(double, height);
        Geometry fixture;
        AgentStore& store = *fixture.store;
        for (int i = 0; i < sessions; ++i)
            fixture.add(chat(u"s%1"_s.arg(i), i));
        store.setBodyRoom(room);
        if (mode == "grid"_L1)
            store.setShowingAllChats(true);
        // The details open only over the summary, so both modes toggle the week first; otherwise
        // showDetails(true) would do nothing.
        if (mode == "week"_L1 || mode == "details"_L1)
            store.toggleWeek();
        if (mode == "details"_L1)
            store.showDetails(true);
        QCOMPARE(store.cardBodyHeight(), height);
    }

    void permissionCard_data()
    {
        QTest::addColumn<PendingPermission>("card");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<double>("height");
        // These 122 points are in every row. What varies is the text block, 70 points for one line
        // and 16 more for a second: 62 characters still fit one line (70 + 122 = 192), the 63rd
        // starts another (208).
        constexpr double chrome = 60 + 10 + 30 + 22;
        QTest::newRow("62 characters") << bash(QString(62, u'a')) << false << 70 + chrome;
        QTest::newRow("63 characters") << bash(QString(63, u'a')) << false << 86 + chrome;
        QTest::newRow("63 characters with the strip") << bash(QString(63, u'a')) << true << 30 + 86 + chrome;
        QTest::newRow("line break") << bash(u"cd /tmp\nls"_s) << false << 86 + chrome;

        PendingPermission edit;
        edit.toolName = u"Edit"_s;
        edit.rawInput = QJsonObject{ { "file_path"_L1, "/src/main.cpp"_L1 } };
        edit.summary = QString(100, u'e'); // a file keeps the short base
        edit.diff = diffOf(20);
        // The diff shows at most 7 lines of 14 points, plus 14 once: 20 lines give 7 * 14 + 14 =
        // 112, 3 lines give 56.
        QTest::newRow("file with 20 diff lines") << edit << false << 70 + 7 * 14 + 14 + chrome;
        // The row above has its own copy of the card, so changing the diff here leaves it alone.
        edit.diff = diffOf(3);
        QTest::newRow("file with 3 diff lines") << edit << false << 70 + 3 * 14 + 14 + chrome;

        PendingPermission danger = bash(u"rm -rf /"_s);
        danger.danger = DangerNote{};
        QTest::newRow("danger") << danger << false << 70 + 24 + chrome;
        PendingPermission failed = bash(u"ls"_s);
        failed.error = u"VS Code did not answer"_s;
        QTest::newRow("error") << failed << false << 70 + chrome + 25;
        PendingPermission sending = bash(u"ls"_s);
        sending.sending = true;
        QTest::newRow("sending") << sending << false << 70 + chrome + 25;
    }

    void permissionCard()
    {
        QFETCH(PendingPermission, card);
        QFETCH(bool, strip);
        QFETCH(double, height);
        Geometry fixture;
        if (strip)
            fixture.addStripMate();
        AgentSession session = chat(u"s1"_s);
        session.permission = card;
        fixture.add(session);
        QCOMPARE(fixture.store->cardBodyHeight(), height);
    }

    void questionCard_data()
    {
        QTest::addColumn<PendingPermission>("card");
        QTest::addColumn<double>("height");
        // 12.5-point text: 74 characters to 468 points, 16 points a line, at most 6 lines (96). 10.5-point
        // details: 84 characters to 444 points (80 to 422), a line of 13.125 points, at most 2 lines (28).
        constexpr double chrome = 52 + 8 + 22 + 6 + 6 + 30 + 28;
        // A plain option is 34 points plus a gap of 6. One with a detail is 24, the detail's
        // height and 6, so a one-line detail, 13.125 rounded up to 14, makes 44.
        const QuestionOption plain{ u"Yes"_s, QString() };
        const QuestionOption shortDetail{ u"Yes"_s, u"Go on"_s };
        const QuestionOption longDetail{ u"Yes"_s, QString(200, u'd') };
        // 82 characters lie between the two limits, 84 in a single-choice row and 80 in a
        // multiple-choice one. The same text is one line (14) in the first and two lines (26.25,
        // rounded up to 27) in the second.
        const QuestionOption fitsSingle{ u"Yes"_s, QString(82, u'd') };

        PendingPermission card;
        card.toolName = u"AskUserQuestion"_s;
        card.questions = { question(u"Pick one"_s, { plain, shortDetail }) };
        QTest::newRow("plain and detailed options") << card << chrome + 16 + (34 + 6) + (38 + 6);
        // 600 characters at 74 a line need 9 lines, so the six-line limit applies.
        card.questions = { question(QString(600, u'q'), { plain }) };
        QTest::newRow("long question") << card << chrome + 96 + 40;
        card.questions = { question(u"Pick"_s, { longDetail }) };
        QTest::newRow("long detail") << card << chrome + 16 + (24 + 28 + 6);
        card.questions = { question(u"Pick"_s, { fitsSingle }) };
        QTest::newRow("detail on one line") << card << chrome + 16 + (24 + 14 + 6);
        card.questions = { question(u"Pick"_s, { fitsSingle }, true) };
        QTest::newRow("detail wraps in the narrower rows") << card << chrome + 16 + (24 + 27 + 6);

        card.questions = { question(u"First"_s, { plain }), question(u"Second"_s, { plain, plain }) };
        // The card shows the first question that has no answer yet. With First answered, Second is
        // measured with its two plain options, 2 * 40 = 80; once both are answered the card goes
        // back to First and its single option.
        card.answers.insert(u"First"_s, u"Yes"_s);
        QTest::newRow("second question") << card << chrome + 16 + 80;
        card.answers.insert(u"Second"_s, u"Yes"_s);
        QTest::newRow("all answered: the first") << card << chrome + 16 + 40;
        card.error = u"no"_s;
        QTest::newRow("error") << card << chrome + 16 + 40 + 20;
    }

    void questionCard()
    {
        QFETCH(PendingPermission, card);
        QFETCH(double, height);
        Geometry fixture;
        AgentSession session = chat(u"s1"_s);
        session.permission = card;
        fixture.add(session);
        QCOMPARE(fixture.store->cardBodyHeight(), height);
    }

    void readingCard_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("task");
        QTest::addColumn<bool>("replies");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("advice");
        QTest::addColumn<double>("height");
        // A heading line and two table rows are enough to give the card its full 380 points, which
        // this text alone would not fill.
        const QString table = u"Results\n| a | b |\n|---|---|"_s;
        const QString longText = QString(200, u'w'); // 3 lines at 576 points, 2 apart: 45 + 4 + 4
        const QString tallText = QString(2000, u'w');
        // Short text comes with 80 fixed points, and one line is 15 + 4 = 19. The reply bar adds
        // 56, a failed reply 16 more, the usage advice 54, and an attached image 52, but only
        // where there is a reply bar.
        QTest::newRow("no reply bar") << u"done"_s << u""_s << false << false << false << false << 80 + 19.0;
        QTest::newRow("reply bar") << u"done"_s << u""_s << true << false << false << false << 56 + 80 + 19.0;
        QTest::newRow("failed reply")
            << u"done"_s << u""_s << true << true << false << false << 56 + 16 + 80 + 19.0;
        QTest::newRow("image") << u"done"_s << u""_s << true << false << true << false << 56 + 52 + 80 + 19.0;
        QTest::newRow("image without a reply bar")
            << u"done"_s << u""_s << false << false << true << false << 80 + 19.0;
        QTest::newRow("advice") << u"done"_s << u""_s << false << false << false << true << 54 + 80 + 19.0;
        // An empty message takes the 19 points of one line, not the 18 that textHeight() gives for
        // empty text; a task adds 30 to that.
        QTest::newRow("empty, no task") << u""_s << u""_s << false << false << false << false << 80 + 19.0;
        QTest::newRow("empty, with task")
            << u""_s << u"build"_s << false << false << false << false << 80 + 49.0;
        // Six lines would measure 6 * 15 + 5 * 2 + 4 = 104, so the limit of 80 for short text
        // applies.
        QTest::newRow("short text at most 80")
            << u"a\nb\nc\nd\ne\nf"_s << u""_s << false << false << false << false << 80 + 80.0;
        QTest::newRow("table") << table << u""_s << true << false << false << true << 56 + 380.0;
        // Long text has 99 fixed points instead of 80. The limit of 380 covers the advice, the
        // fixed points and the text together, but not the reply bar, so the capped row below comes
        // to 56 + 380 = 436.
        QTest::newRow("long") << longText << u""_s << true << false << false << true << 56 + 54 + 99 + 53.0;
        QTest::newRow("long at most 380")
            << tallText << u""_s << true << false << false << true << 56 + 380.0;
    }

    void readingCard()
    {
        QFETCH(QString, message);
        QFETCH(QString, task);
        QFETCH(bool, replies);
        QFETCH(bool, failed);
        QFETCH(bool, image);
        QFETCH(bool, advice);
        QFETCH(double, height);
        Geometry fixture;
        AgentSession session = chat(u"s1"_s);
        session.setMessage(message);
        session.task = task;
        if (replies)
            session.host = replyingHost();
        if (failed)
            session.reply = ReplyState::failed(u"not delivered"_s);
        fixture.add(session);
        if (image)
            AgentStoreTestAccess::setAttachments(*fixture.store, u"s1"_s, { QUrl(u"file:///tmp/a.png"_s) });
        fixture.store->usageAdviceShown = [advice] { return advice; };
        QCOMPARE(fixture.store->cardBodyHeight(), height);
        // The strip lies outside the 380 limit too, as the capped rows also grow by 30. The added
        // chat is ten minutes older, so s1 stays the one shown.
        fixture.addStripMate();
        QCOMPARE(fixture.store->cardBodyHeight(), height + 30);
    }

    // A huge reply is measured only until the card's cap is reached: the size is worked out on every hover
    // check, so it must not cost a pass over megabytes of text.
    void hugeReplyMeasuredToTheCap_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("height");
        QTest::newRow("one huge line") << QString(2'000'000, u'w') << 380.0;
        QTest::newRow("many lines") << u"word word\n"_s.repeated(200'000) << 380.0;
        // Blank lines add no height, so measuring has to get past all 1000 of them to the short
        // lines that fill the card.
        QTest::newRow("short lines after blank ones")
            << u"\n"_s.repeated(1000) + u"a\nb"_s.repeated(100) << 380.0;
    }

    void hugeReplyMeasuredToTheCap()
    {
        QFETCH(QString, message);
        QFETCH(double, height);
        Geometry fixture;
        CountingMeasurer measurer;
        fixture.store->setTextMeasurer(measurer);
        AgentSession session = chat(u"s1"_s);
        session.setMessage(message);
        fixture.add(session);
        QCOMPARE(fixture.store->cardBodyHeight(), height);
        // The bound is a hundredth of the 2,000,000 characters in the first two rows, so a single
        // full pass over either would fail here.
        QVERIFY2(measurer.measured < 20'000, qPrintable(QString::number(measurer.measured)));
    }
};

QTEST_GUILESS_MAIN(TestCardGeometry)
#include "tst_cardgeometry.moc"
