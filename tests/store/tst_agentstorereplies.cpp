/*
 * Sends typed replies through AgentStore to fake bridges and checks the route taken, the reply
 * state, the time slept and what stays on the chat. In most tests add() puts a chat into a
 * ReplyFixture, reply() marks it as sending and queues a job, and settle() runs the job and
 * applies its result. Time is faked: ArrivalClock moves it on with each sleep and writes due
 * prompts to the process-wide PromptSignal, which tells a quiet VS Code attempt that it was
 * delivered. Tests about threads use a ThreadExecutor and make the bridge callbacks wait for each
 * other. The last tests cover the prompt wait alone and the handling of attached images.
 */
#include "TestSupport.h"
#include "bridges/SystemBridges.h"
#include "platform/Executor.h"
#include "store/PromptSignal.h"
#include "support/StoreFixture.h"

#include <QTemporaryFile>
#include <condition_variable>
#include <map>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Registers the types for the data columns and QFETCH calls below.
Q_DECLARE_METATYPE(ReplyError::Case)
Q_DECLARE_METATYPE(AgentHost)
Q_DECLARE_METATYPE(AgentStatus)
Q_DECLARE_METATYPE(ReplyState)
Q_DECLARE_METATYPE(std::optional<qint32>)

namespace {

using Kind = ReplyState::Kind;

// The tty has the macOS form "ttys003". With another form, such as "/dev/pts/3" in guards_data(),
// the chat can't be replied to.
AgentHost terminalHost(const QString& program = u"Apple_Terminal"_s)
{
    AgentHost host;
    host.termProgram = program;
    host.tty = u"ttys003"_s;
    return host;
}

AgentHost desktopHost()
{
    AgentHost host;
    host.entrypoint = u"claude-desktop"_s;
    return host;
}

// The pid is compared with the application in front: 42 there means VS Code is being looked at,
// while the fixture's default of 7 means the user is elsewhere.
AgentHost vscodeHost()
{
    AgentHost host;
    host.entrypoint = u"claude-vscode"_s;
    host.vscodePID = 42;
    return host;
}

// A clock over the fixture's fake one whose sleeps (the prompt waits of the reply job) let Claude Code's
// prompts "arrive": each scripted stamp is written once the steady time reaches it, as the hook's connection
// thread would.
class ArrivalClock final : public Clock
{
public:
    // Keeps a reference, so the base clock must outlive this one.
    explicit ArrivalClock(FakeClock& base)
        : m_base(base)
    {
    }
    QDateTime now() const override { return m_base.now(); }
    Steady steadyNow() const override { return m_base.steadyNow(); }
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> job) override
    {
        // Delayed jobs go straight to the base clock. Time that passes that way writes no prompts;
        // sleep() alone does.
        m_base.after(delay, context, std::move(job));
    }
    void sleep(std::chrono::milliseconds duration) override
    {
        // Time moves first and the stamps follow, so a prompt due exactly when a sleep ends is
        // visible to the look right after it. The lock is taken after the sleep and isn't held
        // during it.
        m_base.sleep(duration);
        const std::lock_guard lock(m_lock);
        // The map is ordered by time, so looking at the first entry is enough, and several prompts
        // due within one sleep are written oldest first.
        while (!m_arrivals.empty() && m_arrivals.begin()->first <= m_base.steadyNow()) {
            // The stamp carries the scheduled time rather than the current one, so a coarse sleep
            // doesn't make a prompt look later than it was.
            PromptSignal::shared().stamp(m_arrivals.begin()->second, m_arrivals.begin()->first);
            m_arrivals.erase(m_arrivals.begin());
        }
    }
    // The chat's next prompt arrives `after` from now.
    void promptArrives(const QString& sessionID, std::chrono::milliseconds after)
    {
        const std::lock_guard lock(m_lock);
        // The moment is fixed at this call. A test that advances the clock before replying uses up
        // part of the delay.
        m_arrivals.emplace(m_base.steadyNow() + after, sessionID);
    }

private:
    FakeClock& m_base;
    std::mutex m_lock;
    // A multimap, so two prompts due at the same moment are both kept. Guarded by m_lock.
    std::multimap<Steady, QString> m_arrivals;
};

// A store over fakes whose clock lets prompts arrive during the reply job's waits.
struct ReplyFixture : StoreFixture
{
    ReplyFixture()
    {
        // Builds the store by hand to put the arrival clock and this fixture's desktop bridge in
        // place of the defaults. Both members are initialised before the constructor body runs,
        // although they are declared further down.
        store = std::make_unique<AgentStore>(StoreServices{ arrivals, executor, settings, paths, processes,
            terminal, vscode, desktopApp, usage, week, &followUps });
        // Reads the member at each call, so a test can change `front` after the store has been
        // built.
        store->frontmostPID = [this] { return front; };
    }

    // A chat of its own id: the prompt stamps of the process outlive every test.
    AgentSession add(const AgentHost& host, AgentStatus status = AgentStatus::done)
    {
        AgentSession session(u"reply-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces), clock.now());
        session.host = host;
        session.status = status;
        session.title = u"Fix the login"_s;
        session.folder = u"/home/dev/shop"_s;
        // Puts the chat in directly instead of through hook messages, so no event handling affects
        // its state.
        AgentStoreTestAccess::setSession(*store, session);
        // The caller gets a copy; changes to it count only after another setSession().
        return session;
    }
    // The chat must exist, since the result is dereferenced unchecked.
    AgentSession current(const QString& id) const { return *store->session(id); }
    QList<FakeBridgeCall> bridgeCalls() const
    {
        // For VS Code just the "send" calls are taken, so other operations on that fake don't
        // disturb the counts. Sorting by sequence then restores the real order across the three
        // bridges.
        QList<FakeBridgeCall> all = terminal.calls() + desktopApp.calls() + vscode.calls(u"send"_s);
        std::sort(
            all.begin(), all.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
        return all;
    }

    ArrivalClock arrivals{ clock };
    // Takes the serialiser itself, as the desktop app's bridge does.
    FakeDesktopBridge desktopApp{ &vscode };
    // Differs from the pid in vscodeHost(), so by default VS Code isn't in front and a finished
    // chat gets the quiet attempt first.
    std::optional<qint32> front = 7;
};

QList<QUrl> pictures()
{
    return { QUrl::fromLocalFile(u"/tmp/MorvaneImages/a.png"_s),
        QUrl::fromLocalFile(u"/tmp/MorvaneImages/b.png"_s) };
}

} // namespace

// Typed replies: the guards, the route to each host's bridge, the quiet VS Code attempt and the loud one,
// and what a finished delivery leaves behind.
class TestAgentStoreReplies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Replies that go nowhere: nothing to send, one already on its way, no such chat, a host without replies.
    void guards_data()
    {
        // `known` false sends the reply to the id "elsewhere"; the chat that was added must then
        // stay idle. `after` is that chat's state once everything has settled.
        QTest::addColumn<AgentHost>("host");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("known");
        QTest::addColumn<ReplyState>("after");

        QTest::newRow("only whitespace")
            << vscodeHost() << u" \n\t "_s << false << true << ReplyState::idle();
        // The state stays sending: the second reply is dropped without turning the first into a
        // failure.
        QTest::newRow("previous reply still sending")
            << vscodeHost() << u"go on"_s << true << true << ReplyState::sending();
        QTest::newRow("unknown chat") << vscodeHost() << u"go on"_s << false << false << ReplyState::idle();
        QTest::newRow("plain command line")
            << AgentHost() << u"go on"_s << false << true
            << ReplyState::failed(u"Replies from the notch aren't possible for this session."_s);
        QTest::newRow("terminal without a macOS tty")
            <<
            [] {
                AgentHost host = terminalHost();
                host.tty = u"/dev/pts/3"_s;
                return host;
            }()
            << u"go on"_s << false << true
            << ReplyState::failed(u"Replies from the notch aren't possible for this session."_s);
    }
    void guards()
    {
        QFETCH(AgentHost, host);
        QFETCH(QString, text);
        QFETCH(bool, sending);
        QFETCH(bool, known);
        QFETCH(ReplyState, after);

        ReplyFixture f;
        AgentSession session = f.add(host);
        if (sending) {
            // Set by hand, because starting a real first reply would call a bridge and spoil the
            // zero counts below.
            session.reply = ReplyState::sending();
            AgentStoreTestAccess::setSession(*f.store, session);
        }
        f.store->reply(known ? session.id : u"elsewhere"_s, text);
        f.settle();

        QCOMPARE(f.current(session.id).reply, after);
        QCOMPARE(f.bridgeCalls().size(), 0);
        // No job was queued either, so the refusal is decided inside reply() and not in the bridge
        // job.
        QCOMPARE(f.executor.pools().count(u"bridges"_s), 0);
    }

    // Each kind of chat gets its host's bridge, with the trimmed text and the attachments; terminal replies
    // run without the serialiser, the VS Code and desktop ones under it.
    void routes_data()
    {
        QTest::addColumn<AgentHost>("host");
        QTest::addColumn<AgentStatus>("status");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("insideAlone");
        QTest::addColumn<QVariantMap>("arguments");

        // Wrapped as a QVariant so it can be compared directly with the argument the fake
        // recorded.
        const QVariant images = QVariant::fromValue(pictures());
        QTest::newRow("Terminal") << terminalHost() << AgentStatus::done << u"send"_s << false
                                  << QVariantMap{ { u"text"_s, u"go on"_s }, { u"tty"_s, u"ttys003"_s },
                                         { u"app"_s, u"Apple_Terminal"_s }, { u"images"_s, images } };
        // A row lists just the arguments that matter to it, and the test ignores the rest; here
        // that is the choice of application.
        QTest::newRow("iTerm2") << terminalHost(u"iTerm.app"_s) << AgentStatus::done << u"send"_s << false
                                << QVariantMap{ { u"app"_s, u"iTerm.app"_s } };
        QTest::newRow("Ghostty") << terminalHost(u"ghostty"_s) << AgentStatus::done << u"send"_s << false
                                 << QVariantMap{ { u"app"_s, u"ghostty"_s } };
        QTest::newRow("desktop app") << desktopHost() << AgentStatus::done << u"reply"_s << true
                                     << QVariantMap{ { u"text"_s, u"go on"_s }, { u"images"_s, images } };
        // The chat is working and has images, and either is enough to skip the quiet attempt. That
        // is why one call with bringForward true is expected.
        QTest::newRow("VS Code") << vscodeHost() << AgentStatus::working << u"send"_s << true
                                 << QVariantMap{ { u"text"_s, u"go on"_s },
                                        { u"title"_s, u"Fix the login"_s }, { u"pid"_s, 42 },
                                        { u"folder"_s, u"/home/dev/shop"_s }, { u"bringForward"_s, true },
                                        { u"images"_s, images } };
    }
    void routes()
    {
        QFETCH(AgentHost, host);
        QFETCH(AgentStatus, status);
        QFETCH(QString, operation);
        QFETCH(bool, insideAlone);
        QFETCH(QVariantMap, arguments);

        ReplyFixture f;
        const AgentSession session = f.add(host, status);
        // The reply below names no images, so the store has to take these attachments.
        AgentStoreTestAccess::setAttachments(*f.store, session.id, pictures());
        f.store->reply(session.id, u"  go on \n"_s);
        // The state changes within reply() itself, before the queued job has run.
        QCOMPARE(f.current(session.id).reply, ReplyState::sending());
        QCOMPARE(f.bridgeCalls().size(), 0); // nothing blocks the GUI thread
        f.settle();

        const QList<FakeBridgeCall> calls = f.bridgeCalls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].operation, operation);
        QCOMPARE(calls[0].insideAlone, insideAlone);
        for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
            // An argument the bridge never got comes back as an invalid QVariant and fails the
            // comparison.
            const QVariant given = calls[0].arguments.value(it.key());
            // The recorded value is an enum, so it is turned back into the program name that the
            // rows use.
            if (it.key() == "app"_L1)
                QCOMPARE(
                    TerminalBridge::termProgram(given.value<TerminalBridge::App>()), it.value().toString());
            else
                QCOMPARE(given, it.value());
        }
        if (host.isDesktopChat())
            QCOMPARE(calls[0].argument<QString>(u"sessionID"_s), session.id);
        // One reply is one job in the "bridges" pool.
        QCOMPARE(f.executor.pools().count(u"bridges"_s), 1);
        QCOMPARE(f.current(session.id).reply, ReplyState::sent());
    }

    // The quiet VS Code attempt leaves VS Code behind and counts only once Claude Code reports the prompt;
    // otherwise the loud attempt brings it forward, first asking whether the prompt arrived after all.
    void quietThenLoud_data()
    {
        QTest::addColumn<AgentStatus>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withImages");
        // The pid of the application in front; empty when there is none.
        QTest::addColumn<std::optional<qint32>>("front");
        QTest::addColumn<int>("promptAfterMs"); // -1: no prompt arrives
        QTest::addColumn<QList<QVariantList>>("sends"); // bringForward, image count, check given
        QTest::addColumn<QVariantList>("checkAnswers"); // of the last send's check
        QTest::addColumn<int>("sleptMs");

        const std::optional<qint32> other = 7;
        // The wait after the quiet attempt ends as soon as the stamp is seen, so 1000 ms are slept
        // rather than the full 1500.
        QTest::newRow("prompt 1.0 s later: delivered quietly")
            << AgentStatus::done << u"go on"_s << false << other << 1000
            << QList<QVariantList>{ { false, 0, false } } << QVariantList{} << 1000;
        QTest::newRow("nothing in front counts as elsewhere")
            << AgentStatus::idle << u"go on"_s << false << std::optional<qint32>() << 300
            << QList<QVariantList>{ { false, 0, false } } << QVariantList{} << 300;
        // The quiet wait takes 1500 ms. The retry's check then looks once without waiting and once
        // for 1 s, both in vain, so the text is typed again after 1500 + 1000 = 2500 ms.
        QTest::newRow("no prompt in 1.5 s: loud retry")
            << AgentStatus::done << u"go on"_s << false << other << -1
            << QList<QVariantList>{ { false, 0, false }, { true, 0, true } } << QVariantList{ false, false }
            << 2500;
        // The deadline is inclusive: after the last sleep there is one more look, which finds the
        // stamp at 1500 ms.
        QTest::newRow("prompt right at 1.5 s: still quiet")
            << AgentStatus::done << u"go on"_s << false << other << 1500
            << QList<QVariantList>{ { false, 0, false } } << QVariantList{} << 1500;
        // The quiet wait ends empty at 1500 ms, and the retry's first look at the same moment
        // finds nothing. Its second finds the stamp one poll of 50 ms later, hence false, true and
        // 1550 ms.
        QTest::newRow("prompt one poll after 1.5 s: found by the retry's check")
            << AgentStatus::done << u"go on"_s << false << other << 1550
            << QList<QVariantList>{ { false, 0, false }, { true, 0, true } } << QVariantList{ false, true }
            << 1550;
        // A chat that needs input is tried quietly as well. The prompt comes 300 ms into the
        // retry's 1 s check: 1500 + 300 = 1800 ms.
        QTest::newRow("prompt late, during the retry's check: not typed twice")
            << AgentStatus::needsInput << u"go on"_s << false << other << 1800
            << QList<QVariantList>{ { false, 0, false }, { true, 0, true } } << QVariantList{ false, true }
            << 1800;
        // Loud from the start means no check is passed and no prompt is awaited, so nothing is
        // slept although one would arrive at 500 ms.
        QTest::newRow("chat working: loud at once")
            << AgentStatus::working << u"go on"_s << false << other << 500
            << QList<QVariantList>{ { true, 0, false } } << QVariantList{} << 0;
        // An empty text is accepted when there are images, unlike the whitespace reply without any
        // in guards_data().
        QTest::newRow("images only: loud with them")
            << AgentStatus::done << QString() << true << other << 500
            << QList<QVariantList>{ { true, 2, false } } << QVariantList{} << 0;
        QTest::newRow("text and images: loud with them")
            << AgentStatus::done << u"see this"_s << true << other << 500
            << QList<QVariantList>{ { true, 2, false } } << QVariantList{} << 0;
        // 42 is the pid of this chat's own VS Code, which makes it the application in front.
        QTest::newRow("VS Code in front: loud at once")
            << AgentStatus::done << u"go on"_s << false << std::optional<qint32>(42) << 500
            << QList<QVariantList>{ { true, 0, false } } << QVariantList{} << 0;
    }
    void quietThenLoud()
    {
        QFETCH(AgentStatus, status);
        QFETCH(QString, text);
        QFETCH(bool, withImages);
        QFETCH(std::optional<qint32>, front);
        QFETCH(int, promptAfterMs);
        QFETCH(QList<QVariantList>, sends);
        QFETCH(QVariantList, checkAnswers);
        QFETCH(int, sleptMs);

        ReplyFixture f;
        f.front = front;
        // The seconds the fake passes to the delivery check it is given, one call each: first a
        // look without waiting, then up to 1 s. A send without a check ignores them.
        f.vscode.setDeliveredTimeouts({ 0, 1 });
        const AgentSession session = f.add(vscodeHost(), status);
        // Scheduled before the reply, but the clock stands still until the first sleep, so the
        // delay also counts from the start of the reply.
        if (promptAfterMs >= 0)
            f.arrivals.promptArrives(session.id, std::chrono::milliseconds(promptAfterMs));
        // nullopt means the chat's own attachments, of which there are none here.
        f.store->reply(session.id, text, withImages ? std::optional(pictures()) : std::nullopt);
        f.settle();

        const QList<FakeBridgeCall> calls = f.vscode.calls(u"send"_s);
        QCOMPARE(calls.size(), sends.size());
        for (qsizetype i = 0; i < calls.size(); ++i) {
            QCOMPARE(calls[i].argument<bool>(u"bringForward"_s), sends[i][0].toBool());
            QCOMPARE(calls[i].argument<QList<QUrl>>(u"images"_s).size(), sends[i][1].toInt());
            // The fake records whether a check was passed, not the check itself. It comes with a
            // loud retry and not with a loud first attempt.
            QCOMPARE(calls[i].argument<bool>(u"delivered"_s), sends[i][2].toBool());
            QVERIFY(calls[i].insideAlone);
        }
        // Holds what the check answered, in order. The list stays empty when the last send was
        // given no check.
        QCOMPARE(calls.constLast().arguments.value(u"deliveredAnswers"_s).toList(), checkAnswers);
        QCOMPARE(f.vscode.aloneRuns().size(), 1); // both attempts are one job of the serialiser
        QCOMPARE(f.clock.slept(), std::chrono::milliseconds(sleptMs));
        // Also sent when the retry's check found the prompt and typed nothing, since the text had
        // arrived by then.
        QCOMPARE(f.current(session.id).reply, ReplyState::sent());
    }

    // A quiet attempt that may not have reached the chat is retried loudly; any other error is the outcome.
    void quietErrors_data()
    {
        QTest::addColumn<ReplyError::Case>("quietError");
        QTest::addColumn<int>("sends");
        QTest::addColumn<ReplyState>("after");

        // After these three the text may still be missing from the chat, so the loud attempt
        // follows and its success is the outcome.
        for (const auto kind :
            { ReplyError::Case::inputNotFound, ReplyError::Case::notAccepted, ReplyError::Case::pressEnter })
            QTest::addRow("%s", qPrintable(ReplyError::englishText(kind))) << kind << 2 << ReplyState::sent();
        // Bringing VS Code forward wouldn't give the chat a title, so the error is reported after
        // one send.
        QTest::newRow("no title") << ReplyError::Case::noTitle << 1
                                  << ReplyState::failed(
                                         u"The chat has no title yet, so it couldn't be found in VS Code."_s);
        QTest::newRow("not running") << ReplyError::Case::appNotRunning << 1
                                     << ReplyState::failed(
                                            ReplyError(ReplyError::Case::appNotRunning).errorDescription());
    }
    void quietErrors()
    {
        QFETCH(ReplyError::Case, quietError);
        QFETCH(int, sends);
        QFETCH(ReplyState, after);

        ReplyFixture f;
        // The error is used up by the first send; the loud one after it succeeds, which is why the
        // retried rows end as sent.
        f.vscode.script(u"send"_s, ReplyError(quietError));
        const AgentSession session = f.add(vscodeHost());
        f.store->reply(session.id, u"go on"_s);
        f.settle();

        const QList<FakeBridgeCall> calls = f.vscode.calls(u"send"_s);
        QCOMPARE(calls.size(), sends);
        // A second call exists just in the retried rows, so the index must be guarded.
        if (sends == 2)
            QVERIFY(calls[1].argument<bool>(u"bringForward"_s));
        QCOMPARE(f.clock.slept(), 0ms); // a failed quiet attempt waits for no prompt
        QCOMPARE(f.current(session.id).reply, after);
    }

    // What each host's failure leaves: its text on the reply, the attachments kept, no collapse.
    void failures_data()
    {
        QTest::addColumn<AgentHost>("host");
        QTest::addColumn<QString>("text");

        QTest::newRow("terminal tab gone")
            << terminalHost() << ReplyError(ReplyError::Case::terminalTabNotFound).errorDescription();
        // Here the script can't even be launched, and the reply shows the launcher's own text
        // instead of one from ReplyError.
        QTest::newRow("terminal script interpreter missing") << terminalHost() << u"osascript: not found"_s;
        QTest::newRow("desktop app not running")
            << desktopHost() << ReplyError(ReplyError::Case::desktopNotRunning).errorDescription();
        QTest::newRow("VS Code chat ambiguous")
            << vscodeHost() << ReplyError::ambiguous(u"Fix the login"_s).errorDescription();
    }
    void failures()
    {
        QFETCH(AgentHost, host);
        QFETCH(QString, text);

        ReplyFixture f;
        // Two rows share the terminal host and differ in their text, so this case has to come
        // before the general terminal one.
        if (host.isTerminalChat() && text.startsWith("osascript"_L1))
            f.terminal.scriptLaunchFailure(text);
        else if (host.isTerminalChat())
            f.terminal.script(u"send"_s, ReplyError(ReplyError::Case::terminalTabNotFound));
        else if (host.isDesktopChat())
            f.desktopApp.script(u"reply"_s, ReplyError(ReplyError::Case::desktopNotRunning));
        else
            f.vscode.script(u"send"_s, ReplyError::ambiguous(u"Fix the login"_s));
        // A working chat goes to VS Code loudly at once. That keeps the single call below valid
        // for each host, and shows that a failure leaves the status alone.
        const AgentSession session = f.add(host, AgentStatus::working);
        AgentStoreTestAccess::setAttachments(*f.store, session.id, pictures());
        f.store->reply(session.id, u"go on"_s);
        f.settle();

        const AgentSession after = f.current(session.id);
        QCOMPARE(after.reply, ReplyState::failed(text));
        QCOMPARE(after.status, AgentStatus::working);
        // The images stay attached, so the user can try again without picking them anew.
        QCOMPARE(f.store->attachments().value(session.id), pictures());
        QVERIFY(f.followUps.collapses.isEmpty());
        QCOMPARE(f.bridgeCalls().size(), 1); // nothing is retried
    }

    // A delivered reply: the attachments it used go, the chat works unless an event since said otherwise,
    // and the card closes 1.2 s later.
    void delivered_data()
    {
        // `explicitImages` passes a list to reply(). The other two columns change the chat between
        // queueing the reply and delivering it.
        QTest::addColumn<bool>("explicitImages");
        QTest::addColumn<bool>("eventMeanwhile");
        QTest::addColumn<bool>("attachedMeanwhile");

        QTest::newRow("attachments used") << false << false << false;
        QTest::newRow("explicit images") << true << false << false;
        QTest::newRow("hook event after the reply began") << false << true << false;
        QTest::newRow("image attached while sending stays") << false << false << true;
    }
    void delivered()
    {
        QFETCH(bool, explicitImages);
        QFETCH(bool, eventMeanwhile);
        QFETCH(bool, attachedMeanwhile);
        const QUrl later = QUrl::fromLocalFile(u"/tmp/MorvaneImages/later.png"_s);

        ReplyFixture f;
        const AgentSession session = f.add(terminalHost(), AgentStatus::done);
        AgentStoreTestAccess::setAttachments(*f.store, session.id, pictures());
        // Puts the start of the reply 1 s after the chat's last update, so the two times can be
        // told apart.
        f.clock.advance(1s); // the chat's last event came before the reply
        f.store->reply(session.id, u"go on"_s,
            explicitImages ? std::optional(QList<QUrl>{ QUrl::fromLocalFile(u"/tmp/c.png"_s) })
                           : std::nullopt);
        // The job is queued but doesn't run before settle(), so what follows happens while the
        // reply is on its way.
        f.clock.advance(2s);
        if (attachedMeanwhile)
            AgentStoreTestAccess::setAttachments(*f.store, session.id, pictures() + QList<QUrl>{ later });
        // Takes the place of a hook event at 3 s, counted from the chat's creation. The reply
        // began at 1 s and is delivered at 4 s, so the event is newer than the reply and its
        // status has to win.
        if (eventMeanwhile) {
            AgentSession touched = f.current(session.id);
            touched.status = AgentStatus::needsInput;
            touched.updatedAt = f.clock.now();
            AgentStoreTestAccess::setSession(*f.store, touched);
        }
        f.clock.advance(1s);
        f.settle();

        const AgentSession after = f.current(session.id);
        QCOMPARE(after.reply, ReplyState::sent());
        // Images passed explicitly leave the attached ones untouched, and an image attached later
        // wasn't part of the reply, so in both cases the entry stays.
        QCOMPARE(f.store->attachments().contains(session.id), explicitImages || attachedMeanwhile);
        // Just the two images that were sent are removed, instead of the whole entry being
        // dropped.
        if (attachedMeanwhile)
            QCOMPARE(f.store->attachments().value(session.id), QList<QUrl>{ later });
        QCOMPARE(after.status, eventMeanwhile ? AgentStatus::needsInput : AgentStatus::working);
        // With an event meanwhile the time remains that of the event, 3 s, which is 1 s before
        // now. Otherwise delivery sets it to now, 4 s.
        QCOMPARE(after.updatedAt, eventMeanwhile ? f.clock.now().addSecs(-1) : f.clock.now());
        QCOMPARE(f.followUps.collapses, QList<double>{ 1.2 });
        const auto images = f.terminal.calls()[0].argument<QList<QUrl>>(u"images"_s);
        // An explicit list replaces the attachments rather than adding to them: one image instead
        // of two. The image attached later isn't among them, because the set is fixed when reply()
        // is called.
        QCOMPARE(images.size(), explicitImages ? 1 : 2);

        // The chat's next prompt turns the sent state back to idle.
        f.deliver(StoreFixture::message(
            u"UserPromptSubmit"_s, { { "session_id"_L1, session.id }, { "prompt"_L1, "go on"_L1 } }));
        QCOMPARE(f.current(session.id).reply, ReplyState::idle());
    }

    // VS Code finds the chat by the title in its transcript when there is one, else by the session's.
    void vscodeTitle()
    {
        QTemporaryFile transcript;
        // QTemporaryFile has no file name before it is opened.
        QVERIFY(transcript.open());
        transcript.write(R"({"type":"custom-title","customTitle":"Ship the fix","sessionId":"x"})"
                         "\n");
        // Without the flush the title could still sit in this object's buffer when the store reads
        // the file by its name.
        transcript.flush();

        ReplyFixture f;
        // Both chats are working, so each reply makes a single loud send and the two calls can be
        // matched by index.
        AgentSession withFile = f.add(vscodeHost(), AgentStatus::working);
        withFile.transcript = transcript.fileName();
        AgentStoreTestAccess::setSession(*f.store, withFile);
        const AgentSession without = f.add(vscodeHost(), AgentStatus::working);
        f.store->reply(withFile.id, u"go on"_s);
        // Running the first reply to its end before starting the second fixes the order of the
        // calls.
        f.settle();
        f.store->reply(without.id, u"go on"_s);
        f.settle();

        const QList<FakeBridgeCall> calls = f.vscode.calls(u"send"_s);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].argument<QString>(u"title"_s), u"Ship the fix"_s);
        // Without a transcript the title that add() gave the session is used.
        QCOMPARE(calls[1].argument<QString>(u"title"_s), u"Fix the login"_s);
    }

    // On real threads: no bridge runs on the GUI thread, a terminal reply goes through while a VS Code job
    // holds the serialiser, and two VS Code jobs never overlap.
    void bridgeThreads()
    {
        FakeServices fakes;
        FakeClock clock;
        ThreadExecutor executor;
        QTemporaryDir home;
        const Paths paths(
            home.path(), home.filePath(u"data"_s), home.filePath(u"config"_s), home.filePath(u"tmp"_s));
        AgentStore store(fakes.with(clock, executor, paths));

        // The first VS Code job holds the serialiser until the terminal reply went through meanwhile.
        std::mutex lock;
        std::condition_variable wake;
        bool vscodeHolding = false;
        bool terminalDone = false;
        bool terminalWhileHeld = false;
        // Both callbacks are set before a reply starts, because the bridges call them from pool
        // threads.
        fakes.vscode.setOnCall([&](const FakeBridgeCall& call) {
            if (call.operation != "send"_L1)
                return;
            std::unique_lock held(lock);
            vscodeHolding = true;
            wake.notify_all();
            // The wait gives up the lock so the terminal's callback can finish. It is true when
            // terminalDone was set in time; the fake is then asked whether this thread still runs
            // a serialised job. Once that has been seen, a later VS Code job doesn't overwrite it.
            if (wake.wait_for(held, 5s, [&] { return terminalDone; }) && !terminalWhileHeld)
                terminalWhileHeld = fakes.vscode.runsJobOnThisThread();
        });
        fakes.terminal.setOnCall([&](const FakeBridgeCall&) {
            std::unique_lock held(lock);
            // Waits for a VS Code job to be inside the serialiser, so the overlap is forced and
            // not left to chance. The 5 s limit turns a deadlock into a failed check.
            wake.wait_for(held, 5s, [&] { return vscodeHolding; });
            terminalDone = true;
            wake.notify_all();
        });

        QStringList ids;
        // All three chats are working, so the VS Code ones go loud at once and no prompt has to
        // arrive.
        for (const AgentHost& host : { vscodeHost(), vscodeHost(), terminalHost() }) {
            AgentSession session(QUuid::createUuid().toString(), clock.now());
            session.host = host;
            session.status = AgentStatus::working;
            AgentStoreTestAccess::setSession(store, session);
            ids.append(session.id);
        }
        for (const QString& id : std::as_const(ids))
            store.reply(id, u"go on"_s);
        // Results come back through the event loop, which this macro keeps running while it waits.
        // Its 10 s leave room for the callbacks' 5 s limits.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(ids.cbegin(), ids.cend(),
                [&](const QString& id) { return store.session(id)->reply == ReplyState::sent(); }),
            10000);

        const QList<FakeBridgeCall> calls = fakes.terminal.calls() + fakes.vscode.calls(u"send"_s);
        QCOMPARE(calls.size(), 3);
        for (const FakeBridgeCall& call : calls)
            QVERIFY(!call.onMainThread);
        const QList<FakeVSCodeBridge::AloneRun> runs = fakes.vscode.aloneRuns();
        QCOMPARE(runs.size(), 2);
        // The pool may start the two jobs in either order, so either may come first as long as one
        // ends before the other begins.
        QVERIFY(runs[0].ended < runs[1].started || runs[1].ended < runs[0].started);
        QVERIFY(terminalWhileHeld);
    }

    // On this system the bridges find none of the applications they drive: a reply to any host fails with
    // the bridge's "not running" text, at once.
    // A chat forgotten while its reply job is out stays forgotten, attachments and all.
    void chatForgottenWhileSending()
    {
        ReplyFixture f;
        const AgentSession session = f.add(terminalHost());
        AgentStoreTestAccess::setAttachments(*f.store, session.id, pictures());
        f.store->reply(session.id, u"go on"_s);
        // The job is already queued when the chat goes. The bridge is still called once, but its
        // result finds no chat to update.
        f.store->forget(session.id);
        f.settle();
        QCOMPARE(f.terminal.calls().size(), 1);
        QVERIFY(!f.store->session(session.id));
        QVERIFY(!f.store->attachments().contains(session.id));
        // No collapse either, since there is no card left to close.
        QCOMPARE(f.followUps.collapses, QList<double>{});
    }

    // A store that goes while its reply job is out: the job finishes on its own and nothing reaches the
    // store afterwards.
    void storeGoneWhileSending()
    {
        FakeServices fakes;
        FakeClock clock;
        ThreadExecutor executor;
        QTemporaryDir home;
        const Paths paths(
            home.path(), home.filePath(u"data"_s), home.filePath(u"config"_s), home.filePath(u"tmp"_s));
        // Held by pointer so the store can be destroyed in the middle of the test.
        auto store = std::make_unique<AgentStore>(fakes.with(clock, executor, paths));
        std::mutex lock;
        std::condition_variable wake;
        bool started = false;
        bool storeGone = false;
        // Holds the bridge call open until the store is gone, so the job can't finish early.
        fakes.terminal.setOnCall([&](const FakeBridgeCall&) {
            std::unique_lock held(lock);
            started = true;
            wake.notify_all();
            wake.wait_for(held, 5s, [&] { return storeGone; });
        });
        AgentSession session(u"gone"_s, clock.now());
        session.host = terminalHost();
        AgentStoreTestAccess::setSession(*store, session);
        store->reply(session.id, u"go on"_s);
        {
            // Waits until the job is inside the bridge; otherwise the store might be destroyed
            // before the job had begun.
            std::unique_lock held(lock);
            QVERIFY(wake.wait_for(held, 5s, [&] { return started; }));
        }
        // The job can't go on until storeGone is set below, so a destructor that waited for it
        // would hang until the 5 s limit.
        store.reset();
        {
            // The flag is set under the lock so the waiting thread can't miss the change between
            // testing it and going to sleep.
            const std::lock_guard held(lock);
            storeGone = true;
        }
        wake.notify_all();
        // Waiting for the pool first ensures that whatever the job posted is in the queue.
        // Processing events then would deliver it, and nothing may reach the destroyed store.
        executor.waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(fakes.terminal.calls().size(), 1);
    }

    void systemBridgesNotRunning_data()
    {
        QTest::addColumn<AgentHost>("host");
        QTest::addColumn<ReplyError::Case>("error");

        QTest::newRow("Terminal") << terminalHost() << ReplyError::Case::terminalNotRunning;
        QTest::newRow("iTerm2") << terminalHost(u"iTerm.app"_s) << ReplyError::Case::terminalNotRunning;
        QTest::newRow("desktop app") << desktopHost() << ReplyError::Case::desktopNotRunning;
        // This error isn't one that leads to a loud retry, so the quiet attempt's error is the
        // final one.
        QTest::newRow("VS Code") << vscodeHost() << ReplyError::Case::appNotRunning;
    }
    void systemBridgesNotRunning()
    {
        QFETCH(AgentHost, host);
        QFETCH(ReplyError::Case, error);

        StoreFixture f;
        // Order of declaration matters: the bridges are built from the automation and the store
        // uses the bridges, and destruction runs the other way round.
        SystemAutomation automation(f.clock);
        SystemBridges bridges(automation.automation());
        // The real bridges take the place of the fakes; clock, executor and the other services
        // stay those of the fixture.
        AgentStore store(StoreServices{ f.clock, f.executor, f.settings, f.paths, f.processes,
            bridges.terminal, bridges.vscode, bridges.desktop, f.usage, f.week, &f.followUps });
        AgentSession session(QUuid::createUuid().toString(), f.clock.now());
        session.host = host;
        AgentStoreTestAccess::setSession(store, session);
        store.reply(session.id, u"go on"_s);
        f.settle();
        QCOMPARE(store.session(session.id)->reply, ReplyState::failed(ReplyError(error).errorDescription()));
        // The missing application is noticed without any polling, and a failed attempt waits for
        // no prompt.
        QCOMPARE(f.clock.slept(), 0ms);
    }

    // The prompt wait on its own: it looks once even with no time, and gives up at its deadline.
    void promptWait_data()
    {
        QTest::addColumn<int>("stampMs"); // relative to `since`; 1 000 000: no stamp
        QTest::addColumn<double>("timeout");
        QTest::addColumn<bool>("arrived");
        QTest::addColumn<int>("sleptMs");

        // A stamp at exactly `since` counts as arrived, so the comparison includes the start.
        QTest::newRow("stamp already there, no time") << 0 << 0.0 << true << 0;
        // A stamp from 10 ms before the start belongs to an earlier prompt. It is ignored and the
        // full 1.5 s are waited.
        QTest::newRow("stamp older than the reply") << -10 << 1.5 << false << 1500;
        // With no time the wait still looks once and then returns without sleeping.
        QTest::newRow("no stamp, no time") << 1'000'000 << 0.0 << false << 0;
        QTest::newRow("no stamp at all") << 1'000'000 << 1.0 << false << 1000;
    }
    void promptWait()
    {
        QFETCH(int, stampMs);
        QFETCH(double, timeout);
        QFETCH(bool, arrived);
        QFETCH(int, sleptMs);

        FakeClock clock;
        const QString id = QUuid::createUuid().toString();
        const Clock::Steady since = clock.steadyNow();
        // 1 000 000 is a marker and not an offset: nothing is stamped for this id.
        if (stampMs != 1'000'000)
            PromptSignal::shared().stamp(id, since + std::chrono::milliseconds(stampMs));
        QCOMPARE(PromptSignal::shared().wait(id, since, timeout, clock), arrived);
        QCOMPARE(clock.slept(), std::chrono::milliseconds(sleptMs));
    }

    // A stamp written by another thread ends a wait on the real clock long before its deadline.
    void promptWaitAcrossThreads()
    {
        SystemClock clock;
        const QString id = QUuid::createUuid().toString();
        // Taken before the thread starts, so its stamp about 100 ms later is sure to be newer.
        const Clock::Steady since = clock.steadyNow();
        std::thread stamper([&] {
            std::this_thread::sleep_for(100ms);
            PromptSignal::shared().stamp(id, clock.steadyNow());
        });
        QVERIFY(PromptSignal::shared().wait(id, since, 5.0, clock));
        stamper.join();
        // The bound lies well between the 100 ms stamp and the 5 s deadline, so a slow machine
        // passes while a wait that ran to its end doesn't.
        QVERIFY(clock.steadyNow() - since < 3s);
    }

    // Images go only with a reply to the chat the open card shows, when its host can take them.
    void attachRefusals_data()
    {
        // `pending` puts a permission request on the card and `empty` offers no files; `taken` is
        // what attach() should return.
        QTest::addColumn<AgentHost>("host");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("taken");

        QTest::newRow("VS Code") << vscodeHost() << true << false << false << true;
        QTest::newRow("Terminal") << terminalHost() << true << false << false << true;
        QTest::newRow("card collapsed") << vscodeHost() << false << false << false << false;
        // Ghostty takes typed replies, as routes() shows, but no images.
        QTest::newRow("Ghostty") << terminalHost(u"ghostty"_s) << true << false << false << false;
        QTest::newRow("no replies") << AgentHost() << true << false << false << false;
        QTest::newRow("pending permission") << vscodeHost() << true << true << false << false;
        QTest::newRow("no files") << vscodeHost() << true << false << true << false;
    }
    void attachRefusals()
    {
        QFETCH(AgentHost, host);
        QFETCH(bool, expanded);
        QFETCH(bool, pending);
        QFETCH(bool, empty);
        QFETCH(bool, taken);

        ReplyFixture f;
        AgentSession session = f.add(host);
        if (pending)
            session.permission = PendingPermission{};
        AgentStoreTestAccess::setSession(*f.store, session);
        // attach() is given no chat id; it goes by the focused chat and the expanded card, so both
        // have to be set first.
        AgentStoreTestAccess::setFocus(*f.store, session.id);
        AgentStoreTestAccess::setExpanded(*f.store, expanded);
        // The store gets a copy of this handle. Reading the cancellation from the local one works
        // because copies share their state.
        const TaskHandle collapse;
        AgentStoreTestAccess::setCollapseTask(*f.store, collapse);

        QCOMPARE(f.store->attach(empty ? QList<QUrl>() : pictures()), taken);
        QCOMPARE(f.store->attachments().value(session.id), taken ? pictures() : QList<QUrl>());
        // Taking images cancels the pending collapse so the card stays open; a refused attach
        // leaves it running.
        QCOMPARE(collapse.isCancelled(), taken);
        if (taken) {
            QVERIFY(f.store->attach({ pictures()[0] })); // appended, duplicates and all
            // Two pictures plus the first one again make three entries, so nothing is merged.
            QCOMPARE(f.store->attachments().value(session.id).size(), 3);
        }
    }

    // Taking an image off removes every occurrence and the empty entry; the file stays on disk.
    void detach()
    {
        // A real file, so the test can tell taking an image off the reply from deleting it.
        QTemporaryFile file;
        QVERIFY(file.open());
        const QUrl url = QUrl::fromLocalFile(file.fileName());
        const QUrl other = QUrl::fromLocalFile(u"/tmp/other.png"_s);

        ReplyFixture f;
        const AgentSession session = f.add(vscodeHost());
        // The same image stands before and after the other one; a single detach has to remove
        // both.
        AgentStoreTestAccess::setAttachments(*f.store, session.id, { url, other, url });
        f.store->detach(url, session.id);
        QCOMPARE(f.store->attachments().value(session.id), QList<QUrl>{ other });
        f.store->detach(other, session.id);
        // With the last image gone the key goes too, so contains() is false rather than leading to
        // an empty list.
        QVERIFY(!f.store->attachments().contains(session.id));
        QVERIFY(QFileInfo::exists(file.fileName()));
        f.store->detach(url, u"unknown"_s); // nothing to do
    }
};

// No GUI application is created, so the tests run without a display.
QTEST_GUILESS_MAIN(TestAgentStoreReplies)
#include "tst_agentstorereplies.moc"
