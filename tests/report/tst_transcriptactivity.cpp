/*
 * Checks that weekly reports are built correctly from a tree of .jsonl transcripts and that a
 * reader goes back only to what changed since its last report. Tests write transcripts with times
 * pinned close to the fixed m_now, ask for a report, and then look at the WeekReport, the cached
 * entries in files() and the count in readsInLastReport(). The readdir() defined here can repeat a
 * name in a folder listing; its state is shared between threads and guarded by listedTwiceLock.
 * Tests of the queued path use a ManualExecutor, so that they decide when each job runs and what
 * is destroyed before it.
 */
#include "TestSupport.h"
#include "platform/Executor.h"
#include "platform/fakes/FakeSettings.h"
#include "platform/fakes/ManualExecutor.h"
#include "report/TranscriptActivity.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

using namespace Qt::StringLiterals;

// Declared before the fixtures: moc cannot read some raw string literals.
class TestTranscriptActivity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void window_data();
    void window();
    void windowOverAMissingMidnight_data();
    void windowOverAMissingMidnight();
    void incompleteLineIsReadOnceWhole();
    void unchangedTranscriptIsNotRead();
    void emptyTranscriptGetsAnEmptyEntry();
    void shorterTranscriptStartsOver();
    void replacedTranscriptStartsOver_data();
    void replacedTranscriptStartsOver();
    void appendedTranscriptReadsOn();
    void lineTypeAcrossReadsIsSeen_data();
    void lineTypeAcrossReadsIsSeen();
    void longLinesOnManyThreadsAreAllRead_data();
    void longLinesOnManyThreadsAreAllRead();
    void longLineCutOffWaitsForItsEnd();
    void touchedTranscriptKeepsItsEntry();
    void deletedTranscriptLeavesTheCache();
    void nameListedTwiceCountsOnce_data();
    void nameListedTwiceCountsOnce();
    void onlyOneLevelOfJsonlFiles();
    void pipesAreNeverOpened();
    void transcriptOlderThanTheWindow();
    void spanBeforeTheWindowMakesOlder();
    void unchangedRefreshFollowsTheWindowAndTheColours();
    void weeksKept_data();
    void weeksKept();
    void asynchronousReportArrivesOnTheCallersThread();
    void asynchronousReportGoesThroughTheExecutor();
    void asynchronousReportForAGoneContextIsDropped_data();
    void asynchronousReportForAGoneContextIsDropped();
    void reportQueuedWhenTheReaderGoesIsDropped();
    void memoryGivenBackAfterTheReaderWent();

private:
    QString transcript(const QString& folder, const QString& name) const;
    void write(const QString& path, const std::string& text, QIODevice::OpenMode mode = QIODevice::WriteOnly);
    std::optional<WeekReport> report(TranscriptActivity& reader, int back = 0);

    ThreadExecutor m_executor;
    QTemporaryDir m_home;
    QString m_projects;
    // QTest runs all tests on one object and init() does not clear these settings, so a stored
    // colour memory outlives the test that left it. After
    // unchangedRefreshFollowsTheWindowAndTheColours() it holds colour 4 for /nowhere/app, the
    // folder that line() puts in its lines.
    FakeSettings m_settings;
    const ReportCalendar m_calendar{ QTimeZone("Europe/Istanbul") };
    // Wednesday 2025-06-11, 15:00 in Istanbul.
    const QDateTime m_now{ QDate(2025, 6, 11), QTime(15, 0), QTimeZone("Europe/Istanbul") };
};

namespace {

// Builds one transcript line including the newline that completes it. The arguments go in
// unescaped, so they must not hold quotes, backslashes or anything else that JSON would need
// escaped.
std::string line(const char* type, const char* stamp, const char* content = "Fix the login bug")
{
    return std::string(R"({"cwd":"/nowhere/app","type":")") + type
        + R"(","message":{"role":"user","content":")" + content + R"("},"uuid":"u","timestamp":")" + stamp
        + "\"}\n";
}

void setModified(const QString& path, const QDateTime& when)
{
    // utime() takes whole seconds. Setting the times also moves the file's status change time to
    // the real present, which cannot be set directly; the tests of replaced and touched
    // transcripts depend on that.
    const struct utimbuf times
    {
        when.toSecsSinceEpoch(), when.toSecsSinceEpoch()
    };
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// A folder listing may give a name twice when the entry is renamed away and back while it is listed (file
// systems that list by creation order do). Armed with a name, readdir() below gives that name twice.
std::mutex listedTwiceLock;
std::string listedTwice; // guarded by listedTwiceLock
// Holds a copy of the entry, because the C library may overwrite its own on the next call. The
// open folder is the key, so that listings running on several threads do not get each other's
// names.
std::map<DIR*, dirent> again; // guarded by listedTwiceLock

} // namespace

// Defined in the program, this function takes the place of the C library's readdir() and passes
// calls on to it. An entry with the armed name is given out and also put aside in again; the next
// call for the same folder returns the copy instead of moving on. Armed with s, a folder holding
// a, s and b is listed as a, s, s, b.
extern "C" dirent* readdir(DIR* folder)
{
    using Readdir = dirent* (*)(DIR*);
    // RTLD_NEXT finds the definition that comes after this one. Calling readdir() by name here
    // would only call this function again.
    static const auto next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    std::lock_guard guard(listedTwiceLock);
    if (const auto found = again.find(folder); found != again.end()) {
        // The caller uses the entry after the lock is released, so it needs storage that outlasts
        // the call and that no other thread writes to.
        thread_local dirent repeated;
        repeated = found->second;
        // Removed once used, so the name comes exactly twice and the listing then goes on from
        // where it was.
        again.erase(found);
        return &repeated;
    }
    dirent* entry = next(folder);
    if (entry && !listedTwice.empty() && listedTwice == entry->d_name)
        again[folder] = *entry;
    return entry;
}

void TestTranscriptActivity::init()
{
    TestSupport::failOnWarnings();
    QVERIFY(m_home.isValid());
    m_projects = m_home.filePath(u".claude/projects"_s);
    // Runs before each test and each data row. The temporary home lasts as long as the test
    // object, so transcripts left by the test before would otherwise count in the totals of this
    // one.
    QDir(m_projects).removeRecursively();
    QVERIFY(QDir().mkpath(m_projects));
}

QString TestTranscriptActivity::transcript(const QString& folder, const QString& name) const
{
    // Makes the project folder but not the transcript, so the path can also be used for a pipe or
    // stay empty until write() fills it.
    QDir().mkpath(m_projects + u'/' + folder);
    return m_projects + u'/' + folder + u'/' + name;
}

void TestTranscriptActivity::write(const QString& path, const std::string& text, QIODevice::OpenMode mode)
{
    // A failed check in here returns only from this helper: the test is marked as failed, but its
    // body goes on.
    QFile file(path);
    // The default mode cuts an existing file to nothing and fills it again under the same inode;
    // Append leaves the earlier bytes as they are.
    QVERIFY(file.open(mode));
    QCOMPARE(file.write(text.data(), qint64(text.size())), qint64(text.size()));
    // Closed before the times are set, since bytes still buffered would reach the file afterwards
    // and move its modification time to the present.
    file.close();
    // Inside the window, whatever the real time.
    setModified(path, m_now.addSecs(-60));
}

std::optional<WeekReport> TestTranscriptActivity::report(TranscriptActivity& reader, int back)
{
    // The fixed m_now keeps the seven days the same whatever day the tests are run on.
    return reader.reportNow(back, m_now, m_calendar);
}

void TestTranscriptActivity::window_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("back");
    QTest::addColumn<QDate>("first");
    // The end is not part of the window: it is the start of the day after the seventh day.
    QTest::addColumn<QDate>("end");
    const QTimeZone istanbul("Europe/Istanbul");
    QTest::newRow("just after midnight") << QDateTime(QDate(2025, 6, 11), QTime(0, 0, 1), istanbul) << 0
                                         << QDate(2025, 6, 5) << QDate(2025, 6, 12);
    QTest::newRow("just before midnight") << QDateTime(QDate(2025, 6, 11), QTime(23, 59, 59), istanbul) << 0
                                          << QDate(2025, 6, 5) << QDate(2025, 6, 12);
    // One step back is seven days, so this window ends exactly where the current one begins, with
    // no gap and no overlap.
    QTest::newRow("a week back") << QDateTime(QDate(2025, 6, 11), QTime(12, 0), istanbul) << 1
                                 << QDate(2025, 5, 29) << QDate(2025, 6, 5);
    // 22:30 in UTC is already 01:30 of the next day in Istanbul. Today is taken in the calendar's
    // zone, so this row expects the same window as the first.
    QTest::newRow("now given in UTC") << QDateTime(QDate(2025, 6, 10), QTime(22, 30), QTimeZone::utc()) << 0
                                      << QDate(2025, 6, 5) << QDate(2025, 6, 12);
}

void TestTranscriptActivity::window()
{
    QFETCH(QDateTime, now);
    QFETCH(int, back);
    QFETCH(QDate, first);
    QFETCH(QDate, end);
    const QTimeZone istanbul("Europe/Istanbul");
    const auto range = TranscriptActivity::window(back, now, m_calendar);
    QVERIFY(range);
    QCOMPARE(range->days.size(), std::size_t(7));
    for (std::size_t i = 0; i < 7; ++i)
        QCOMPARE(range->days[i], first.addDays(qint64(i)).startOfDay(istanbul));
    QCOMPARE(range->end, end.startOfDay(istanbul));
}

void TestTranscriptActivity::windowOverAMissingMidnight_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("first");
    // Santiago moves its clocks from 00:00 to 01:00 on 7 September 2025, so that day starts at 01:00.
    QTest::newRow("inside the window") << QDate(2025, 9, 10) << QDate(2025, 9, 4);
    // None of the seven days is affected here; only the end of the window falls on the day that
    // starts at 01:00.
    QTest::newRow("the day after the window") << QDate(2025, 9, 6) << QDate(2025, 8, 31);
    QTest::newRow("the first day") << QDate(2025, 9, 13) << QDate(2025, 9, 7);
    // Today starts at 01:00; the other days still start at midnight.
    QTest::newRow("today") << QDate(2025, 9, 7) << QDate(2025, 9, 1);
}

void TestTranscriptActivity::windowOverAMissingMidnight()
{
    QFETCH(QDate, today);
    QFETCH(QDate, first);
    const QTimeZone santiago("America/Santiago");
    const auto range
        = TranscriptActivity::window(0, QDateTime(today, QTime(12, 0), santiago), ReportCalendar(santiago));
    QVERIFY(range);
    QCOMPARE(range->days.size(), std::size_t(7));
    // startOfDay() gives the first moment that exists on a day. Stepping by 24 hours would be
    // wrong here: from the midnight before the change it lands on 01:00, and then on 01:00 again
    // the day after, which does have a midnight.
    for (std::size_t i = 0; i < 7; ++i)
        QCOMPARE(range->days[i], first.addDays(qint64(i)).startOfDay(santiago));
    QCOMPARE(range->end, first.addDays(7).startOfDay(santiago));
    // Makes sure the time zone data in use contains this clock change; without it the rows above
    // would only test ordinary midnights.
    QCOMPARE(QDate(2025, 9, 7).startOfDay(santiago).time(), QTime(1, 0));
}

void TestTranscriptActivity::incompleteLineIsReadOnceWhole()
{
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    const std::string first = line("user", "2025-06-11T09:00:00Z");
    const std::string second = line("user", "2025-06-11T09:30:00.5Z");
    write(path, first + second.substr(0, 40));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    QVERIFY(report(reader));
    const TranscriptFile& file = reader.files().at(path);
    // The offset stands after the last complete line, not at the end of the file. The 40 bytes of
    // the second line are left for a later report.
    QCOMPARE(file.offset, quint64(first.size()));
    QCOMPARE(file.messages.size(), std::size_t(1));

    write(path, second.substr(40, 20), QIODevice::Append); // still no newline
    QVERIFY(report(reader));
    QCOMPARE(reader.files().at(path).offset, quint64(first.size()));

    write(path, second.substr(60), QIODevice::Append);
    const auto week = report(reader);
    QVERIFY(week);
    QCOMPARE(reader.readsInLastReport(), 1);
    // The offset had stayed at the start of the second line, so the line is taken from there in
    // one piece, although it arrived in three writes. Two messages show that it was neither lost
    // nor counted in parts.
    QCOMPARE(reader.files().at(path).offset, quint64(first.size() + second.size()));
    QCOMPARE(reader.files().at(path).messages.size(), std::size_t(2));
    QCOMPARE(week->messages, 2);
}

void TestTranscriptActivity::unchangedTranscriptIsNotRead()
{
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    write(path, line("user", "2025-06-11T09:00:00Z"));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    const auto first = report(reader);
    QCOMPARE(reader.readsInLastReport(), 1);
    const auto second = report(reader);
    QCOMPARE(reader.readsInLastReport(), 0);
    QVERIFY(first && second);
    QCOMPARE(*second, *first);
    // A lone prompt counts as one minute.
    QCOMPARE(second->totalMinutes, 1);
}

void TestTranscriptActivity::emptyTranscriptGetsAnEmptyEntry()
{
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    write(path, std::string());
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    QVERIFY(report(reader));
    // There are no bytes to read, so the file does not count as a read, yet it still gets an entry
    // in the cache.
    QCOMPARE(reader.readsInLastReport(), 0);
    TranscriptFile file = reader.files().at(path);
    QVERIFY(file.inode != 0);
    // Device, inode and change time differ from run to run. They are cleared so that everything
    // else can be compared with a default entry.
    file.device = file.inode = 0;
    file.changed = 0;
    QCOMPARE(file, TranscriptFile());
}

void TestTranscriptActivity::shorterTranscriptStartsOver()
{
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    write(path,
        R"({"type":"custom-title","customTitle":"Old"})"
        "\n" + line("user", "2025-06-11T08:00:00Z")
            + line("user", "2025-06-11T08:01:00Z"));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    QVERIFY(report(reader));
    QCOMPARE(reader.files().at(path).custom, std::optional(u"Old"_s));
    QCOMPARE(reader.files().at(path).messages.size(), std::size_t(2));

    const std::string replaced = line("user", "2025-06-11T10:00:00Z", "Something else");
    // Rewritten in place, so the inode stays the same while the size falls below the offset the
    // reader had reached.
    write(path, replaced);
    const auto week = report(reader);
    QVERIFY(week);
    const TranscriptFile& file = reader.files().at(path);
    QCOMPARE(file.offset, quint64(replaced.size()));
    // What came from the old text must not live on in the entry: the new text has no title line,
    // so neither the entry nor the chat may still say "Old".
    QVERIFY(!file.custom);
    QCOMPARE(file.messages.size(), std::size_t(1));
    QCOMPARE(week->chats.size(), std::size_t(1));
    QCOMPARE(week->chats.front().title, std::optional<QString>());
}

namespace {

// The transcript read first in the tests below: a title and two prompts.
std::string oldTranscript()
{
    return R"({"type":"custom-title","customTitle":"Old"})"
           "\n"
        + line("user", "2025-06-11T08:00:00Z") + line("user", "2025-06-11T08:01:00Z");
}

struct stat statOf(const QString& path)
{
    struct stat info
    {
    };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

} // namespace

void TestTranscriptActivity::replacedTranscriptStartsOver_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<int>("extra"); // bytes beyond the old size
    // In no row does the file get smaller, so a shrinking size cannot give the replacement away.
    // Renaming brings another inode. Rewriting in place keeps the inode, and the larger text then
    // looks like an append unless the bytes already read are compared.
    QTest::newRow("renamed over, same size") << false << 0;
    QTest::newRow("renamed over, larger") << false << 500;
    QTest::newRow("rewritten in place, same size") << true << 0;
    QTest::newRow("rewritten in place, larger") << true << 500;
}

void TestTranscriptActivity::replacedTranscriptStartsOver()
{
    QFETCH(bool, inPlace);
    QFETCH(int, extra);
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    const std::string old = oldTranscript();
    write(path, old);
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    QVERIFY(report(reader));
    QCOMPARE(reader.files().at(path).messages.size(), std::size_t(2));
    const struct stat before = statOf(path);

    // One prompt at another time, padded to the wanted size; no title.
    std::string replacement = line("user", "2025-06-11T10:00:00Z", "Something else");
    const std::size_t wanted = old.size() + std::size_t(extra);
    QVERIFY(replacement.size() < wanted);
    // The padding goes in right after the opening brace, which keeps the line valid JSON. The 9
    // are the 7 bytes of "pad":" and the 2 of the closing quote and comma. A line of 150 bytes
    // wanted at 200 gets 41 fillers: 150 + 9 + 41. The gap must be at least 9, because the
    // subtraction is unsigned.
    replacement.insert(1, R"("pad":")" + std::string(wanted - replacement.size() - 9, 'x') + R"(",)");
    QCOMPARE(replacement.size(), wanted);
    if (inPlace) {
        write(path, replacement);
        QCOMPARE(statOf(path).st_ino, before.st_ino);
        // The status change time moves with the coarse kernel clock; make sure it did.
        for (int i = 0; i < 100 && statOf(path).st_ctim.tv_nsec == before.st_ctim.tv_nsec
             && statOf(path).st_ctim.tv_sec == before.st_ctim.tv_sec;
             ++i) {
            QThread::msleep(5);
            // Sets the same modification time again, so only the status change time moves. The
            // loop gives up after 100 rounds of 5 ms.
            setModified(path, m_now.addSecs(-60));
        }
    } else {
        // Written while the old file still exists, so the two cannot share an inode. Removing the
        // old file first could let the file system hand its inode number to the new one.
        const QString next = path + ".new"_L1;
        write(next, replacement);
        // QFile::rename() does not overwrite an existing file, so the old one has to be out of the
        // way.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(next, path));
        QVERIFY(statOf(path).st_ino != before.st_ino);
    }

    const auto week = report(reader);
    QVERIFY(week);
    QCOMPARE(reader.readsInLastReport(), 1);
    const TranscriptFile& file = reader.files().at(path);
    QCOMPARE(file.offset, quint64(replacement.size()));
    QVERIFY(!file.custom);
    // Only the prompt at 10:00 is left. An 08:00 or 08:01 beside it would mean that the reader had
    // gone on from the old entry.
    QCOMPARE(file.messages,
        std::vector<double>{
            double(QDateTime(QDate(2025, 6, 11), QTime(10, 0), QTimeZone::utc()).toSecsSinceEpoch()) });
    QCOMPARE(week->messages, 1);
    QCOMPARE(week->chats.size(), std::size_t(1));
    QCOMPARE(week->chats.front().title, std::optional<QString>());
}

void TestTranscriptActivity::appendedTranscriptReadsOn()
{
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    const std::string old = oldTranscript();
    write(path, old);
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    QVERIFY(report(reader));
    const std::string more = line("user", "2025-06-11T08:02:00Z");
    write(path, more, QIODevice::Append);
    const auto week = report(reader);
    QCOMPARE(reader.readsInLastReport(), 1);
    const TranscriptFile& file = reader.files().at(path);
    QCOMPARE(file.offset, quint64(old.size() + more.size()));
    // The appended line has no title, so this one comes from the text that was there before.
    QCOMPARE(file.custom, std::optional(u"Old"_s));
    QCOMPARE(file.messages.size(), std::size_t(3));
    // The tail is the last tailSize bytes before the offset, here all from the appended line. A
    // later report compares it with the file to tell an append from a rewrite.
    QCOMPARE(file.tail, more.substr(more.size() - TranscriptFile::tailSize));
    QCOMPARE(week->messages, 3);
}

void TestTranscriptActivity::lineTypeAcrossReadsIsSeen_data()
{
    QTest::addColumn<int>("before");
    // Where the user line's type starts, in bytes before the end of the first read.
    for (const int before : { 1, 7, 12, 13, 17, 18, 40 })
        QTest::addRow("%d bytes before", before) << before;
}

void TestTranscriptActivity::lineTypeAcrossReadsIsSeen()
{
    QFETCH(int, before);
    const std::string user = line("user", "2025-06-11T09:00:00Z");
    const std::size_t typeAt = user.find(R"("type":"user")");
    // Filler, newline and the typeAt bytes of the user line add up to chunkSize - before, which
    // puts the type that many bytes ahead of the end of the first chunk.
    const std::size_t fillerLength = TranscriptActivity::chunkSize - std::size_t(before) - typeAt - 1;
    // The 29 are the fixed bytes around the fillers: 27 up to the opening quote of the data and 2
    // for the closing quote and brace.
    const std::string filler = R"({"type":"progress","data":")" + std::string(fillerLength - 29, 'x') + "\"}";
    QCOMPARE(filler.size(), fillerLength);
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    write(path, filler + "\n" + user);
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    const auto week = report(reader);
    QVERIFY(week);
    QCOMPARE(reader.files().at(path).messages.size(), std::size_t(1));
    QCOMPARE(week->messages, 1);
}

void TestTranscriptActivity::longLinesOnManyThreadsAreAllRead_data()
{
    QTest::addColumn<int>("readers");
    QTest::newRow("one thread") << 1;
    QTest::newRow("more threads than turns for long lines") << 6;
}

void TestTranscriptActivity::longLinesOnManyThreadsAreAllRead()
{
    // Only a few threads may hold a line of megabytes at once; the others stop before theirs and go on
    // later, so every transcript still ends up read to its end.
    QFETCH(int, readers);
    // 3 << 19 is 1572864 bytes, or one and a half MiB.
    const std::string huge(std::size_t(3) << 19, 'x');
    std::vector<std::pair<QString, std::size_t>> paths;
    for (int t = 0; t < 8; ++t) {
        std::string text;
        for (int i = 0; i < 5; ++i) {
            char stamp[32];
            // Each transcript has an hour of its own, from 8 to 15 in UTC, with prompts in minutes
            // 0 to 4. The last hour is 18:00 in Istanbul, later than m_now but still today, and
            // the window takes in the whole of today.
            std::snprintf(stamp, sizeof stamp, "2025-06-11T%02d:%02d:00Z", 8 + t, i);
            // The second and fourth of the five lines are huge, so a reader meets short lines
            // before, between and after the long ones and has to keep them in order.
            text += line("user", stamp, i % 2 == 1 ? huge.c_str() : "Fix the login bug");
        }
        const QString path = transcript(u"-nowhere-app"_s, u"s%1.jsonl"_s.arg(t));
        write(path, text);
        paths.emplace_back(path, text.size());
    }
    TranscriptActivity reader(m_settings, m_executor, m_projects, readers);
    const auto week = report(reader);
    QVERIFY(week);
    for (const auto& [path, size] : paths) {
        const TranscriptFile& file = reader.files().at(path);
        QCOMPARE(file.offset, quint64(size));
        QCOMPARE(file.messages.size(), std::size_t(5));
        // Prompts one minute apart join into a single span. A transcript resumed at the wrong
        // place would show up in the offset or the message count above.
        QCOMPARE(file.spans.size(), std::size_t(1));
    }
    QCOMPARE(week->messages, 40);
    // Eight transcripts with five separate minutes each. Their hours do not overlap, so nothing
    // merges between them.
    QCOMPARE(week->totalMinutes, 8 * 5);
}

void TestTranscriptActivity::longLineCutOffWaitsForItsEnd()
{
    // A line of megabytes still being written when the report reads: everything before it counts, and the
    // line counts once it is whole. The rooms of long lines go with each report, so the next one reads its
    // two long lines into a room of its own.
    const std::string huge(std::size_t(3) << 19, 'x');
    const std::string first = line("user", "2025-06-11T08:00:00Z", "Fix the login bug");
    const std::string cut = line("user", "2025-06-11T08:01:00Z", huge.c_str());
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    // The whole line except its newline. Its JSON is already complete, but only the newline makes
    // it count.
    write(path, first + cut.substr(0, cut.size() - 1));
    TranscriptActivity reader(m_settings, m_executor, m_projects, 2);
    QVERIFY(report(reader));
    QCOMPARE(reader.files().at(path).offset, quint64(first.size()));
    QCOMPARE(reader.files().at(path).messages.size(), std::size_t(1));
    // Written anew from the start, but the bytes up to the offset are the same as before, so the
    // first line must not count again. The long line is there twice with the same time and the
    // same uuid and counts twice: 1 + 2 = 3 messages.
    write(path, first + cut + cut);
    QVERIFY(report(reader));
    QCOMPARE(reader.files().at(path).offset, quint64(first.size() + 2 * cut.size()));
    QCOMPARE(reader.files().at(path).messages.size(), std::size_t(3));
}

void TestTranscriptActivity::touchedTranscriptKeepsItsEntry()
{
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    write(path, oldTranscript());
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    QVERIFY(report(reader));
    // A copy rather than a reference, because the next report updates the entry in the cache.
    const TranscriptFile before = reader.files().at(path);
    const struct stat first = statOf(path);
    for (int i = 0; i < 100 && statOf(path).st_ctim.tv_nsec == first.st_ctim.tv_nsec
         && statOf(path).st_ctim.tv_sec == first.st_ctim.tv_sec;
         ++i) {
        QThread::msleep(5);
        // Touching changes the modification time and the status change time but not one byte of
        // the text. It is repeated until the coarse clock has moved on.
        setModified(path, m_now.addSecs(-30));
    }
    const auto week = report(reader);
    QVERIFY(week);
    // Opened to compare its tail, which still matches: nothing starts over and nothing is counted twice.
    QCOMPARE(reader.readsInLastReport(), 1);
    TranscriptFile after = reader.files().at(path);
    // The change time is the one field that may differ, so it is evened out before the rest is
    // compared.
    QVERIFY(after.changed != before.changed);
    after.changed = before.changed;
    QCOMPARE(after, before);
    QCOMPARE(week->messages, 2);
    // The entry now carries the new change time, so this report finds nothing to open.
    QCOMPARE(report(reader)->messages, 2);
    QCOMPARE(reader.readsInLastReport(), 0);
}

void TestTranscriptActivity::deletedTranscriptLeavesTheCache()
{
    const QString kept = transcript(u"-nowhere-app"_s, u"a.jsonl"_s);
    const QString gone = transcript(u"-nowhere-app"_s, u"b.jsonl"_s);
    write(kept, line("user", "2025-06-11T09:00:00Z"));
    write(gone, line("user", "2025-06-11T11:00:00Z"));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    QCOMPARE(report(reader)->totalMinutes, 2);
    QVERIFY(QFile::remove(gone));
    QCOMPARE(report(reader)->totalMinutes, 1);
    QCOMPARE(reader.files().size(), std::size_t(1));
    QVERIFY(reader.files().contains(kept));

    // A projects folder that cannot be listed takes every entry with it.
    QVERIFY(QDir(m_projects).removeRecursively());
    QCOMPARE(report(reader)->totalMinutes, 0);
    QVERIFY(reader.files().empty());
}

void TestTranscriptActivity::nameListedTwiceCountsOnce_data()
{
    QTest::addColumn<QString>("twice");
    QTest::newRow("project folder") << u"-nowhere-app"_s;
    QTest::newRow("transcript") << u"s.jsonl"_s;
}

void TestTranscriptActivity::nameListedTwiceCountsOnce()
{
    QFETCH(QString, twice);
    const QString path = transcript(u"-nowhere-app"_s, u"s.jsonl"_s);
    write(path, line("user", "2025-06-11T09:00:00Z"));
    write(transcript(u"-nowhere-app"_s, u"t.jsonl"_s), line("user", "2025-06-11T11:00:00Z"));
    // Runs on every way out, including a failed check. A name left armed would be repeated in the
    // listings of later tests too.
    const auto disarm = qScopeGuard([] {
        std::lock_guard guard(listedTwiceLock);
        listedTwice.clear();
        again.clear();
    });
    TranscriptActivity reader(m_settings, m_executor, m_projects, 1);
    // The three rounds cover a first read, a read after an append, and a report with nothing
    // changed. A transcript taken twice in the first round would give 3 messages instead of 2.
    for (int i = 0; i < 3; ++i) {
        if (i == 1)
            write(path, line("user", "2025-06-11T10:00:00Z"), QIODevice::Append);
        {
            // Held only while the name is set. readdir() takes the same lock, so keeping it during
            // the report would block the listing.
            std::lock_guard guard(listedTwiceLock);
            listedTwice = twice.toStdString();
        }
        const auto week = report(reader);
        QVERIFY(week);
        QCOMPARE(reader.files().size(), std::size_t(2));
        QCOMPARE(week->messages, i == 0 ? 2 : 3);
        QCOMPARE(reader.files().at(path).messages.size(), std::size_t(i == 0 ? 1 : 2));
    }
}

void TestTranscriptActivity::onlyOneLevelOfJsonlFiles()
{
    write(transcript(u"-nowhere-app"_s, u"s.jsonl"_s), line("user", "2025-06-11T09:00:00Z"));
    write(transcript(u"-nowhere-app"_s, u"notes.txt"_s), line("user", "2025-06-11T10:00:00Z"));
    write(transcript(u"-nowhere-app"_s, u"s.jsonl.bak"_s), line("user", "2025-06-11T10:00:00Z"));
    write(transcript(u"-nowhere-app/deeper"_s, u"t.jsonl"_s), line("user", "2025-06-11T11:00:00Z"));
    // A project folder whose name starts with a dot counts like any other, so this is one of the
    // two transcripts expected below.
    write(transcript(u".hidden"_s, u"h.jsonl"_s), line("user", "2025-06-11T12:00:00Z"));
    write(m_projects + "/top.jsonl"_L1, line("user", "2025-06-11T13:00:00Z"));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    const auto week = report(reader);
    QVERIFY(week);
    QCOMPARE(reader.files().size(), std::size_t(2));
    // The prompts that count are at 09:00 and 12:00 and the others at different hours, so a file
    // taken by mistake would raise the total above 2.
    QCOMPARE(week->totalMinutes, 2);
}

void TestTranscriptActivity::pipesAreNeverOpened()
{
    const QString pipe = transcript(u"-nowhere-app"_s, u"pipe.jsonl"_s);
    // The name ends in .jsonl, so only the kind of file tells it apart from a transcript. Nobody
    // writes to the pipe, and opening one for reading normally waits for a writer.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    write(transcript(u"-nowhere-app"_s, u"s.jsonl"_s), line("user", "2025-06-11T09:00:00Z"));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    const auto week = report(reader); // would block on the pipe if it were opened
    QVERIFY(week);
    QCOMPARE(week->totalMinutes, 1);
    QVERIFY(!reader.files().contains(pipe));
}

void TestTranscriptActivity::transcriptOlderThanTheWindow()
{
    const QString old = transcript(u"-nowhere-app"_s, u"old.jsonl"_s);
    write(old, line("user", "2025-06-11T09:00:00Z"));
    // Has to follow write(), which sets a time inside the window. The prompt itself lies in the
    // current week, so a total of 0 minutes below shows that the modification time alone kept the
    // file from being opened.
    setModified(old, m_now.addDays(-10));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    const auto week = report(reader);
    QVERIFY(week);
    QVERIFY(week->hasOlder);
    QCOMPARE(reader.readsInLastReport(), 0);
    QCOMPARE(week->totalMinutes, 0);

    // Browsing back two weeks reads it; its entry stays when the current week is asked for again.
    const auto earlier = report(reader, 2);
    QVERIFY(earlier);
    QCOMPARE(reader.readsInLastReport(), 1);
    QCOMPARE(reader.files().at(old).messages.size(), std::size_t(1));
    QVERIFY(report(reader));
    QCOMPARE(reader.files().at(old).messages.size(), std::size_t(1));
}

void TestTranscriptActivity::spanBeforeTheWindowMakesOlder()
{
    write(transcript(u"-nowhere-app"_s, u"s.jsonl"_s), line("user", "2025-06-11T09:00:00Z"));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    QVERIFY(!report(reader)->hasOlder);
    // Modified within the window, so it is read, and its first prompt lies weeks before the first
    // day.
    write(transcript(u"-nowhere-app"_s, u"long.jsonl"_s),
        line("user", "2025-05-20T09:00:00Z") + line("user", "2025-06-11T09:00:00Z"));
    const auto week = report(reader);
    QVERIFY(week->hasOlder);
    // The early prompt only sets hasOlder; it is not moved onto the first day of the window.
    QCOMPARE(week->days.front().minutes, 0);
    // Still older on the next call, when nothing is read.
    QVERIFY(report(reader)->hasOlder);
    QCOMPARE(reader.readsInLastReport(), 0);
}

void TestTranscriptActivity::unchangedRefreshFollowsTheWindowAndTheColours()
{
    write(transcript(u"-nowhere-app"_s, u"s.jsonl"_s), line("user", "2025-06-11T09:00:00Z"));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    const auto first = report(reader);
    QCOMPARE(first->projects.at(0).color, 0);

    // Another report (an older week in the details view, say) may change the colour memory.
    m_settings.setValue(u"weekProjectColors"_s, uR"({"/nowhere/app":[4,0]})"_s);
    // No transcript has changed, so a report reused as it was would still show colour 0. The
    // colours have to be looked up in the settings again even when nothing is read.
    const auto recoloured = report(reader);
    QCOMPARE(reader.readsInLastReport(), 0);
    QCOMPARE(recoloured->projects.at(0).color, 4);

    // A day later the window has moved on.
    const auto tomorrow = reader.reportNow(0, m_now.addDays(1), m_calendar);
    QCOMPARE(tomorrow->days.front().date, first->days.at(1).date);
    // The prompt was made on the last of the seven days, index 6. One day later the same day
    // stands at index 5, although no file was read again.
    QCOMPARE(tomorrow->days.at(5).minutes, 1);
}

void TestTranscriptActivity::weeksKept_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("weeks");
    // Days are cut down to whole weeks, but never below one: 30 / 7 gives 4, 13 / 7 gives 1, and 6
    // or 0 days still give 1.
    QTest::newRow("30 days") << QByteArray(R"({"cleanupPeriodDays":30})") << 4;
    QTest::newRow("14 days") << QByteArray(R"({"cleanupPeriodDays":14})") << 2;
    QTest::newRow("13 days") << QByteArray(R"({"cleanupPeriodDays":13})") << 1;
    QTest::newRow("7 days") << QByteArray(R"({"cleanupPeriodDays":7})") << 1;
    QTest::newRow("6 days") << QByteArray(R"({"cleanupPeriodDays":6})") << 1;
    QTest::newRow("0 days") << QByteArray(R"({"cleanupPeriodDays":0})") << 1;
    QTest::newRow("fraction") << QByteArray(R"({"cleanupPeriodDays":21.9})") << 3;
    QTest::newRow("a year") << QByteArray(R"({"cleanupPeriodDays":365})") << 52;
    // From here on the file holds no usable number of days, and the result is the same 4 as for 30
    // days.
    QTest::newRow("as text") << QByteArray(R"({"cleanupPeriodDays":"30"})") << 4;
    QTest::newRow("missing key") << QByteArray(R"({"hooks":{}})") << 4;
    QTest::newRow("not an object") << QByteArray("[30]") << 4;
    QTest::newRow("not JSON") << QByteArray("cleanupPeriodDays=30") << 4;
    QTest::newRow("no file") << QByteArray() << 4;
}

void TestTranscriptActivity::weeksKept()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, weeks);
    const QString path = m_home.filePath(u".claude/settings.json"_s);
    // init() clears only the projects folder, so the settings of the row before are still here.
    // The last row needs the file to be missing.
    QFile::remove(path);
    if (!settings.isEmpty()) {
        // The block closes the file, and so flushes it, before weeksKept() opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    QCOMPARE(TranscriptActivity::weeksKept(path), weeks);
}

void TestTranscriptActivity::asynchronousReportArrivesOnTheCallersThread()
{
    write(transcript(u"-nowhere-app"_s, u"s.jsonl"_s), line("user", "2025-06-11T09:00:00Z"));
    TranscriptActivity reader(m_settings, m_executor, m_projects);
    QObject context;
    std::optional<WeekReport> received;
    QThread* thread = nullptr;
    bool done = false;
    reader.report(0, m_now, m_calendar, &context, [&](std::optional<WeekReport> result) {
        received = std::move(result);
        thread = QThread::currentThread();
        done = true;
    });
    // The result is delivered through this thread's event loop, which QTRY_VERIFY keeps running
    // while it waits. done is set last, so the other two variables are filled in once it is true.
    QTRY_VERIFY(done);
    QCOMPARE(thread, QThread::currentThread());
    QVERIFY(received);
    QCOMPARE(received->totalMinutes, 1);
    // Serialised with the synchronous entry: the same cache, nothing left to read.
    QVERIFY(report(reader));
    QCOMPARE(reader.readsInLastReport(), 0);
}

void TestTranscriptActivity::asynchronousReportGoesThroughTheExecutor()
{
    write(transcript(u"-nowhere-app"_s, u"s.jsonl"_s), line("user", "2025-06-11T09:00:00Z"));
    ManualExecutor executor;
    TranscriptActivity reader(m_settings, executor, m_projects, 3);
    QObject context;
    std::optional<WeekReport> received;
    int calls = 0;
    reader.report(0, m_now, m_calendar, &context, [&](std::optional<WeekReport> result) {
        received = std::move(result);
        ++calls;
    });
    // Asking for a report only queues one job on the worker pool. Nothing has been read yet.
    QCOMPARE(executor.pools(), QStringList{ TranscriptActivity::workerPool });
    QCOMPARE(executor.pendingMain(), 0);
    // The report runs with the helpers it asked for still queued (the caller reads alone), and they find
    // the report over when they get to run; so does the clean-up after it.
    QVERIFY(executor.runDetached() >= 3);
    const QStringList pools = executor.pools();
    QCOMPARE(pools.first(), TranscriptActivity::workerPool);
    // After that first job, everything else queued belongs to the reader pool.
    QCOMPARE(pools.count(TranscriptActivity::readerPool), pools.size() - 1);
    // The report is finished, but its callback waits as a job for the main thread and must not
    // have run on the way.
    QCOMPARE(calls, 0);
    QCOMPARE(executor.runMain(), 1);
    QCOMPARE(calls, 1);
    QVERIFY(received);
    QCOMPARE(received->totalMinutes, 1);
    QCOMPARE(reader.readsInLastReport(), 1);
}

void TestTranscriptActivity::asynchronousReportForAGoneContextIsDropped_data()
{
    QTest::addColumn<bool>("beforeTheRead");
    QTest::newRow("gone before the report ran") << true;
    QTest::newRow("gone before the result came back") << false;
}

void TestTranscriptActivity::asynchronousReportForAGoneContextIsDropped()
{
    QFETCH(bool, beforeTheRead);
    write(transcript(u"-nowhere-app"_s, u"s.jsonl"_s), line("user", "2025-06-11T09:00:00Z"));
    ManualExecutor executor;
    TranscriptActivity reader(m_settings, executor, m_projects, 1);
    bool called = false;
    {
        QObject context;
        reader.report(0, m_now, m_calendar, &context, [&](std::optional<WeekReport>) { called = true; });
        // In the second row the report runs while the context is alive, so its result is already
        // queued for the main thread when the context goes. In the first row the job itself is
        // still waiting at that point.
        if (!beforeTheRead)
            QVERIFY(executor.runDetached() >= 1);
    }
    executor.runAll();
    QVERIFY(!called);
    QCOMPARE(executor.pendingMain(), 0);
}

void TestTranscriptActivity::reportQueuedWhenTheReaderGoesIsDropped()
{
    write(transcript(u"-nowhere-app"_s, u"s.jsonl"_s), line("user", "2025-06-11T09:00:00Z"));
    // Declared outside the block, so that it outlives the reader and still holds the reader's job.
    ManualExecutor executor;
    QObject context;
    bool called = false;
    {
        TranscriptActivity reader(m_settings, executor, m_projects, 1);
        reader.report(0, m_now, m_calendar, &context, [&](std::optional<WeekReport>) { called = true; });
    }
    // The queued job must not touch the reader it belonged to.
    QCOMPARE(executor.runAll(), 1);
    QVERIFY(!called);
}

void TestTranscriptActivity::memoryGivenBackAfterTheReaderWent()
{
    // A line longer than a thread holds on its own, so that the readers' memory has grown.
    const std::string text = line("user", "2025-06-11T09:00:00Z") + std::string(R"({"type":"user","pad":")")
        + std::string(3'000'000, 'x') + "\"}\n" + line("user", "2025-06-11T09:05:00Z");
    // As many transcripts as readers, each with its long line between two short ones.
    for (int i = 0; i < 3; ++i)
        write(transcript(u"-nowhere-app"_s, u"s%1.jsonl"_s.arg(i)), text);
    ManualExecutor executor;
    {
        TranscriptActivity reader(m_settings, executor, m_projects, 3);
        QVERIFY(report(reader));
    }
    // The clean-up and the helpers are still queued: they must not touch the reader that queued them.
    QVERIFY(executor.pendingDetached() >= 1);
    QVERIFY(executor.runAll() >= 1);
}

QTEST_GUILESS_MAIN(TestTranscriptActivity)
#include "tst_transcriptactivity.moc"
