/*
 * Checks the small types that the bridges pass around, and then the fake bridges themselves. The
 * first half is mostly tables: matching a tab with a title, splitting a text into words, and what
 * a PermissionMatch takes from a tool's input. The second half scripts answers into the fakes,
 * calls them, in part from other threads, and reads back the recorded calls with their arguments,
 * thread and sequence number. Calls and runs of alone() share that numbering, which lets a test
 * place a call inside a run and show that two runs didn't overlap.
 */
#include "TestSupport.h"
#include "bridges/DesktopBridge.h"
#include "bridges/PermissionMatch.h"
#include "bridges/TerminalBridge.h"
#include "bridges/VSCodeBridge.h"
#include "bridges/fakes/FakeDesktopBridge.h"
#include "bridges/fakes/FakeTerminalBridge.h"
#include "bridges/fakes/FakeVSCodeBridge.h"
#include "support/TestJson.h"

#include <QJsonDocument>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using TestJson::object;

// Gives "w0 w1 w2" for 3. The number in each word shows which end of a list was cut off.
QString numberedWords(int count)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words.append(u"w"_s + QString::number(i));
    return words.join(u' ');
}

// Runs `job` on a new thread and waits for it.
void onOtherThread(const std::function<void()>& job)
{
    // The wait makes it fine for a job to capture locals by reference, and its results can be read
    // as soon as this function returns.
    std::unique_ptr<QThread> thread(QThread::create(job));
    thread->start();
    thread->wait();
}

} // namespace

using Kind = PermissionMatch::Subject::Kind;
// Declares the optional list as a metatype, the form in which the test table for build() stores
// its "words" column.
Q_DECLARE_METATYPE(std::optional<QStringList>)

class TestBridgeTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // White space at the ends is ignored on both sides and a run of it counts as one space. Only
    // an ending in "…" or three dots turns the comparison into a test for a beginning; otherwise
    // the whole texts must be equal. Case counts either way.
    void matchesTitle_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("expected");
        QTest::newRow("equal") << u"Fix the build"_s << u"Fix the build"_s << true;
        QTest::newRow("doubled spaces") << u"Fix the build"_s << u"Fix  the   build"_s << true;
        QTest::newRow("line break and tab") << u"Fix the build"_s << u"Fix the\n\tbuild"_s << true;
        QTest::newRow("outer white space") << u" Fix the build"_s << u"Fix the build \r\n"_s << true;
        QTest::newRow("no-break space") << u"Fix the build"_s << u"Fix\u00A0the build"_s << true;
        QTest::newRow("case matters") << u"fix the build"_s << u"Fix the build"_s << false;
        QTest::newRow("prefix without ellipsis") << u"Fix the"_s << u"Fix the build"_s << false;
        QTest::newRow("cut with ellipsis") << u"Fix the bu…"_s << u"Fix the build now"_s << true;
        QTest::newRow("cut with three dots") << u"Fix the bu..."_s << u"Fix the build now"_s << true;
        QTest::newRow("cut, white space collapsed") << u"Fix  the bu…"_s << u" Fix the\tbuild"_s << true;
        // Taking off the ellipsis leaves "Fix " with a space at its end, which is trimmed as well.
        // What remains is "Fix", and "Fixing it" begins with that.
        QTest::newRow("cut before a space") << u"Fix …"_s << u"Fixing it"_s << true;
        QTest::newRow("cut, other title") << u"Fix the bu…"_s << u"Fix something"_s << false;
        QTest::newRow("cut is case sensitive") << u"fix…"_s << u"Fix it"_s << false;
        QTest::newRow("two dots are no cut") << u"Fix.."_s << u"Fix it"_s << false;
        QTest::newRow("dots inside") << u"v1.2 rel…"_s << u"v1.2 release"_s << true;
        // Dots go from both ends of a cut tab, so ".env fi…" becomes "env fi", and the title ".env
        // file" doesn't begin with that.
        QTest::newRow("leading dots are trimmed too") << u".env fi…"_s << u".env file"_s << false;
        // Nothing is left of this tab without its dots. An empty beginning would fit each title
        // there is, so it must count as no match, unless the title is equal to the tab, as two
        // rows below show.
        QTest::newRow("ellipsis alone") << u"…"_s << u"Anything"_s << false;
        QTest::newRow("dots alone") << u"... …"_s << u"Anything"_s << false;
        QTest::newRow("ellipsis alone, same title") << u"…"_s << u"…"_s << true;
        QTest::newRow("dots alone, same title") << u"..."_s << u" ... "_s << true;
        // The ellipsis isn't at the end, so this is no cut text and the two are compared as a
        // whole.
        QTest::newRow("ellipsis inside only") << u"A…B"_s << u"A…BC"_s << false;
        // Equal once trimmed, so an empty tab matches an empty title; the next row makes sure it
        // matches no other.
        QTest::newRow("both empty") << QString() << u" "_s << true;
        QTest::newRow("empty tab") << QString() << u"x"_s << false;
    }

    void matchesTitle()
    {
        QFETCH(QString, tab);
        QFETCH(QString, title);
        QFETCH(bool, expected);
        QCOMPARE(VSCodeBridge::matchesTitle(tab, title), expected);
    }

    // The result is in lower case and split at whatever isn't a letter, a number or a combining
    // mark, so "--force" gives "force" and an underscore separates too. Order and repeats are
    // kept: it is a sequence, not a set.
    void words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("command") << u"git push --force origin"_s
                                 << QStringList{ u"git"_s, u"push"_s, u"force"_s, u"origin"_s };
        QTest::newRow("punctuation separates")
            << u"A/b_c-1.x"_s << QStringList{ u"a"_s, u"b"_s, u"c"_s, u"1"_s, u"x"_s };
        QTest::newRow("no letters") << u"--/--"_s << QStringList();
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("repeats kept") << u"a a\tA"_s << QStringList{ u"a"_s, u"a"_s, u"a"_s };
        QTest::newRow("accented letters") << u"NAÏVE—Über"_s << QStringList{ u"naïve"_s, u"über"_s };
        // The accent is a code point of its own after the e. It must neither split the word nor
        // get lost, and the result keeps it separate instead of composing the two into one letter.
        QTest::newRow("combining mark stays")
            << u"cafe\u0301 bar"_s << QStringList{ u"cafe\u0301"_s, u"bar"_s };
        QTest::newRow("other scripts") << u"日本語 テスト"_s << QStringList{ u"日本語"_s, u"テスト"_s };
        QTest::newRow("emoji separates") << u"fix🎉it"_s << QStringList{ u"fix"_s, u"it"_s };
        // Unicode counts ² as a number though it is no decimal digit, so it stays in the word,
        // while the point splits "v2.0" into "v2" and "0".
        QTest::newRow("numbers") << u"x² v2.0"_s << QStringList{ u"x²"_s, u"v2"_s, u"0"_s };
        // 𝐀 takes two UTF-16 units. Testing one QChar at a time would find surrogates instead of a
        // letter and break the word apart. It has no lower case, so it comes out unchanged.
        QTest::newRow("letters beyond the BMP") << u"𝐀b 𝐀"_s << QStringList{ u"𝐀b"_s, u"𝐀"_s };
        QTest::newRow("line breaks") << u"a\r\nb\u2028c"_s << QStringList{ u"a"_s, u"b"_s, u"c"_s };
    }

    void words()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(PermissionMatch::words(text), expected);
    }

    // Each row gives a tool name and its input, and the kind, text and words that must come out.
    // Missing words stand for two cases: there is no usable subject, so the kind is other, or
    // there is one without a single word in it, such as "&& ||". An empty list is never expected.
    void build_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QStringList>>("words");
        const std::optional<QStringList> none;
        QTest::newRow("Bash") << u"Bash"_s << object("{'command': 'git push --force origin'}")
                              << Kind::command << u"git push --force origin"_s
                              << std::optional(QStringList{ u"git"_s, u"push"_s, u"force"_s, u"origin"_s });
        QTest::newRow("Bash without command")
            << u"Bash"_s << object("{'description': 'x'}") << Kind::other << QString() << none;
        // A value that isn't a string counts as missing, so the kind falls back to other and the
        // number isn't turned into text.
        QTest::newRow("Bash with a number")
            << u"Bash"_s << object("{'command': 5}") << Kind::other << QString() << none;
        // An empty string is still a command, unlike the number in the row above; it just has no
        // words.
        QTest::newRow("Bash with an empty command")
            << u"Bash"_s << object("{'command': ''}") << Kind::command << QString() << none;
        QTest::newRow("Bash without words")
            << u"Bash"_s << object("{'command': '&& ||'}") << Kind::command << u"&& ||"_s << none;
        // The text keeps the address as given, capital letter included. The words are in lower
        // case, the scheme counts as one of them, and the prompt plays no part.
        QTest::newRow("WebFetch") << u"WebFetch"_s << object("{'url': 'https://Ex.com/a?b=1', 'prompt': 'p'}")
                                  << Kind::url << u"https://Ex.com/a?b=1"_s
                                  << std::optional(QStringList{
                                         u"https"_s, u"ex"_s, u"com"_s, u"a"_s, u"b"_s, u"1"_s });
        QTest::newRow("WebSearch") << u"WebSearch"_s << object("{'query': 'Qt Boundary'}") << Kind::query
                                   << u"Qt Boundary"_s
                                   << std::optional(QStringList{ u"qt"_s, u"boundary"_s });
        QTest::newRow("WebSearch without query")
            << u"WebSearch"_s << object("{'url': 'x'}") << Kind::other << QString() << none;
        // Only the last part of a path is split into words, so the folders a and b are missing
        // from them. The text still holds the full path.
        QTest::newRow("Edit: words of the file name")
            << u"Edit"_s << object("{'file_path': '/a/b/Notes.md'}") << Kind::file << u"/a/b/Notes.md"_s
            << std::optional(QStringList{ u"notes"_s, u"md"_s });
        // A slash at the end is passed over when the last part is looked for, so "/a/b/" gives "b"
        // and not an empty name.
        QTest::newRow("Write: trailing slash") << u"Write"_s << object("{'file_path': '/a/b/'}") << Kind::file
                                               << u"/a/b/"_s << std::optional(QStringList{ u"b"_s });
        QTest::newRow("Read: bare name") << u"Read"_s << object("{'file_path': 'notes'}") << Kind::file
                                         << u"notes"_s << std::optional(QStringList{ u"notes"_s });
        // The root has no last part, which makes it a file subject without words.
        QTest::newRow("MultiEdit: root")
            << u"MultiEdit"_s << object("{'file_path': '/'}") << Kind::file << u"/"_s << none;
        QTest::newRow("NotebookEdit: notebook path")
            << u"NotebookEdit"_s << object("{'notebook_path': '/n/A.ipynb'}") << Kind::file << u"/n/A.ipynb"_s
            << std::optional(QStringList{ u"a"_s, u"ipynb"_s });
        // Edit accepts a notebook_path too, so the key isn't reserved for NotebookEdit.
        QTest::newRow("Edit: notebook path")
            << u"Edit"_s << object("{'notebook_path': '/n/x.ipynb'}") << Kind::file << u"/n/x.ipynb"_s
            << std::optional(QStringList{ u"x"_s, u"ipynb"_s });
        QTest::newRow("file path wins")
            << u"NotebookEdit"_s << object("{'file_path': '/f/one.py', 'notebook_path': '/n/two.ipynb'}")
            << Kind::file << u"/f/one.py"_s << std::optional(QStringList{ u"one"_s, u"py"_s });
        // The choice between the two keys goes by presence alone. file_path is there, so it is the
        // one taken, and since it holds a number there is no path; notebook_path isn't tried after
        // that.
        QTest::newRow("a non-string file path hides the notebook path")
            << u"NotebookEdit"_s << object("{'file_path': 3, 'notebook_path': '/n/two.ipynb'}") << Kind::other
            << QString() << none;
        QTest::newRow("Edit without path")
            << u"Edit"_s << object("{'old_string': 'a'}") << Kind::other << QString() << none;
        QTest::newRow("other tool") << u"Grep"_s << object("{'pattern': 'TODO', 'path': '/x'}") << Kind::other
                                    << QString() << none;
        // Tool names keep their case, unlike words: "bash" isn't "Bash", and even a proper command
        // doesn't help.
        QTest::newRow("tool names are exact")
            << u"bash"_s << object("{'command': 'ls'}") << Kind::other << QString() << none;
        QTest::newRow("MCP tool") << u"mcp__github__create_issue"_s << object("{'title': 'x'}") << Kind::other
                                  << QString() << none;
    }

    void build()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, input);
        QFETCH(Kind, kind);
        QFETCH(QString, text);
        QFETCH(std::optional<QStringList>, words);
        const PermissionMatch match(tool, input);
        QCOMPARE(match.subject().kind, kind);
        QCOMPARE(match.subject().text, text);
        QCOMPARE(match.words(), words);
    }

    // A long command keeps only its first words: of w0 to w69 the 60 up to w59 remain. Exactly 60
    // words pass whole, so the limit itself is still allowed. The cut concerns the words alone and
    // not the subject's text.
    void wordsAreCut()
    {
        const QString command = numberedWords(70);
        const PermissionMatch match(u"Bash"_s, { { u"command"_s, command } });
        QCOMPARE(match.subject().text, command); // the subject keeps the whole command
        QVERIFY(match.words());
        // Compares with the constant, while the last word and the exact case below pin its value
        // to 60. Changing maxWords therefore means changing this test.
        QCOMPARE(match.words()->size(), PermissionMatch::maxWords);
        QCOMPARE(match.words()->constFirst(), u"w0"_s);
        QCOMPARE(match.words()->constLast(), u"w59"_s);

        const PermissionMatch exact(u"Bash"_s, { { u"command"_s, numberedWords(60) } });
        QCOMPARE(exact.words()->size(), 60);
    }

    void terminalPrograms()
    {
        using App = TerminalBridge::App;
        for (const App app : { App::terminal, App::iTerm2, App::ghostty })
            QCOMPARE(TerminalBridge::app(TerminalBridge::termProgram(app)), std::optional(app));
        // The names are also spelled out because the round trip above would pass with a wrong
        // name, as long as both directions used the same one.
        QCOMPARE(TerminalBridge::termProgram(App::terminal), u"Apple_Terminal"_s);
        QCOMPARE(TerminalBridge::termProgram(App::iTerm2), u"iTerm.app"_s);
        QCOMPARE(TerminalBridge::termProgram(App::ghostty), u"ghostty"_s);
        // An unknown or empty name gives nullopt instead of falling back to one of the three
        // programs.
        QCOMPARE(TerminalBridge::app(u"xterm-256color"_s), std::nullopt);
        QCOMPARE(TerminalBridge::app(QString()), std::nullopt);
    }

    // A record that was found but is empty and one that is gone both have an empty object.
    // isFound() is what separates them, and the comparison has to take it into account, as the
    // last line checks.
    void desktopRecord()
    {
        const QJsonObject json{ { u"sessionId"_s, u"local_1"_s }, { u"isArchived"_s, true } };
        const DesktopBridge::Record found = DesktopBridge::Record::found(json);
        QVERIFY(found.isFound());
        QCOMPARE(found.object(), json);
        QVERIFY(!DesktopBridge::Record::gone().isFound());
        QVERIFY(DesktopBridge::Record::gone().object().isEmpty());
        QVERIFY(found != DesktopBridge::Record::gone());
        QVERIFY(DesktopBridge::Record::found({}) != DesktopBridge::Record::gone());
    }

    void fakeRecordsArgumentsAndThread()
    {
        FakeTerminalBridge terminal;
        const ImageFiles images{ QUrl::fromLocalFile(u"/tmp/a.png"_s) };
        QCOMPARE(terminal.send(u"hi"_s, u"ttys001"_s, TerminalBridge::App::iTerm2, images), std::nullopt);
        // Starts as a failure, so the nullopt expected below, which means success, can only come
        // from the call on the other thread.
        TerminalResult fromThread = ReplyError::Case::notSent;
        Qt::HANDLE otherThread = nullptr;
        onOtherThread([&] {
            otherThread = QThread::currentThreadId();
            fromThread = terminal.send(u"again"_s, u"ttys002"_s, TerminalBridge::App::ghostty, {});
        });
        QCOMPARE(fromThread, std::nullopt);

        const QList<FakeBridgeCall> calls = terminal.calls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].operation, u"send"_s);
        // Arguments are recorded under a name and read back with their own type, so a renamed
        // argument in the fake breaks the tests that look it up.
        QCOMPARE(calls[0].argument<QString>(u"text"_s), u"hi"_s);
        QCOMPARE(calls[0].argument<QString>(u"tty"_s), u"ttys001"_s);
        QCOMPARE(calls[0].argument<TerminalBridge::App>(u"app"_s), TerminalBridge::App::iTerm2);
        QCOMPARE(calls[0].argument<ImageFiles>(u"images"_s), images);
        QVERIFY(calls[0].onMainThread);
        QCOMPARE(calls[0].thread, QThread::currentThreadId());
        QVERIFY(!calls[1].onMainThread);
        QCOMPARE(calls[1].thread, otherThread);
        // The first call had returned before the other thread was started, so its number must be
        // the lower one; numbers go up across threads.
        QVERIFY(calls[0].sequence < calls[1].sequence);
    }

    // Scripted answers form one queue for each operation and are used in the order they were
    // added. A call that finds its queue empty returns nullopt, which is success, so a test need
    // only script the answers that differ from that.
    void fakeAnswersFromScript()
    {
        FakeVSCodeBridge vscode;
        vscode.script(u"decideNow"_s, ReplyError::Case::permissionNotFound);
        vscode.script(u"decideNow"_s, ReplyError::chatNotFound(u"Chat"_s));
        const PermissionMatch request(u"Bash"_s, { { u"command"_s, u"ls"_s } });
        QCOMPARE(vscode.decideNow(true, request, u"Chat"_s, 7, u"/p"_s),
            DeliveryResult(ReplyError::Case::permissionNotFound));
        QCOMPARE(vscode.decideNow(false, std::nullopt, u"Chat"_s, 7, u"/p"_s),
            DeliveryResult(ReplyError::chatNotFound(u"Chat"_s)));
        QCOMPARE(vscode.decideNow(true, std::nullopt, u"Chat"_s, 7, u"/p"_s), std::nullopt); // queue used up
        // Each operation has its own queue.
        QCOMPARE(vscode.answerNow({}, u"Chat"_s, 7, u"/p"_s), std::nullopt);

        const QList<FakeBridgeCall> decisions = vscode.calls(u"decideNow"_s);
        QCOMPARE(decisions.size(), 3);
        QCOMPARE(decisions[0].argument<bool>(u"allow"_s), true);
        QCOMPARE(decisions[0].argument<std::optional<PermissionMatch>>(u"request"_s), std::optional(request));
        // A decision without a request is recorded as an empty optional, which stays different
        // from a request that has no words.
        QCOMPARE(decisions[1].argument<std::optional<PermissionMatch>>(u"request"_s), std::nullopt);
        QCOMPARE(decisions[1].argument<qint32>(u"pid"_s), 7);

        // Unscripted queries have defaults of their own: nullopt for the chat names, and false for
        // the window off screen.
        QCOMPARE(vscode.openChatNames(7), std::nullopt);
        vscode.scriptOpenChatNames(QStringList{ u"A"_s, u"B"_s });
        QCOMPARE(vscode.openChatNames(7), std::optional(QStringList{ u"A"_s, u"B"_s }));
        QVERIFY(!vscode.projectWindowOffScreen(u"/p"_s, 7));
        vscode.scriptProjectWindowOffScreen(true);
        QVERIFY(vscode.projectWindowOffScreen(u"/p"_s, 7));
        // The scripted true served one call, and the default is back for this one.
        QVERIFY(!vscode.projectWindowOffScreen(u"/p"_s, 7));
        // Lists the calls in the order they were made, the unscripted ones included, and answers
        // alone leave no entry.
        QCOMPARE(vscode.operations(),
            QStringList({ u"decideNow"_s, u"decideNow"_s, u"decideNow"_s, u"answerNow"_s, u"openChatNames"_s,
                u"openChatNames"_s, u"projectWindowOffScreen"_s, u"projectWindowOffScreen"_s,
                u"projectWindowOffScreen"_s }));
    }

    // send() can be given a callback that says whether the text has arrived already. The fake asks
    // it with the timeouts set here, and a yes ends the call as a success before the queue of
    // scripted answers is touched.
    void fakeSendAsksDelivered()
    {
        FakeVSCodeBridge vscode;
        vscode.setDeliveredTimeouts({ 0.0, 1.0 });
        vscode.script(u"send"_s, ReplyError::Case::inputNotFound);
        QList<double> asked;
        // Says no to the first question and yes to the second, and keeps the timeouts it was asked
        // with. With 0.0 and 1.0 set, the yes comes at 1.0.
        const auto deliveredOnSecondLook = [&](double timeout) {
            asked.append(timeout);
            return asked.size() == 2;
        };
        // The reply arrived meanwhile: success without "typing", and the scripted failure is still queued.
        QCOMPARE(vscode.send(u"hi"_s, u"Chat"_s, 9, u"/p"_s, false, {}, deliveredOnSecondLook), std::nullopt);
        QCOMPARE(asked, QList<double>({ 0.0, 1.0 }));
        // No callback this time, so there is nothing to ask and the failure left in the queue is
        // used now.
        QCOMPARE(vscode.send(u"hi"_s, u"Chat"_s, 9, u"/p"_s, true, {}, {}),
            DeliveryResult(ReplyError::Case::inputNotFound));

        const QList<FakeBridgeCall> sends = vscode.calls(u"send"_s);
        QCOMPARE(sends.size(), 2);
        QCOMPARE(sends[0].argument<bool>(u"delivered"_s), true);
        QCOMPARE(sends[0].argument<QVariantList>(u"deliveredAnswers"_s), QVariantList({ false, true }));
        QCOMPARE(sends[0].argument<bool>(u"bringForward"_s), false);
        QCOMPARE(sends[1].argument<bool>(u"delivered"_s), false);
        // When nothing was asked the answers are absent from the record, not present as an empty
        // list, so reading them needs this check first.
        QVERIFY(!sends[1].arguments.contains(u"deliveredAnswers"_s));
        QCOMPARE(sends[1].argument<bool>(u"bringForward"_s), true);
    }

    // Eight threads with five jobs each make 40 runs of alone(). The counter inside would catch an
    // overlap while it happens, and the start and end numbers of the runs show afterwards that
    // there was none.
    void aloneSerialisesAcrossThreads()
    {
        FakeVSCodeBridge vscode;
        constexpr int threads = 8;
        constexpr int jobsPerThread = 5;
        std::atomic<int> inside{ 0 };
        std::atomic<int> mostInside{ 0 };
        std::atomic<int> jobsInsideAlone{ 0 };
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(QThread::create([&] {
                for (int j = 0; j < jobsPerThread; ++j) {
                    const DeliveryResult result = vscode.alone([&]() -> DeliveryResult {
                        const int now = ++inside;
                        int seen = mostInside.load();
                        // Raises the maximum without a lock. A failed exchange loads the current
                        // value into seen, so the loop ends either when now has been stored or
                        // when another thread has stored something at least as high.
                        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) { }
                        // Keeps the job inside for a while. Without the pause the jobs might be
                        // too short to meet, and a missing lock could go unnoticed.
                        QThread::usleep(200);
                        // Called from within the job that holds the turn, so it has to go through
                        // on this thread; waiting for the turn here would hang the test.
                        const DeliveryResult sent = vscode.send(u"x"_s, u"T"_s, 1, {}, true, {}, {});
                        if (vscode.runsJobOnThisThread())
                            ++jobsInsideAlone;
                        --inside;
                        // Nothing is scripted, so sent is nullopt and the job returns notSent.
                        // That differs from the result of send(), so the check after it can tell
                        // that alone() passes on what the job returned.
                        return sent ? sent : DeliveryResult(ReplyError::Case::notSent);
                    });
                    // A QVERIFY in here would only leave the thread's own function and the other
                    // checks would go on, so a wrong result ends the program instead.
                    if (result != DeliveryResult(ReplyError::Case::notSent))
                        qFatal("alone() did not return the job's result");
                }
            }));
        }
        for (auto& worker : workers)
            worker->start();
        // The threads use locals of this function by reference, so they must all be done before
        // the first check below, which can return early.
        for (auto& worker : workers)
            worker->wait();

        QCOMPARE(mostInside.load(), 1);
        QCOMPARE(jobsInsideAlone.load(), threads * jobsPerThread);
        QList<FakeVSCodeBridge::AloneRun> runs = vscode.aloneRuns();
        QCOMPARE(runs.size(), threads * jobsPerThread);
        // Sorted by start, it is enough to compare neighbours: if each run ends before the next
        // one starts, no two overlap.
        std::sort(
            runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.started < b.started; });
        for (qsizetype i = 1; i < runs.size(); ++i)
            QVERIFY(runs[i - 1].ended < runs[i].started);

        // Every send ran inside the job of its own thread.
        const QList<FakeBridgeCall> sends = vscode.calls(u"send"_s);
        QCOMPARE(sends.size(), threads * jobsPerThread);
        for (const FakeBridgeCall& send : sends) {
            QVERIFY(send.insideAlone);
            QVERIFY(!send.onMainThread);
            // The run that started before the send and ended after it is the job the send belongs
            // to. As runs don't overlap, at most one fits, and its thread must be the one that
            // sent.
            const auto run = std::find_if(runs.cbegin(), runs.cend(),
                [&](const auto& r) { return r.started < send.sequence && send.sequence < r.ended; });
            QVERIFY(run != runs.cend());
            QCOMPARE(run->thread, send.thread);
        }
        // The main thread runs no job, so a send from here is allowed but must be recorded as
        // outside alone().
        QVERIFY(!vscode.runsJobOnThisThread());
        QCOMPARE(vscode.send(u"x"_s, u"T"_s, 1, {}, true, {}, {}), std::nullopt);
        QVERIFY(!vscode.calls().constLast().insideAlone);
    }

    // A desktop fake that is given the VS Code fake runs its jobs through that one's alone(), so
    // both bridges take the same turn. The jobs show up there as runs and in the desktop fake as
    // calls.
    void desktopJobsTakeTheSerialiser()
    {
        FakeVSCodeBridge vscode;
        FakeDesktopBridge desktop(&vscode);
        desktop.script(u"answer"_s, ReplyError::Case::desktopQuestionHalfway);
        // One pick names an option and the other has only a text, so both forms go through the
        // recording and must come back equal.
        const QList<VSCodeBridge::QuestionPick> picks{ { u"Which?"_s, { u"A"_s }, std::nullopt },
            { u"Why?"_s, {}, u"Because"_s } };
        // Each result starts as the opposite of what it must become, a failure here and a success
        // below, so neither check can pass if the jobs didn't run.
        DeliveryResult replied = ReplyError::Case::notSent;
        DeliveryResult answered;
        onOtherThread([&] {
            replied = desktop.reply(u"hi"_s, u"s1"_s, {});
            answered = desktop.answer(picks, u"s1"_s);
        });
        QCOMPARE(replied, std::nullopt);
        QCOMPARE(answered, DeliveryResult(ReplyError::Case::desktopQuestionHalfway));
        // Two entries: reply() and answer() each take a turn of their own, and neither result nor
        // failure changes that.
        QCOMPARE(vscode.operations(), QStringList({ u"alone"_s, u"alone"_s }));
        QCOMPARE(vscode.aloneRuns().size(), 2);
        const QList<FakeBridgeCall> calls = desktop.calls();
        QCOMPARE(calls.size(), 2);
        QVERIFY(calls[0].insideAlone);
        QCOMPARE(calls[1].argument<QList<VSCodeBridge::QuestionPick>>(u"picks"_s), picks);
        QCOMPARE(calls[1].argument<QString>(u"sessionID"_s), u"s1"_s);

        // The record lookup takes no lock.
        QCOMPARE(desktop.record(u"s1"_s), std::nullopt);
        // A record that is gone is an answer in itself. It differs from the nullopt above, which
        // is what an unscripted lookup gives.
        desktop.scriptRecord(DesktopBridge::Record::gone());
        QCOMPARE(desktop.record(u"s1"_s), std::optional(DesktopBridge::Record::gone()));
        QVERIFY(!desktop.calls().constLast().insideAlone);
        // Still the two jobs from before, so neither lookup went through alone().
        QCOMPARE(vscode.operations().size(), 2);

        // Without a serialiser the jobs run directly.
        FakeDesktopBridge alone;
        const PermissionMatch request(u"Read"_s, { { u"file_path"_s, u"/a/b.txt"_s } });
        QCOMPARE(alone.decide(false, request, u"s2"_s), std::nullopt);
        QCOMPARE(alone.calls().constFirst().argument<std::optional<PermissionMatch>>(u"request"_s),
            std::optional(request));
        // The call is recorded as usual, but with no serialiser there was no turn for it to be
        // inside of.
        QVERIFY(!alone.calls().constFirst().insideAlone);
    }

    // The hook runs with the call's arguments already filled in and before the fake looks for an
    // answer. An answer scripted in the hook is therefore used for that same call, and script()
    // has to work from there without a deadlock.
    void onCallRunsBeforeTheAnswer()
    {
        FakeTerminalBridge terminal;
        QStringList seen;
        terminal.setOnCall([&](const FakeBridgeCall& call) {
            seen.append(call.argument<QString>(u"text"_s));
            terminal.script(u"send"_s, ReplyError::Case::notAtPrompt); // scripted from inside the call
        });
        QCOMPARE(terminal.send(u"one"_s, u"ttys1"_s, TerminalBridge::App::terminal, {}),
            TerminalResult(ReplyError::Case::notAtPrompt));
        QCOMPARE(seen, QStringList{ u"one"_s });
        terminal.clearCalls();
        QVERIFY(terminal.calls().isEmpty());

        // A failure to start the script interpreter reaches the store with the interpreter's own text.
        terminal.scriptLaunchFailure(u"execve failed"_s);
        const TerminalResult launch = terminal.send(u"two"_s, u"ttys1"_s, TerminalBridge::App::terminal, {});
        // This failure carries no ReplyError, only a text, so code that handles the result has to
        // cope with an empty replyError(). The test for launch comes first because nullopt would
        // mean the send had succeeded.
        QVERIFY(launch && !launch->replyError());
        QCOMPARE(launch->errorDescription(), u"execve failed"_s);
    }
};

// This main creates a QCoreApplication without a display and runs the tests on its thread, which
// is the one the onMainThread checks count as the main one.
QTEST_GUILESS_MAIN(TestBridgeTypes)
#include "tst_bridgetypes.moc"
