/*
 * Runs the hook program as a real child process and checks what reaches the Unix socket, what it
 * prints, how it exits and what it logs. A fixture gives each test row a temporary home with its
 * own state folder and copy of the program, then the test puts either a SocketServer or a listener
 * that never accepts at the socket path. Environment variables, the listener and the log marker
 * must be in place before the process starts, because the child inherits or looks for them as it
 * runs. The input goes through a file, and the outcome comes back as a small result struct. The
 * server handles messages on threads of its own, so a test may block on the process and look at
 * the recorded messages afterwards.
 */
#include "TestSupport.h"
#include "platform/Paths.h"
#include "store/hooksocket/AnswerLine.h"
#include "support/SocketTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A socket that listens but never accepts: after the hook has run, a pending connection shows that it
// connected, none that it did not.
class SilentListener
{
public:
    // Binds and listens at once. If either step fails, for example because a file already stands
    // at the path, the descriptor is closed and listening() returns false, so tests check that
    // before they run the hook.
    explicit SilentListener(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        // The braces zero the whole address, which supplies the zero byte after the path, since
        // the copy below takes the path's bytes alone.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        // SOCK_NONBLOCK lets wasConnected() return at once when nobody has connected, and
        // SOCK_CLOEXEC keeps the descriptor out of the hook's process.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_fd, 8) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    // Closing the descriptor does not remove the socket file, and socketNobodyListensOn() relies
    // on that leftover file.
    ~SilentListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool listening() const { return m_fd >= 0; }
    // Takes one connection off the pending queue, so a true result uses it up. Call it after the
    // hook has ended: a connection stays queued even when its peer has already exited, whereas an
    // earlier call could come before the hook connects.
    bool wasConnected()
    {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

private:
    int m_fd = -1;
};

// The defaults describe a run that did not end in time: exit code -1 and no normal exit, so a test
// that expects 0 fails instead of passing on an empty output.
struct Run
{
    QByteArray out;
    int exitCode = -1;
    bool normalExit = false;
};

// How the hook's process meets a terminal: none at all, or a pseudo-terminal as its controlling terminal.
enum class Terminal { None, Pty };

// init() removes these from the environment, so values from the terminal or editor that runs the
// tests, or from an earlier test, do not reach the hook.
const QStringList hostVariables{ u"CLAUDE_CODE_ENTRYPOINT"_s, u"VSCODE_PID"_s, u"__CFBundleIdentifier"_s,
    u"TERM_PROGRAM"_s, u"TERM_SESSION_ID"_s, u"ITERM_SESSION_ID"_s };

// Four keys are common to all events, and the branches add what belongs to one event. An event
// without a branch gets the common keys alone.
QJsonObject payloadFor(const QString& event)
{
    QJsonObject payload{
        { u"session_id"_s, u"0b5e7c8e-1f6a-4f7e-9d55-7e3c2d1a9b00"_s },
        { u"transcript_path"_s, u"/home/me/.claude/projects/-home-me-src/0b5e7c8e.jsonl"_s },
        { u"cwd"_s, u"/home/me/src"_s },
        { u"hook_event_name"_s, event },
    };
    // The prompt mixes quotes, a backslash, brackets, a line break and multi-byte characters, so
    // any change to the copied input shows in the comparison.
    if (event == "UserPromptSubmit"_L1)
        payload.insert(u"prompt"_s, u"Fix \"this\" {now} \\ [please]\nline two, ünïcödé, emoji 🚀"_s);
    if (event == "Notification"_L1)
        payload.insert(u"message"_s, u"Claude needs your permission to use Bash"_s);
    if (event == "PermissionRequest"_L1) {
        payload.insert(u"tool_name"_s, u"Bash"_s);
        // The command holds }"{ inside a string. A bracket check that does not follow strings and
        // their escapes would lose count here.
        payload.insert(u"tool_input"_s,
            QJsonObject{
                { u"command"_s, u"echo '}\"{' && ls -la"_s }, { u"description"_s, u"List files"_s } });
        payload.insert(
            u"permission_suggestions"_s, QJsonArray{ QJsonObject{ { u"type"_s, u"addRules"_s } } });
    }
    if (event == "SessionStart"_L1)
        payload.insert(u"source"_s, u"startup"_s);
    if (event == "SessionEnd"_L1)
        payload.insert(u"reason"_s, u"prompt_input_exit"_s);
    if (event == "Stop"_L1)
        payload.insert(u"stop_hook_active"_s, false);
    return payload;
}

} // namespace

// Qt Test calls init() before and cleanup() after each data row, so rows share nothing but the
// pseudo-terminal and the run counter.
class TestHookScript : public QObject
{
    Q_OBJECT

private:
    // Owns the temporary home. Replacing or resetting it deletes the folder with the program, the
    // socket and the log in it.
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_state;
    QString m_script;
    QString m_ptySlave;
    // Numbers the input files, so several runs within one test do not write over each other's
    // input.
    int m_runs = 0;
    rlim_t m_addressSpace = 0; // the hook's limit on its address space; 0 for none

    QString socketPath() const { return m_state + u"/agent.sock"_s; }

    // Starts the hook and returns while it is still running, for tests that must act in between.
    // The two arguments, agent and event, come back as "source" and "event" in the message.
    void startHook(QProcess& process, const QString& event, const QByteArray& input, Terminal terminal)
    {
        // Encoded before the fork: the modifier runs in the child between fork and exec, where
        // allocating memory is not allowed, so it works on values captured beforehand.
        const QByteArray slave = QFile::encodeName(m_ptySlave);
        process.setChildProcessModifier([terminal, slave, addressSpace = m_addressSpace] {
            if (addressSpace != 0) {
                // Sets the soft and the hard limit alike. The limit survives exec and applies to
                // the child alone, so the test's own process can still build large inputs.
                const rlimit limit{ addressSpace, addressSpace };
                ::setrlimit(RLIMIT_AS, &limit);
            }
            // A session of its own has no controlling terminal until it opens one.
            ::setsid();
            // This must follow setsid(), as a session can take a controlling terminal only if it
            // has none. The terminal stays with the session after the descriptor is closed, so the
            // hook has one although its input is a file and its output a pipe.
            if (terminal == Terminal::Pty) {
                const int fd = ::open(slave.constData(), O_RDWR);
                if (fd >= 0) {
                    ::ioctl(fd, TIOCSCTTY, 0);
                    ::close(fd);
                }
            }
        });
        // From a file, so the input is all there without an event loop running here.
        const QString inputFile = m_home->filePath(u"input-%1.json"_s.arg(++m_runs));
        QFile file(inputFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(input);
        // Closing flushes the data, so the child finds the complete input followed by the end of
        // the file.
        file.close();
        process.setStandardInputFile(inputFile);
        process.start(m_script, { u"claude"_s, event });
        QVERIFY(process.waitForStarted());
    }

    // Waits up to 20 seconds and returns the defaults on a timeout. The process is then still
    // running, and QProcess kills it when the caller's object is destroyed.
    static Run finish(QProcess& process)
    {
        Run run;
        if (!process.waitForFinished(20000))
            return run;
        run.out = process.readAllStandardOutput();
        run.exitCode = process.exitCode();
        run.normalExit = process.exitStatus() == QProcess::NormalExit;
        return run;
    }

    // Blocks until the hook ends. A PermissionRequest that reaches a server must therefore be
    // closed or answered from the handler; one that is held for the test to answer needs
    // startHook() and finish() instead.
    Run runHook(const QString& event, const QByteArray& input, Terminal terminal = Terminal::None)
    {
        QProcess process;
        startHook(process, event, input, terminal);
        return finish(process);
    }

    // toJson() without an argument gives the indented form, so the text spans several lines.
    // QJsonObject keeps its keys sorted, so equal objects give equal bytes and can be compared as
    // text.
    static QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Tests open their own pseudo-terminal; the one the tests run in (if any) must not count.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The descriptor was opened with O_NOCTTY, so the test process does not gain a controlling
        // terminal, and with O_CLOEXEC, so the hook does not inherit the master side.
        QVERIFY(master >= 0);
        QCOMPARE(::grantpt(master), 0);
        QCOMPARE(::unlockpt(master), 0);
        // ptsname() returns a pointer to storage that a later call may overwrite, so the name is
        // copied right away.
        m_ptySlave = QString::fromLocal8Bit(::ptsname(master));
        // Kept open for the whole run, so the slave stays usable.
    }

    void init()
    {
        TestSupport::failOnWarnings();
        m_home = std::make_unique<QTemporaryDir>();
        m_addressSpace = 0;
        // Both variables must be set before Paths::fromEnvironment() is called, so that the paths
        // lie in the temporary home. The hook inherits the same values from this process.
        qputenv("HOME", QFile::encodeName(m_home->path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(u"data"_s)));
        for (const QString& variable : hostVariables)
            qunsetenv(variable.toLatin1().constData());
        const Paths paths = Paths::fromEnvironment();
        m_state = paths.stateDir();
        // The folder has to exist before the copy below, since QFile::copy() does not create it.
        QVERIFY(paths.ensureStateDir());
        m_script = paths.hookScript();
        QVERIFY(QFile::copy(QStringLiteral(CORVATH_HOOK_PROGRAM), m_script));
        // Makes the copy executable whatever mode the built program had, as QProcess starts it
        // directly.
        QVERIFY(::chmod(QFile::encodeName(m_script).constData(), 0755) == 0);
    }

    void cleanup() { m_home.reset(); }

    void envelope_data()
    {
        QTest::addColumn<QString>("event");
        for (const char* event :
            { "SessionStart", "UserPromptSubmit", "Notification", "PermissionRequest", "Stop", "SessionEnd" })
            QTest::newRow(event) << QString::fromLatin1(event);
    }

    // Every event sends one message with the input unchanged; only PermissionRequest waits, and it prints
    // the answer line as it came. The input arrives pretty-printed, as several lines.
    void envelope()
    {
        QFETCH(QString, event);
        qputenv("CLAUDE_CODE_ENTRYPOINT", "claude-vscode");
        qputenv("VSCODE_PID", "4242");
        qputenv("__CFBundleIdentifier", "com.microsoft.VSCode");
        qputenv("TERM_PROGRAM", "iTerm.app"); // leaked from whoever started the editor: no terminal here
        qputenv("TERM_SESSION_ID", "w0t0p0:1234");

        // Declared before the server and thus destroyed after it, because the handler given to the
        // server refers to the recorder. The handler without an argument leaves the connection
        // open for the test to use.
        SocketTest::Recorder recorder;
        const auto server = std::make_shared<SocketServer>(socketPath(), recorder.handler());
        // start() returns an error or nothing, so the negation means success. It must come before
        // the hook starts, which gives up when it finds no socket.
        QVERIFY(!server->start());
        // The hook's own log tells how each run ended.
        QFile marker(Paths::fromEnvironment().logHooksMarker());
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();

        const QJsonObject payload = payloadFor(event);
        QProcess hook;
        // runHook() would not do here: the PermissionRequest row waits for an answer that this
        // test sends further down, and blocking on it would run into the timeout.
        startHook(hook, event, QJsonDocument(payload).toJson(QJsonDocument::Indented), Terminal::None);
        QVERIFY(recorder.waitFor(1));
        const SocketTest::Recorder::Entry entry = recorder.at(0);

        // The three editor values arrive as set. The terminal program and session are expected
        // empty although both variables are set, because this run has no controlling terminal, and
        // "tty" is empty for the same reason.
        const QJsonObject host{
            { u"entrypoint"_s, u"claude-vscode"_s },
            { u"vscode_pid"_s, u"4242"_s },
            { u"bundle"_s, u"com.microsoft.VSCode"_s },
            { u"term_program"_s, u""_s },
            { u"term_session"_s, u""_s },
            { u"tty"_s, u""_s },
        };
        const QJsonObject expected{ { u"event"_s, event }, { u"source"_s, u"claude"_s },
            { u"payload"_s, payload }, { u"host"_s, host } };
        QCOMPARE(compact(entry.message), compact(expected));

        QByteArray answer;
        if (event == "PermissionRequest"_L1) {
            SocketTest::GoneCounter gone;
            // Watching starts before the answer goes out, so the zero count at the end shows that
            // a hook which exits after its answer is not reported as gone.
            entry.connection->watch(gone.callback());
            QVERIFY(entry.connection->canAnswer()); // the hook keeps its side open while it waits
            AnswerLine::send(*entry.connection, { { u"behavior"_s, u"allow"_s } });
            // The hook prints the line together with its newline, so the expected bytes end in one
            // too.
            answer = AnswerLine::build({ { u"behavior"_s, u"allow"_s } })->toUtf8() + '\n';
            const Run run = finish(hook);
            QCOMPARE(run.out, answer);
            QVERIFY(run.normalExit);
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(gone.calls(), 0);
        } else {
            // The connection is still held here; the hook does not wait for it.
            const Run run = finish(hook);
            QVERIFY(entry.connection->canAnswer());
            QCOMPARE(run.out, QByteArray());
            QVERIFY(run.normalExit);
            QCOMPARE(run.exitCode, 0);
        }
        QFile log(m_state + u"/hooks.log"_s);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray outcome = event == "PermissionRequest"_L1 ? " answered\n" : " sent\n";
        // For the Stop row this is " Stop sent\n". Comparing the end alone leaves open what the
        // log line starts with.
        const QByteArray ending = ' ' + event.toUtf8() + outcome;
        QVERIFY2(log.readAll().endsWith(ending), "ended otherwise");
        recorder.closeAll();
    }

    // The counterpart of envelope(): with a controlling terminal the same two terminal variables
    // do arrive.
    void controllingTerminal()
    {
        qputenv("TERM_PROGRAM", "Apple_Terminal");
        qputenv("TERM_SESSION_ID", "5A1B2C3D");
        SocketTest::Recorder recorder;
        const auto server = std::make_shared<SocketServer>(socketPath(), recorder.handler(true));
        QVERIFY(!server->start());

        const Run run = runHook(u"Stop"_s, "{\"session_id\":\"t\"}", Terminal::Pty);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(recorder.waitFor(1));
        const QJsonObject host = recorder.at(0).message.value(u"host"_s).toObject();
        QCOMPARE(host.value(u"tty"_s).toString(), m_ptySlave.mid(5)); // "pts/N", without "/dev/"
        QCOMPARE(host.value(u"term_program"_s).toString(), u"Apple_Terminal"_s);
        QCOMPARE(host.value(u"term_session"_s).toString(), u"5A1B2C3D"_s);
        // Unset by init(). The check passes whether the key is missing or holds an empty string.
        QCOMPARE(host.value(u"entrypoint"_s).toString(), QString());
    }

    void hostValuesAreEscaped_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("sent");
        QTest::newRow("quotes and backslashes") << QByteArray("a\"b\\c\\\"") << u"a\"b\\c\\\""_s;
        QTest::newRow("control characters")
            << QByteArray("tab\there\x01\x1f\x7f") << u"tab\there\x01\x1f\x7f"_s;
        QTest::newRow("UTF-8") << QByteArray("gr\xc3\xbc\xc3\x9f") << u"grüß"_s;
        // Each byte that is not part of valid UTF-8 turns into one question mark, so the two bad
        // bytes here give two, and the three-byte surrogate below gives three.
        QTest::newRow("not UTF-8") << QByteArray("a\xff\xfe b") << u"a?? b"_s;
        // Sequences that a lax decoder accepts but a JSON reader refuses, which would lose the whole message.
        QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80") << u"a???"_s;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80z") << u"????z"_s;
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << u"??"_s;
        // Pasted in unescaped, this value would end its string and add a second "event" key. The
        // test therefore also checks that the event is still Notification.
        QTest::newRow("JSON in a value") << QByteArray("\"},\"event\":\"x") << u"\"},\"event\":\"x"_s;
    }

    // Runs with a pseudo-terminal because "term_session" is left empty without one, and then its
    // escaping would go untested.
    void hostValuesAreEscaped()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, sent);
        qputenv("CLAUDE_CODE_ENTRYPOINT", raw);
        qputenv("TERM_SESSION_ID", raw);
        SocketTest::Recorder recorder;
        const auto server = std::make_shared<SocketServer>(socketPath(), recorder.handler(true));
        QVERIFY(!server->start());

        const Run run = runHook(u"Notification"_s, "{\"message\":\"hi\"}", Terminal::Pty);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(recorder.waitFor(1));
        const QJsonObject message = recorder.at(0).message;
        QCOMPARE(message.value(u"event"_s).toString(), u"Notification"_s);
        QCOMPARE(message.value(u"host"_s).toObject().value(u"entrypoint"_s).toString(), sent);
        QCOMPARE(message.value(u"host"_s).toObject().value(u"term_session"_s).toString(), sent);
        QCOMPARE(message.value(u"payload"_s).toObject(), QJsonObject({ { u"message"_s, u"hi"_s } }));
    }

    // Claude Code runs the script by its full path, which may hold any character the user's folders do.
    void scriptInAnOddlyNamedFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces and quotes") << u"my 'data' \"here\" $HOME `id`"_s;
        QTest::newRow("line break") << u"two\nlines"_s;
    }

    void scriptInAnOddlyNamedFolder()
    {
        QFETCH(QString, name);
        const QString folder = m_home->filePath(name + u"/Morvane"_s);
        QVERIFY(QDir().mkpath(folder));
        // The hook refuses a folder that group or others can write to, and the mode mkpath() gives
        // depends on the umask, so it is set explicitly.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        const QString script = folder + u"/tav-hook.sh"_s;
        QVERIFY(QFile::copy(m_script, script));
        SocketTest::Recorder recorder;
        // The socket lies beside the copied script and not in the usual state folder, so a message
        // arrives only if the hook looks for the socket next to itself.
        const auto server = std::make_shared<SocketServer>(folder + u"/agent.sock"_s, recorder.handler(true));
        QVERIFY(!server->start());

        QProcess process;
        process.start(script, { u"claude"_s, u"Stop"_s });
        QVERIFY(process.waitForStarted());
        process.write("{\"session_id\":\"odd\"}");
        // The hook reads up to the end of its input, and closing the channel provides that end
        // once the data has been written.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(recorder.waitFor(1));
        QCOMPARE(recorder.at(0).message.value(u"payload"_s).toObject(),
            QJsonObject({ { u"session_id"_s, u"odd"_s } }));
    }

    // The agent and event come from the command line and not from the input, so they need escaping
    // of their own. An event name the other tests do not use is still sent.
    void eventAndAgentAreEscaped()
    {
        SocketTest::Recorder recorder;
        const auto server = std::make_shared<SocketServer>(socketPath(), recorder.handler(true));
        QVERIFY(!server->start());
        QProcess process;
        process.start(m_script, { u"ag\"ent"_s, u"Odd\\Event\n"_s });
        QVERIFY(process.waitForStarted());
        process.write("{}");
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(recorder.waitFor(1));
        QCOMPARE(recorder.at(0).message.value(u"source"_s).toString(), u"ag\"ent"_s);
        QCOMPARE(recorder.at(0).message.value(u"event"_s).toString(), u"Odd\\Event\n"_s);
    }

    // Input that is not exactly one JSON object is not sent: nothing in it may add keys to the message.
    void inputThatIsNotOneObject_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("text") << QByteArray("hello");
        // Placed as it is after "payload":, this text would give the message another "event" key.
        QTest::newRow("extra keys after the object")
            << QByteArray("{\"session_id\":\"x\"},\"event\":\"Stop\"");
        QTest::newRow("a second object") << QByteArray("{\"a\":1} {\"b\":2}");
        QTest::newRow("unbalanced") << QByteArray("{\"a\":{\"b\":1}");
        // The depth runs 1, 0, -1, 0, -1, 0, so a check of the final count alone would accept it.
        // The input must be refused as soon as the depth returns to zero and anything but white
        // space follows.
        QTest::newRow("closed early") << QByteArray("{\"a\":1}},\"host\":{\"tty\":\"x\"}, \"z\":{");
        QTest::newRow("string left open") << QByteArray("{\"a\":\"}");
        // Opening and closing brackets match in number for both kinds but not in order, so the
        // check has to remember which kind is open. The row "mismatch deep inside" does the same
        // further down: three square and two curly pairs, with a square bracket closing a curly
        // one.
        QTest::newRow("bracket mismatch") << QByteArray("{\"a\":[1}]");
        QTest::newRow("two empty objects") << QByteArray("{}{}");
        QTest::newRow("mismatch deep inside") << QByteArray("{\"a\":[[{\"b\":[]]]}}");
    }

    // The hook must not even connect, which the listener's empty queue proves. It still exits with
    // 0 and prints nothing, just as when there is no socket.
    void inputThatIsNotOneObject()
    {
        QFETCH(QByteArray, input);
        SilentListener listener(socketPath());
        QVERIFY(listener.listening());
        const Run run = runHook(u"PermissionRequest"_s, input);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!listener.wasConnected());
    }

    // Megabytes of tool input, full of escapes and brackets inside strings, and wide or nested structure.
    void largeInputIsSentWhole_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QString content;
        // One round is 14 bytes of JSON: 12 in UTF-8 plus a backslash each for the quote and the
        // backslash, so 200,000 rounds make 2.8 MB.
        for (int i = 0; i < 200000; ++i)
            content += u"a\"b\\c{[}] \u00e9"_s;
        QTest::newRow("3 MB of escapes") << QJsonObject{ { u"session_id"_s, u"big"_s },
            { u"tool_input"_s, QJsonObject{ { u"content"_s, content } } } };
        QJsonArray wide;
        for (int i = 0; i < 50000; ++i)
            wide.append(QJsonObject{ { u"n"_s, i } });
        QTest::newRow("50,000 elements")
            << QJsonObject{ { u"session_id"_s, u"wide"_s }, { u"list"_s, wide } };
        // Starts from an empty object and wraps it in one more array per round, so the object ends
        // up innermost.
        QJsonValue deep = QJsonObject{};
        for (int i = 0; i < 500; ++i)
            deep = QJsonArray{ deep };
        QTest::newRow("500 levels") << QJsonObject{ { u"session_id"_s, u"deep"_s }, { u"deep"_s, deep } };
    }

    void largeInputIsSentWhole()
    {
        QFETCH(QJsonObject, payload);
        SocketTest::Recorder recorder;
        const auto server = std::make_shared<SocketServer>(socketPath(), recorder.handler(true));
        QVERIFY(!server->start());
        const Run run
            = runHook(u"PermissionRequest"_s, QJsonDocument(payload).toJson(QJsonDocument::Indented));
        // The server closes the request unanswered, so a run that delivered its input ends with 0
        // without waiting for an answer.
        QCOMPARE(run.exitCode, 0);
        QVERIFY(recorder.waitFor(1));
        QVERIFY(recorder.at(0).message.value(u"payload"_s).toObject() == payload);
    }

    // Input past the largest message the app takes is read to its end (Claude Code's write must not fail)
    // but neither kept nor sent: with far less memory than its size the run still ends quietly.
    void inputPastTheCapIsNotKept()
    {
        SilentListener listener(socketPath());
        QVERIFY(listener.listening());
        // Must be set before runHook(), because startHook() copies the value into the child's
        // setup. init() puts it back to 0 for the next test.
        m_addressSpace = 120 * 1024 * 1024;
        // A single well-formed object, so its size is the one reason to refuse it. At 160 MiB it
        // cannot fit into the 120 MiB of address space, and a hook that kept it all would run out
        // of memory.
        const QByteArray input = "{\"tool_response\":\"" + QByteArray(160 * 1024 * 1024, 'x') + "\"}";
        const Run run = runHook(u"PermissionRequest"_s, input);
        QVERIFY(run.normalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray());
        QVERIFY(!listener.wasConnected());
    }

    // Thousands of values nested a thousand deep, 7 MB in all: a Stop run checks and sends it well inside its
    // alarm, so the check of the input's brackets must stay linear in its size.
    void deeplyNestedInputIsSent()
    {
        SocketTest::Recorder recorder;
        const auto server = std::make_shared<SocketServer>(socketPath(), recorder.handler(true));
        QVERIFY(!server->start());
        // A value is 1,996 bytes, and 3,500 of them with their commas come to about 7 MB. The 998
        // levels sit inside the "deep" array, the payload object and the message object, 1,001
        // levels in all.
        const QByteArray value = QByteArray(998, '[') + QByteArray(998, ']');
        const int values = 3500;
        QByteArray input = "{\"session_id\":\"deep\",\"deep\":[" + value;
        // Starts at 1 because the first value is already in place without a comma, so the array
        // holds exactly 3,500.
        for (int i = 1; i < values; ++i)
            input += ',' + value;
        input += "]}";

        const Run run = runHook(u"Stop"_s, input);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(recorder.waitFor(1));
        const QJsonObject payload = recorder.at(0).message.value(u"payload"_s).toObject();
        QCOMPARE(payload.value(u"session_id"_s).toString(), u"deep"_s);
        QCOMPARE(payload.value(u"deep"_s).toArray().size(), values);
    }

    void closedUnansweredPrintsNothing()
    {
        SocketTest::Recorder recorder;
        const auto server = std::make_shared<SocketServer>(socketPath(), recorder.handler(true));
        QVERIFY(!server->start());
        const Run run = runHook(u"PermissionRequest"_s, compact(payloadFor(u"PermissionRequest"_s)));
        // Shows that the message did arrive, so the empty output below comes from the missing
        // answer and not from a failed connection.
        QVERIFY(recorder.waitFor(1));
        QVERIFY(run.normalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray());
    }

    void killedWhileWaiting()
    {
        SocketTest::Recorder recorder;
        SocketTest::GoneCounter gone;
        const auto server = std::make_shared<SocketServer>(
            socketPath(), [&](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
                // The watch is set before the recorder stores the entry. Once waitFor(1) returns,
                // it is surely in place, and the kill that follows cannot slip past it.
                connection->watch(gone.callback());
                recorder.handler()(message, connection);
            });
        QVERIFY(!server->start());
        QProcess hook;
        startHook(hook, u"PermissionRequest"_s, compact(payloadFor(u"PermissionRequest"_s)), Terminal::None);
        QVERIFY(recorder.waitFor(1));
        hook.kill();
        QVERIFY(hook.waitForFinished());
        // The server notices the closed connection on its own thread, so this wait has to come
        // before the connection's state is checked.
        QVERIFY(gone.waitFor(1));
        QVERIFY(!recorder.at(0).connection->canAnswer());
        QCOMPARE(gone.calls(), 1);
    }

    void noSocket()
    {
        const Run run = runHook(u"PermissionRequest"_s, "{}");
        QVERIFY(run.normalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray());
    }

    // Without the app (no socket) and without the log marker the script ends before it even reads its
    // input: here the input never ends, and the run must end anyway, long before its alarm.
    void appAbsentGivesUpAtOnce()
    {
        QProcess process;
        // Started by hand with the input pipe left open and nothing written. A hook that read its
        // input first would hang until the wait below fails.
        process.start(m_script, { u"claude"_s, u"PermissionRequest"_s });
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        // The program itself is the folder's sole entry, so the run left neither a log nor a
        // temporary file behind.
        QCOMPARE(QDir(m_state).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{ u"tav-hook.sh"_s });
    }

    void socketNobodyListensOn()
    {
        {
            SilentListener gone(socketPath());
        } // the file stays, the listener is gone
        // Makes sure this case differs from noSocket(): the file is there, but connecting to it is
        // refused.
        QVERIFY(QFileInfo::exists(socketPath()));
        const Run run = runHook(u"PermissionRequest"_s, "{}");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray());
    }

    void unsafePlaces_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("folder writable by the group") << u"folder 0770"_s;
        QTest::newRow("folder writable by everyone") << u"folder 0777"_s;
        QTest::newRow("folder of another user") << u"folder owner"_s;
        QTest::newRow("socket of another user") << u"socket owner"_s;
    }

    // In these rows the kernel itself would let the hook connect, as it runs as the owner or as
    // root. An empty queue therefore means that the hook checked the folder and the socket and
    // refused on its own.
    void unsafePlaces()
    {
        QFETCH(QString, change);
        SilentListener listener(socketPath());
        QVERIFY(listener.listening());
        const QByteArray folder = QFile::encodeName(m_state);
        const QByteArray socket = QFile::encodeName(socketPath());
        // Only root can give a file to another user, so the two owner rows are skipped otherwise,
        // while the two mode rows run for any user.
        if (change.endsWith("owner"_L1) && ::geteuid() != 0)
            QSKIP("needs root to hand a file to another user");
        if (change == "folder 0770"_L1)
            QCOMPARE(::chmod(folder.constData(), 0770), 0);
        else if (change == "folder 0777"_L1)
            QCOMPARE(::chmod(folder.constData(), 0777), 0);
        else if (change == "folder owner"_L1)
            QCOMPARE(::chown(folder.constData(), 65534, 65534), 0);
        else
            QCOMPARE(::chown(socket.constData(), 65534, 65534), 0);

        const Run run = runHook(u"PermissionRequest"_s, "{\"session_id\":\"x\"}");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray());
        QVERIFY(!listener.wasConnected());
    }

    void logOnlyWhileTheMarkerExists()
    {
        SocketTest::Recorder recorder;
        const auto server = std::make_shared<SocketServer>(socketPath(), recorder.handler(true));
        QVERIFY(!server->start());
        const QString log = m_state + u"/hooks.log"_s;
        const QByteArray secret = "{\"session_id\":\"s\",\"prompt\":\"my secret prompt\"}";

        // Four runs follow: one before the marker exists, two while it does and one after its
        // removal. Only the middle two may leave a line.
        QCOMPARE(runHook(u"UserPromptSubmit"_s, secret).exitCode, 0);
        QVERIFY(!QFile::exists(log));

        QFile marker(Paths::fromEnvironment().logHooksMarker());
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QCOMPARE(runHook(u"UserPromptSubmit"_s, secret).exitCode, 0);
        QCOMPARE(runHook(u"PermissionRequest"_s, secret).exitCode, 0); // closed unanswered
        QVERIFY(QFile::remove(marker.fileName()));
        QCOMPARE(runHook(u"Stop"_s, secret).exitCode, 0);
        // All four messages arrive, so the marker decides about logging and not about sending.
        QVERIFY(recorder.waitFor(4));

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 3); // two lines and the empty rest after the last newline
        QVERIFY(lines[0].contains(" UserPromptSubmit sent"));
        QVERIFY(lines[1].contains(" PermissionRequest no answer"));
        QVERIFY(lines[2].isEmpty());
        // The log may name the event and the outcome but hold nothing of the input, neither its
        // values nor its keys.
        for (const QByteArray& line : lines)
            QVERIFY(!line.contains("secret") && !line.contains("session_id"));
        QCOMPARE(QFile::permissions(log) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // With the marker present, a missing socket is logged too, whereas appAbsentGivesUpAtOnce()
    // shows that without the marker nothing is written.
    void logsWhenTheAppIsNotThere()
    {
        QFile marker(Paths::fromEnvironment().logHooksMarker());
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QCOMPARE(runHook(u"Stop"_s, "{}").exitCode, 0);
        QFile file(m_state + u"/hooks.log"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().trimmed().endsWith(" Stop no socket"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The include that follows brings
// in the meta-object code, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(TestHookScript)
#include "tst_hookscript.moc"
