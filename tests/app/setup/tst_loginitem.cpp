/*
 * Checks that LoginItem writes, reads and removes the autostart entry, working on real files in a
 * temporary folder. The table-driven tests go two ways: one hands change() a program path and
 * decodes the written Exec line with execProgram(), the other writes an entry by hand and asks
 * enabled() about it. init() gives each row its own folder, and paths() derives its locations from
 * that folder, so no row sees an entry another one wrote. The last test goes through set(), which
 * takes no Paths and is steered by an environment variable instead.
 */
#include "TestSupport.h"
#include "app/setup/LoginItem.h"
#include "support/EnvironmentGuard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The program an Exec line starts, read back the way a desktop session reads it: the string escapes of the
// value first, then the one quoted argument, then the doubled "%".
QString execProgram(const QByteArray& entry)
{
    // If several Exec lines were present, the last would win. With none, value stays empty and the
    // quote check below reports it.
    QString value;
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            value = QString::fromUtf8(line.mid(5));
    }
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // One backslash in a path takes four in the file, because two layers escape it: a\b is
        // stored as a\\\\b, this pass leaves a\\b, and the argument loop leaves a\b. Likewise $ is
        // stored as \\$ and passes through \$. Swapping the two passes would decode these wrongly.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u's' ? u' ' : next == u'n' ? u'\n' : next == u't' ? u'\t' : next;
        } else {
            unescaped += value[i];
        }
    }
    // The bracketed results equal no program in the test table, so the caller's QCOMPARE fails and
    // prints the reason.
    if (!unescaped.startsWith(u'"') || !unescaped.endsWith(u'"'))
        return u"<not quoted>"_s;
    QString argument;
    // Starts after the opening quote and stops before the closing one.
    for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
        QChar c = unescaped[i];
        if (c == u'\\') {
            c = unescaped[++i];
            // Inside quotes a backslash may only stand before these four characters.
            if (c != u'"' && c != u'`' && c != u'$' && c != u'\\')
                return u"<bad escape>"_s;
        } else if (c == u'"' || c == u'`' || c == u'$') {
            return u"<unescaped reserved character>"_s;
        } else if (c == u'%') {
            // A lone % would start a field code such as %f, so the path 100%/%f has to arrive here
            // as 100%%/%%f.
            if (unescaped[++i] != u'%')
                return u"<field code>"_s;
        }
        argument += c;
    }
    return argument;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that can't be opened reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLoginItem : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_temp;
    // Builds on m_temp, so it may only be called once init() has run.
    Paths paths() const
    {
        return Paths(m_temp->filePath(u"home"_s), m_temp->filePath(u"data"_s), m_temp->filePath(u"config"_s),
            m_temp->filePath(u"run"_s));
    }

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        // Runs before each data row too. Assigning the new folder destroys the previous
        // QTemporaryDir, which removes its files.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
    }

    void onAndOff_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << u"/opt/Wendary/current/bin/Corvath"_s;
        QTest::newRow("space") << u"/home/me/My Apps/Wendary/current/bin/Corvath"_s;
        // Holds the four characters that need a backslash inside quotes, except the backslash
        // itself, which the next row covers.
        QTest::newRow("quotes and dollar") << u"/home/it's \"me\"/$HOME/`id`/Corvath"_s;
        QTest::newRow("backslash and percent") << u"/home/me/a\\b/100%/%f/Corvath"_s;
        QTest::newRow("non-ASCII") << u"/home/çağrı/Uygulamalar/Corvath"_s;
    }

    void onAndOff()
    {
        QFETCH(QString, program);
        const Paths p = paths();
        QVERIFY(!LoginItem::enabled(p));
        QCOMPARE(LoginItem::change(p, true, program), std::nullopt);
        QVERIFY(LoginItem::enabled(p));
        QCOMPARE(LoginItem::entryPath(p), p.configHome() + u"/autostart/wendary.desktop"_s);
        const QByteArray entry = readAll(LoginItem::entryPath(p));
        // Round trip: whatever escaping was written must decode to exactly the path passed in.
        QCOMPARE(execProgram(entry), program);

        const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
        // Fails rather than skips, so a machine without the validator can't pass unnoticed.
        if (validator.isEmpty())
            QFAIL("desktop-file-validate is missing; scripts/setup.sh installs it (desktop-file-utils)");
        QProcess validate;
        validate.start(validator, { LoginItem::entryPath(p) });
        QVERIFY(validate.waitForFinished(10000));
        const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
        // Any output counts as a failure, so a mere warning with exit code 0 is caught too. The
        // output becomes the failure message.
        QVERIFY2(validate.exitCode() == 0 && said.isEmpty(), said.constData());

        // Turning it on again rewrites the same entry; off removes it, twice is fine.
        QCOMPARE(LoginItem::change(p, true, program), std::nullopt);
        // Comparing the bytes shows that the second call neither appends to the entry nor changes
        // it.
        QCOMPARE(readAll(LoginItem::entryPath(p)), entry);
        QCOMPARE(LoginItem::change(p, false, program), std::nullopt);
        QVERIFY(!QFile::exists(LoginItem::entryPath(p)));
        QVERIFY(!LoginItem::enabled(p));
        QCOMPARE(LoginItem::change(p, false, program), std::nullopt);
    }

    void statusOfAnEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        const QByteArray base = "[Desktop Entry]\nType=Application\nName=Wendary\nExec=\"/x/Corvath\"\n";
        QTest::newRow("ours") << base << true;
        QTest::newRow("hidden") << base + "Hidden=true\n" << false;
        QTest::newRow("turned off") << base + "X-GNOME-Autostart-enabled=false\n" << false;
        QTest::newRow("turned on") << base + "X-GNOME-Autostart-enabled=true\n" << true;
        // The Hidden key counts only inside [Desktop Entry]; here it follows another group header,
        // so the entry stays on.
        QTest::newRow("key of another group") << base + "[Desktop Action x]\nHidden=true\n" << true;
        QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\nName=Wendary\n") << false;
        // The file exists but has no content, so existence alone doesn't make the item enabled.
        QTest::newRow("empty") << QByteArray() << false;
    }

    void statusOfAnEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        const Paths p = paths();
        // QFile creates no folders, so the autostart folder must exist before the entry is opened.
        QVERIFY(QDir().mkpath(p.configHome() + u"/autostart"_s));
        QFile file(LoginItem::entryPath(p));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(entry);
        // Closing flushes the buffered bytes; enabled() reads the file by its path and could
        // otherwise see it empty.
        file.close();
        QCOMPARE(LoginItem::enabled(p), enabled);
    }

    void aPathNoEntryCanHoldIsRefused()
    {
        const Paths p = paths();
        // Written as is, the line break would end the Exec line and make Hidden=true/Corvath a
        // line of its own. The call must return a message and leave no entry behind.
        const std::optional<QString> failed = LoginItem::change(p, true, u"/opt/a\nHidden=true/Corvath"_s);
        QVERIFY(failed);
        QVERIFY(!QFile::exists(LoginItem::entryPath(p)));
    }

    // The switch and the menu call set(), which follows XDG_CONFIG_HOME and shows its own failures.
    void setFollowsTheConfigFolderAndReportsFailures()
    {
        EnvironmentGuard environment;
        QStringList alerts;
        LoginItem::setAlert(
            [&](const QString& message, const QString& detail) { alerts << message << detail; });
        // The alert handler holds a reference to the local list alerts. Declared after that list,
        // this guard runs before the list is destroyed, also when a failed check returns early.
        const auto dropAlert = qScopeGuard([] { LoginItem::setAlert({}); });

        // The same folder that paths() names as its config folder, so enabled(paths()) looks where
        // set() writes.
        environment.set("XDG_CONFIG_HOME", QFile::encodeName(m_temp->filePath(u"config"_s)));
        LoginItem::set(true);
        QVERIFY(LoginItem::enabled(paths()));
        QCOMPARE(alerts, QStringList());
        LoginItem::set(false);
        QVERIFY(!LoginItem::enabled(paths()));

        // A file where the autostart folder belongs: nothing can be written, whoever runs the test.
        environment.set("XDG_CONFIG_HOME", QFile::encodeName(m_temp->filePath(u"blocked"_s)));
        QFile blocker(m_temp->filePath(u"blocked"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LoginItem::set(true);
        // The handler appends two strings per call, so a size of 2 means exactly one alert:
        // message first, then detail.
        QCOMPARE(alerts.size(), 2);
        QCOMPARE(alerts.at(0), u"Couldn’t change Launch at login"_s);
        QVERIFY2(alerts.at(1).contains(u"blocked"_s), qPrintable(alerts.at(1)));
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
