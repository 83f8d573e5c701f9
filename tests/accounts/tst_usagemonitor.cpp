#include "TestSupport.h"
#include "accounts/UsageAnswer.h"
#include "accounts/UsageMonitor.h"
#include "platform/fakes/FakeClock.h"
#include "platform/fakes/ManualExecutor.h"
#include "support/NoChildLeft.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The accounts model as the monitor sees it, scripted by the test.
class FakeAccounts final : public UsageMonitor::Accounts
{
public:
    void sync(std::function<void()> then) override
    {
        ++syncs;
        if (then)
            waiting.push_back(std::move(then));
        if (immediate)
            runWaiting();
    }
    int generation() const override { return gen; }
    bool switching() const override { return isSwitching; }
    std::optional<UsageLimits> lastSeen() const override { return seen; }
    void record(const std::optional<UsageLimits>& limits) override { recorded.push_back(limits); }

    void runWaiting()
    {
        auto jobs = std::move(waiting);
        waiting.clear();
        for (auto& job : jobs)
            job();
    }

    bool immediate = true;
    int syncs = 0;
    int gen = 0;
    bool isSwitching = false;
    std::optional<UsageLimits> seen;
    std::vector<std::optional<UsageLimits>> recorded;
    std::vector<std::function<void()>> waiting;
};

const QJsonObject good{ { u"rate_limits_available"_s, true },
    { u"rate_limits"_s, QJsonObject{ { u"five_hour"_s, QJsonObject{ { u"utilization"_s, 40 } } } } } };

UsageLimits fortyPercent()
{
    return *UsageAnswer::parse(good);
}

struct Rig
{
    FakeClock clock;
    ManualExecutor executor;
    FakeAccounts accounts;
    std::optional<QString> cli = u"/fake/claude"_s;
    QList<std::optional<QJsonObject>> answers; // one per ask, in order; none when empty
    int asks = 0;
    UsageMonitor monitor{ accounts, clock, executor, [this] { return cli; },
        [this](const QString&) {
            ++asks;
            return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        } };

    void read() { executor.runAll(); }
};

} // namespace

class TestUsageMonitor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // The query against a fake `claude` program that behaves in each of the ways a real one might.
    void askFakeProgram_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("atMostMs");
        QTest::newRow("answers") << QByteArray("ok") << true << true << 0 << 3000;
        QTest::newRow("answer in pieces") << QByteArray("split") << true << true << 0 << 3000;
        QTest::newRow("closes at once") << QByteArray("eof") << false << false << 0 << 1500;
        QTest::newRow("exits with a status") << QByteArray("exit") << false << false << 0 << 1500;
        QTest::newRow("silent until the bound") << QByteArray("silent") << false << false << 800 << 3000;
        QTest::newRow("ignores SIGTERM") << QByteArray("ignore-term") << false << false << 800 << 3500;
        QTest::newRow("last line without line feed") << QByteArray("nolf") << false << false << 800 << 3000;
        QTest::newRow("no rate limits") << QByteArray("unavailable") << true << false << 0 << 3000;
        QTest::newRow("no inner response") << QByteArray("noinner") << true << false << 0 << 3000;
        QTest::newRow("endless output") << QByteArray("flood") << false << false << 0 << 3000;
    }

    void askFakeProgram()
    {
        QFETCH(QByteArray, mode);
        qputenv("FAKE_CLAUDE_MODE", mode);
        QElapsedTimer timer;
        timer.start();
        const std::optional<QJsonObject> answer = UsageMonitor::ask(QStringLiteral(FAKE_CLAUDE), 1s);
        const qint64 took = timer.elapsed();
        QTEST(answer.has_value(), "answered");
        QTEST(answer && UsageAnswer::parse(*answer).has_value(), "parses");
        QFETCH(int, atLeastMs);
        QFETCH(int, atMostMs);
        QVERIFY2(took >= atLeastMs && took <= atMostMs, qPrintable(QString::number(took)));
        QVERIFY(noChildLeft());
        qunsetenv("FAKE_CLAUDE_MODE");
    }

    void askSpeaksTheProtocolExactly()
    {
        const QString log = m_dir.path() + u"/claude.log"_s;
        qputenv("FAKE_CLAUDE_LOG", QFile::encodeName(log));
        qputenv("FAKE_CLAUDE_MODE", "ok");
        qputenv("CLAUDECODE", "1");
        qputenv("CLAUDE_CODE_ENTRYPOINT", "cli");
        qputenv("VSCODE_PID", "1");
        qputenv("ELECTRON_RUN_AS_NODE", "1");
        const std::optional<QJsonObject> answer = UsageMonitor::ask(QStringLiteral(FAKE_CLAUDE));
        for (const char* name : { "FAKE_CLAUDE_LOG", "FAKE_CLAUDE_MODE", "CLAUDECODE",
                 "CLAUDE_CODE_ENTRYPOINT", "VSCODE_PID", "ELECTRON_RUN_AS_NODE" })
            qunsetenv(name);
        QVERIFY(answer);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QStringList arguments, environment, input;
        QString folder;
        for (const QString& line : lines) {
            if (line.startsWith(u"arg "_s))
                arguments << line.mid(4);
            else if (line.startsWith(u"env "_s))
                environment << line.mid(4);
            else if (line.startsWith(u"line "_s))
                input << line.mid(5);
            else if (line.startsWith(u"cwd "_s))
                folder = line.mid(4);
        }
        QCOMPARE(arguments,
            (QStringList{ u"-p"_s, u"--input-format"_s, u"stream-json"_s, u"--output-format"_s,
                u"stream-json"_s, u"--verbose"_s, u"--settings"_s, u"{\"disableAllHooks\":true}"_s,
                u"--strict-mcp-config"_s, u"--no-session-persistence"_s }));
        QCOMPARE(folder, QDir(QDir::tempPath()).canonicalPath());
        QCOMPARE(input.join(u'\n') + u'\n', QString::fromUtf8(UsageAnswer::request()));
        QVERIFY(std::any_of(environment.begin(), environment.end(),
            [](const QString& v) { return v.startsWith(u"PATH="_s); }));
        QVERIFY(std::any_of(environment.begin(), environment.end(),
            [](const QString& v) { return v.startsWith(u"HOME="_s); }));
        for (const QString& variable : environment)
            QVERIFY2(!variable.startsWith(u"CLAUDE"_s) && !variable.startsWith(u"VSCODE_"_s)
                    && !variable.startsWith(u"ELECTRON_"_s),
                qPrintable(variable));
    }

    void findCLI()
    {
        const QString home = m_dir.path() + u"/home"_s;
        const QString bin = m_dir.path() + u"/bin"_s;
        const auto place = [](const QString& path, bool executable = true) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.setPermissions(executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
        };
        QCOMPARE(UsageMonitor::findCLI(home, bin), std::nullopt);
        const QString ext = home + u"/.cursor/extensions/anthropic.claude-code-"_s;
        place(ext + u"2.0.9-x/resources/native-binary/claude"_s);
        place(ext + u"2.0.10-x/resources/native-binary/claude"_s);
        QCOMPARE(UsageMonitor::findCLI(home, bin), ext + u"2.0.10-x/resources/native-binary/claude"_s);
        const QString vscode
            = home + u"/.vscode/extensions/anthropic.claude-code-1.0.0/resources/native-binary/claude"_s;
        place(vscode);
        QCOMPARE(UsageMonitor::findCLI(home, bin), vscode);
        place(bin + u"/claude"_s);
        QCOMPARE(UsageMonitor::findCLI(home, u"relative:"_s + bin), bin + u"/claude"_s);
        place(home + u"/.claude/local/claude"_s, false); // not executable: skipped
        QCOMPARE(UsageMonitor::findCLI(home, bin), bin + u"/claude"_s);
        place(home + u"/.local/bin/claude"_s);
        QCOMPARE(UsageMonitor::findCLI(home, bin), home + u"/.local/bin/claude"_s);
    }

    void refreshGating()
    {
        Rig rig;
        rig.answers = { good, good, good };
        rig.monitor.refresh(true);
        QVERIFY(rig.monitor.reading());
        rig.monitor.refresh(true); // ignored while reading
        rig.read();
        QCOMPARE(rig.asks, 1);
        QCOMPARE(rig.monitor.limits(), fortyPercent());
        QCOMPARE(rig.accounts.recorded.size(), size_t(1));
        rig.clock.advance(60s);
        rig.monitor.refresh(false); // exactly 60 seconds: nothing
        QVERIFY(!rig.monitor.reading());
        rig.clock.advance(1ms);
        rig.monitor.refresh(false);
        QVERIFY(rig.monitor.reading());
        rig.read();
        QCOMPARE(rig.asks, 2);
    }

    void noProgramClearsLimits()
    {
        Rig rig;
        rig.answers = { good };
        rig.monitor.refresh(true);
        rig.read();
        rig.cli.reset();
        const int syncs = rig.accounts.syncs;
        rig.monitor.refresh(true);
        QCOMPARE(rig.accounts.syncs, syncs + 1);
        QCOMPARE(rig.monitor.limits(), std::nullopt);
        QVERIFY(!rig.monitor.reading());
    }

    void retriesThenGivesUp()
    {
        Rig rig;
        rig.answers = { good };
        rig.monitor.refresh(true);
        rig.read();
        // Three failures: values kept after the first two, retries after 15 s then 60 s, gone after the
        // third.
        rig.monitor.refresh(true);
        rig.read();
        QCOMPARE(rig.monitor.limits(), fortyPercent());
        QVERIFY(rig.monitor.retryPending());
        rig.clock.advance(14s);
        QCOMPARE(rig.asks, 2);
        rig.clock.advance(1s);
        rig.read();
        QCOMPARE(rig.asks, 3);
        QCOMPARE(rig.monitor.limits(), fortyPercent());
        rig.clock.advance(59s);
        QCOMPARE(rig.asks, 3);
        rig.clock.advance(1s);
        rig.read();
        QCOMPARE(rig.asks, 4);
        QCOMPARE(rig.monitor.limits(), std::nullopt);
        QVERIFY(!rig.monitor.retryPending());
        // Used up: a later failure publishes none and schedules nothing.
        rig.clock.advance(61s);
        rig.monitor.refresh(false);
        rig.read();
        QVERIFY(!rig.monitor.retryPending());
        // A new account generation starts counting again.
        rig.accounts.gen = 1;
        rig.clock.advance(61s);
        rig.monitor.refresh(false);
        rig.read();
        QVERIFY(rig.monitor.retryPending());
    }

    void failureShowsRememberedUsageAged()
    {
        Rig rig;
        const QDateTime now = rig.clock.now();
        rig.accounts.seen
            = UsageLimits{ UsageWindow{ 95, now.addSecs(-1) }, UsageWindow{ 50, now.addSecs(3600) } };
        rig.monitor.refresh(true);
        rig.read();
        QVERIFY(rig.monitor.limits());
        QCOMPARE(rig.monitor.limits()->session, UsageWindow({ 0, std::nullopt }));
        QCOMPARE(rig.monitor.limits()->weekly, UsageWindow({ 50, now.addSecs(3600) }));
    }

    void accountChangeDuringARead()
    {
        Rig rig;
        rig.answers = { good, good };
        rig.monitor.refresh(true);
        rig.executor.runDetached();
        rig.accounts.gen = 1; // changed while the program was asked
        rig.executor.runMain(); // dropped, and the new account is read
        QCOMPARE(rig.monitor.limits(), std::nullopt);
        QVERIFY(rig.monitor.reading());
        rig.read();
        QCOMPARE(rig.asks, 2);
        QCOMPARE(rig.monitor.limits(), fortyPercent());
    }

    // The application quits while the program is asked: the read ends later and touches nothing of the
    // gone monitor.
    void quittingDuringAReadTouchesNothingOfTheGoneMonitor()
    {
        Rig rig;
        rig.answers = { good };
        auto monitor = std::make_unique<UsageMonitor>(
            rig.accounts, rig.clock, rig.executor, [&rig] { return rig.cli; },
            [&rig](const QString&) { return rig.answers.takeFirst(); });
        monitor->refresh(true);
        QCOMPARE(rig.executor.pendingDetached(), 1);
        monitor.reset();
        rig.executor.runAll();
        QCOMPARE(rig.executor.pendingMain(), 0);
    }

    void switchingStopsARead()
    {
        Rig rig;
        rig.answers = { good };
        rig.accounts.isSwitching = true;
        rig.monitor.refresh(true);
        QVERIFY(!rig.monitor.reading());
        rig.read();
        QCOMPARE(rig.asks, 0);
    }

    void accountChangedShowsTheNewAccountsMemory()
    {
        Rig rig;
        rig.answers = { good };
        rig.monitor.refresh(true);
        rig.read();
        rig.accounts.seen = UsageLimits{ std::nullopt, UsageWindow{ 10, std::nullopt } };
        rig.accounts.gen = 1;
        QSignalSpy changed(&rig.monitor, &UsageMonitor::changed);
        rig.monitor.accountChanged();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(rig.monitor.limits(), rig.accounts.seen);
        rig.accounts.seen.reset();
        rig.monitor.accountChanged();
        QCOMPARE(rig.monitor.limits(), std::nullopt);
    }

    void timerReadsEveryFiveMinutes()
    {
        Rig rig;
        rig.answers = { good, good, good };
        rig.monitor.start();
        rig.read();
        QCOMPARE(rig.asks, 1);
        rig.clock.advance(300s);
        rig.read();
        QCOMPARE(rig.asks, 2);
        rig.clock.advance(300s);
        rig.read();
        QCOMPARE(rig.asks, 3);
    }
};

QTEST_GUILESS_MAIN(TestUsageMonitor)
#include "tst_usagemonitor.moc"
