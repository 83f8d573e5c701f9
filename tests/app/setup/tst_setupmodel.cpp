/*
 * Drives SetupModel with a fake clock, fake settings and a real temporary folder for the Claude
 * Code files. The trust and login states come from probes that read members of the fixture, so a
 * test changes a member and then refreshes the model or advances the clock to see the effect. The
 * hook state comes from the files on disk, which the tests alter through HookInstaller, the model
 * itself or writeSettings(). init() resets the folder, the settings and the probe values before
 * each row, but the clock keeps its time, so tests only advance it by relative steps.
 */
#include "TestSupport.h"
#include "app/setup/HookInstaller.h"
#include "app/setup/SetupModel.h"
#include "platform/fakes/FakeClock.h"
#include "platform/fakes/FakeSettings.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestSetupModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_temp;
    FakeClock m_clock;
    FakeSettings m_settings;
    bool m_trusted = true;
    bool m_login = false;
    // Counts calls of the trusted probe, which the timer test uses as its measure of refreshes.
    int m_probes = 0;

    Paths paths() const
    {
        return Paths(m_temp->filePath(u"home"_s), m_temp->filePath(u"data"_s), m_temp->filePath(u"config"_s),
            m_temp->filePath(u"run"_s));
    }
    // The probes capture this and read the members when called, not now, so a test can change the
    // state after the model is built.
    std::unique_ptr<SetupModel> makeModel()
    {
        SetupModel::Probes probes;
        probes.trusted = [this] {
            ++m_probes;
            return m_trusted;
        };
        probes.login = [this] { return m_login; };
        return std::make_unique<SetupModel>(paths(), m_settings, m_clock, probes);
    }
    void writeSettings(const QByteArray& bytes)
    {
        // Opening a file for writing doesn't create its folder, so that comes first.
        QVERIFY(QDir().mkpath(paths().claudeDir()));
        QFile file(paths().claudeSettings());
        // Replaces the earlier content; the file is flushed and closed when it goes out of scope
        // on return.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray settingsBytes() const
    {
        QFile file(paths().claudeSettings());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        // Drops a setupSeen value stored by the previous row.
        m_settings = FakeSettings();
        m_trusted = true;
        m_login = false;
        m_probes = 0;
    }

    void refreshSignalsOnlyChanges()
    {
        const auto model = makeModel();
        QSignalSpy changed(model.get(), &SetupModel::changed);
        model->refresh();
        model->refresh();
        model->refresh();
        // The spy was attached after construction, and even the first refresh stays silent: the
        // model already held the values the probes give.
        QCOMPARE(changed.count(), 0);
        m_login = true;
        model->refresh();
        QCOMPARE(changed.count(), 1);
        QVERIFY(model->login());
        m_trusted = false;
        model->refresh();
        QCOMPARE(changed.count(), 2);
        QVERIFY(!model->trusted());
    }

    void refreshesEverySecondUntilSeen()
    {
        const auto model = makeModel();
        model->start();
        QVERIFY(model->refreshing());
        // Taken after start(), so any probing done by construction or start() itself doesn't
        // disturb the counts below.
        const int atStart = m_probes;
        // Brackets the interval: nothing at 999 ms, one refresh at 1000 ms.
        m_clock.advance(std::chrono::milliseconds(999));
        QCOMPARE(m_probes, atStart);
        m_clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(m_probes, atStart + 1);
        // The hooks connected elsewhere show within a second.
        QVERIFY(!model->hooks());
        // install() returns something that tests true on failure, hence the negation.
        QVERIFY(!HookInstaller::install(paths()));
        m_clock.advance(std::chrono::seconds(1));
        QVERIFY(model->hooks());

        // A second start() does not run two timers.
        model->start();
        const int restarted = m_probes;
        m_clock.advance(std::chrono::seconds(3));
        // Three seconds give three probes; a second timer running alongside would give six.
        QCOMPARE(m_probes, restarted + 3);

        QVERIFY(!model->setupSeen());
        model->seen();
        QVERIFY(!model->refreshing());
        // seen() must store the flag in the settings as well as stop the timer.
        QCOMPARE(m_settings.value(u"setupSeen"_s), QVariant(true));
        QVERIFY(model->setupSeen());
        const int stopped = m_probes;
        m_clock.advance(std::chrono::seconds(5));
        QCOMPARE(m_probes, stopped);
    }

    void connectAndRemove()
    {
        // JSON cut off after the key, so it can't be parsed.
        writeSettings("{\"model\": ");
        const auto model = makeModel();
        model->connectHooks();
        QVERIFY(!model->hooks());
        QVERIFY(model->hookError());
        // Only the start of the message is fixed, so the text after it may vary.
        QVERIFY2(model->hookError()->startsWith(
                     u"Couldn't write the Claude Code settings: “settings.json” isn’t valid JSON"_s),
            qPrintable(*model->hookError()));
        // A failed connect must leave the user's file byte for byte as it was.
        QCOMPARE(settingsBytes(), QByteArray("{\"model\": "));

        // Removing from the broken file fails the same way; a later success clears the line.
        model->disconnectHooks();
        QVERIFY(model->hookError());
        writeSettings(R"({"model": "opus"})");
        model->connectHooks();
        QCOMPARE(model->hookError(), std::nullopt);
        QVERIFY(model->hooks());

        model->disconnectHooks();
        QCOMPARE(model->hookError(), std::nullopt);
        QVERIFY(!model->hooks());
        // The user's own key survives connecting and removing, but the file comes back indented
        // and with a final newline.
        QCOMPARE(settingsBytes(), QByteArray("{\n    \"model\": \"opus\"\n}\n"));
        // The script and the backups stay.
        QVERIFY(QFile::exists(paths().hookScript()));
        QVERIFY(!QDir(paths().claudeDir()).entryList({ u"settings.json.bak-*"_s }).isEmpty());

        // Nothing of ours left: removing again leaves the file exactly as it is.
        writeSettings(R"({"model":"opus"})");
        model->disconnectHooks();
        QCOMPARE(model->hookError(), std::nullopt);
        // The compact text without a final newline would change if the file were written out
        // again, so equal bytes show that it was left alone.
        QCOMPARE(settingsBytes(), QByteArray(R"({"model":"opus"})"));
    }

    void needsShowing_data()
    {
        QTest::addColumn<bool>("seen");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("hooks");
        QTest::addColumn<bool>("shows");
        // Counts through all eight combinations: bit 0 is seen, bit 1 trusted, bit 2 hooks. For
        // example, 5 is seen and hooks without trust, which shows the setup; only 7, with all
        // three set, doesn't.
        for (int bits = 0; bits < 8; ++bits) {
            const bool seen = bits & 1, trusted = bits & 2, hooks = bits & 4;
            QTest::addRow("seen %d trusted %d hooks %d", seen, trusted, hooks)
                << seen << trusted << hooks << !(seen && trusted && hooks);
        }
    }

    void needsShowing()
    {
        QFETCH(bool, seen);
        QFETCH(bool, trusted);
        QFETCH(bool, hooks);
        QFETCH(bool, shows);
        if (seen)
            m_settings.setValue(u"setupSeen"_s, u"true"_s); // as QSettings reads it back from its file
        if (hooks)
            QVERIFY(!HookInstaller::install(paths()));
        // In row 7 the model is built while trust is off. An answer from that old value would be
        // true, where false is expected.
        m_trusted = !trusted; // the state changes before the check, which reads it afresh
        const auto model = makeModel();
        m_trusted = trusted;
        QCOMPARE(model->needsShowing(), shows);
        // The fresh reading must also be kept in the model, not just used for the answer.
        QCOMPARE(model->trusted(), trusted);
    }
};

QTEST_GUILESS_MAIN(TestSetupModel)
#include "tst_setupmodel.moc"
