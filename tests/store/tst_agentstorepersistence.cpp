/*
 * Checks how an AgentStore keeps its chats in a JSON file from one run to the next. The usual path
 * is a round trip: a store in one fixture changes, settle() lets the queued save finish, and a
 * second fixture gets the bytes through writeSaved() and restores from them. The saved file, the
 * running processes and a card to recover have to be set before makeStore(), because the store
 * reads the file as it is made. Other tests put damaged, locked or misplaced things at the file's
 * path and look at what is moved aside, and the last one covers a stored setting.
 */
#include "TestSupport.h"
#include "store/SessionsWriter.h"
#include "store/text/L10n.h"
#include "support/StoreFixture.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Compact, on a single line, as the store writes the file itself.
QByteArray json(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// If stat() fails, info keeps its zeros and the result is 0, which cannot pass for 0600. The mask
// drops the file type and leaves the permission bits.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

// sessions.json: written whole on every change without stalling the GUI thread, read back at start with
// what is too old or gone left out, and never lost when it cannot be read.
class TestAgentStorePersistence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Saves two chats: s1, which is compared as a whole after the restore, and s2, which waits
    // with a card that a restore has nothing to rebuild from.
    void savesAndRestoresEveryStoredField()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        // Half a second is left over on purpose. The fixture's 1,800,000,000 s less 1.5 s must be
        // saved as 1799999998.5, so rounding to whole seconds would fail.
        AgentSession session(u"s1"_s, fixture.clock.now().addMSecs(-1500));
        session.source = u"claude"_s;
        session.project = u"shop"_s;
        session.status = AgentStatus::done;
        session.setMessage(QString(200, u'm'));
        session.folder = u"/home/dev/shop"_s;
        session.task = u"fix it"_s;
        session.title = u"Fixing the build"_s;
        session.browser = true;
        session.transcript = u"/home/dev/.claude/projects/x/s1.jsonl"_s;
        session.host = AgentHost(QJsonObject{ { "entrypoint"_L1, "claude-vscode"_L1 },
            { "vscode_pid"_L1, "77"_L1 }, { "bundle"_L1, "com.microsoft.VSCode"_L1 } });
        session.reply = ReplyState::sent();
        AgentStoreTestAccess::setSession(store, session);
        AgentSession waiting(u"s2"_s, fixture.clock.now());
        waiting.status = AgentStatus::needsInput;
        waiting.permission = PendingPermission{};
        AgentStoreTestAccess::setSession(store, waiting);
        fixture.settle();

        const QByteArray bytes = fixture.savedBytes();
        QVERIFY(!bytes.contains('\n') && !bytes.contains(": "));
        // The file holds messages and paths of the user's chats, so group and others get no
        // access.
        QCOMPARE(modeOf(fixture.paths.sessionsFile()), mode_t(0600));
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(array.size(), 2);
        QJsonObject first;
        // Finds s1 by its id, so the test does not depend on the order of the entries in the file.
        for (const QJsonValue& entry : array)
            if (entry.toObject().value("id"_L1) == "s1"_L1)
                first = entry.toObject();
        const QStringList keys = first.keys();
        // The set has to match exactly, so a new key fails here as well as a lost one. The reply
        // is not among the keys although it was set to sent.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
            (QSet<QString>{ u"id"_s, u"source"_s, u"project"_s, u"status"_s, u"message"_s, u"folder"_s,
                u"task"_s, u"title"_s, u"browser"_s, u"transcript"_s, u"updatedAt"_s, u"host"_s }));
        QCOMPARE(first.value("host"_L1).toObject().value("vscode_pid"_L1), QJsonValue(u"77"_s));
        QCOMPARE(
            first.value("updatedAt"_L1).toDouble(), double(session.updatedAt.toMSecsSinceEpoch()) / 1000.0);

        StoreFixture again;
        again.writeSaved(bytes);
        // A VS Code chat whose window is gone is left out by the restore, so pid 77 must count as
        // running before the store is made.
        again.processes.running.insert(77);
        AgentStore& restored = again.makeStore();
        AgentSession back = *restored.session(u"s1"_s);
        QCOMPARE(back.reply, ReplyState::idle());
        // The reply is not stored and comes back idle. Setting it by hand lets the two sessions be
        // compared whole.
        back.reply = session.reply;
        QVERIFY(back.longMessage());
        QCOMPARE(back, session);
        QCOMPARE(restored.session(u"s2"_s)->status, AgentStatus::idle); // no request to rebuild
    }

    void anyTextSurvivesTheRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes and backslashes") << u"say \"hi\" to C:\\Users\\me"_s;
        // JSON wants the characters below U+0020 escaped; U+001F is the last of them.
        QTest::newRow("control characters") << u"a\tb\nc\rd\u0001e\u001f"_s;
        QTest::newRow("non-ASCII") << u"Türkçe – 日本語 – 👩‍💻"_s;
        // Put into the file unescaped, this text would end its string, its object and the list too
        // early.
        QTest::newRow("JSON-like") << u"},{\"id\":\"x\"}]"_s;
        QTest::newRow("empty") << QString();
    }

    void anyTextSurvivesTheRoundTrip()
    {
        QFETCH(QString, text);
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        // The text serves as the id too, except that the empty row needs a real one. One
        // millisecond before the full second, 1799999999.999 s, makes the time part of the exact
        // comparison.
        AgentSession session(text.isEmpty() ? u"s1"_s : text, fixture.clock.now().addMSecs(-1));
        session.source = text;
        session.project = text;
        session.setMessage(text);
        session.folder = text;
        session.task = text;
        session.title = text;
        // An empty path is restored as no transcript, so the empty row starts with none; otherwise
        // the sessions compared at the end could differ.
        session.transcript = text.isEmpty() ? std::nullopt : std::optional(text);
        // There is no pid among the host fields, so keeping the chat does not depend on a running
        // process.
        session.host = AgentHost(QJsonObject{ { "entrypoint"_L1, text }, { "bundle"_L1, text },
            { "term_program"_L1, text }, { "term_session"_L1, text }, { "tty"_L1, text } });
        AgentStoreTestAccess::setSession(store, session);
        fixture.settle();

        StoreFixture again;
        again.writeSaved(fixture.savedBytes());
        AgentStore& restored = again.makeStore();
        // Also guards the next line, which may not read begin() of an empty container.
        QCOMPARE(restored.sessions().size(), 1);
        QCOMPARE(restored.sessions().begin().value(), session);
    }

    void restoreRules_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<bool>("rebuildable");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("status");

        // Must equal the time of the fixture's clock, or the ages in the rows below would shift.
        const double now = 1'800'000'000;
        // Starts from an entry that would be kept, done and 60 s old, and then puts the row's
        // fields over it. insert() replaces a key that is there, so a row's own updatedAt wins.
        const auto entry = [now](std::initializer_list<std::pair<QString, QJsonValue>> fields) {
            QJsonObject object{ { "id"_L1, "s1"_L1 }, { "updatedAt"_L1, now - 60 },
                { "status"_L1, "done"_L1 } };
            for (const auto& [key, value] : fields)
                object.insert(key, value);
            return object;
        };
        const int idle = int(AgentStatus::idle);
        const int done = int(AgentStatus::done);
        const QJsonObject vscode{ { "entrypoint"_L1, "claude-vscode"_L1 }, { "vscode_pid"_L1, "4242"_L1 } };
        const QJsonObject gone{ { "entrypoint"_L1, "claude-vscode"_L1 }, { "vscode_pid"_L1, "4343"_L1 } };

        // The limit is a day of 86,400 s: an entry 86,399 s old stays, and one exactly 86,400 s
        // old goes.
        QTest::newRow("a day less a second")
            << entry({ { u"updatedAt"_s, now - 86'399 } }) << false << true << done;
        QTest::newRow("a day old") << entry({ { u"updatedAt"_s, now - 86'400 } }) << false << false << done;
        // A time ahead of the clock is not too old, so 600 s in the future is kept. 1e300 in the
        // next row cannot be a time at all, and that entry goes.
        QTest::newRow("in the future") << entry({ { u"updatedAt"_s, now + 600 } }) << false << true << done;
        QTest::newRow("time beyond any clock")
            << entry({ { u"updatedAt"_s, 1e300 } }) << false << false << done;
        // For entries that are not kept the status column is just a filler; restoreRules returns
        // before it compares it.
        QTest::newRow("no id") << QJsonObject{ { "updatedAt"_L1, now } } << false << false << done;
        QTest::newRow("numeric id") << entry({ { u"id"_s, 7 } }) << false << false << done;
        QTest::newRow("time as text")
            << entry({ { u"updatedAt"_s, u"1800000000"_s } }) << false << false << done;
        QTest::newRow("working") << entry({ { u"status"_s, u"working"_s } }) << false << true
                                 << int(AgentStatus::working);
        QTest::newRow("error") << entry({ { u"status"_s, u"error"_s } }) << false << true
                               << int(AgentStatus::error);
        QTest::newRow("unknown status") << entry({ { u"status"_s, u"bogus"_s } }) << false << true << idle;
        // A waiting chat comes back as needsInput only if the recovery returns a card. Without one
        // there is nothing to answer and it falls back to idle.
        QTest::newRow("waiting, nothing to rebuild")
            << entry({ { u"status"_s, u"needsInput"_s } }) << false << true << idle;
        QTest::newRow("waiting, request rebuilt")
            << entry({ { u"status"_s, u"needsInput"_s }, { u"transcript"_s, u"/t/s1.jsonl"_s } }) << true
            << true << int(AgentStatus::needsInput);
        // restoreRules marks 4242 as the one running process, so 4343 in the next row stands for a
        // closed window.
        QTest::newRow("VS Code window running") << entry({ { u"host"_s, vscode } }) << false << true << done;
        QTest::newRow("VS Code window gone") << entry({ { u"host"_s, gone } }) << false << false << done;
        // A terminal program named beside the pid outweighs it: the chat stays although process
        // 4343 is not running.
        QJsonObject terminalToo = gone;
        terminalToo.insert("term_program"_L1, "iTerm.app"_L1);
        QTest::newRow("gone pid, but a terminal chat")
            << entry({ { u"host"_s, terminalToo } }) << false << true << done;
        QJsonObject oddPid = gone;
        // Text that is no number gives pid 0, which restoreRules checks. With no pid known, no
        // missing process can drop the chat.
        oddPid.insert("vscode_pid"_L1, "abc"_L1);
        QTest::newRow("pid not decimal") << entry({ { u"host"_s, oddPid } }) << false << true << done;
    }

    void restoreRules()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(bool, rebuildable);
        QFETCH(bool, kept);
        QFETCH(int, status);

        StoreFixture fixture; // its clock stands at 1,800,000,000 s
        fixture.processes.running.insert(4242);
        // Has to be in place before makeStore(), because the store asks for the recovery while it
        // restores.
        if (rebuildable) {
            PendingPermission card;
            card.toolName = u"Bash"_s;
            card.inDialog = true;
            fixture.followUps.recovered = card;
        }
        fixture.writeSaved(json({ entry }));
        AgentStore& store = fixture.makeStore();
        QCOMPARE(store.sessions().size(), kept ? 1 : 0);
        if (!kept)
            return;
        const AgentSession session = store.sessions().begin().value();
        QCOMPARE(int(session.status), status);
        QCOMPARE(session.permission.has_value(), rebuildable);
        // Goes by the stored status, not the restored one. The row with nothing to rebuild ends up
        // idle, and yet the store must have asked once.
        const bool asked = entry.value("status"_L1) == "needsInput"_L1;
        QCOMPARE(fixture.followUps.recoveries.size(), asked ? 1 : 0);
        // A restore searches an hour back, 3600 s, where a notice that comes in live searches 600
        // s.
        if (asked)
            QCOMPARE(fixture.followUps.recoveries.at(0).within, 3600.0);
        QCOMPARE(fixture.followUps.watches.size(), rebuildable ? 1 : 0);
        // The watch starts an hour before the fixture's present time, the same span that the
        // recovery was given.
        if (rebuildable)
            QCOMPARE(fixture.followUps.watches.at(0).since, fixture.clock.now().addSecs(-3600));
        if (entry.value("host"_L1).toObject().value("vscode_pid"_L1) == "abc"_L1)
            QCOMPARE(session.host.vscodePID, 0);
    }

    void restoreKeepsTheLaterDuplicateAndRewritesTheFile()
    {
        StoreFixture fixture;
        const double now = double(fixture.clock.now().toSecsSinceEpoch());
        // Three entries go in and one comes out. "old" is 90,000 s back, past the day of 86,400 s.
        // The two s1 entries have equal times, so their place in the list decides and the later
        // one wins.
        fixture.writeSaved(json({
            QJsonObject{ { "id"_L1, "s1"_L1 }, { "updatedAt"_L1, now }, { "task"_L1, "earlier"_L1 } },
            QJsonObject{ { "id"_L1, "old"_L1 }, { "updatedAt"_L1, now - 90'000 } },
            QJsonObject{ { "id"_L1, "s1"_L1 }, { "updatedAt"_L1, now }, { "task"_L1, "later"_L1 },
                { "transcript"_L1, ""_L1 } },
        }));
        AgentStore& store = fixture.makeStore();
        QCOMPARE(store.sessions().size(), 1);
        QCOMPARE(store.session(u"s1"_s)->task, u"later"_s);
        QCOMPARE(store.session(u"s1"_s)->transcript, std::nullopt);
        // Fields that the entry leaves out get defaults: the localized "Session" for the project
        // and "claude" for the source.
        QCOMPARE(store.session(u"s1"_s)->project, L("Session"));
        QCOMPARE(store.session(u"s1"_s)->source, u"claude"_s);
        // No message was delivered, and still there is a save to finish: the restore dropped
        // entries, so the file is written again with what is left.
        fixture.settle();
        const QJsonArray written = QJsonDocument::fromJson(fixture.savedBytes()).array();
        QCOMPARE(written.size(), 1);
        QCOMPARE(written.at(0).toObject().value("task"_L1), QJsonValue(u"later"_s));
    }

    // A file that is not ours to read leaves the store empty and is kept: untouched until a change is saved,
    // then moved aside rather than overwritten.
    void unreadableFileIsKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A file with no bytes counts as unreadable, unlike a missing one, which is a plain first
        // start.
        QTest::newRow("empty") << QByteArray();
        // Plain literals: raw strings with unbalanced brackets confuse moc.
        QTest::newRow("cut short") << QByteArray(
            "[{\"id\":\"s1\",\"updatedAt\":1799999990},{\"id\":\"s2\",\"upd");
        QTest::newRow("not JSON") << QByteArray("sessions: none\n");
        // Being valid JSON is not enough. This row and the next parse well but are not a list of
        // objects.
        QTest::newRow("an object") << QByteArray("{\"id\":\"s1\",\"updatedAt\":1799999990}");
        QTest::newRow("array of strings") << QByteArray("[\"s1\",\"s2\"]");
        QTest::newRow("invalid UTF-8") << QByteArray("[{\"id\":\"\xff\xfe\",\"updatedAt\":1}]");
    }

    void unreadableFileIsKept()
    {
        QFETCH(QByteArray, bytes);
        StoreFixture fixture;
        fixture.writeSaved(bytes);
        AgentStore& store = fixture.makeStore();
        QVERIFY(store.sessions().isEmpty());
        fixture.settle();
        // Not one job was handed out, so starting with such a file neither wrote nor moved
        // anything.
        QCOMPARE(fixture.executor.pools(), QStringList());
        QCOMPARE(fixture.savedBytes(), bytes);

        // The first real change. Its save has to move the old file aside before the new one can
        // take the name.
        fixture.deliver(
            StoreFixture::message(u"SessionStart"_s, QJsonObject{ { "session_id"_L1, "new"_L1 } }));
        fixture.settle();
        QFile aside(fixture.paths.sessionsFile() + u".unreadable"_s);
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), bytes);
        QVERIFY(fixture.savedBytes().contains("\"new\""));

        // Later saves replace the file as usual and leave the kept copy alone.
        fixture.deliver(
            StoreFixture::message(u"SessionStart"_s, QJsonObject{ { "session_id"_L1, "next"_L1 } }));
        fixture.settle();
        QVERIFY(fixture.savedBytes().contains("\"next\""));
        // The first readAll() left the position at the end; without going back, the second would
        // return nothing.
        aside.seek(0);
        QCOMPARE(aside.readAll(), bytes);
    }

    // Each unreadable file found at a start is kept: a second one does not replace the copy of the first.
    void everyUnreadableFileIsKept()
    {
        StoreFixture fixture;
        const QString aside = fixture.paths.sessionsFile() + u".unreadable"_s;
        // Stands for the copy kept at an earlier start, so the plain name is already taken.
        QFile first(aside);
        QVERIFY(first.open(QIODevice::WriteOnly));
        first.write("first damaged file");
        first.close();
        fixture.writeSaved("second damaged file");
        // The returned reference is not needed. The fixture holds the store, and deliver() reaches
        // it there.
        fixture.makeStore();
        fixture.deliver(
            StoreFixture::message(u"SessionStart"_s, QJsonObject{ { "session_id"_L1, "new"_L1 } }));
        fixture.settle();
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("first damaged file"));
        // With the first name taken, the next copy gets the suffix -1.
        QFile second(aside + u"-1"_s);
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll(), QByteArray("second damaged file"));
        QVERIFY(fixture.savedBytes().contains("\"new\""));
    }

    // A sessions.json that is there but cannot be opened is not a first run: it is kept like a damaged one.
    void unopenableFileIsKept()
    {
        if (::geteuid() == 0)
            QSKIP("root opens any file; a folder in the file's place stands in below");
        StoreFixture fixture;
        // The content is a valid empty list, so the missing permission is the one thing that makes
        // this file unreadable.
        fixture.writeSaved("[]");
        // Taking away the file's own permissions does not hinder the move: a rename needs write
        // access to the folder, not to the file.
        QVERIFY(QFile::setPermissions(fixture.paths.sessionsFile(), {}));
        fixture.makeStore();
        fixture.deliver(
            StoreFixture::message(u"SessionStart"_s, QJsonObject{ { "session_id"_L1, "new"_L1 } }));
        fixture.settle();
        QVERIFY(QFileInfo::exists(fixture.paths.sessionsFile() + u".unreadable"_s));
    }

    // Something other than a file where sessions.json belongs is kept aside too, not taken for a first run.
    void folderInTheFilesPlaceIsKeptAside()
    {
        StoreFixture fixture;
        const QString file = fixture.paths.sessionsFile();
        // The folder inside shows later that the whole thing was moved with its content.
        QVERIFY(QDir().mkpath(file + u"/inside"_s));
        fixture.makeStore();
        fixture.deliver(
            StoreFixture::message(u"SessionStart"_s, QJsonObject{ { "session_id"_L1, "new"_L1 } }));
        fixture.settle();
        QVERIFY(QFileInfo(file + u".unreadable/inside"_s).isDir());
        QVERIFY(fixture.savedBytes().contains("\"new\""));
    }

    // Through a state folder that is a link (planted or not), nothing is written or moved in its target.
    void linkedStateFolderIsNotWrittenThrough()
    {
        StoreFixture fixture;
        QTemporaryDir elsewhere;
        const QString state = fixture.paths.stateDir();
        // The link can take the state folder's name only after the folder is gone.
        QVERIFY(QDir(state).removeRecursively());
        QVERIFY(QFile::link(elsewhere.path(), state));
        QFile planted(elsewhere.filePath(u"sessions.json"_s));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        // Not a JSON list, so a store that followed the link would have reason to move this file
        // aside as well as to write a new one.
        planted.write("not a list");
        planted.close();
        fixture.makeStore();
        fixture.deliver(
            StoreFixture::message(u"SessionStart"_s, QJsonObject{ { "session_id"_L1, "new"_L1 } }));
        fixture.settle();
        // A single name in the listing: no .unreadable copy has appeared beside the file, and its
        // text is checked next.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{ u"sessions.json"_s });
        QVERIFY(planted.open(QIODevice::ReadOnly));
        QCOMPARE(planted.readAll(), QByteArray("not a list"));
    }

    // A missing file is an ordinary first start. The store is empty, and even after settle() there
    // is no file, since nothing has changed that would need saving.
    void missingFileStartsEmptyWithoutWriting()
    {
        StoreFixture fixture;
        AgentStore& store = fixture.makeStore();
        QVERIFY(store.sessions().isEmpty());
        fixture.settle();
        QVERIFY(!QFileInfo::exists(fixture.paths.sessionsFile()));
    }

    void failedWriteIsTriedAgainWithTheNextChange()
    {
        StoreFixture fixture;
        const QString file = fixture.paths.sessionsFile();
        AgentStore& store = fixture.makeStore();
        // A folder put where the file belongs after the start (one found at the start is moved aside): every
        // write fails.
        QVERIFY(QDir().mkpath(file));
        fixture.deliver(
            StoreFixture::message(u"SessionStart"_s, QJsonObject{ { "session_id"_L1, "s1"_L1 } }));
        fixture.settle();
        // The failed save left the folder where it was.
        QVERIFY(QFileInfo(file).isDir());
        QVERIFY(QDir(file).removeRecursively());

        fixture.deliver(
            StoreFixture::message(u"SessionStart"_s, QJsonObject{ { "session_id"_L1, "s2"_L1 } }));
        fixture.settle();
        const QJsonArray written = QJsonDocument::fromJson(fixture.savedBytes()).array();
        // A save writes the whole state and not just the change, so s1 reaches the file together
        // with s2 although its own write failed.
        QCOMPARE(written.size(), 2);
        QCOMPARE(store.sessions().size(), 2);

        // The store never makes the state folder; without it saves fail until it is back.
        QVERIFY(QDir(fixture.paths.stateDir()).removeRecursively());
        fixture.deliver(
            StoreFixture::message(u"SessionStart"_s, QJsonObject{ { "session_id"_L1, "s3"_L1 } }));
        fixture.settle();
        QVERIFY(!QFileInfo::exists(fixture.paths.stateDir()));
        QVERIFY(QDir().mkpath(fixture.paths.stateDir()));
        // s3 came in while the folder was missing. The folder's return starts no save by itself;
        // this Stop is the change that does, and it brings all three chats.
        fixture.deliver(StoreFixture::message(u"Stop"_s, QJsonObject{ { "session_id"_L1, "s3"_L1 } }));
        fixture.settle();
        QCOMPARE(QJsonDocument::fromJson(fixture.savedBytes()).array().size(), 3);
    }

    void changesDuringASaveWriteOnlyTheNewestState()
    {
        StoreFixture fixture;
        fixture.makeStore();
        // Detached jobs wait until settle(), so all five prompts arrive before the first save has
        // run.
        for (int i = 0; i < 5; ++i)
            fixture.deliver(StoreFixture::message(u"UserPromptSubmit"_s,
                QJsonObject{ { "session_id"_L1, "s1"_L1 }, { "prompt"_L1, u"step %1"_s.arg(i) } }));
        // One job took all five changes; it writes the last.
        QCOMPARE(fixture.executor.pendingDetached(), 1);
        fixture.settle();
        QVERIFY(fixture.savedBytes().contains("step 4"));
        // The earlier save is finished, so this change needs a job of its own.
        fixture.deliver(StoreFixture::message(u"Stop"_s, QJsonObject{ { "session_id"_L1, "s1"_L1 } }));
        QCOMPARE(fixture.executor.pendingDetached(), 1);
        fixture.settle();
        QVERIFY(fixture.savedBytes().contains("\"done\""));
    }

    void glassStyleSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("glass");
        // An invalid QVariant stands for a key that was not stored; glassStyleSetting then writes
        // nothing and the default, glass on, applies.
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("true") << QVariant(true) << true;
        // In these rows glass is turned off by the bool false and by the text "false" alone. The
        // text "no" and the number 0 leave it on.
        QTest::newRow("false as written by QSettings") << QVariant(u"false"_s) << false;
        QTest::newRow("other text") << QVariant(u"no"_s) << true;
        QTest::newRow("number") << QVariant(0) << true;
    }

    void glassStyleSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, glass);
        StoreFixture fixture;
        // Written before makeStore(), so that the setting is there when the store is made.
        if (stored.isValid())
            fixture.settings.setValue(u"glassStyle"_s, stored);
        QCOMPARE(fixture.makeStore().glass(), glass);
    }
};

// The include below brings in the meta-object code that moc makes for this class; it is needed
// because a class with Q_OBJECT is defined in a .cpp here.
QTEST_GUILESS_MAIN(TestAgentStorePersistence)
#include "tst_agentstorepersistence.moc"
