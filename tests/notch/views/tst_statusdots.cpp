/*
 * Checks three pure rules of the status dots: how many dots fit in a given room, which chats keep
 * a dot when there are too few, and which colour a status gets. Each test reads rows from the
 * _data function of the same name, calls the function under test and compares the result. The
 * tests share no state, so rows can be added or moved freely.
 */
#include "TestSupport.h"
#include "notch/views/StatusDots.h"
#include "notch/views/StatusMark.h"
#include "notch/views/Tav.h"

#include <limits>

using namespace Qt::StringLiterals;

// The bar's dot arithmetic and colours: pure rules, as tables.
class TestStatusDots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before every test function and again before every data row.
    void init() { TestSupport::failOnWarnings(); }

    void layoutAndWidth_data()
    {
        // The rows agree on 11 units of width per slot, with the last 4 not needing room: n slots
        // fit when 11n - 4 <= room. So 29 holds three slots, 18 two and 7 one. The width is still
        // whole slots, which is why it can exceed the room (33 for a room of 29).
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("room");
        QTest::addColumn<int>("dots");
        QTest::addColumn<int>("more");
        QTest::addColumn<double>("width");
        QTest::newRow("all fit") << 3 << 40.0 << 3 << 0 << 33.0;
        QTest::newRow("15 slots at most") << 15 << 1000.0 << 15 << 0 << 165.0;
        // The "+N" mark takes two slots: 13 dots and the mark fill the 15 slots, 15 * 11 = 165,
        // and 16 - 13 = 3 chats are left for the mark.
        QTest::newRow("16 show 13 and +3") << 16 << 1000.0 << 13 << 3 << 165.0;
        QTest::newRow("room 29, five chats") << 5 << 29.0 << 1 << 4 << 33.0;
        QTest::newRow("two slots, three chats: only +3") << 3 << 18.0 << 0 << 3 << 22.0;
        // Two chats don't fit in one slot, and neither does the two-slot mark, so nothing is drawn
        // and the hidden chats are not counted either.
        QTest::newRow("one slot, two chats: nothing") << 2 << 7.0 << 0 << 0 << 0.0;
        QTest::newRow("negative room") << 1 << -30.0 << 0 << 0 << 0.0;
        // Infinity cannot be converted to int, so the number of slots has to be capped before any
        // such conversion.
        QTest::newRow("endless room") << 4 << std::numeric_limits<double>::infinity() << 4 << 0 << 44.0;
        QTest::newRow("no chats") << 0 << 50.0 << 0 << 0 << 0.0;
    }

    void layoutAndWidth()
    {
        QFETCH(int, count);
        QFETCH(double, room);
        QFETCH(int, dots);
        QFETCH(int, more);
        QFETCH(double, width);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(StatusDots::layout(count, room), (StatusDots::Layout{ dots, more }));
        QCOMPARE(StatusDots::width(count, room), width);
    }

    // The count picks the most urgent chats, but the result keeps project order: "dewn" with 2
    // picks n, then e, and gives "en". On a tie the earlier chat wins: "dnddn" with 3 takes both n
    // and the first d, hence "dnn".
    void keptGoesToWhoNeedsTheUserFirst_data()
    {
        QTest::addColumn<QString>("statuses"); // one letter per chat, in project order
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("kept");
        QTest::newRow("all kept unchanged") << "iwn" << 3 << "iwn";
        QTest::newRow("waiting before error before done") << "dewn" << 2 << "en";
        QTest::newRow("working before idle") << "iwi" << 1 << "w";
        QTest::newRow("ties: earlier chats win, order stays") << "dnddn" << 3 << "dnn";
        QTest::newRow("none") << "wd" << 0 << "";
    }

    void keptGoesToWhoNeedsTheUserFirst()
    {
        QFETCH(QString, statuses);
        QFETCH(int, count);
        QFETCH(QString, kept);
        const auto status = [](QChar c) {
            switch (c.unicode()) {
            case 'w':
                return AgentStatus::working;
            case 'n':
                return AgentStatus::needsInput;
            case 'd':
                return AgentStatus::done;
            case 'e':
                return AgentStatus::error;
            default:
                return AgentStatus::idle;
            }
        };
        QList<DotSession> sessions;
        // The id is the chat's index, so each kept session can be turned back into its letter
        // below and the result read as a string.
        for (int i = 0; i < statuses.size(); ++i)
            sessions.append({ QString::number(i), status(statuses[i]), false });
        QString got;
        for (const DotSession& s : StatusDots::kept(sessions, count))
            got += statuses[s.id.toInt()];
        QCOMPARE(got, kept);
    }

    void statusColours_data()
    {
        // The status travels as an int and is cast back in the test. The browser flag changes the
        // colour in the idle and working pairs; the other statuses are checked with one flag value
        // each.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("idle") << int(AgentStatus::idle) << false << Tav::systemGray;
        QTest::newRow("idle in a browser") << int(AgentStatus::idle) << true << withOpacity(tavBlue, 0.6);
        QTest::newRow("working") << int(AgentStatus::working) << false << tavOrange;
        QTest::newRow("working in a browser") << int(AgentStatus::working) << true << tavBlue;
        QTest::newRow("waiting") << int(AgentStatus::needsInput) << true << Tav::blue;
        QTest::newRow("done") << int(AgentStatus::done) << false << Tav::lavender;
        QTest::newRow("error") << int(AgentStatus::error) << true << Tav::statusRed;
    }

    void statusColours()
    {
        QFETCH(int, status);
        QFETCH(bool, browser);
        QFETCH(QColor, colour);
        QCOMPARE(statusColor(AgentStatus(status), browser), colour);
    }
};

QTEST_GUILESS_MAIN(TestStatusDots)
#include "tst_statusdots.moc"
