/*
 * Runs a small helper program through ChildProgram::run and checks how each run ends, what it
 * reports and how long it takes. Each test starts from the same basic request and changes only the
 * part it is about; the helper's first argument picks its behaviour. The cases cover exit, time
 * limit, stop request, watcher, output limit and failed start. Many tests also check that no child
 * process is left behind, so that one run cannot disturb the next.
 */
#include "TestSupport.h"
#include "platform/ChildProgram.h"
#include "support/NoChildLeft.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using End = ChildProgram::End;

// Lets the enum be a column of test data. The macro has to stand at global scope, outside any
// namespace.
Q_DECLARE_METATYPE(ChildProgram::End)

namespace {

// The basic request: a small fixed environment, a 5 s limit so that a stuck helper cannot hang the
// tests, and a short grace between SIGTERM and SIGKILL. CHILD_HELPER is a string literal that the
// build must define.
ChildProgram::Request helper(const QStringList& arguments)
{
    ChildProgram::Request request;
    request.program = QStringLiteral(CHILD_HELPER);
    request.arguments = arguments;
    request.environment = { u"PATH=/usr/bin:/bin"_s };
    request.timeLimit = 5s;
    request.grace = 200ms;
    return request;
}

// No such process, or only its zombie is left.
bool gone(int pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself contain ")", so the last one is
    // searched for. In "42 (a) b) Z 1" the state letter is two characters after it.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

} // namespace

class TestChildProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void ends_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("timeLimitMs");
        QTest::addColumn<End>("end");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("output");
        // An upper bound on the whole run. It proves that a run ended for the expected reason and
        // did not just sit out a longer wait.
        QTest::addColumn<int>("atMostMs");

        QTest::newRow("exit status") << QStringList{ u"exit"_s, u"7"_s } << 5000 << End::exited << 7
                                     << QByteArray() << 2000;
        // Spaces, quotes, "$HOME" and backquotes must arrive unchanged, which fails if a shell
        // comes between.
        QTest::newRow("arguments stay whole")
            << QStringList{ u"args"_s, u"a b"_s, u"\"q\""_s, u"$HOME;`x`"_s, u"{\"disableAllHooks\":true}"_s }
            << 5000 << End::exited << 0 << QByteArray("a b\n\"q\"\n$HOME;`x`\n{\"disableAllHooks\":true}\n")
            << 2000;
        QTest::newRow("no input is the null device")
            << QStringList{ u"stdin-is-null"_s } << 5000 << End::exited << 0 << QByteArray() << 2000;
        QTest::newRow("standard error discarded")
            << QStringList{ u"errors"_s } << 5000 << End::exited << 0 << QByteArray() << 2000;
        // For a timed-out run the status is the number of the signal that ended the child, not an
        // exit status.
        QTest::newRow("silent until the limit")
            << QStringList{ u"silent"_s } << 300 << End::timedOut << int(SIGTERM) << QByteArray() << 2000;
        // SIGTERM comes at 300 ms and has no effect; SIGKILL follows after the 200 ms grace, so
        // the run takes about 500 ms.
        QTest::newRow("ignores SIGTERM, killed after the grace")
            << QStringList{ u"stubborn"_s } << 300 << End::timedOut << int(SIGKILL) << QByteArray() << 2000;
        // End of output must not be taken for the end of the program: the run goes on to the limit
        // and ends there by SIGTERM.
        QTest::newRow("output closed early, still bounded")
            << QStringList{ u"close-output"_s } << 300 << End::timedOut << int(SIGTERM) << QByteArray()
            << 2000;
        // The helper exits with 3 at once while its descendant holds the pipe for 3 s. The run
        // must end with the child, not with the pipe, and still deliver what was written.
        QTest::newRow("a descendant holding the output does not hold the run")
            << QStringList{ u"leave-descendant"_s } << 5000 << End::exited << 3 << QByteArray("bye\n")
            << 2000;
    }

    void ends()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, timeLimitMs);
        ChildProgram::Request request = helper(arguments);
        request.timeLimit = std::chrono::milliseconds(timeLimitMs);
        QElapsedTimer timer;
        timer.start();
        const ChildProgram::Result result = ChildProgram::run(request);
        // QTEST compares the value with the named column of the current row.
        QTEST(result.end, "end");
        QTEST(result.status, "status");
        QTEST(result.output, "output");
        QFETCH(int, atMostMs);
        QVERIFY(timer.elapsed() <= atMostMs);
        QVERIFY(noChildLeft());
    }

    void descendantsIgnoringSigtermEndWithTheRun()
    {
        ChildProgram::Request request = helper({ u"stubborn-descendant"_s });
        request.timeLimit = 300ms;
        const ChildProgram::Result result = ChildProgram::run(request);
        QCOMPARE(result.end, End::timedOut);
        // The direct child dies from SIGTERM, yet its descendant ignores that signal. The runner
        // therefore has to reach the descendant as well, and with a stronger signal.
        QCOMPARE(result.status, int(SIGTERM));
        bool ok = false;
        const int descendant = result.output.trimmed().toInt(&ok);
        // The helper prints -1 if its fork failed, so a parsed number alone is not enough.
        QVERIFY(ok && descendant > 0);
        // Ended by now; only its reaping by whoever adopted it may still be under way.
        QTRY_VERIFY_WITH_TIMEOUT(gone(descendant), 2000);
        QVERIFY(noChildLeft());
    }

    void environmentAndFolderAreExactlyThoseGiven()
    {
        QTemporaryDir folder;
        ChildProgram::Request request = helper({ u"env"_s });
        request.environment = { u"ONLY=this"_s, u"PATH=/nowhere"_s };
        request.workingDirectory = folder.path();
        const ChildProgram::Result result = ChildProgram::run(request);
        QVERIFY(result.succeeded());
        const QStringList lines = QString::fromUtf8(result.output).split(u'\n', Qt::SkipEmptyParts);
        // The helper prints its folder first, as getcwd gives it with symbolic links resolved;
        // hence the canonical path.
        QCOMPARE(lines.value(0), QDir(folder.path()).canonicalPath());
        // The whole list is compared, so one inherited variable would fail the test.
        QCOMPARE(QStringList(lines.mid(1)), (QStringList{ u"ONLY=this"_s, u"PATH=/nowhere"_s }));
    }

    void environmentWithoutDropsPrefixes()
    {
        qputenv("CLAUDECODE", "1");
        qputenv("VSCODE_PID", "2");
        qputenv("ELECTRON_RUN_AS_NODE", "1");
        // Contains one of the prefixes but does not begin with it, so it has to stay.
        qputenv("MY_CLAUDE", "kept");
        const QStringList kept
            = ChildProgram::environmentWithout({ u"CLAUDE"_s, u"VSCODE_"_s, u"ELECTRON_"_s });
        QVERIFY(kept.contains(u"MY_CLAUDE=kept"_s));
        QVERIFY(
            std::any_of(kept.begin(), kept.end(), [](const QString& v) { return v.startsWith(u"PATH="_s); }));
        for (const QString& variable : kept)
            QVERIFY2(!variable.startsWith(u"CLAUDE"_s) && !variable.startsWith(u"VSCODE_"_s)
                    && !variable.startsWith(u"ELECTRON_"_s),
                qPrintable(variable));
        // The environment belongs to the whole process, so these would otherwise reach later
        // tests.
        qunsetenv("CLAUDECODE");
        qunsetenv("VSCODE_PID");
        qunsetenv("ELECTRON_RUN_AS_NODE");
        qunsetenv("MY_CLAUDE");
    }

    void inputIsWrittenThenClosed()
    {
        ChildProgram::Request request = helper({ u"echo"_s });
        // The helper echoes while it reads. A runner that wrote all 300,003 bytes before reading
        // would block once both pipes were full, with the helper blocked on its own output.
        // Closing the input afterwards is what lets the helper exit.
        request.input = QByteArray(300'000, 'a') + "end"; // more than a pipe holds at once
        const ChildProgram::Result result = ChildProgram::run(request);
        QVERIFY(result.succeeded());
        QCOMPARE(result.output, *request.input);
    }

    void inputKeptOpenLetsTheWatcherEndTheRun()
    {
        ChildProgram::Request request = helper({ u"echo"_s });
        request.input = QByteArray("one\ntwo\n");
        // The helper now never sees end of input, so only the watcher's true can end the run
        // before the time limit.
        request.keepInputOpen = true;
        QByteArray seen;
        request.watch = [&](const QByteArray& piece) {
            seen += piece;
            // Looks at all the text so far, because a pipe may split it anywhere, for example into
            // "one\ntw" and "o\n".
            return seen.contains("two\n");
        };
        const ChildProgram::Result result = ChildProgram::run(request);
        QCOMPARE(result.end, End::watcherDone);
        QCOMPARE(seen, QByteArray("one\ntwo\n"));
        QVERIFY(noChildLeft());
    }

    void watcherSeesTheEndOfOutput()
    {
        ChildProgram::Request request = helper({ u"exit"_s, u"0"_s });
        int ends = 0;
        request.watch = [&](const QByteArray& piece) {
            // An empty piece marks the end of output. This helper prints nothing, so the count
            // must be exactly 1, and returning true there makes the end watcherDone although the
            // program exited by itself.
            ends += piece.isEmpty();
            return piece.isEmpty();
        };
        const ChildProgram::Result result = ChildProgram::run(request);
        QCOMPARE(result.end, End::watcherDone);
        QCOMPARE(ends, 1);
        QVERIFY(noChildLeft());
    }

    void hugeOutputIsBounded()
    {
        ChildProgram::Request request = helper({ u"flood"_s });
        // 1 MiB, or 16 of the helper's 65536-byte blocks. The result must stay within it even if
        // the last piece read goes past it.
        request.outputLimit = 1 << 20;
        const ChildProgram::Result result = ChildProgram::run(request);
        QCOMPARE(result.end, End::tooMuchOutput);
        QVERIFY(result.output.size() <= request.outputLimit);
        QVERIFY(noChildLeft());
    }

    void missingProgramDoesNotStart()
    {
        ChildProgram::Request request = helper({});
        request.program = u"/nonexistent/program"_s;
        QCOMPARE(ChildProgram::run(request).end, End::notStarted);
        // A folder exists but cannot be executed, so this fails at a later point than the missing
        // path and must be reported the same way.
        request.program = QDir::tempPath(); // a folder
        QCOMPARE(ChildProgram::run(request).end, End::notStarted);
    }

    void stopFromAnotherThread()
    {
        ChildProgram::Stop stop;
        ChildProgram::Request request = helper({ u"stubborn"_s });
        // Far above the 3000 ms checked below, so only the stop can explain a quick end. The
        // helper ignores SIGTERM, so expect about 100 ms until the request plus the 200 ms grace.
        request.timeLimit = 30s;
        std::thread stopper([&] {
            std::this_thread::sleep_for(100ms);
            stop.request();
        });
        QElapsedTimer timer;
        timer.start();
        const ChildProgram::Result result = ChildProgram::run(request, &stop);
        // Joined before the checks: a failing check returns from the function, and destroying a
        // thread that is still joinable terminates the program.
        stopper.join();
        QCOMPARE(result.end, End::stopped);
        QVERIFY(timer.elapsed() < 3000);
        QVERIFY(noChildLeft());
        // A stop asked for before the run starts nothing.
        QCOMPARE(ChildProgram::run(helper({ u"exit"_s }), &stop).end, End::stopped);
    }
};

QTEST_GUILESS_MAIN(TestChildProgram)
#include "tst_childprogram.moc"
