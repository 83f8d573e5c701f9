#include "TestSupport.h"
#include "support/SocketTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString corvath = QStringLiteral(CORVATH_BINARY_DIR "/app/Corvath");

bool isSocket(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The hook's view of an event that needs no answer: the message goes in and the connection ends.
bool answersHooks(const QString& path, const QByteArray& event = "Stop")
{
    SocketTest::Client hook(path);
    return hook.send("{\"event\":\"" + event + "\",\"payload\":{}}\n")
        && hook.readToEnd() == std::optional<QByteArray>(QByteArray());
}

// Lowers the soft limit of `resource` for the running process `pid`.
bool lowerLimit(pid_t pid, __rlimit_resource resource, qint64 value)
{
    rlimit limit{};
    if (::prlimit(pid, resource, nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(value);
    return ::prlimit(pid, resource, &limit, nullptr) == 0;
}

// The address space the process `pid` has mapped, in bytes.
qint64 addressSpace(pid_t pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// The status of every chat in a sessions.json, by id; empty when the file cannot be read.
QHash<QString, QString> savedStatuses(const QString& path)
{
    QHash<QString, QString> found;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array())
            found.insert(entry[u"id"_s].toString(), entry[u"status"_s].toString());
    return found;
}

} // namespace

class TestCorvath : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

    QString stateDir(const QString& data) const { return data + u"/Morvane"_s; }

    void start(QProcess& process, const QString& data, const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, m_home.path());
        environment.insert(u"XDG_DATA_HOME"_s, data);
        process.setProcessEnvironment(environment);
        process.start(corvath, arguments);
        QVERIFY(process.waitForStarted());
    }

    static QByteArray firstLine(QProcess& process)
    {
        while (!process.canReadLine())
            if (!process.waitForReadyRead(10000))
                return {};
        return process.readLine();
    }

    static void endWith(QProcess& process, int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void listensUntilStopped_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void listensUntilStopped()
    {
        QFETCH(int, signal);
        const QString data = m_home.filePath(u"data-%1"_s.arg(signal));
        const QString socket = stateDir(data) + u"/agent.sock"_s;
        const QString marker = stateDir(data) + u"/log-hooks"_s;
        QVERIFY(QDir().mkpath(stateDir(data)));
        QFile file(marker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QProcess app;
        start(app, data, { u"--demo"_s });
        QCOMPARE(firstLine(app), "Corvath listening on " + QFile::encodeName(socket) + '\n');
        QVERIFY(!QFile::exists(marker));
        QVERIFY(isSocket(socket));
        QVERIFY(answersHooks(socket));
        // Outside an install the updater never runs, and the network and crypto libraries stay unloaded.
        QFile maps(u"/proc/%1/maps"_s.arg(app.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libQt6Widgets"));
        QVERIFY(!mapped.contains("libQt6Network") && !mapped.contains("libcrypto"));

        endWith(app, signal);
        QVERIFY(!QFileInfo::exists(socket));
        QCOMPARE(app.readAllStandardOutput(), QByteArray());
    }

    // With every descriptor taken (hooks waiting in the backlog that cannot be accepted) a termination signal
    // still ends the run at once, and the socket file goes.
    void endsAtTheDescriptorLimit()
    {
#if defined(__SANITIZE_ADDRESS__)
        // With no descriptor free UndefinedBehaviorSanitizer cannot probe memory and reports a false "invalid
        // vptr" for any dynamic type it has not checked yet, anywhere in the program (a timer of the usage
        // monitor, for instance). tst_descriptorlimit covers the server there under the sanitizers.
        QSKIP("the whole program at the descriptor limit needs a build without the sanitizers' vptr check");
#endif
        const QString data = m_home.filePath(u"data-full"_s);
        const QString socket = stateDir(data) + u"/agent.sock"_s;
        QProcess app;
        start(app, data);
        QVERIFY(firstLine(app).startsWith("Corvath listening on "));
        const pid_t pid = pid_t(app.processId());
        const qint64 open = QDir(u"/proc/%1/fd"_s.arg(pid)).entryList(QDir::Files | QDir::System).size();
        QVERIFY(lowerLimit(pid, RLIMIT_NOFILE, open + 4));

        std::vector<std::unique_ptr<SocketTest::Client>> hooks;
        for (int i = 0; i < 16; ++i) {
            hooks.push_back(std::make_unique<SocketTest::Client>(socket));
            QVERIFY(hooks.back()->connected());
        }
        endWith(app, SIGTERM);
        QVERIFY(!QFileInfo::exists(socket));
    }

    // Under a memory limit that large messages exhaust, the hooks that find no memory get no answer, and the
    // run goes on and ends normally, its socket file removed.
    void outOfMemoryOnConnectionThreads()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves more address space than any limit here allows");
#endif
        const QString data = m_home.filePath(u"data-memory"_s);
        const QString socket = stateDir(data) + u"/agent.sock"_s;
        QProcess app;
        start(app, data);
        QVERIFY(firstLine(app).startsWith("Corvath listening on "));
        const pid_t pid = pid_t(app.processId());
        // The limit sits just above what the running app maps once its start-up work is done: one hook
        // answered, and its address space unchanged for a while (a loaded machine starts threads late).
        // The hooks here make no chat, so nothing is painted: Qt's painter fills large areas on threads of
        // its own and waits for good when one of them cannot start, which is not what this test is about.
        QVERIFY(answersHooks(socket, "SessionEnd"));
        qint64 settled = addressSpace(pid);
        for (int same = 0, round = 0; same < 5 && round < 100; ++round) {
            QTest::qWait(100);
            const qint64 now = addressSpace(pid);
            same = now == settled ? same + 1 : 0;
            settled = now;
        }
        QVERIFY(lowerLimit(pid, RLIMIT_AS, settled + 48 * 1024 * 1024));

        const QByteArray part = "{\"event\":\"SessionEnd\",\"payload\":\"" + QByteArray(6 * 1024 * 1024, 'x');
        std::vector<std::unique_ptr<SocketTest::Client>> hooks;
        for (int i = 0; i < 10; ++i) {
            hooks.push_back(std::make_unique<SocketTest::Client>(socket));
            hooks.back()->send(part); // one that found no memory is closed before the end
        }
        for (const auto& hook : hooks)
            hook->send("\"}\n");
        for (const auto& hook : hooks)
            QCOMPARE(hook->readToEnd(), std::optional<QByteArray>(QByteArray()));
        hooks.clear();

        // The connection threads give their memory back as they end, which a loaded machine may delay.
        QTRY_VERIFY_WITH_TIMEOUT(answersHooks(socket, "SessionEnd"), 10000);
        endWith(app, SIGTERM);
        QVERIFY(!QFileInfo::exists(socket));
    }

    void newerInstanceKeepsItsSocket()
    {
        const QString data = m_home.filePath(u"data-shared"_s);
        const QString socket = stateDir(data) + u"/agent.sock"_s;
        QProcess first;
        start(first, data);
        QVERIFY(firstLine(first).startsWith("Corvath listening on "));
        QProcess second;
        start(second, data);
        QVERIFY(firstLine(second).startsWith("Corvath listening on "));

        endWith(first, SIGTERM);
        QVERIFY(isSocket(socket));
        QVERIFY(answersHooks(socket));

        endWith(second, SIGTERM);
        QVERIFY(!QFileInfo::exists(socket));
    }

    // A state folder planted as a link is refused, and nothing behind the link is touched.
    void linkedStateFolderIsLeftAlone()
    {
        const QString data = m_home.filePath(u"data-linked"_s);
        const QString target = m_home.filePath(u"elsewhere"_s);
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QFile::link(target, stateDir(data)));
        QFile marker(target + u"/log-hooks"_s);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();

        QProcess app;
        start(app, data);
        QCOMPARE(firstLine(app),
            "socket error: couldn't create the private folder " + QFile::encodeName(stateDir(data))
                + ": Not a directory\n");
        endWith(app, SIGTERM);
        QVERIFY(QFileInfo::exists(marker.fileName()));
        QVERIFY(!QFileInfo::exists(target + u"/agent.sock"_s));
    }

    void socketErrorIsPrintedAndTheRunGoesOn()
    {
        const QString data = m_home.filePath(QString(120, u'd'));
        QProcess app;
        start(app, data);
        QCOMPARE(firstLine(app), QByteArray("socket error: File name too long\n"));
        QCOMPARE(app.state(), QProcess::Running);
        endWith(app, SIGTERM);
    }

    // A launch brings an installed hook script up to date, installs none where there is none, and runs on
    // when the refresh fails.
    void launchRefreshesTheInstalledHookScript_data()
    {
        QTest::addColumn<QString>("installed"); // "file", "none" or "folder"
        QTest::newRow("outdated script") << u"file"_s;
        QTest::newRow("none installed") << u"none"_s;
        QTest::newRow("folder in its place") << u"folder"_s;
    }

    void launchRefreshesTheInstalledHookScript()
    {
        QFETCH(QString, installed);
        const QString data = m_home.filePath(u"data-script-"_s + installed);
        const QString script = stateDir(data) + u"/tav-hook.sh"_s;
        QVERIFY(QDir().mkpath(stateDir(data)));
        if (installed == "file"_L1) {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n# an older script\n");
        } else if (installed == "folder"_L1) {
            QVERIFY(QDir().mkpath(script));
        }
        QProcess app;
        start(app, data);
        QVERIFY(firstLine(app).startsWith("Corvath listening on "));
        if (installed == "file"_L1) {
            QFile shipped(QStringLiteral(CORVATH_HOOK_PROGRAM));
            QVERIFY(shipped.open(QIODevice::ReadOnly));
            QFile file(script);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), shipped.readAll());
            QVERIFY(QFileInfo(script).isExecutable());
        } else if (installed == "none"_L1) {
            QVERIFY(!QFileInfo::exists(script));
        } else {
            QVERIFY(QFileInfo(script).isDir());
        }
        endWith(app, SIGTERM);
    }

    // The running program keeps every chat in sessions.json and finds them again at the next start. With no
    // notch to answer it, a permission request is let go unanswered at once.
    void keepsChatsAcrossRuns()
    {
        const QString data = m_home.filePath(u"data-chats"_s);
        const QString saved = stateDir(data) + u"/sessions.json"_s;
        QProcess app;
        start(app, data);
        const QByteArray line = firstLine(app);
        QVERIFY(line.startsWith("Corvath listening on "));
        const QString socket = stateDir(data) + u"/agent.sock"_s;
        {
            SocketTest::Client hook(socket);
            QVERIFY(hook.send(R"({"event":"UserPromptSubmit","payload":{"session_id":"a","prompt":"fix it"}})"
                              "\n"));
            QCOMPARE(hook.readToEnd(), std::optional<QByteArray>(QByteArray()));
        }
        {
            SocketTest::Client hook(socket);
            QVERIFY(
                hook.send(R"({"event":"PermissionRequest","payload":{"session_id":"b","tool_name":"Bash",)"
                          R"("tool_input":{"command":"ls"}}})"
                          "\n"));
            QCOMPARE(hook.readToEnd(std::chrono::seconds(5)), std::optional<QByteArray>(QByteArray()));
        }
        const auto statuses = [&] { return savedStatuses(saved); };
        const QHash<QString, QString> expected{ { u"a"_s, u"working"_s }, { u"b"_s, u"needsInput"_s } };
        QTRY_COMPARE(statuses(), expected);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(saved).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        endWith(app, SIGTERM);

        // The next run restores both; the waiting chat has no request to rebuild and comes back idle.
        QProcess again;
        start(again, data);
        QVERIFY(firstLine(again).startsWith("Corvath listening on "));
        const QHash<QString, QString> restored{ { u"a"_s, u"working"_s }, { u"b"_s, u"idle"_s } };
        QTRY_COMPARE(statuses(), restored);
        endWith(again, SIGTERM);
    }

    // Killed in the middle of a stream of changes, the program leaves a whole sessions.json that holds
    // everything saved before.
    void killedWhileSavingLosesNothingSaved()
    {
        const QString data = m_home.filePath(u"data-killed"_s);
        const QString saved = stateDir(data) + u"/sessions.json"_s;
        QProcess app;
        start(app, data);
        QVERIFY(firstLine(app).startsWith("Corvath listening on "));
        const QString socket = stateDir(data) + u"/agent.sock"_s;
        const auto sendStart = [&](int n) {
            SocketTest::Client hook(socket);
            return hook.send("{\"event\":\"SessionStart\",\"payload\":{\"session_id\":\"chat-"
                       + QByteArray::number(n) + "\"}}\n")
                && hook.readToEnd().has_value();
        };
        for (int n = 0; n < 40; ++n)
            QVERIFY(sendStart(n));
        QTRY_COMPARE(savedStatuses(saved).size(), 40);

        for (int n = 40; n < 400; ++n) {
            if (n == 200)
                ::kill(pid_t(app.processId()), SIGKILL);
            if (!sendStart(n))
                break;
        }
        QVERIFY(app.waitForFinished(10000));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.isArray());
        const QHash<QString, QString> kept = savedStatuses(saved);
        for (int n = 0; n < 40; ++n)
            QVERIFY(kept.contains(u"chat-%1"_s.arg(n)));
    }
};

QTEST_GUILESS_MAIN(TestCorvath)
#include "tst_corvath.moc"
