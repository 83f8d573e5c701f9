/*
 * Drives the sweep that AgentStore starts when its card opens and checks which chats it forgets. A
 * test puts sessions into the store, scripts the answers of the fake bridges, opens the card and
 * lets the queued jobs run; then it reads the store, the saved bytes and the recorded calls. For
 * VS Code chats the sweep asks for the open tab names and, if a chat's tab is missing, whether the
 * project window is off screen; for a desktop chat it asks for the record. The final two tests use
 * real threads in place of the queued executor.
 */
#include "TestSupport.h"
#include "platform/Executor.h"
#include "support/StoreFixture.h"

#include <QSemaphore>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The process that verdicts() expects the window question to name; tests that need other VS Code
// processes use 7, 9 or 5151.
constexpr qint32 vscodePID = 4242;

// Eleven seconds is just past the ten for which a chat still counts as recent, so this chat can be
// forgotten without moving the clock. Its folder and process id are what the window question is
// asked with.
AgentSession vscodeChat(const QString& id, const QDateTime& now,
    const QString& title = u"Fix the login bug"_s, qint32 pid = vscodePID)
{
    AgentSession session(id, now.addSecs(-11));
    session.project = u"shop"_s;
    session.folder = u"/home/me/shop"_s;
    session.title = title;
    session.host.entrypoint = u"claude-vscode"_s;
    session.host.vscodePID = pid;
    return session;
}

// Carries no process id or folder, since the desktop bridge is asked by session id.
AgentSession desktopChat(const QString& id, const QDateTime& now)
{
    AgentSession session(id, now.addSecs(-11));
    session.project = u"notes"_s;
    session.host.entrypoint = u"claude-desktop"_s;
    return session;
}

// Belongs to neither bridge, so the sweep must leave it alone. It also keeps the store from
// running empty, which would close the card.
AgentSession terminalChat(const QString& id, const QDateTime& now)
{
    AgentSession session(id, now.addSecs(-11));
    session.host.termProgram = u"Apple_Terminal"_s;
    session.host.tty = u"/dev/ttys003"_s;
    return session;
}

// Puts the chat into one of the states the sweep must respect; "" leaves it settled.
void setState(AgentSession& session, const QString& state, const QDateTime& now)
{
    // Only the named part changes and the rest keeps the helper's values. "5s" and "10s" move the
    // last update from 11 seconds ago to a moment the sweep still takes as recent.
    if (state == "working"_L1)
        session.status = AgentStatus::working;
    else if (state == "needsInput"_L1)
        session.status = AgentStatus::needsInput;
    else if (state == "done"_L1)
        session.status = AgentStatus::done;
    else if (state == "error"_L1)
        session.status = AgentStatus::error;
    else if (state == "pending"_L1)
        session.permission = PendingPermission{};
    else if (state == "sending"_L1)
        session.reply = ReplyState::sending();
    else if (state == "sent"_L1)
        session.reply = ReplyState::sent();
    else if (state == "failed"_L1)
        session.reply = ReplyState::failed(u"It didn't go"_s);
    else if (state == "5s"_L1)
        session.updatedAt = now.addSecs(-5);
    else if (state == "10s"_L1)
        session.updatedAt = now.addSecs(-10);
    else if (!state.isEmpty())
        qFatal("unknown state %s", qPrintable(state));
}

// Two answers without a record must stay apart: nullopt means the records could not be read and
// proves nothing, while gone() means this chat has none and lets it be forgotten. A name not
// listed here, such as "plain", gives a found record without the archive flag.
std::optional<DesktopBridge::Record> desktopRecord(const QString& record)
{
    if (record == "unreadable"_L1)
        return std::nullopt;
    if (record == "gone"_L1)
        return DesktopBridge::Record::gone();
    QJsonObject object{ { "cliSessionId"_L1, "d1"_L1 } };
    // The flag counts only as a JSON boolean: the text "true" leaves the chat in place, just as a
    // missing flag does.
    if (record == "archived"_L1)
        object.insert("isArchived"_L1, true);
    else if (record == "open"_L1)
        object.insert("isArchived"_L1, false);
    else if (record == "archived as text"_L1)
        object.insert("isArchived"_L1, "true"_L1);
    return DesktopBridge::Record::found(object);
}

// A store over fakes whose card the test opens; the chats' follow-ups are only recorded.
struct SweepFixture : StoreFixture
{
    SweepFixture() { makeStore(); }
    // Read from the fixture's clock, so the ages given to sessions are measured against the same
    // time the store sees.
    QDateTime now() const { return clock.now(); }
    void add(const AgentSession& session) { AgentStoreTestAccess::setSession(*store, session); }
    // Opens the card (closing it first) and lets every hop of a sweep it starts run.
    void open()
    {
        // A sweep belongs to the change from closed to open, so a card left open by an earlier
        // call has to be closed before it can start another.
        if (store->expanded())
            store->setExpanded(false);
        store->setExpanded(true);
        settle();
    }
    // Counts the first question of a sweep, one for each VS Code process and one for each desktop
    // chat. That equals the number of sweeps only while the store holds a single such chat, as it
    // does in the tests that call this.
    int sweeps() const
    {
        return int(vscode.calls(u"openChatNames"_s).size() + desktop.calls(u"record"_s).size());
    }
};

} // namespace

// Chats closed in VS Code or the desktop app, forgotten when the card opens.
class TestClosedChatSweep : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Chat kind, its state and what the bridges answer decide whether it is forgotten.
    void verdicts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("scanTells");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<bool>("offScreen");
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("forgotten");
        // How often the window question is expected: 0 when the chat's state, its tab or a scan
        // that cannot tell has already spared it, 1 when only an off-screen window could still
        // keep it.
        QTest::addColumn<int>("offScreenAsked");

        const QString fix = u"Fix the login bug"_s;
        const QStringList other{ u"Add a cart"_s };
        // The defaults are a window on screen and a scan that returned a list; only the last two
        // VS Code rows change them.
        const auto vs
            = [&](const char* row, const QString& state, const QString& title, const QStringList& tabs,
                  bool forgotten, int asked, bool offScreen = false, bool tells = true) {
                  QTest::newRow(row) << u"vscode"_s << state << title << tells << tabs << offScreen
                                     << QString() << forgotten << asked;
              };
        vs("tab gone, idle for 11 s", u""_s, fix, other, true, 1);
        vs("tab gone, done", u"done"_s, fix, other, true, 1);
        vs("tab gone, error", u"error"_s, fix, other, true, 1);
        // An empty list is a real answer, no chat tab is open, so the chat goes. The "scan cannot
        // tell" row passes the same empty list but has nullopt scripted instead, and there the
        // chat stays.
        vs("no chat tab left", u""_s, fix, {}, true, 1);
        vs("tab gone, working", u"working"_s, fix, other, false, 0);
        vs("tab gone, waiting for input", u"needsInput"_s, fix, other, false, 0);
        vs("tab gone, card pending", u"pending"_s, fix, other, false, 0);
        vs("tab gone, reply sending", u"sending"_s, fix, other, false, 0);
        vs("tab gone, reply sent", u"sent"_s, fix, other, false, 0);
        vs("tab gone, reply failed", u"failed"_s, fix, other, false, 0);
        vs("tab gone, updated 5 s ago", u"5s"_s, fix, other, false, 0);
        // Exactly ten seconds still counts as recent; the helper's eleven do not.
        vs("tab gone, updated 10 s ago", u"10s"_s, fix, other, false, 0);
        // White space is evened out before names are compared, so the double space and the tab
        // character do not hide the open chat.
        vs("tab open", u""_s, fix, { u"Add a cart"_s, u"Fix  the login\tbug"_s }, false, 0);
        // A shortened tab name matches by its beginning, but only when it ends in an ellipsis, in
        // either form. A longer name without one is another chat, even though it starts with the
        // whole title.
        vs("tab cut with …", u""_s, fix, { u"Fix the login…"_s }, false, 0);
        vs("tab cut with ...", u""_s, fix, { u"Fix the login..."_s }, false, 0);
        vs("tab of a longer title", u""_s, fix, { u"Fix the login bug twice"_s }, true, 1);
        // An untitled chat has no name to look for, so a tab with the general Claude Code name is
        // enough to keep it.
        vs("untitled, a Claude Code tab open", u""_s, u""_s, { u"Claude Code (2)"_s }, false, 0);
        vs("untitled, no Claude Code tab", u""_s, u""_s, other, true, 1);
        vs("scan cannot tell", u""_s, fix, {}, false, 0, false, false);
        vs("project window off screen", u""_s, fix, other, false, 1, true);

        // The VS Code columns get filler values that desktop rows do not use, and the window
        // question is expected 0 times.
        const auto desk = [](const char* row, const QString& state, const QString& record, bool forgotten) {
            QTest::newRow(row) << u"desktop"_s << state << QString() << false << QStringList() << false
                               << record << forgotten << 0;
        };
        desk("desktop archived", u""_s, u"archived"_s, true);
        desk("desktop record gone", u""_s, u"gone"_s, true);
        desk("desktop not archived", u""_s, u"open"_s, false);
        desk("desktop without archive flag", u""_s, u"plain"_s, false);
        desk("desktop archived as text", u""_s, u"archived as text"_s, false);
        desk("desktop records unreadable", u""_s, u"unreadable"_s, false);
        desk("desktop archived, working", u"working"_s, u"archived"_s, false);
        desk("desktop archived, updated 5 s ago", u"5s"_s, u"archived"_s, false);
        desk("desktop archived, card pending", u"pending"_s, u"archived"_s, false);
    }

    void verdicts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, state);
        QFETCH(QString, title);
        QFETCH(bool, scanTells);
        QFETCH(QStringList, tabs);
        QFETCH(bool, offScreen);
        QFETCH(QString, record);
        QFETCH(bool, forgotten);
        QFETCH(int, offScreenAsked);

        SweepFixture fixture;
        const bool vscode = kind == "vscode"_L1;
        AgentSession chat
            = vscode ? vscodeChat(u"c1"_s, fixture.now(), title) : desktopChat(u"c1"_s, fixture.now());
        setState(chat, state, fixture.now());
        fixture.add(chat);
        fixture.add(terminalChat(u"t1"_s, fixture.now())); // never asked about
        fixture.settle();
        // Makes sure the chat had reached the file before the sweep; otherwise its absence
        // afterwards would prove nothing.
        QVERIFY(fixture.savedBytes().contains("\"c1\""));
        if (vscode) {
            fixture.vscode.scriptOpenChatNames(scanTells ? std::optional(tabs) : std::nullopt);
            fixture.vscode.scriptProjectWindowOffScreen(offScreen);
        } else {
            fixture.desktop.scriptRecord(desktopRecord(record));
        }

        fixture.open();

        QCOMPARE(!fixture.store->session(u"c1"_s), forgotten);
        QVERIFY(fixture.store->session(u"t1"_s));
        // What the store forgets is gone from sessions.json too.
        QCOMPARE(!fixture.savedBytes().contains("\"c1\""), forgotten);
        const QList<FakeBridgeCall> offScreenCalls = fixture.vscode.calls(u"projectWindowOffScreen"_s);
        QCOMPARE(offScreenCalls.size(), offScreenAsked);
        if (offScreenAsked) {
            QCOMPARE(offScreenCalls[0].argument<QString>(u"folder"_s), u"/home/me/shop"_s);
            QCOMPARE(offScreenCalls[0].argument<qint32>(u"pid"_s), vscodePID);
        }
        // A chat's state does not save the question: a working or recent chat is asked about once
        // like the others and is kept when the answer is judged. The bridge of the other kind is
        // not called.
        QCOMPARE(fixture.vscode.calls(u"openChatNames"_s).size(), vscode ? 1 : 0);
        QCOMPARE(fixture.desktop.calls(u"record"_s).size(), vscode ? 0 : 1);
        // The bridges are asked off the GUI thread's handling, and outside the serialiser's jobs.
        for (const QString& pool : fixture.executor.pools())
            QVERIFY2(pool == "bridges"_L1 || pool == "sessions"_L1, qPrintable(pool));
        QVERIFY(fixture.vscode.aloneRuns().isEmpty());
    }

    // The desktop chats go first, then each VS Code process on its own, each asked once.
    void asksEachHostOnce()
    {
        SweepFixture fixture;
        // Chats a and b share process 7, so one list of names has to serve both. It holds One but
        // not Two, which leads to the window question for b. Process 9 has its only chat open, so
        // no window is asked about there.
        fixture.add(vscodeChat(u"a"_s, fixture.now(), u"One"_s, 7));
        fixture.add(vscodeChat(u"b"_s, fixture.now(), u"Two"_s, 7));
        fixture.add(vscodeChat(u"c"_s, fixture.now(), u"Three"_s, 9));
        fixture.add(desktopChat(u"d1"_s, fixture.now()));
        fixture.add(desktopChat(u"d2"_s, fixture.now()));
        // Scripted answers are used up in order: gone for d1, unreadable for d2, and below the
        // names for process 7 before those for process 9.
        fixture.desktop.scriptRecord(DesktopBridge::Record::gone());
        fixture.desktop.scriptRecord(std::nullopt);
        fixture.vscode.scriptOpenChatNames(QStringList{ u"One"_s });
        fixture.vscode.scriptOpenChatNames(QStringList{ u"Three"_s });

        fixture.open();

        QStringList asked;
        const QList<FakeBridgeCall> calls = fixture.vscode.calls() + fixture.desktop.calls();
        QList<FakeBridgeCall> ordered = calls;
        // The two fakes keep separate lists, so the order across both comes from the sequence
        // number on each call.
        std::sort(ordered.begin(), ordered.end(),
            [](const FakeBridgeCall& x, const FakeBridgeCall& y) { return x.sequence < y.sequence; });
        // Record calls are labelled by session id and VS Code calls by process id, giving "record
        // d1" or "openChatNames 7".
        for (const FakeBridgeCall& call : ordered)
            asked.append(call.operation + u' '
                + (call.arguments.contains(u"sessionID"_s)
                        ? call.argument<QString>(u"sessionID"_s)
                        : QString::number(call.argument<qint32>(u"pid"_s))));
        QCOMPARE(asked,
            QStringList({ u"record d1"_s, u"record d2"_s, u"openChatNames 7"_s, u"projectWindowOffScreen 7"_s,
                u"openChatNames 9"_s }));
        QVERIFY(!fixture.store->session(u"d1"_s));
        QVERIFY(fixture.store->session(u"d2"_s));
        QVERIFY(fixture.store->session(u"a"_s));
        QVERIFY(!fixture.store->session(u"b"_s));
        QVERIFY(fixture.store->session(u"c"_s));
    }

    // Opening the card starts a sweep only 5 s after the last one began, on the steady clock.
    void atMostOncePerFiveSeconds_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("wallClockBack"); // the system time is set an hour back in between
        QTest::addColumn<int>("sweeps");
        QTest::newRow("4 s later") << 4000 << false << 1;
        // The limit itself still blocks: a gap of 5000 ms leaves one sweep, 5001 ms allows the
        // second.
        QTest::newRow("5 s later") << 5000 << false << 1;
        QTest::newRow("5.001 s later") << 5001 << false << 2;
        QTest::newRow("6 s later, system time set back") << 6000 << true << 2;
    }

    void atMostOncePerFiveSeconds()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, wallClockBack);
        QFETCH(int, sweeps);
        SweepFixture fixture;
        // No tab names are scripted, so the chat outlives the first sweep; without it the second
        // opening would have nothing to ask about and the count would stay at 1.
        fixture.add(vscodeChat(u"a"_s, fixture.now()));
        fixture.open();
        QCOMPARE(fixture.sweeps(), 1);
        // The hour back outweighs the six seconds that follow: by the system time the gap would be
        // about -3594 s, and no second sweep would start.
        if (wallClockBack)
            fixture.clock.setNow(fixture.now().addSecs(-3600));
        fixture.clock.advance(std::chrono::milliseconds(gapMs));
        fixture.open();
        QCOMPARE(fixture.sweeps(), sweeps);
        QVERIFY(fixture.store->session(u"a"_s)); // the scans could not tell
    }

    // While a sweep runs, opening the card again starts none; once it ended, the next opening may.
    void oneSweepAtATime()
    {
        SweepFixture fixture;
        fixture.add(vscodeChat(u"a"_s, fixture.now()));
        // Opened without settle(), so the job stays queued and the sweep counts as running. The
        // six seconds that follow pass the time limit, which leaves the running sweep as the only
        // thing that can hold back a second one.
        fixture.store->setExpanded(true);
        fixture.clock.advance(6s);
        fixture.store->setExpanded(false);
        fixture.store->setExpanded(true);
        // Checked before any job has run: a single "bridges" entry shows that the second opening
        // queued nothing.
        QCOMPARE(fixture.executor.pools().count(u"bridges"_s), 1);
        fixture.settle();
        QCOMPARE(fixture.sweeps(), 1);
        fixture.clock.advance(6s);
        fixture.open();
        QCOMPARE(fixture.sweeps(), 2);
    }

    // Without VS Code or desktop chats nothing is asked, and the next opening with one sweeps at once.
    void noCandidatesKeepsTheClock()
    {
        SweepFixture fixture;
        fixture.add(terminalChat(u"t"_s, fixture.now()));
        fixture.open();
        QCOMPARE(fixture.executor.pools().count(u"bridges"_s), 0);
        QVERIFY(fixture.vscode.calls().isEmpty());
        fixture.add(desktopChat(u"d"_s, fixture.now()));
        fixture.desktop.scriptRecord(DesktopBridge::Record::gone());
        // One second is well inside the five-second limit, so this sweep can start only if the
        // opening without candidates did not count as one.
        fixture.clock.advance(1s);
        fixture.open();
        QCOMPARE(fixture.sweeps(), 1);
        QVERIFY(!fixture.store->session(u"d"_s));
    }

    // A chat that changes while a bridge is asked about it is judged as it is afterwards.
    void chatChangesWhileAsked_data()
    {
        QTest::addColumn<QString>("during"); // the bridge call during which the chat changes
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("forgotten");
        const QStringList hops{ u"openChatNames"_s, u"projectWindowOffScreen"_s, u"record"_s };
        // Each question is a moment at which the chat can change, so the store has to look at it
        // afresh after every one of them. Titles and process ids play no part for desktop chats,
        // which is why the record hop has no rows for those two changes.
        for (const QString& hop : hops) {
            const auto row = [&](const char* change, bool forgotten) {
                QTest::addRow("%s, %s", qPrintable(hop), change)
                    << hop << QString::fromLatin1(change) << forgotten;
            };
            row("unchanged", true);
            row("starts working", false);
            row("gets a card", false);
            row("forgotten meanwhile", true);
            if (hop != "record"_L1) {
                row("retitled to an open tab", false);
                row("moved to another VS Code", false);
            }
        }
    }

    void chatChangesWhileAsked()
    {
        QFETCH(QString, during);
        QFETCH(QString, change);
        QFETCH(bool, forgotten);
        SweepFixture fixture;
        AgentStore& store = *fixture.store;
        const bool desktop = during == "record"_L1;
        fixture.add(desktop ? desktopChat(u"c"_s, fixture.now()) : vscodeChat(u"c"_s, fixture.now()));
        // In the VS Code rows this chat shares its process with c and has its tab open, so the
        // same list that lets c go must keep this one.
        fixture.add(vscodeChat(u"keep"_s, fixture.now(), u"Open chat"_s));
        fixture.desktop.scriptRecord(DesktopBridge::Record::gone());
        fixture.vscode.scriptOpenChatNames(QStringList{ u"Open chat"_s });
        int changes = 0;
        const auto hook = [&](const FakeBridgeCall& call) {
            // Only the first matching call changes the chat. The counter moves only on a match,
            // because || stops early for another operation, so the 1 checked at the end also shows
            // that the question was asked exactly once.
            if (call.operation != during || changes++)
                return;
            AgentSession session = *store.session(u"c"_s);
            if (change == "starts working"_L1) {
                session.status = AgentStatus::working;
                session.updatedAt = fixture.now();
            } else if (change == "gets a card"_L1) {
                session.permission = PendingPermission{};
            } else if (change == "retitled to an open tab"_L1) {
                session.title = u"Open chat"_s; // a title read from the transcript leaves updatedAt alone
            } else if (change == "moved to another VS Code"_L1) {
                // The names were read from process 4242 and say nothing about a chat that now
                // belongs to 5151, so it must stay.
                session.host.vscodePID = 5151;
            } else if (change == "forgotten meanwhile"_L1) {
                // Leaves before the setSession() below, which would put the forgotten chat back
                // into the store.
                store.forget(u"c"_s);
                return;
            }
            AgentStoreTestAccess::setSession(store, session);
        };
        fixture.vscode.setOnCall(hook);
        fixture.desktop.setOnCall(hook);

        fixture.open();

        QCOMPARE(changes, 1);
        QCOMPARE(!store.session(u"c"_s), forgotten);
        QVERIFY(store.session(u"keep"_s));
    }

    // The tab shows the title the transcript holds by now, which the chat may not have taken up yet.
    void titleOfTheTranscript_data()
    {
        QTest::addColumn<QByteArray>("line"); // of the transcript; none: there is no transcript file
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("forgotten");
        // The two kinds of title stand in the transcript under different types and keys. Either
        // one can keep a chat whose own title is on no tab.
        const QByteArray named
            = R"({"type":"custom-title","customTitle":"Named in VS Code","sessionId":"c"})";
        const QByteArray titled = R"({"type":"ai-title","aiTitle":"Login fix","sessionId":"c"})";
        QTest::newRow("renamed in VS Code since") << named << u"Named in VS Code"_s << false;
        QTest::newRow("titled by Claude Code since") << titled << u"Login fix"_s << false;
        QTest::newRow("neither title open") << titled << u"Add a cart"_s << true;
        QTest::newRow("no transcript file") << QByteArray() << u"Add a cart"_s << true;
    }

    void titleOfTheTranscript()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, tab);
        QFETCH(bool, forgotten);
        SweepFixture fixture;
        const QString transcript = fixture.paths.home() + u"/transcript.jsonl"_s;
        if (!line.isEmpty()) {
            // The file is closed at the end of this block, which writes its buffer out before the
            // sweep reads it.
            QFile file(transcript);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(line + '\n');
        }
        // The chat's own title is still "Fix the login bug", which none of the scripted tabs
        // shows, so where the chat stays only the transcript can have kept it.
        AgentSession chat = vscodeChat(u"c"_s, fixture.now());
        // Set in the last row as well, where nothing exists at this path: a missing transcript
        // must not keep the chat.
        chat.transcript = transcript;
        fixture.add(chat);
        fixture.vscode.scriptOpenChatNames(QStringList{ tab });
        fixture.open();
        QCOMPARE(!fixture.store->session(u"c"_s), forgotten);
    }

    // Forgetting clears what the store keeps for the chat, and forgetting the last one closes the card.
    void forgetClearsTheChat_data()
    {
        QTest::addColumn<bool>("last");
        QTest::newRow("another chat left") << false;
        QTest::newRow("the last chat") << true;
    }

    void forgetClearsTheChat()
    {
        QFETCH(bool, last);
        SweepFixture fixture;
        AgentStore& store = *fixture.store;
        fixture.add(desktopChat(u"d"_s, fixture.now()));
        if (!last)
            fixture.add(terminalChat(u"t"_s, fixture.now()));
        // Fills what the store keeps under the chat's id outside the session itself, so the checks
        // at the end fail if forgetting leaves any of it behind.
        AgentStoreTestAccess::setUnread(store, u"d"_s);
        AgentStoreTestAccess::setDraft(store, u"d"_s, u"half a reply"_s);
        AgentStoreTestAccess::setAttachments(store, u"d"_s, { QUrl::fromLocalFile(u"/tmp/x.png"_s) });
        AgentStoreTestAccess::setFocus(store, u"d"_s);
        AgentStoreTestAccess::setPinned(store, u"d"_s);
        fixture.desktop.scriptRecord(DesktopBridge::Record::gone());
        // Opened directly instead of through open(), so that the week or the grid comes up while
        // the sweep is still queued and is there to be closed when the answer lands.
        store.setExpanded(true);
        if (last)
            store.setShowingWeek(true); // closing the card closes the week view too
        else
            store.setShowingAllChats(true); // needs two chats; leaving one closes the grid too
        fixture.settle();

        QVERIFY(!store.session(u"d"_s));
        QVERIFY(!store.unreadIDs().contains(u"d"_s));
        QVERIFY(!store.drafts().contains(u"d"_s));
        QVERIFY(!store.attachments().contains(u"d"_s));
        QCOMPARE(store.focusID(), std::nullopt);
        QCOMPARE(store.pinnedID(), std::nullopt);
        QCOMPARE(store.expanded(), !last);
        QVERIFY(!store.showingAllChats());
        QVERIFY(!store.showingWeek());
    }

    // A chat forgotten with a card pending has its hook's connection closed without an answer.
    void forgetClosesAHeldHook()
    {
        SweepFixture fixture;
        HookPair hook;
        AgentSession session = vscodeChat(u"c"_s, fixture.now());
        session.permission = PendingPermission{};
        session.permission->connection = hook.connection;
        fixture.add(session);
        // Checked first, so that the end of the stream read below can only come from forget(). The
        // empty result means no byte was sent before the close.
        QVERIFY(hook.open());
        fixture.store->forget(u"c"_s);
        QCOMPARE(hook.readToEnd(), QByteArray());
        QVERIFY(!fixture.store->session(u"c"_s));
    }

    // The store may go while a bridge is asked: what comes back reaches nothing, and nothing is forgotten.
    void storeGoesWhileAsked_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("openChatNames") << u"openChatNames"_s;
        QTest::newRow("projectWindowOffScreen") << u"projectWindowOffScreen"_s;
        QTest::newRow("record") << u"record"_s;
    }
    void storeGoesWhileAsked()
    {
        QFETCH(QString, during);
        // Lends only its clock, paths and saved file. The store under test is built separately on
        // a thread executor and held by pointer, so that it can be destroyed in the middle of a
        // call.
        StoreFixture fixture;
        ThreadExecutor executor;
        FakeServices fakes;
        auto store = std::make_unique<AgentStore>(fakes.with(fixture.clock, executor, fixture.paths));
        AgentStoreTestAccess::setSession(*store, desktopChat(u"d"_s, fixture.clock.now()));
        AgentStoreTestAccess::setSession(*store, vscodeChat(u"v"_s, fixture.clock.now()));
        fakes.desktop.scriptRecord(DesktopBridge::Record::gone());
        fakes.vscode.scriptOpenChatNames(QStringList{ u"Other"_s });
        // The first tells the test that a worker is inside the chosen call, the second holds the
        // worker there until the store is gone. Both start at 0, so each side really waits for the
        // other.
        QSemaphore entered, release;
        const auto hook = [&](const FakeBridgeCall& call) {
            if (call.operation == during) {
                entered.release();
                release.acquire();
            }
        };
        fakes.vscode.setOnCall(hook);
        fakes.desktop.setOnCall(hook);
        store->setExpanded(true);
        QTRY_VERIFY(entered.available() > 0);
        // The order matters: the store goes while the worker is held, then the worker carries on
        // and waitForDone() lets it finish. sendPostedEvents() delivers what was queued for this
        // thread, which is where an answer meant for the destroyed store would arrive.
        store.reset();
        release.release();
        executor.waitForDone();
        QCoreApplication::sendPostedEvents();
        // The desktop chat is asked about first, so in the VS Code rows it may be forgotten by
        // now; the check therefore looks at the chat whose question was interrupted.
        QVERIFY(fixture.savedBytes().contains(during == "record"_L1 ? "\"d\"" : "\"v\""));
    }

    // With real worker threads the bridges are asked off the GUI thread and the answer lands on it.
    void asksOffTheGuiThread()
    {
        StoreFixture fixture;
        ThreadExecutor executor;
        FakeServices fakes;
        AgentStore store(fakes.with(fixture.clock, executor, fixture.paths));
        AgentStoreTestAccess::setSession(store, desktopChat(u"d"_s, fixture.clock.now()));
        AgentStoreTestAccess::setSession(store, vscodeChat(u"v"_s, fixture.clock.now()));
        fakes.desktop.scriptRecord(DesktopBridge::Record::gone());
        fakes.vscode.scriptOpenChatNames(QStringList{ u"Other"_s });
        store.setExpanded(true);
        // Keeps the event loop turning while it waits, without which an answer posted to this
        // thread would not be handled.
        QTRY_VERIFY(store.sessions().isEmpty());
        QVERIFY(!store.expanded());
        executor.waitForDone();
        const QList<FakeBridgeCall> calls = fakes.vscode.calls() + fakes.desktop.calls();
        // One record, one openChatNames and one projectWindowOffScreen call; the last is needed
        // because the only tab is Other.
        QCOMPARE(calls.size(), 3);
        for (const FakeBridgeCall& call : calls)
            QVERIFY2(!call.onMainThread, qPrintable(call.operation));
    }
};

QTEST_GUILESS_MAIN(TestClosedChatSweep)
#include "tst_closedchatsweep.moc"
