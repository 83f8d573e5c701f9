/*
 * Checks how report colours are handed to projects and remembered from one report to the next. One
 * form of assign() takes names in rank order, the time of the report's last day, a memory and the
 * number of colours, and gives back the colour indices together with the updated memory. The other
 * form keeps the memory in settings, and the later tests follow it through a write counter,
 * malformed stored values and a real settings file. In the memory a name leads to two numbers: a
 * colour index and the time of its last showing.
 */
#include "TestSupport.h"
#include "platform/Settings.h"
#include "platform/fakes/FakeSettings.h"
#include "report/ProjectColors.h"

#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

using Memory = ProjectColors::Memory;

// Lets the vector be a data column, which invalidEntriesAreDropped() reads back with QFETCH.
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// Settings that count their writes.
class CountingSettings final : public Settings
{
public:
    QVariant value(const QString& key) const override { return m_inner.value(key); }
    bool contains(const QString& key) const override { return m_inner.contains(key); }
    void setValue(const QString& key, const QVariant& value) override
    {
        // Counted without comparing values, so writing a value equal to the stored one shows up
        // too. Calls to remove() are not counted.
        ++writes;
        m_inner.setValue(key, value);
    }
    void remove(const QString& key) override { m_inner.remove(key); }

    int writes = 0;

private:
    FakeSettings m_inner;
};

constexpr double monday = 1748822400; // a report's last day
// Times are in seconds, so a week is 7 * 86400 = 604800 of them.
constexpr double nextWeek = monday + 7 * 86400;

} // namespace

class TestProjectColors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void emptyMemoryGivesTheLowestColours()
    {
        const auto [indices, memory]
            = ProjectColors::assign({ u"/a"_s, u"/b"_s, u"/c"_s }, monday, Memory(), 6);
        QCOMPARE(indices, (std::vector<int>{ 0, 1, 2 }));
        QCOMPARE(memory,
            (Memory{ { u"/a"_s, { 0, monday } }, { u"/b"_s, { 1, monday } }, { u"/c"_s, { 2, monday } } }));
    }

    void knownProjectKeepsItsColour()
    {
        const Memory saved{ { u"/a"_s, { 0, monday } }, { u"/b"_s, { 1, monday } },
            { u"/c"_s, { 2, monday - 86400 } }, { u"/old"_s, { 4, monday - 30 * 86400 } } };
        // New rank order, and a new project: it gets the colour unseen longest (3 and 5 were never shown).
        const auto [indices, memory]
            = ProjectColors::assign({ u"/c"_s, u"/new"_s, u"/a"_s }, nextWeek, saved, 6);
        // The indices follow the order of the names passed in: /c keeps 2, /a keeps 0, and /new
        // gets 3, the lower of the two colours never shown. Colours 1 and 4 are free in this
        // report as well, but /b and /old have shown them.
        QCOMPARE(indices, (std::vector<int>{ 2, 3, 0 }));
        QCOMPARE(memory.at(u"/new"_s), (std::vector<double>{ 3, nextWeek }));
        QCOMPARE(memory.at(u"/c"_s), (std::vector<double>{ 2, nextWeek }));
        // /b is not in this report, so the time of its last showing stays where it was.
        QCOMPARE(memory.at(u"/b"_s), (std::vector<double>{ 1, monday }));

        // With 3 and 5 taken too, the oldest shown free colour wins: 4, last shown a month ago.
        const Memory full{ { u"/a"_s, { 0, monday } }, { u"/b"_s, { 1, monday } }, { u"/c"_s, { 2, monday } },
            { u"/d"_s, { 3, monday } }, { u"/e"_s, { 4, monday - 30 * 86400 } }, { u"/f"_s, { 5, monday } } };
        QCOMPARE(ProjectColors::assign({ u"/a"_s, u"/new"_s }, nextWeek, full, 6).first,
            (std::vector<int>{ 0, 4 }));
    }

    void sharedColourGoesToTheHigherRank()
    {
        const Memory saved{ { u"/a"_s, { 1, monday } }, { u"/b"_s, { 1, monday - 86400 } } };
        const auto [indices, memory] = ProjectColors::assign({ u"/b"_s, u"/a"_s }, nextWeek, saved, 6);
        // Rank decides, not the time: /b comes first and gets 1 although /a showed it a day later.
        // /a then has to take a free colour, and 0 is the lowest one never shown.
        QCOMPARE(indices, (std::vector<int>{ 1, 0 }));
        // The lower-ranked project keeps its remembered colour for later reports.
        QCOMPARE(memory.at(u"/a"_s), (std::vector<double>{ 1, nextWeek }));
    }

    void invalidEntriesAreDropped_data()
    {
        QTest::addColumn<std::vector<double>>("entry");
        QTest::addColumn<int>("index");
        QTest::newRow("index 6 of six") << std::vector<double>{ 6, monday } << 0;
        QTest::newRow("negative index") << std::vector<double>{ -1, monday } << 0;
        QTest::newRow("three numbers") << std::vector<double>{ 3, monday, 1 } << 0;
        QTest::newRow("one number") << std::vector<double>{ 3 } << 0;
        QTest::newRow("not finite") << std::vector<double>{ std::numeric_limits<double>::infinity(), monday }
                                    << 0;
        QTest::newRow("NaN") << std::vector<double>{ std::nan(""), monday } << 0;
        // The index is cut towards zero before its range is checked, which is why -0.5 is accepted
        // as 0 while -1 is dropped.
        QTest::newRow("2.9 means 2") << std::vector<double>{ 2.9, monday } << 2;
        QTest::newRow("-0.5 means 0") << std::vector<double>{ -0.5, monday } << 0;
    }

    void invalidEntriesAreDropped()
    {
        QFETCH(std::vector<double>, entry);
        QFETCH(int, index);
        const auto [indices, memory]
            = ProjectColors::assign({ u"/a"_s }, monday, Memory{ { u"/a"_s, entry } }, 6);
        QCOMPARE(indices, std::vector<int>{ index });
        // A kept entry keeps its own number; a dropped one is made anew.
        const bool kept = std::isfinite(entry.front()) && entry.size() == 2 && std::trunc(entry.front()) >= 0
            && std::trunc(entry.front()) < 6;
        // The fraction stays in the memory: 2.9 gives colour 2 but is kept as 2.9. A dropped entry
        // such as { 6, monday } comes back as { 0, monday }.
        QCOMPARE(memory.at(u"/a"_s), (std::vector<double>{ kept ? entry.front() : double(index), monday }));
    }

    void noNamesStillValidates()
    {
        // Index 9 is out of range for six colours, so /a has to go even though no colour is asked
        // for. /b is valid and keeps both its numbers.
        const Memory saved{ { u"/a"_s, { 9, monday } }, { u"/b"_s, { 1, monday } } };
        const auto [indices, memory] = ProjectColors::assign({}, monday, saved, 6);
        QVERIFY(indices.empty());
        QCOMPARE(memory, (Memory{ { u"/b"_s, { 1, monday } } }));
    }

    void olderWeekDoesNotMoveTheLastShowingBack()
    {
        const Memory saved{ { u"/a"_s, { 2, nextWeek } } };
        const auto [indices, memory] = ProjectColors::assign({ u"/a"_s }, monday, saved, 6);
        QCOMPARE(indices, std::vector<int>{ 2 });
        // The memory keeps the later of the two times: a report ending on monday leaves nextWeek
        // in place.
        QCOMPARE(memory, saved);
    }

    void tooManyForgetsTheOldest()
    {
        Memory saved;
        // Colours 0 to 5 in turn, each project one second after the one before. The last entry
        // with colour 0 is /p54 at monday + 54, and the last with colour 5 is /p59 at monday + 59,
        // so 0 is also the colour whose latest showing is the earliest.
        for (int i = 0; i < 60; ++i)
            saved[u"/p%1"_s.arg(i)] = { double(i % 6), monday + i };
        const auto [indices, memory] = ProjectColors::assign({ u"/new"_s }, nextWeek, saved, 6);
        // Sixty entries and one new name would make 61. The entry with the earliest time, /p0,
        // makes room, and /p1 is the first that stays.
        QCOMPARE(memory.size(), std::size_t(60));
        QVERIFY(memory.contains(u"/new"_s));
        QVERIFY(!memory.contains(u"/p0"_s));
        QVERIFY(memory.contains(u"/p1"_s));
        // The colour unseen longest was 0, last shown with /p0.
        QCOMPARE(indices, std::vector<int>{ 0 });
    }

    void shortageGivesZero()
    {
        const auto [indices, memory]
            = ProjectColors::assign({ u"/a"_s, u"/b"_s, u"/c"_s }, monday, Memory(), 2);
        // With two colours for three names, the third finds none free and falls back to 0, which
        // /a already has.
        QCOMPARE(indices, (std::vector<int>{ 0, 1, 0 }));
    }

    void storedOnlyWhenChanged()
    {
        CountingSettings settings;
        QCOMPARE(ProjectColors::assign({ u"/home/ann/src/app"_s, u"/b"_s }, monday, 6, settings),
            (std::vector<int>{ 0, 1 }));
        QCOMPARE(settings.writes, 1);
        QCOMPARE(ProjectColors::assign({ u"/home/ann/src/app"_s, u"/b"_s }, monday, 6, settings),
            (std::vector<int>{ 0, 1 }));
        QCOMPARE(settings.writes, 1);
        // The swapped order changes no colour, but both times move to nextWeek, so the memory
        // differs and is written again.
        QCOMPARE(ProjectColors::assign({ u"/b"_s, u"/home/ann/src/app"_s }, nextWeek, 6, settings),
            (std::vector<int>{ 1, 0 }));
        QCOMPARE(settings.writes, 2);
        // No names and only valid entries: the memory stays equal and there is no third write.
        QCOMPARE(ProjectColors::assign({}, nextWeek, 6, settings), std::vector<int>());
        QCOMPARE(settings.writes, 2);
    }

    void malformedMemoryReadsEmpty_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("not JSON") << QVariant(u"nonsense"_s);
        QTest::newRow("a list") << QVariant(u"[1,2]"_s);
        // One bad entry empties the whole memory: /b holds a valid pair but is not rescued from
        // beside /a.
        QTest::newRow("a value not a list") << QVariant(uR"({"/a":1,"/b":[1,2]})"_s);
        QTest::newRow("a list with text") << QVariant(uR"({"/a":["1",2]})"_s);
        QTest::newRow("a number") << QVariant(5);
    }

    void malformedMemoryReadsEmpty()
    {
        QFETCH(QVariant, stored);
        FakeSettings settings;
        settings.setValue(ProjectColors::key, stored);
        QVERIFY(ProjectColors::load(settings).empty());
        QCOMPARE(ProjectColors::assign({ u"/x"_s }, monday, 6, settings), std::vector<int>{ 0 });
        // The unreadable value does not block later reports: assign() has replaced it with a
        // memory that loads again.
        QCOMPARE(ProjectColors::load(settings), (Memory{ { u"/x"_s, { 0, monday } } }));
    }

    void pathsSurviveTheSettingsFile()
    {
        // QSettings reads "/" in a key as a group separator and "," in a value as a list; the memory is one
        // text.
        QTemporaryDir temp;
        const QString file = temp.filePath(u"settings.ini"_s);
        // A space, a comma, letters outside ASCII and an empty name, which is a key like the
        // others.
        const std::vector<QString> names{ u"/home/ann/src/my app, v2"_s, u"/home/ann/ğüş/web"_s, QString() };
        {
            // The block ends the first settings object before the second one opens the same file,
            // so load() depends on what was saved there.
            UserSettings settings(file);
            QCOMPARE(ProjectColors::assign(names, monday, 6, settings), (std::vector<int>{ 0, 1, 2 }));
        }
        UserSettings settings(file);
        const Memory memory = ProjectColors::load(settings);
        QCOMPARE(memory.size(), std::size_t(3));
        QCOMPARE(memory.at(names[0]), (std::vector<double>{ 0, monday }));
        QCOMPARE(memory.at(names[1]), (std::vector<double>{ 1, monday }));
        QCOMPARE(memory.at(QString()), (std::vector<double>{ 2, monday }));
        // Stable across reports.
        QCOMPARE(
            ProjectColors::assign({ names[1], names[0] }, nextWeek, 6, settings), (std::vector<int>{ 1, 0 }));
    }
};

QTEST_GUILESS_MAIN(TestProjectColors)
#include "tst_projectcolors.moc"
