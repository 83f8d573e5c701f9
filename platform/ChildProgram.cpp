#include "platform/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool open() const { return m_fd >= 0; }
    void reset(int fd)
    {
        close();
        m_fd = fd;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

bool makePipe(Descriptor& read, Descriptor& write)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Writing into the input of a child that has gone raises SIGPIPE, which would end this whole process when
// nobody ignores it. The signal is held back on this thread for the run, and one that came is taken away
// before the mask is restored.
class SigpipeHeld
{
public:
    SigpipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~SigpipeHeld()
    {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&m_previous, SIGPIPE)) {
            const timespec zero{ 0, 0 };
            sigtimedwait(&m_pipe, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

private:
    sigset_t m_pipe;
    sigset_t m_previous;
};

int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

struct Child
{
    pid_t pid = -1;
    Descriptor pidfd;
    bool reaped = false;
    int waitStatus = 0;

    bool reapIfDone()
    {
        if (reaped)
            return true;
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            waitStatus = status;
        }
        return reaped;
    }

    // Whether the child has ended, without reaping it: while it is unreaped, its process group's number
    // cannot pass to another group.
    bool exitedUnreaped() const
    {
        siginfo_t info{};
        return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }

    // Waits up to `limit` for the child to end, leaving it unreaped; true when it did.
    bool awaitExit(Steady::duration limit) const
    {
        const auto until = Steady::now() + limit;
        while (!exitedUnreaped()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
            if (left.count() <= 0)
                return false;
            if (pidfd.open()) {
                pollfd one{ pidfd.get(), POLLIN, 0 };
                poll(&one, 1, int(left.count()) + 1);
            } else {
                const timespec slice{ 0, 5'000'000 };
                nanosleep(&slice, nullptr);
            }
        }
        return true;
    }

    // SIGTERM to the child's process group and, after the grace or as soon as the child has gone, SIGKILL
    // to what is left of the group (a descendant may ignore SIGTERM); then the child is reaped.
    void end(std::chrono::milliseconds grace)
    {
        if (reapIfDone())
            return;
        kill(-pid, SIGTERM);
        awaitExit(grace);
        kill(-pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        reaped = true;
        waitStatus = status;
    }
};

std::vector<std::string> toStrings(const QStringList& list)
{
    std::vector<std::string> strings;
    strings.reserve(size_t(list.size()));
    for (const QString& item : list)
        strings.push_back(item.toStdString());
    return strings;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& item : strings)
        result.push_back(item.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ChildProgram::Stop::Stop()
    : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ChildProgram::Stop::~Stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ChildProgram::Stop::request()
{
    m_requested = true;
    if (m_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
    }
}

QStringList ChildProgram::environmentWithout(const QStringList& prefixes)
{
    QStringList kept;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QString variable = QString::fromLocal8Bit(*entry);
        const QStringView name = QStringView(variable).left(variable.indexOf(u'='));
        bool dropped = false;
        for (const QString& prefix : prefixes)
            dropped = dropped || name.startsWith(prefix);
        if (!dropped)
            kept.append(variable);
    }
    return kept;
}

ChildProgram::Result ChildProgram::run(const Request& request, Stop* stop)
{
    Result result;
    if (stop && stop->requested()) {
        result.end = End::stopped;
        return result;
    }

    Descriptor outRead, outWrite, inRead, inWrite;
    if (!makePipe(outRead, outWrite))
        return result;
    const bool feeding = request.input.has_value();
    if (feeding && !makePipe(inRead, inWrite))
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feeding)
        posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    if (request.mergeErrors)
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string folder = request.workingDirectory.toStdString();
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    // Its own process group, so that ending it also ends what it started; default signal handling and an
    // empty mask whatever this process has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argumentStrings = toStrings(QStringList{ request.program } + request.arguments);
    std::vector<std::string> environmentStrings = toStrings(request.environment);
    std::vector<char*> argv = pointers(argumentStrings);
    std::vector<char*> envp = pointers(environmentStrings);

    SigpipeHeld sigpipe;
    Child child;
    const int spawned = posix_spawn(
        &child.pid, argumentStrings.front().c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return result;

    child.pidfd.reset(openPidfd(child.pid));
    outWrite.close();
    inRead.close();
    setNonBlocking(outRead.get());
    QByteArray pending;
    if (feeding) {
        setNonBlocking(inWrite.get());
        pending = *request.input;
        if (pending.isEmpty() && !request.keepInputOpen)
            inWrite.close();
    }

    const auto deadline = Steady::now() + request.timeLimit;
    qsizetype received = 0;
    std::optional<End> early;

    // Returns true when the run ends at this piece.
    const auto take = [&](const QByteArray& piece) {
        received += piece.size();
        if (received > request.outputLimit) {
            early = End::tooMuchOutput;
            return true;
        }
        if (request.keepOutput)
            result.output.append(piece);
        if (request.watch && request.watch(piece)) {
            early = End::watcherDone;
            return true;
        }
        return false;
    };
    // Reads what is there; true when the run ends (the watcher, the bound, or the end of the output).
    const auto drain = [&] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(outRead.get(), buffer, sizeof buffer);
            if (got > 0) {
                if (take(QByteArray(buffer, got)))
                    return true;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            outRead.close();
            if (request.watch && request.watch(QByteArray()))
                early = End::watcherDone;
            return true;
        }
    };

    bool exited = false;
    while (!early) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        if (left.count() <= 0) {
            early = End::timedOut;
            break;
        }
        pollfd fds[4];
        nfds_t count = 0;
        int outIndex = -1, inIndex = -1, childIndex = -1;
        if (outRead.open()) {
            outIndex = int(count);
            fds[count++] = { outRead.get(), POLLIN, 0 };
        }
        if (inWrite.open() && !pending.isEmpty()) {
            inIndex = int(count);
            fds[count++] = { inWrite.get(), POLLOUT, 0 };
        }
        if (child.pidfd.open()) {
            childIndex = int(count);
            fds[count++] = { child.pidfd.get(), POLLIN, 0 };
        }
        if (stop && stop->descriptor() >= 0)
            fds[count++] = { stop->descriptor(), POLLIN, 0 };
        // Without a pidfd the end of the child is looked for in short slices.
        const int wait = child.pidfd.open() ? int(left.count()) + 1 : int(qMin<qint64>(left.count() + 1, 20));
        const int ready = poll(fds, count, wait);
        if (ready < 0 && errno != EINTR)
            break;
        if (stop && stop->requested()) {
            early = End::stopped;
            break;
        }
        if (inIndex >= 0 && fds[inIndex].revents) {
            const ssize_t written = ::write(inWrite.get(), pending.constData(), size_t(pending.size()));
            if (written > 0)
                pending.remove(0, written);
            else if (written < 0 && errno != EAGAIN && errno != EINTR)
                pending.clear(); // the child closed its input; what it did not take is dropped
            if (pending.isEmpty() && !request.keepInputOpen)
                inWrite.close();
        }
        if (outIndex >= 0 && fds[outIndex].revents && drain() && early)
            break;
        const bool childDone = childIndex >= 0 ? fds[childIndex].revents != 0 : child.reapIfDone();
        if (childDone && child.reapIfDone()) {
            exited = true;
            // What it wrote before it went is still in the pipe; a descendant that keeps the pipe open does
            // not hold the run.
            if (outRead.open())
                drain();
            break;
        }
        if (!outRead.open() && !child.pidfd.open() && child.reapIfDone()) {
            exited = true;
            break;
        }
    }

    inWrite.close();
    outRead.close();
    if (!exited)
        child.end(request.grace);
    const bool byExit = WIFEXITED(child.waitStatus);
    result.status = byExit ? WEXITSTATUS(child.waitStatus) : WTERMSIG(child.waitStatus);
    result.end = early ? *early : byExit ? End::exited : End::signalled;
    return result;
}
