#include "TestSupport.h"
#include "support/SocketTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Lowers this process's descriptor limit to `room` above what is open now and, on fill(), takes every free
// descriptor. Everything is given back on destruction.
class DescriptorFill
{
public:
    explicit DescriptorFill(int room)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(openCount() + room);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorFill()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorFill(const DescriptorFill&) = delete;
    DescriptorFill& operator=(const DescriptorFill&) = delete;

    // Takes descriptors until none is free; true when the table is full (EMFILE).
    bool fill()
    {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return errno == EMFILE;
            m_fillers.push_back(fd);
        }
    }

    // Frees one descriptor for the next socket.
    void release()
    {
        ::close(m_fillers.back());
        m_fillers.pop_back();
    }

private:
    static int openCount()
    {
        int highest = 0;
        for (int fd = 0; fd < 65536; ++fd)
            if (::fcntl(fd, F_GETFD) >= 0)
                highest = fd + 1;
        return highest;
    }

    rlimit m_saved{};
    std::vector<int> m_fillers;
};

} // namespace

// The hook socket with no descriptor left in the process.
//
// Built with -fno-sanitize=vptr (see CMakeLists.txt): UndefinedBehaviorSanitizer checks a new dynamic type by
// writing into a pipe, and with no descriptor free it reports a false "invalid vptr".
class TestDescriptorLimit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void socketFailureNamesItsReason()
    {
        QTemporaryDir home;
        const auto server = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), nullptr);
        std::optional<SocketServer::Error> failed;
        {
            DescriptorFill fill(16);
            QVERIFY(fill.fill());
            failed = server->start();
        }
        QVERIFY(failed);
        QCOMPARE(failed->code, EMFILE);
        QCOMPARE(failed->text(), u"Too many open files"_s);
        QVERIFY(!server->start()); // with descriptors free again it starts
    }

    // Termination ends the run at once in every state of the accept loop, also while accept keeps failing for
    // want of a descriptor (on a shut-down socket too).
    void stopWhileNoDescriptorIsFree()
    {
        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const auto server
            = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), recorder.handler(true));
        QVERIFY(!server->start());
        std::vector<std::unique_ptr<SocketTest::Client>> hooks;
        {
            DescriptorFill fill(64);
            for (int i = 0; i < 8; ++i) { // accepted: their threads wait for a message
                hooks.push_back(std::make_unique<SocketTest::Client>(server->path()));
                QVERIFY(hooks.back()->connected());
            }
            // The connection threads start in their own time; one starting after the fill could take the
            // descriptor freed below for the next hook.
            std::this_thread::sleep_for(200ms);
            QVERIFY(fill.fill());
            fill.release();
            // Waits in the backlog: the server cannot take a descriptor for it.
            hooks.push_back(std::make_unique<SocketTest::Client>(server->path()));
            QVERIFY(hooks.back()->connected());
            std::this_thread::sleep_for(300ms); // lets the accept loop meet EMFILE; passes without it too

            std::atomic<bool> stopped = false;
            std::thread stopping([&] {
                server->stop();
                stopped = true;
            });
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!stopped && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            if (!stopped)
                qFatal("stop() did not return with no descriptor free");
            stopping.join();
        }
        QCOMPARE(server->listenFD(), -1);
        QVERIFY(!QFile::exists(server->path()));
        QCOMPARE(recorder.count(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestDescriptorLimit)
#include "tst_descriptorlimit.moc"
