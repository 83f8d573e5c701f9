/*
 * Exercises claudeExtensionLogs, toolStarted and hookRefused against log trees and log files
 * written to temporary folders. The refusal and started helpers build single log lines, logFile
 * joins such lines into a file under m_dir, and write puts the bytes on disk with a chosen
 * modification time. Lookup tests build their own config folder, whereas the reading tests share
 * m_dir, where a file name used again replaces the earlier file. Table-driven tests take their
 * rows from the slot of the same name ending in _data, which Qt Test calls first.
 */
#include "TestSupport.h"
#include "store/ExtensionLogs.h"
#include "support/EnvironmentGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The moment from which a refusal counts in the hookRefused tests. It is in UTC because the stamps
// it is compared with end in Z.
const QDateTime now = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

// Path below a window folder. The lookup tests append it to names such as
// "Code/logs/20250601T100000/window1".
const QString extensionLog = u"exthost/Anthropic.claude-code/Claude VSCode.log"_s;

// A line of the extension's log in which Claude Code reports that it refused the hook's answer.
QByteArray refusal(const QByteArray& tool, const QByteArray& stamp)
{
    // The line carries two times: the leading one is fixed at 12:00:01.234 and only the stamp
    // after the marker varies. A stamp of 11:59:59.999Z is expected not to count although the
    // leading time is later than 12:00, so the result must rest on the stamp.
    return "2025-06-01 12:00:01.234 [info] From claude: " + stamp + " [DEBUG] Hook PermissionRequest:" + tool
        + " (PermissionRequest) error: hook returned an invalid decision";
}

QByteArray started(const QByteArray& id)
{
    // The id ends the line, so in a file built by logFile the newline follows it directly. That
    // matters to the tests that tell an id from a longer one beginning the same way.
    return "2025-06-01 12:00:02.000 [info] From claude: 2025-06-01T12:00:01.990Z [DEBUG] executing tool Bash "
           "toolUseId="
        + id;
}

} // namespace

class TestExtensionLogs : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so its files stay from one test to the next until they are
    // overwritten.
    QTemporaryDir m_dir;

    // Creates missing parent folders, then replaces the file. The age is in seconds before the
    // present: 10 dates the file ten seconds back, and -100 dates it 100 seconds ahead. Returns
    // false if any step fails, including a short write.
    bool write(const QString& path, const QByteArray& content, double age = 0)
    {
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return false;
        file.flush(); // a later flush would stamp the file again
        return file.setFileTime(
            QDateTime::currentDateTimeUtc().addMSecs(qint64(-age * 1000)), QFileDevice::FileModificationTime);
    }

    // Ends every line with a newline, the last one too, so a line takes its size plus one byte in
    // the file. The tests that place a cut at an exact byte count on this. An empty list gives an
    // empty file.
    QString logFile(const QString& name, const QList<QByteArray>& lines)
    {
        const QString path = m_dir.filePath(name);
        QByteArray content;
        for (const QByteArray& line : lines)
            content += line + '\n';
        if (!write(path, content))
            qFatal("cannot write the log");
        return path;
    }

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void findsRecentLogs_data()
    {
        QTest::addColumn<QStringList>("files"); // "<path>|<age in seconds>"
        QTest::addColumn<double>("within");
        QTest::addColumn<QStringList>("expected");

        // The extension's log in one window folder of one run of an editor.
        const auto at
            = [](const char* folder) -> QString { return QString::fromUtf8(folder) + u'/' + extensionLog; };
        // The age goes behind the last bar of the string, where findsRecentLogs splits it off
        // again.
        const auto aged
            = [](const QString& path, int age) -> QString { return path + u'|' + QString::number(age); };
        const QString w1 = at("Code/logs/20250601T100000/window1");
        const QString w2 = at("Code/logs/20250601T100000/window2");
        const QString w3 = at("Code/logs/20250601T100000/window3");

        QTest::newRow("recent log") << QStringList{ aged(w1, 10) } << 600.0 << QStringList{ w1 };
        QTest::newRow("too old") << QStringList{ aged(w1, 700) } << 600.0 << QStringList();
        QTest::newRow("written in the future") << QStringList{ aged(w1, -100) } << 600.0 << QStringList{ w1 };
        // The limit is one day, 86400 seconds, so window3 at 90000 is left out while the other two
        // logs of the same run are both returned.
        QTest::newRow("several windows")
            << QStringList{ aged(w1, 10), aged(w2, 20), aged(w3, 90000) } << 86400.0 << QStringList{ w1, w2 };
        QTest::newRow("only window folders")
            << QStringList{ aged(at("Code/logs/20250601T100000/sharedprocess"), 10),
                   aged(u"Code/logs/20250601T100000/main.log"_s, 10) }
            << 600.0 << QStringList();
        QTest::newRow("window without the extension")
            << QStringList{ aged(u"Code/logs/20250601T100000/window1/exthost/vscode.git/Git.log"_s, 10) }
            << 600.0 << QStringList();
        // Run folders are named by their start: the greatest name is the current run whatever its dates.
        QTest::newRow("greatest run name wins")
            << QStringList{ aged(at("Code/logs/20250601T090000/window1"), 10), aged(w1, 5000) } << 600.0
            << QStringList();
        // A hidden entry does not count as a run, even when it holds a complete window folder with
        // a fresh log.
        QTest::newRow("only hidden entries in logs")
            << QStringList{ aged(at("Cursor/logs/.staging/window1"), 10), aged(u"Cursor/logs/.keep"_s, 10) }
            << 600.0 << QStringList();
        QTest::newRow("logs is a file")
            << QStringList{ aged(u"Cursor/logs"_s, 10) } << 600.0 << QStringList();
        // The files are created in a different order from the expected one, and the comparison is
        // order-sensitive, so the sorting has to come from the lookup.
        QTest::newRow("editors in name order")
            << QStringList{ aged(at("VSCodium/logs/20250601T080000/window1"), 10),
                   aged(at("Code/logs/20250601T080000/window1"), 10),
                   aged(at("Code - Insiders/logs/20250601T080000/window4"), 10),
                   aged(at("Cursor/logs/20250601T080000/window1"), 10) }
            << 600.0
            << QStringList{ at("Code/logs/20250601T080000/window1"),
                   at("Code - Insiders/logs/20250601T080000/window4"),
                   at("Cursor/logs/20250601T080000/window1"), at("VSCodium/logs/20250601T080000/window1") };
        // Hidden names are skipped among the runs but not among the editor folders.
        QTest::newRow("hidden editor folder")
            << QStringList{ aged(at(".windsurf/logs/20250601T080000/window1"), 10) } << 600.0
            << QStringList{ at(".windsurf/logs/20250601T080000/window1") };
        // The git entry does have a logs folder, but it holds a plain file and no run folder.
        QTest::newRow("other programs' folders") << QStringList{ aged(u"autostart/x.desktop"_s, 10),
            aged(u"user-dirs.dirs"_s, 10), aged(u"git/logs/HEAD"_s, 10) }
                                                 << 600.0 << QStringList();
        QTest::newRow("nothing") << QStringList() << 600.0 << QStringList();
    }

    void findsRecentLogs()
    {
        QFETCH(QStringList, files);
        QFETCH(double, within);
        QFETCH(QStringList, expected);

        QTemporaryDir config;
        for (const QString& file : files) {
            const qsizetype bar = file.lastIndexOf(u'|');
            QVERIFY(write(config.filePath(file.left(bar)), "log\n", file.mid(bar + 1).toDouble()));
        }
        // The results are absolute, while the rows are written relative to the config folder. Each
        // path is checked to lie inside that folder, then loses the folder name and the slash
        // after it.
        QStringList found = ::claudeExtensionLogs(within, config.path(), QDateTime::currentDateTimeUtc());
        for (QString& path : found) {
            QVERIFY(path.startsWith(config.path() + u'/'));
            path.remove(0, config.path().size() + 1);
        }
        QCOMPARE(found, expected);
    }

    void keepsOnlyLogsWrittenLessThanWithinAgo()
    {
        QTemporaryDir config;
        const QString path = config.filePath(QString(u"Code/logs/20250601T100000/window1/"_s + extensionLog));
        QVERIFY(write(path, "log\n"));
        // The time is read back from the file and the current time is passed in, so the limit is
        // tested to the millisecond without depending on the clock: 599.999 seconds is kept,
        // exactly 600 is not.
        const QDateTime modified = QFileInfo(path).lastModified();
        QCOMPARE(::claudeExtensionLogs(600, config.path(), modified.addMSecs(599'999)), QStringList{ path });
        QCOMPARE(::claudeExtensionLogs(600, config.path(), modified.addSecs(600)), QStringList());
    }

    void missingConfigFolderGivesNothing()
    {
        QCOMPARE(::claudeExtensionLogs(600, m_dir.filePath(u"missing"_s), now), QStringList());
    }

    void defaultsToTheUserConfigFolder()
    {
        QTemporaryDir config;
        const QString path = config.filePath(QString(u"Code/logs/20250601T100000/window1/"_s + extensionLog));
        QVERIFY(write(path, "log\n"));
        EnvironmentGuard environment;
        // With no folder argument the lookup has to take the config folder from this variable.
        environment.set("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QCOMPARE(::claudeExtensionLogs(600), QStringList{ path });
    }

    void toolStarted()
    {
        const QString quiet
            = logFile(u"quiet.log"_s, { "2025-06-01 11:00:00.000 [info] Claude Code started" });
        // Bytes that are not UTF-8 do not stop toolStarted from finding an id, unlike hookRefused,
        // which gives up on such a log.
        const QString busy = logFile(u"busy.log"_s, { started("toolu_01AbCdEf"), "\xff\xfe not UTF-8" });
        const QString missing = m_dir.filePath(u"missing.log"_s);

        // The leading colons are needed: inside the class the plain name finds this test slot,
        // which takes no arguments.
        QVERIFY(::toolStarted(u"toolu_01AbCdEf"_s, { missing, quiet, busy }));
        QVERIFY(!::toolStarted(u"toolu_01AbCdEf"_s, { quiet, missing }));
        QVERIFY(!::toolStarted(u"toolu_01Other"_s, { quiet, busy }));
        // The whole id: a call whose id only begins with it is another call.
        QVERIFY(!::toolStarted(u"toolu_01AbCd"_s, { busy }));
        // The longer id comes first, so a match that turns out to be only a prefix must not end
        // the search.
        QVERIFY(::toolStarted(u"toolu_01AbCdEf"_s,
            { logFile(u"two.log"_s, { started("toolu_01AbCdEfGh"), started("toolu_01AbCdEf") }) }));
        QVERIFY(!::toolStarted(u"toolu_01AbCdEf"_s, {}));
        // An empty id names no call, though every started call begins with the marker.
        QVERIFY(!::toolStarted(QString(), { busy }));
        // An endless device and a folder must both give false rather than keep the reader going.
        QVERIFY(!::toolStarted(u"toolu_01AbCdEf"_s, { u"/dev/zero"_s, m_dir.path() }));
    }

    void toolStartedReadsOnlyTheLast2MB()
    {
        const QByteArray filler(1000, 'x');
        QList<QByteArray> lines{ started("toolu_01Far") };
        // Each filler line takes 1001 bytes, so 2100 of them make 2,102,100. That pushes the first
        // line out of the tail whether 2 MB means 2,000,000 or 2,097,152 bytes.
        for (int i = 0; i < 2100; ++i)
            lines.append(filler);
        lines.append(started("toolu_01Near"));
        const QString path = logFile(u"long.log"_s, lines);
        QVERIFY(::toolStarted(u"toolu_01Near"_s, { path }));
        QVERIFY(!::toolStarted(u"toolu_01Far"_s, { path }));
    }

    void hookRefused_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<bool>("refused");

        // The same instant as the time hookRefused passes, so the row using it shows that the
        // limit is inclusive.
        const QByteArray after = "2025-06-01T12:00:00.000Z";
        QTest::newRow("refused after the decision")
            << QList{ refusal("Bash", "2025-06-01T12:00:00.500Z") } << true;
        QTest::newRow("refused at the moment") << QList{ refusal("Bash", after) } << true;
        QTest::newRow("refused before the decision")
            << QList{ refusal("Bash", "2025-06-01T11:59:59.999Z") } << false;
        QTest::newRow("other tool") << QList{ refusal("Edit", "2025-06-01T12:00:00.500Z") } << false;
        QTest::newRow("tool name is only a prefix")
            << QList{ refusal("BashOutput", "2025-06-01T12:00:00.500Z") } << false;
        // Only the newest refusal line is looked at: its unreadable time ends the search in this log.
        QTest::newRow("newest refusal has no usable time") << QList{
            refusal("Bash", "2025-06-01T12:00:00.500Z"), refusal("Bash", "2025-06-01T12:00:01Z   xxxx")
        } << false;
        QTest::newRow("refusal line without the Claude marker is passed over")
            << QList{ refusal("Bash", "2025-06-01T12:00:00.500Z"),
                   "2025-06-01 12:00:02.000 [warn] Hook PermissionRequest:Bash (PermissionRequest) error"_ba }
            << true;
        QTest::newRow("other lines after the refusal") << QList{ refusal("Bash", "2025-06-01T12:00:00.500Z"),
            started("toolu_01X"), "[info] idle"_ba } << true;
        // The time is read as the 24 characters after the marker; an offset does not fit in them.
        QTest::newRow("time with an offset")
            << QList{ refusal("Bash", "2025-06-01T14:00:00.500+02:00") } << false;
        // This stamp has only 20 characters, so the 24 that are read also take in " [DE" from the
        // text behind it.
        QTest::newRow("time without a fraction") << QList{ refusal("Bash", "2025-06-01T12:00:01Z") } << false;
        QTest::newRow("invalid UTF-8 in the log")
            << QList{ refusal("Bash", "2025-06-01T12:00:00.500Z"), "caf\xe9"_ba } << false;
        QTest::newRow("empty log") << QList<QByteArray>() << false;
    }

    void hookRefused()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(bool, refused);
        const QString path = logFile(u"refused.log"_s, lines);
        QCOMPARE(::hookRefused({ path }, u"Bash"_s, now), refused);
    }

    void hookRefusedReadsEachLog()
    {
        // Each of the first three logs gives no answer for its own reason: an unreadable newest
        // time, invalid UTF-8, or no file. The search must go on to the next log each time. The
        // second check drops the last log to prove that the answer came from there.
        const QString undecided = logFile(u"undecided.log"_s,
            { refusal("Bash", "2025-06-01T12:00:00.500Z"), refusal("Bash", "not a time at all, no") });
        const QString broken
            = logFile(u"broken.log"_s, { refusal("Bash", "2025-06-01T12:00:00.500Z"), "\xc3(" });
        const QString refused = logFile(u"refused.log"_s, { refusal("Bash", "2025-06-01T12:00:03.000Z") });
        const QString missing = m_dir.filePath(u"missing.log"_s);

        QVERIFY(::hookRefused({ undecided, broken, missing, refused }, u"Bash"_s, now));
        QVERIFY(!::hookRefused({ undecided, broken, missing }, u"Bash"_s, now));
        QVERIFY(!::hookRefused({}, u"Bash"_s, now));
        QVERIFY(!::hookRefused({ u"/dev/zero"_s }, u"Bash"_s, now));
    }

    void hookRefusedReadsOnlyTheLast200000Bytes()
    {
        const QByteArray line = refusal("Bash", "2025-06-01T12:00:00.500Z");
        const QByteArray idle = "2025-06-01 12:00:02.000 [info] idle";
        const qsizetype fit = (200'000 - (line.size() + 1)) / (idle.size() + 1);
        QVERIFY(::hookRefused(
            { logFile(u"near.log"_s, QList{ line } << QList<QByteArray>(fit, idle)) }, u"Bash"_s, now));
        QVERIFY(!::hookRefused(
            { logFile(u"far.log"_s, QList{ line } << QList<QByteArray>(fit + 1, idle)) }, u"Bash"_s, now));
    }

    void hookRefusedSurvivesACutCharacter()
    {
        // Where the last 200,000 bytes begin inside a two-byte character, only that cut line is lost: the log
        // is still read, since a refusal it misses would leave the card waiting on a dialog that was never
        // answered.
        const QByteArray wide = QString(u"é"_s.repeated(99)).toUtf8(); // 198 bytes
        QList<QByteArray> lines;
        qsizetype size = 0;
        while (size < 210'000) {
            lines.append(wide);
            size += wide.size() + 1;
        }
        lines.append(refusal("Bash", "2025-06-01T12:00:00.500Z"));
        size += lines.last().size() + 1;
        // Move the cut onto the second byte of an "é" by lengthening the newest line.
        if ((size - 200'000) % (wide.size() + 1) % 2 == 0)
            lines.last().append(' ');
        const QString path = logFile(u"wide.log"_s, lines);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray content = written.readAll();
        // Checks the setup itself: a UTF-8 continuation byte has 10 as its top two bits, so the
        // first byte of the tail really is the second half of a character. Without this the test
        // could pass without a cut character.
        QCOMPARE(quint8(content.at(content.size() - 200'000)) & 0xC0, 0x80);
        QVERIFY(::hookRefused({ path }, u"Bash"_s, now));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestExtensionLogs)
#include "tst_extensionlogs.moc"
