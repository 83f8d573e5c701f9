// The hook socket under load: 1,000 envelopes from 50 concurrent clients, each connecting, sending one line
// and reading until the server ends the connection (as the intake does for every event but a held request).
// Printed as messages per second and latency percentiles, next to a baseline in the same run: a bare
// single-threaded loop that accepts, reads to the newline and closes, without parsing or threads.

#include "BareSocketServer.h"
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
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int clients = 50;
constexpr int messages = 1000;

QByteArray envelope(int n)
{
    return R"({"event":"UserPromptSubmit","source":"claude","host":{"entrypoint":"cli","vscode_pid":"",)"
           R"("bundle":"","term_program":"ghostty","term_session":"","tty":"pts/3"},"payload":{"session_id":")"
        + QByteArray::number(n)
        + R"(","transcript_path":"/home/me/.claude/projects/-home-me-src/x.jsonl","cwd":"/home/me/src",)"
          R"("hook_event_name":"UserPromptSubmit","prompt":"Refactor the socket server so that every descriptor )"
          R"(is close-on-exec and add tests for it, then run the benchmarks again"}})"
          "\n";
}

struct Result
{
    double seconds = 0;
    std::vector<double> latencies; // milliseconds
};

// Sends `messages` envelopes from `clients` threads; each run is connect, send, read to the end.
Result load(const QString& path)
{
    const sockaddr_un address = BareSocketServer::addressOf(path);
    std::vector<std::vector<double>> perClient(clients);
    std::atomic<int> next{ 0 };
    const auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int n = next.fetch_add(1); n < messages; n = next.fetch_add(1)) {
                const QByteArray line = envelope(n);
                const auto start = Clock::now();
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                    std::abort();
                if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size())
                    std::abort();
                char buffer[256];
                while (::recv(fd, buffer, sizeof(buffer), 0) > 0) { }
                ::close(fd);
                perClient[size_t(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (const auto& some : perClient)
        result.latencies.insert(result.latencies.end(), some.begin(), some.end());
    std::sort(result.latencies.begin(), result.latencies.end());
    return result;
}

double percentile(const std::vector<double>& sorted, double p)
{
    return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

void print(const char* name, const Result& result)
{
    std::printf("  %-14s %8.0f messages/s   p50 %.3f ms   p99 %.3f ms   max %.3f ms\n", name,
        messages / result.seconds, percentile(result.latencies, 0.50), percentile(result.latencies, 0.99),
        result.latencies.back());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;

    const QString barePath = home.filePath(u"bare.sock"_s);
    int bareFD = -1;
    std::thread bare = BareSocketServer::start(barePath, bareFD);
    load(barePath); // warm-up
    const Result baseline = load(barePath);
    ::shutdown(bareFD, SHUT_RDWR);
    bare.join();
    ::close(bareFD);

    std::atomic<int> received{ 0 };
    const auto server = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s),
        [&](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
            if (message.contains(u"payload"_s))
                received.fetch_add(1);
            connection->close();
        });
    if (const auto error = server->start()) {
        std::fprintf(stderr, "socket error: %s\n", qPrintable(error->text()));
        return 1;
    }
    load(server->path()); // warm-up
    received = 0;
    const Result measured = load(server->path());
    server->stop();

    std::printf("hook socket, %d envelopes from %d concurrent clients\n", messages, clients);
    print("bare loop", baseline);
    print("SocketServer", measured);
    std::printf("  throughput ratio SocketServer / bare loop  %.2f\n", baseline.seconds / measured.seconds);
    std::printf("  p99 ratio SocketServer / bare loop         %.2f\n",
        percentile(measured.latencies, 0.99) / percentile(baseline.latencies, 0.99));
    std::printf("  messages handed to onMessage %d of %d\n", received.load(), messages);
    return 0;
}
