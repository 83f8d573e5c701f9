// The running application's cost: start-up to the listening line, and resident memory and CPU while it idles
// with two idle chats and with one working chat (the neon edge turning), each against a minimal Qt Widgets
// program started the same way in the same run. Needs an X display (run it under xvfb-run).
#include "BenchTiming.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int startRuns = 5;
constexpr int idleSeconds = 30;

struct Run
{
    QTemporaryDir home;
    QProcess process;
    double startMs = 0;

    explicit Run(const QString& program)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.path());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        process.start(program, {});
        if (!process.waitForStarted() || !process.waitForReadyRead(20'000)) {
            std::fprintf(stderr, "%s did not start\n", qPrintable(program));
            std::exit(1);
        }
        startMs = double(timer.nsecsElapsed()) / 1e6;
        process.readLine();
    }
    ~Run()
    {
        process.terminate();
        process.waitForFinished(10'000);
    }

    QString socket() const { return home.filePath(u"data/Morvane/agent.sock"_s); }
};

bool send(const QString& socket, const QByteArray& line)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    std::memcpy(
        address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, line.constData(), std::size_t(line.size()), MSG_NOSIGNAL) == line.size();
    char byte = 0;
    if (ok)
        (void)::recv(fd, &byte, 1, 0); // the server ends the connection once it has the message
    ::close(fd);
    return ok;
}

QByteArray event(const char* name, const char* session)
{
    return QByteArray(R"({"source":"claude","event":")") + name + R"(","payload":{"session_id":")" + session
        + R"(","cwd":"/tmp/)" + session + "\"}}\n";
}

// CPU seconds used so far (user and system) and resident memory in KiB, from /proc.
std::pair<double, qint64> usage(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    double cpu = 0;
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        cpu = double(fields.value(11).toLongLong() + fields.value(12).toLongLong())
            / double(::sysconf(_SC_CLK_TCK));
    }
    qint64 rss = 0;
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("VmRSS:"))
                rss = l.mid(6).trimmed().split(' ').value(0).toLongLong();
    return { cpu, rss };
}

struct Idle
{
    double cpuPercent = 0;
    qint64 rssKiB = 0;
};

Idle idle(Run& run)
{
    QThread::sleep(2);
    const auto [before, unused] = usage(run.process.processId());
    QThread::sleep(idleSeconds);
    const auto [after, rss] = usage(run.process.processId());
    return { (after - before) / idleSeconds * 100, rss };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString corvath = QStringLiteral(CORVATH_BINARY_DIR "/app/Corvath");
    const QString minimal = QCoreApplication::applicationDirPath() + u"/bench_minimal_widgets"_s;

    std::vector<double> corvathStart, minimalStart;
    for (int i = 0; i < startRuns; ++i) {
        corvathStart.push_back(Run(corvath).startMs);
        minimalStart.push_back(Run(minimal).startMs);
    }
    const double corvathMs = BenchTiming::median(corvathStart);
    const double minimalMs = BenchTiming::median(minimalStart);
    std::printf("start-up to the listening line: Corvath %.1f ms, minimal Qt Widgets %.1f ms, ratio %.2f\n",
        corvathMs, minimalMs, corvathMs / minimalMs);

    Idle baseline;
    {
        Run run(minimal);
        baseline = idle(run);
    }
    Idle twoIdle;
    {
        Run run(corvath);
        send(run.socket(), event("SessionStart", "one"));
        send(run.socket(), event("SessionStart", "two"));
        twoIdle = idle(run);
    }
    Idle working;
    {
        Run run(corvath);
        send(run.socket(), event("UserPromptSubmit", "busy"));
        working = idle(run);
    }
    std::printf("idle over %d s (CPU %% of one core, resident memory):\n", idleSeconds);
    std::printf("  minimal Qt Widgets      %6.2f %%  %7lld KiB\n", baseline.cpuPercent, baseline.rssKiB);
    std::printf("  Corvath, two idle chats %6.2f %%  %7lld KiB  memory ratio %.2f (target under 1.5)\n",
        twoIdle.cpuPercent, twoIdle.rssKiB, double(twoIdle.rssKiB) / double(baseline.rssKiB));
    std::printf("  Corvath, one working    %6.2f %%  %7lld KiB  (target: neon edge under 5 %% of a core)\n",
        working.cpuPercent, working.rssKiB);
    return 0;
}
