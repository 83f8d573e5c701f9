// Cost of one run of the hook program (installed as tav-hook.sh) for an event that does not wait (Stop with a
// small payload), against a listening server and with the app not running (no socket), next to the cost of
// starting /bin/sh and perl in the same run. Runs interleave so that machine load hits every row alike; the
// medians are printed with their ratios.

#include "bench/BenchTiming.h"
#include "store/hooksocket/HookConnection.h"
#include "store/hooksocket/SocketServer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

extern char** environ;

namespace {

double runOnce(const std::vector<QByteArray>& arguments, const QByteArray& input)
{
    int in[2];
    if (::pipe(in) != 0)
        std::abort();
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, in[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);

    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    ::close(in[0]);
    [[maybe_unused]] const ssize_t wrote = ::write(in[1], input.constData(), size_t(input.size()));
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(end - begin).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 400;

    QTemporaryDir home;
    const QString state = home.filePath(u"data/Morvane"_s);
    QDir().mkpath(state);
    const QString script = state + "/tav-hook.sh"_L1;
    QFile::copy(QStringLiteral(CORVATH_HOOK_PROGRAM), script);
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::atomic<int> received{ 0 };
    const auto server = std::make_shared<SocketServer>(
        state + "/agent.sock"_L1, [&](const QJsonObject&, const std::shared_ptr<HookConnection>& connection) {
            received.fetch_add(1);
            connection->close();
        });
    if (const auto error = server->start()) {
        std::fprintf(stderr, "socket error: %s\n", qPrintable(error->text()));
        return 1;
    }

    const QByteArray payload
        = R"({"session_id":"5c1b2f1e-0d55-4c8e-9a4b-3f6f0b7b8c11","transcript_path":"/home/me/.claude/projects/-home-me-src/5c1b2f1e.jsonl","cwd":"/home/me/src","hook_event_name":"Stop","stop_hook_active":false})"
          "\n";
    // The same script where the app is not running: a folder of its own without a socket.
    const QString absentState = home.filePath(u"absent/Morvane"_s);
    QDir().mkpath(absentState);
    const QString absentScript = absentState + "/tav-hook.sh"_L1;
    QFile::copy(script, absentScript);

    const std::vector<std::vector<QByteArray>> commands{
        { "/bin/sh", "-c", "true" },
        { "/usr/bin/perl", "-e", "1" },
        { QFile::encodeName(script), "claude", "Stop" },
        { QFile::encodeName(absentScript), "claude", "Stop" },
    };
    std::vector<std::vector<double>> times(commands.size());
    for (int round = 0; round < repetitions + 20; ++round) {
        for (size_t i = 0; i < commands.size(); ++i) {
            const double ms = runOnce(commands[i], payload);
            if (round >= 20) // warm-up
                times[i].push_back(ms);
            // The server handles the message after the script has gone; let it finish before the next row,
            // so that its work is not counted against the row that follows.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (i == 2 && received.load() <= round && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    const double sh = BenchTiming::median(times[0]);
    const double perl = BenchTiming::median(times[1]);
    const double hook = BenchTiming::median(times[2]);
    const double absent = BenchTiming::median(times[3]);
    std::printf("hook script, Stop event, %d runs each (median wall time per run)\n", repetitions);
    std::printf("  /bin/sh -c true                 %.3f ms\n", sh);
    std::printf("  perl -e 1                       %.3f ms\n", perl);
    std::printf("  tav-hook.sh Stop, app running   %.3f ms\n", hook);
    std::printf("  tav-hook.sh Stop, app absent    %.3f ms\n", absent);
    std::printf("  ratio running / perl -e 1   %.2f (target at most 1.5)\n", hook / perl);
    std::printf(
        "  ratio absent / perl -e 1    %.2f (target at most 0.65, the shell front's best)\n", absent / perl);
    std::printf("  ratio absent / sh -c true   %.2f\n", absent / sh);
    std::printf("  messages received %d of %d\n", received.load(), repetitions + 20);
    server->stop();
    return 0;
}
