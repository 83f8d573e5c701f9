// The round trip of a held permission request through the real hook program: from the hook's start to the
// answer line on its standard output, with the store allowing the request as soon as its card is there,
// against the same hook run for an event that does not wait (Stop), into the same store. The difference is
// what holding and answering costs on top of one hook run; target: under 2 ms. Runs interleave so that
// machine load hits every row alike. A third row answers the same request at once on the connection thread,
// without the store, to split the difference into the hook's own wait and the store's work.

#include "BenchTiming.h"
#include "QuietStoreServices.h"
#include "bridges/fakes/FakeDesktopBridge.h"
#include "bridges/fakes/FakeTerminalBridge.h"
#include "bridges/fakes/FakeVSCodeBridge.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/fakes/FakeProcessProbe.h"
#include "platform/fakes/FakeSettings.h"
#include "store/AgentStore.h"
#include "store/hooksocket/AnswerLine.h"
#include "store/hooksocket/HookConnection.h"
#include "store/hooksocket/SocketServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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
using Steady = std::chrono::steady_clock;

extern char** environ;

namespace {

struct Run
{
    double line = 0; // ms from the start to the end of the first line on standard output; 0 without one
    double exit = 0; // ms from the start to the hook's exit
    QByteArray output;
};

// Starts the hook with `input` on standard input and reads its standard output to the end.
Run runHook(const std::vector<QByteArray>& arguments, const QByteArray& input)
{
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        std::abort();
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (const int fd : { in[0], in[1], out[0], out[1] })
        posix_spawn_file_actions_addclose(&actions, fd);

    Run run;
    const auto begin = Steady::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    ::close(in[0]);
    ::close(out[1]);
    [[maybe_unused]] const ssize_t wrote = ::write(in[1], input.constData(), size_t(input.size()));
    ::close(in[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        run.output.append(buffer, got);
        if (run.line == 0 && run.output.contains('\n'))
            run.line = std::chrono::duration<double, std::milli>(Steady::now() - begin).count();
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit = std::chrono::duration<double, std::milli>(Steady::now() - begin).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Each row has a chat of its own: a Stop handled after the next request would otherwise end that request's
// card unanswered, as a Stop does.
QByteArray hookInput(const char* session, const char* event, const char* extra)
{
    return QByteArray(R"({"session_id":")") + session
        + R"(","transcript_path":"/home/me/.claude/projects/-home-me-src/5c1b2f1e.jsonl",)"
          R"("cwd":"/home/me/src","hook_event_name":")"
        + event + "\"" + extra + "}\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 300;

    QTemporaryDir home;
    const Paths paths(
        home.path(), home.filePath(u"data"_s), home.filePath(u"config"_s), home.filePath(u"tmp"_s));
    QDir().mkpath(paths.stateDir());
    QFile::copy(QStringLiteral(CORVATH_HOOK_PROGRAM), paths.hookScript());
    QFile::setPermissions(paths.hookScript(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    SystemClock clock;
    ThreadExecutor executor;
    FakeSettings settings;
    FakeProcessProbe processes;
    FakeTerminalBridge terminal;
    FakeVSCodeBridge vscode;
    FakeDesktopBridge desktop;
    NoUsage usage;
    NoWeek week;
    AgentStore store(
        StoreServices{ clock, executor, settings, paths, processes, terminal, vscode, desktop, usage, week });
    // The user allows each request the moment its card is there.
    QObject::connect(
        &store, &AgentStore::changed, &store,
        [&store] {
            for (const AgentSession& session : store.sessions())
                if (session.permission && !session.permission->sending) {
                    store.decide(session.id, true, {});
                    return;
                }
        },
        Qt::QueuedConnection);
    const auto server = std::make_shared<SocketServer>(paths.socketPath(),
        [&store](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
            store.receive(message, connection);
        });
    if (const auto error = server->start()) {
        std::fprintf(stderr, "socket error: %s\n", qPrintable(error->text()));
        return 1;
    }

    // The same hook program beside a server that allows every request as soon as it is read.
    const Paths barePaths(
        home.path(), home.filePath(u"bare"_s), home.filePath(u"config"_s), home.filePath(u"tmp"_s));
    QDir().mkpath(barePaths.stateDir());
    QFile::copy(paths.hookScript(), barePaths.hookScript());
    const auto bare = std::make_shared<SocketServer>(
        barePaths.socketPath(), [](const QJsonObject&, const std::shared_ptr<HookConnection>& connection) {
            AnswerLine::send(*connection, { { u"behavior"_s, u"allow"_s } });
        });
    if (const auto error = bare->start()) {
        std::fprintf(stderr, "socket error: %s\n", qPrintable(error->text()));
        return 1;
    }

    const QByteArray hook = QFile::encodeName(paths.hookScript());
    const QByteArray bareHook = QFile::encodeName(barePaths.hookScript());
    const QByteArray request = hookInput("5c1b2f1e-0d55-4c8e-9a4b-3f6f0b7b8c11", "PermissionRequest",
        R"(,"permission_mode":"default","tool_name":"Bash","tool_input":{"command":"ls -la src","description":"List the sources"})");
    const QByteArray stop
        = hookInput("9e4d7a20-31c6-4f0b-8d52-6a1e0c3b7f94", "Stop", R"(,"stop_hook_active":false)");
    std::vector<double> held;
    std::vector<double> heldExit;
    std::vector<double> plain;
    std::vector<double> atOnce;
    int answered = 0;
    std::thread driver([&] {
        for (int round = 0; round < repetitions + 20; ++round) {
            const Run baseline = runHook({ hook, "claude", "Stop" }, stop);
            const Run permission = runHook({ hook, "claude", "PermissionRequest" }, request);
            const Run direct = runHook({ bareHook, "claude", "PermissionRequest" }, request);
            if (permission.output.contains(R"("behavior":"allow")"))
                ++answered;
            if (round < 20)
                continue; // warm-up
            plain.push_back(baseline.exit);
            held.push_back(permission.line > 0 ? permission.line : permission.exit);
            heldExit.push_back(permission.exit);
            atOnce.push_back(direct.line > 0 ? direct.line : direct.exit);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();
    server->stop();
    bare->stop();
    executor.waitForDone();

    const double base = BenchTiming::median(plain);
    const double line = BenchTiming::median(held);
    const double exit = BenchTiming::median(heldExit);
    const double direct = BenchTiming::median(atOnce);
    std::printf("held permission request through tav-hook.sh, %d runs each (median wall time per run)\n",
        repetitions);
    std::printf("  Stop, no wait, to exit                      %.3f ms\n", base);
    std::printf("  PermissionRequest allowed, to answer line   %.3f ms\n", line);
    std::printf("  PermissionRequest allowed, to exit          %.3f ms\n", exit);
    std::printf("  store's own cost (answer line - Stop)       %.3f ms (target under 2 ms)\n", line - base);
    std::printf("  ratio answer line / Stop                    %.2f\n", line / base);
    std::printf("  PermissionRequest answered at once, no store %.3f ms\n", direct);
    std::printf("    of which the hook's wait (at once - Stop)  %.3f ms\n", direct - base);
    std::printf("    of which the store (answer line - at once) %.3f ms\n", line - direct);
    std::printf("  requests answered %d of %d\n", answered, repetitions + 20);
    return answered == repetitions + 20 ? 0 : 1;
}
