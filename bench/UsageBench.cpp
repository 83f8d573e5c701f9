// What the accounts subsystem costs on top of the programs and services it uses, measured in one run:
// - one usage read through the real Claude Code CLI (the monitor's exact exchange) against starting the same
//   CLI with --version, runs interleaved;
// - the accounts model's sync with 50 saved logins against the Secret Service alone (reading the same item),
//   on a private GNOME Keyring.

#include "accounts/AccountRecords.h"
#include "accounts/Accounts.h"
#include "accounts/ClaudeLogin.h"
#include "accounts/UsageAnswer.h"
#include "accounts/UsageMonitor.h"
#include "bench/BenchTiming.h"
#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Settings.h"
#include "platform/fakes/FakeSettings.h"
#include "platform/keychain/CredentialsFile.h"
#include "platform/keychain/KeyringStore.h"
#include "support/PrivateKeyring.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

double ms(const std::function<void()>& job)
{
    const auto begin = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

QString loginFor(int i)
{
    return uR"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-bench-%1","accountUuid":"uuid-%1","refreshToken":"sk-ant-ort01-bench-%1","subscriptionType":"max"}})"_s
        .arg(i);
}

void usageAgainstVersion(const QString& cli)
{
    ChildProgram::Request version;
    version.program = cli;
    version.arguments = { u"--version"_s };
    version.environment = ChildProgram::environmentWithout({ u"CLAUDE"_s, u"VSCODE_"_s, u"ELECTRON_"_s });
    version.workingDirectory = QDir::tempPath();
    version.input = QByteArray();
    std::vector<double> reads, versions, answers;
    bool answered = true;
    for (int i = 0; i < 7; ++i) {
        versions.push_back(ms([&] { ChildProgram::run(version); }));
        reads.push_back(ms([&] { answered = UsageMonitor::ask(cli).has_value() && answered; }));
        // The program's own time to the answer, the same exchange timed at the moment the answer line came.
        UsageAnswer::LineReader reader;
        ChildProgram::Request request = UsageMonitor::query(cli);
        const auto begin = std::chrono::steady_clock::now();
        double answerMs = 0;
        request.watch = [&](const QByteArray& piece) {
            const bool done = reader.take(piece);
            if (done)
                answerMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                               .count();
            return done;
        };
        ChildProgram::run(request);
        answers.push_back(answerMs);
    }
    const double read = BenchTiming::median(reads), start = BenchTiming::median(versions),
                 answer = BenchTiming::median(answers);
    std::printf("usage read through the CLI: %.1f ms; CLI --version: %.1f ms; ratio %.2f (target 1.2)%s\n",
        read, start, read / start, answered ? "" : "  [some reads gave no answer]");
    std::printf(
        "usage read, ended and reaped: %.1f ms; the CLI's own answer in the same exchange: %.1f ms; ratio "
        "%.2f\n",
        read, answer, read / answer);
}

void syncAgainstKeyring(const QString& home)
{
    KeyringStore store(u"com.morvane.wendary.accounts.bench"_s, u"accounts"_s);
    QList<SavedLogin> saved;
    for (int i = 0; i < 50; ++i)
        saved.append({ u"uuid-%1"_s.arg(i), u"user%1@example.com"_s.arg(i, 2, 10, QChar(u'0')), {}, u"max"_s,
            *ClaudeLogin::text(*ClaudeLogin::object(loginFor(i))), {}, 1 });
    if (!store.save(SavedLogin::encode(saved))) {
        std::printf("sync: the private keyring did not take the saved logins\n");
        return;
    }
    CredentialsFile item(home + u"/.claude/.credentials.json"_s);
    item.write(loginFor(7), {});
    ClaudeLogin claude(item, home + u"/.claude.json"_s);
    FakeSettings settings;
    settings.setValue(u"accountSwitching"_s, true);
    SystemClock clock;
    ThreadExecutor executor;

    std::vector<double> syncs, loads;
    for (int i = 0; i < 9; ++i) {
        loads.push_back(ms([&] { store.load(); }));
        // A new model each time, so that every sync reads the saved logins too.
        Accounts accounts(claude, store, settings, clock, executor, [] { return std::nullopt; });
        syncs.push_back(ms([&] {
            QEventLoop loop;
            accounts.sync([&] { loop.quit(); });
            loop.exec();
        }));
        executor.waitForDone();
    }
    const double sync = BenchTiming::median(syncs), load = BenchTiming::median(loads);
    std::printf("sync with 50 saved logins: %.2f ms; Secret Service read alone: %.2f ms; ratio %.2f\n", sync,
        load, sync / load);
    store.remove();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString cli = QStringLiteral(CORVATH_SOURCE_DIR "/build/claude-code/node_modules/.bin/claude");

    auto* keyring = new PrivateKeyring; // lives to the end of the process, as its bus must
    const QString home = QDir::homePath();
    qputenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
    qputenv("DISABLE_TELEMETRY", "1");
    qputenv("DISABLE_ERROR_REPORTING", "1");
    qputenv("DISABLE_AUTOUPDATER", "1");
    qunsetenv("ANTHROPIC_API_KEY");
    QDir().mkpath(home + u"/.claude"_s);
    CredentialsFile(home + u"/.claude/.credentials.json"_s).write(loginFor(1), {});

    if (QFileInfo(cli).isExecutable())
        usageAgainstVersion(cli);
    else
        std::printf("usage read: the Claude Code CLI is not installed (scripts/setup.sh)\n");
    if (keyring->problem().isEmpty())
        syncAgainstKeyring(home);
    else
        std::printf("sync: %s\n", qPrintable(keyring->problem()));
    return 0;
}
