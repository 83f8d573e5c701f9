#include "TestSupport.h"
#include "support/SocketTestSupport.h"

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
};

QTEST_GUILESS_MAIN(TestDescriptorLimit)
#include "tst_descriptorlimit.moc"
