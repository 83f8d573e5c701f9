/*
 * Runs the desktop bridge against a scripted fake desktop: a JSON tree of windows and controls,
 * reaction rules that change the tree when a key or link arrives, and a log of what the bridge
 * did. Before each test row, init() makes a new home folder with one session record and builds the
 * bridge over the shared fixture; tests that need another screen edit the JSON and call
 * makeDesktop() again. A job then looks up the record, finds the chat, acts on its controls and
 * may bring the user's application back. Tests judge it by its result, the order of log lines and
 * the time slept on the fake's clock.
 */
#include "TestSupport.h"
#include "bridges/SystemDesktopBridge.h"
#include "platform/automation/fakes/FakeDesktop.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Case = ReplyError::Case;
using Pick = VSCodeBridge::QuestionPick;

namespace {
QByteArray fixture();
// The default arguments stand on these declarations because the tests call the helpers before
// their definitions, and C++ does not let a definition repeat them.
QByteArray withCards(const QByteArray& cards, const QByteArray& rules = "[]");
QByteArray button(const char* id, const char* title, const char* role = "AXButton");
QByteArray pressRemoves(const char* id, const char* card, int key = 49);
} // namespace

// Qt Test runs the private slots as tests, feeding a slot from the table built by its _data twin
// where there is one. init() is called before each row, so rows share neither record files nor a
// desktop.
class DesktopBridgeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    // Members are destroyed in reverse order, so the bridge goes before the serialiser and VS Code
    // bridge it was given, and the desktop outlives all three. Keep this order when adding a
    // member.
    std::unique_ptr<FakeDesktop> m_desktop;
    ProcessScriptRunner m_scripts;
    std::unique_ptr<BridgeSerialiser> m_serialiser;
    std::unique_ptr<SystemVSCodeBridge> m_vscode;
    std::unique_ptr<SystemDesktopBridge> m_bridge;

    // Callable again within a test after init(); the record files stay, since the home folder is
    // not replaced.
    void makeDesktop(const QByteArray& json)
    {
        // Users go before what they use: the bridge was built with the serialiser and the VS Code
        // bridge, and all of them with automation from the old desktop, which dies at the
        // assignment below.
        m_bridge.reset();
        m_vscode.reset();
        m_serialiser.reset();
        m_desktop = std::make_unique<FakeDesktop>(FakeDesktop::parse(json), m_home->path());
        m_serialiser = std::make_unique<BridgeSerialiser>(m_desktop->automation(m_scripts));
        m_vscode = std::make_unique<SystemVSCodeBridge>(m_desktop->automation(m_scripts), *m_serialiser);
        m_bridge = std::make_unique<SystemDesktopBridge>(
            m_desktop->automation(m_scripts), *m_serialiser, *m_vscode);
    }

    // The path is relative to the records folder and may hold subfolders, which are made first
    // because opening a file does not create them. Writing to an existing name replaces its
    // content.
    void writeRecord(const QString& relative, const QByteArray& content)
    {
        const QString path = m_home->path() + SystemDesktopBridge::recordsFolder + u'/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // A failure here leaves only this helper: the test is marked failed, but the calling test
        // function runs on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // 200 is the user's application and 300 the one that gets the replies and key presses. When a
    // chat is opened by its link, "activate 200" is also logged right after the link, so there
    // this does not show how the job ended.
    bool wentBack() const { return m_desktop->log().contains(u"activate 200"_s); }

private Q_SLOTS:
    void init();
    void records_data();
    void records();
    void recordsThatCannotBeTold();
    void recordFilesThatAreNoRecords();
    void deepLinkKeepsTheIdOneSegment();
    void repliesAndGoesBack();
    void replyThatStaysInTheBox();
    void replyTheBoxRefuses();
    void jobsEndBeforeTheChatIsFound_data();
    void jobsEndBeforeTheChatIsFound();
    void opensTheChatByItsLink();
    void chatNeverOpens();
    void splitViewPicksThePaneByTitle_data();
    void splitViewPicksThePaneByTitle();
    void answersQuestions();
    void typedAnswerTypesNoControlKeys();
    void answerFailures_data();
    void answerFailures();
    void decisions_data();
    void decisions();
    void decisionThroughThePopUp();
    void decisionFailures_data();
    void decisionFailures();
};

void DesktopBridgeTest::init()
{
    TestSupport::failOnWarnings();
    m_home = std::make_unique<QTemporaryDir>();
    // The record that most tests rely on: session cc-1 leads to chat-1, titled "My chat". It lies
    // two folders deep, so finding it also proves that subfolders are searched.
    writeRecord(
        u"a/b/local_1.json"_s, R"({ "cliSessionId": "cc-1", "sessionId": "chat-1", "title": "My chat" })");
    makeDesktop(fixture());
}

void DesktopBridgeTest::records_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("found"); // the record's sessionId, "gone", or "absent"
    QTest::newRow("by session") << u"cc-1"_s << u"chat-1"_s;
    QTest::newRow("by latest assistant turn") << u"cc-2"_s << u"chat-2"_s;
    QTest::newRow("no such session") << u"cc-9"_s << u"gone"_s;
}

void DesktopBridgeTest::records()
{
    QFETCH(QString, id);
    QFETCH(QString, found);
    // Here cc-2 stands only under the latest assistant turn, so the second row passes only if that
    // key is compared as well as cliSessionId.
    writeRecord(u"local_2.json"_s,
        R"({ "cliSessionId": "x", "lastAssistantCliSessionId": "cc-2", "sessionId": "chat-2" })");
    // This record and the next carry cc-9 under names that must not count: an upper-case extension
    // and a wrong prefix. If either were read, the "no such session" row would find "case" or
    // "name" instead of "gone".
    writeRecord(u"local_3.JSON"_s, R"({ "cliSessionId": "cc-9", "sessionId": "case" })");
    writeRecord(u"other_4.json"_s, R"({ "cliSessionId": "cc-9", "sessionId": "name" })");
    // Valid JSON that is no object is passed over and does not make the answer uncertain: the cc-9
    // row still gets a definite "gone".
    writeRecord(u"local_5.json"_s, R"([ "not an object" ])");
    const std::optional<DesktopBridge::Record> record = m_bridge->record(id);
    QVERIFY(record);
    QCOMPARE(record->isFound() ? record->object().value("sessionId"_L1).toString() : u"gone"_s, found);
}

// The lookup has three outcomes: found, surely gone, and nullopt for "cannot tell". Without a
// folder, or with no readable record in it, the bridge must not claim that the chat is gone.
void DesktopBridgeTest::recordsThatCannotBeTold()
{
    QDir(m_home->path() + SystemDesktopBridge::recordsFolder).removeRecursively();
    QCOMPARE(m_bridge->record(u"cc-1"_s), std::nullopt);
    writeRecord(u"local_1.txt"_s, "{}");
    writeRecord(u"local_2.json"_s, "not json");
    QCOMPARE(m_bridge->record(u"cc-1"_s), std::nullopt);
    // A record caught half-written may be the one asked for: the others do not tell that it is gone.
    writeRecord(u"local_2.json"_s, R"({ "cliSessionId": "cc-1", "sessi)");
    writeRecord(u"local_3.json"_s, R"({ "cliSessionId": "cc-5", "sessionId": "chat-5" })");
    QCOMPARE(m_bridge->record(u"cc-1"_s), std::nullopt);
    // A match settles the question even with the broken file beside it; doubt remains only for ids
    // that were not found.
    QVERIFY(m_bridge->record(u"cc-5"_s)->isFound());
}

void DesktopBridgeTest::recordFilesThatAreNoRecords()
{
    // Neither a link to a pipe (whose open would wait for a writer) nor a huge file is read; the small
    // record beside them still is.
    const QString folder = m_home->path() + SystemDesktopBridge::recordsFolder;
    const QByteArray pipe = QFile::encodeName(m_home->path() + u"/pipe"_s);
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    // The link's name fits the record pattern, so the name cannot be why it is skipped. The same
    // holds for /dev/zero below, which would never reach an end if read.
    QVERIFY(QFile::link(QFile::decodeName(pipe), folder + u"/local_pipe.json"_s));
    QVERIFY(QFile::link(u"/dev/zero"_s, folder + u"/local_zero.json"_s));
    // Trailing spaces keep this valid JSON with a matching id, so its size of over 9 MiB is the
    // only reason left to skip it. The answer is then "gone", not "cannot tell".
    QByteArray huge = R"({ "cliSessionId": "cc-7", "sessionId": "huge" })";
    huge.append(QByteArray(9 * 1024 * 1024, ' '));
    writeRecord(u"local_huge.json"_s, huge);
    const std::optional<DesktopBridge::Record> record = m_bridge->record(u"cc-7"_s);
    QVERIFY(record);
    QVERIFY(!record->isFound());
    QVERIFY(m_bridge->record(u"cc-1"_s)->isFound());
}

void DesktopBridgeTest::deepLinkKeepsTheIdOneSegment()
{
    QCOMPARE(SystemDesktopBridge::link(u"chat-1"_s).toString(), u"claude://claude.ai/epitaxy/chat-1"_s);
    // Unescaped, the slash would add a path segment, the question mark would start a query and the
    // hash a fragment. Percent-encoded, the whole id stays one segment after /epitaxy/.
    const QUrl hostile = SystemDesktopBridge::link(u"../x?y=1#z"_s);
    QCOMPARE(hostile.path(QUrl::FullyEncoded), u"/epitaxy/..%2Fx%3Fy%3D1%23z"_s);
    QVERIFY(!hostile.hasQuery());
    QVERIFY(!hostile.hasFragment());
}

void DesktopBridgeTest::repliesAndGoesBack()
{
    QCOMPARE(m_bridge->reply(u"hi there"_s, u"cc-1"_s, {}), std::nullopt);
    const QStringList log = m_desktop->log();
    // Each search starts where the last match was found, so the lines must appear in this order,
    // though others may stand between them. A missing line gives -1 and fails at once with the
    // full log.
    qsizetype at = 0;
    for (const QString& line : { u"anchor 1 made"_s, u"activate 300"_s, u"set editor AXFocused true"_s,
             u"set editor AXValue hi there"_s, u"key 300 36 down"_s, u"anchor 1 goBack"_s, u"activate 200"_s,
             u"anchor 1 close"_s }) {
        at = log.indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable(line + u" missing in\n"_s + log.join(u'\n')));
    }
    // The turn must be free again after a job, or the next one sharing this serialiser could not
    // start.
    QVERIFY(m_serialiser->tryTurn().owns_lock());
}

void DesktopBridgeTest::replyThatStaysInTheBox()
{
    QByteArray json = fixture();
    // These edits match the fixture's exact spelling, spaces included; if the fixture is
    // reformatted, replace() silently changes nothing and the test runs on the unedited desktop.
    json.replace(R"("clearsOnReturn": true)", R"("clearsOnReturn": false)");
    makeDesktop(json);
    QCOMPARE(m_bridge->reply(u"hi"_s, u"cc-1"_s, {}), DeliveryResult(Case::desktopPressEnter));
    // The text is in the box and only Return is left to press, so the chat stays in front for the
    // user.
    QVERIFY(!wentBack());
}

void DesktopBridgeTest::replyTheBoxRefuses()
{
    QByteArray json = fixture();
    json.replace(R"("id": "editor",)", R"("id": "editor", "readOnly": ["AXValue"],)");
    makeDesktop(json);
    QCOMPARE(m_bridge->reply(u"hi"_s, u"cc-1"_s, {}), DeliveryResult(Case::notAccepted));
    QVERIFY(wentBack());
    // The sum comes to 3400 ms: 400 ms and then 20 waits of 150 ms, counted on the fake desktop's
    // clock.
    QCOMPARE(m_desktop->clock().slept(), 60 * 50ms * 0 + 400ms + 20 * 150ms);
}

// Each row breaks one condition and leaves the others good, so the result names the check that
// failed.
void DesktopBridgeTest::jobsEndBeforeTheChatIsFound_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("session");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<DeliveryResult>("result");
    QTest::newRow("not trusted") << fixture() << u"cc-1"_s << false << DeliveryResult(Case::notTrusted);
    QTest::newRow("not running") << QByteArray("{}") << u"cc-1"_s << true
                                 << DeliveryResult(Case::desktopNotRunning);
    QTest::newRow("no record") << fixture() << u"cc-9"_s << true << DeliveryResult(Case::desktopChatNotFound);
}

void DesktopBridgeTest::jobsEndBeforeTheChatIsFound()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, session);
    QFETCH(bool, trusted);
    QFETCH(DeliveryResult, result);
    makeDesktop(json);
    m_desktop->setTrusted(trusted);
    // All three jobs must stop at the same check with the same result, before anything is logged
    // or slept. Even an answer without picks goes through these checks.
    QCOMPARE(m_bridge->reply(u"x"_s, session, {}), result);
    QCOMPARE(m_bridge->answer({}, session), result);
    QCOMPARE(m_bridge->decide(true, PermissionMatch(u"Bash"_s, {}), session), result);
    QVERIFY(m_desktop->log().isEmpty());
    QCOMPARE(m_desktop->clock().slept(), 0ms);
}

void DesktopBridgeTest::opensTheChatByItsLink()
{
    QByteArray json = fixture();
    // The page shows another chat at first. The rule inserted below reacts to the link 0.4 s later
    // by showing chat-1 and bringing 300 to the front, so the bridge has to wait for it.
    json.replace("https://claude.ai/epitaxy/chat-1", "https://claude.ai/epitaxy/chat-0");
    json.insert(json.indexOf("{") + 1, R"("rules": [ { "on": "openUrl", "after": 0.4, "then": [
        { "set": "page", "attr": "AXURL", "value": "https://claude.ai/epitaxy/chat-1" }, { "front": 300 } ] } ],)");
    makeDesktop(json);
    // With no picks there is nothing to press, so success here means just that the chat was found.
    QCOMPARE(m_bridge->answer({}, u"cc-1"_s), std::nullopt);
    const QStringList log = m_desktop->log();
    QCOMPARE(log.first(), u"openUrl claude://claude.ai/epitaxy/chat-1"_s);
    QCOMPARE(log.value(1), u"activate 200"_s); // the user's application goes back in front at once
}

void DesktopBridgeTest::chatNeverOpens()
{
    QByteArray json = fixture();
    json.replace("https://claude.ai/epitaxy/chat-1", "https://claude.ai/epitaxy/chat-0");
    makeDesktop(json);
    QCOMPARE(m_bridge->reply(u"x"_s, u"cc-1"_s, {}), DeliveryResult(Case::desktopChatNotFound));
    // No rule reacts to the link, so the bridge polls until it gives up: 30 waits of 150 ms, 4500
    // ms in all.
    QCOMPARE(m_desktop->clock().slept(), 30 * 150ms);
}

void DesktopBridgeTest::splitViewPicksThePaneByTitle_data()
{
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("found");
    QTest::newRow("other title") << QByteArray("Other chat") << true;
    QTest::newRow("same title twice") << QByteArray("My chat") << false;
}

void DesktopBridgeTest::splitViewPicksThePaneByTitle()
{
    QFETCH(QByteArray, second);
    QFETCH(bool, found);
    QByteArray json = fixture();
    // The new pane goes in front of the fixture's own, so taking the first pane would pick the
    // wrong one. It holds a heading and no text box.
    json.replace(R"({ "id": "pane",)",
        QByteArray(R"({ "role": "AXGroup", "classes": ["epitaxy-chat-panel"], "children": [
        { "role": "AXHeading", "title": ")"
            + second + R"(" } ] }, { "id": "pane",)"));
    // The address names neither pane's chat, which leaves the record's title "My chat" to decide.
    // If two panes bear it, the bridge must refuse rather than guess.
    json.replace("https://claude.ai/epitaxy/chat-1", "https://claude.ai/epitaxy/chat-7");
    makeDesktop(json);
    const DeliveryResult result = m_bridge->reply(u"x"_s, u"cc-1"_s, {});
    QCOMPARE(result, found ? DeliveryResult() : DeliveryResult(Case::desktopChatNotFound));
}

void DesktopBridgeTest::answersQuestions()
{
    // The labels are chosen to mislead: "Blue" must match "Blue - the sky" but not "Blu", and the
    // Turkish button titles must be recognised like the English ones.
    const QByteArray cards
        = "[ { \"id\": \"q1\", \"role\": \"AXGroup\", \"classes\": [\"epitaxy-approval-card\"], "
          "\"title\": \"Which colour?\", \"children\": [ "
        + button("red", "Red", "AXCheckBox") + ", " + button("blue", "Blue - the sky", "AXCheckBox") + ", "
        + button("blu", "Blu", "AXCheckBox") + ", " + button("other", "Diğer", "AXCheckBox") + ", "
        + R"({ "id": "field", "role": "AXTextField", "value": "", "typable": true }, )"
        + button("next", "İleri") + ", " + button("send", "Gönder") + " ] } ]";
    makeDesktop(withCards(cards, "[ " + pressRemoves("send", "q1") + " ]"));
    // The spaces around the question do not stand on the card, so the match has to ignore them.
    // The second part is free text, which goes through the "Diğer" choice into the field.
    const QList<Pick> picks{ { u" Which colour? "_s, { u"Blue"_s }, u"teal 😀"_s } };
    QCOMPARE(m_bridge->answer(picks, u"cc-1"_s), std::nullopt);
    // The focus order shows the path: option, other choice, text field, send. "İleri" stands
    // before "Gönder" on the card, yet the sending button is the one pressed.
    QCOMPARE(m_desktop->log(u"set "_s).filter(u"AXFocused"_s),
        (QStringList{ u"set blue AXFocused true"_s, u"set other AXFocused true"_s,
            u"set field AXFocused true"_s, u"set send AXFocused true"_s }));
    // One key per UTF-16 unit, the pair as two; the field went with its card.
    QCOMPARE(m_desktop->log(u"key 300 0 down"_s).size(), 7);
    QCOMPARE(m_desktop->log(u"key 300 0 down"_s).last(), u"key 300 0 down U+DE00"_s);
    QVERIFY(wentBack());
}

void DesktopBridgeTest::typedAnswerTypesNoControlKeys()
{
    const QByteArray cards
        = "[ { \"id\": \"q1\", \"role\": \"AXGroup\", \"classes\": [\"epitaxy-approval-card\"], "
          "\"title\": \"Q?\", \"children\": [ "
        + button("other", "Other", "AXCheckBox") + ", "
        + R"({ "id": "field", "role": "AXTextField", "value": "", "typable": true }, )"
        + button("send", "Submit") + " ] } ]";
    makeDesktop(withCards(cards, "[ " + pressRemoves("send", "q1") + " ]"));
    // A Return typed as a key would send the card half-typed, an Escape would close it.
    QCOMPARE(m_bridge->answer({ { u"Q?"_s, {}, u"a\r\nb\x1b\tc"_s } }, u"cc-1"_s), std::nullopt);
    QCOMPARE(m_desktop->log(u"key 300 0 down"_s),
        (QStringList{ u"key 300 0 down U+0061"_s, u"key 300 0 down U+0020"_s, u"key 300 0 down U+0062"_s,
            u"key 300 0 down U+0020"_s, u"key 300 0 down U+0063"_s }));
}

void DesktopBridgeTest::answerFailures_data()
{
    QTest::addColumn<QList<Pick>>("picks");
    QTest::addColumn<QByteArray>("buttons");
    QTest::addColumn<DeliveryResult>("result");
    QTest::addColumn<bool>("goesBack");
    const QByteArray submit = button("submit", "Submit");
    // Nothing on the screen was touched yet, so the bridge may go back. In the other rows the chat
    // stays in front, where the user can finish by hand.
    QTest::newRow("no such card") << QList<Pick>{ { u"Other question?"_s, { u"Red"_s }, {} } } << submit
                                  << DeliveryResult(Case::desktopNotAnswered) << true;
    QTest::newRow("no such option") << QList<Pick>{ { u"Q?"_s, { u"Green"_s }, {} } } << submit
                                    << DeliveryResult(Case::desktopNotAnswered) << false;
    // "Re" is the start of "Red" but no whole label, so it must not count as a match.
    QTest::newRow("label without its space") << QList<Pick>{ { u"Q?"_s, { u"Re"_s }, {} } } << submit
                                             << DeliveryResult(Case::desktopNotAnswered) << false;
    QTest::newRow("no Submit or Next")
        << QList<Pick>{ { u"Q?"_s, { u"Red"_s }, {} } } << button("x", "Cancel")
        << DeliveryResult(Case::desktopQuestionHalfway) << false;
    // The button's id is "stay" while the rule waits for "submit", so the press happens but the
    // card never goes. The option is already chosen by then, hence "halfway".
    QTest::newRow("card stays") << QList<Pick>{ { u"Q?"_s, { u"Red"_s }, {} } } << button("stay", "Submit")
                                << DeliveryResult(Case::desktopQuestionHalfway) << false;
    // The first card is answered and goes; the second question has no card, and the first one's
    // success must not hide that.
    QTest::newRow("second card never shows")
        << QList<Pick>{ { u"Q?"_s, { u"Red"_s }, {} }, { u"Later?"_s, {}, {} } } << submit
        << DeliveryResult(Case::desktopNotAnswered) << false;
}

void DesktopBridgeTest::answerFailures()
{
    QFETCH(QList<Pick>, picks);
    QFETCH(QByteArray, buttons);
    QFETCH(DeliveryResult, result);
    QFETCH(bool, goesBack);
    const QByteArray cards
        = R"([ { "id": "q", "role": "AXGroup", "classes": ["epitaxy-approval-card"], "title": "Q?",
        "children": [ )"
        + button("red", "Red", "AXCheckBox") + ", " + buttons + " ] } ]";
    // The rule is the same for all rows and fires only in those whose button has the id "submit".
    makeDesktop(withCards(cards, "[ " + pressRemoves("submit", "q") + " ]"));
    QCOMPARE(m_bridge->answer(picks, u"cc-1"_s), result);
    QCOMPARE(wentBack(), goesBack);
}

void DesktopBridgeTest::decisions_data()
{
    QTest::addColumn<bool>("allow");
    QTest::addColumn<QByteArray>("buttons");
    QTest::addColumn<QString>("pressed");
    QTest::newRow("deny") << false << (button("deny", "Deny") + ", " + button("always", "Allow"))
                          << u"deny"_s;
    // "İzin ver" comes first on the card, so choosing "once" proves that the one-time choice is
    // preferred over the plain one and not just found earlier. The next row shows the fallback
    // when there is no one-time choice.
    QTest::newRow("allow once before allow")
        << true
        << (button("deny", "Reddet") + ", " + button("always", "İzin ver") + ", "
               + button("once", "Bir kez izin ver"))
        << u"once"_s;
    QTest::newRow("allow") << true << (button("deny", "Deny") + ", " + button("always", "Allow"))
                           << u"always"_s;
}

void DesktopBridgeTest::decisions()
{
    QFETCH(bool, allow);
    QFETCH(QByteArray, buttons);
    QFETCH(QString, pressed);
    // Two cards: the last one shows another command and is passed over.
    const QByteArray code = R"({ "role": "AXGroup", "children": [ { "role": "AXGroup", "children": [
        { "role": "AXStaticText", "value": "git  push" }, { "role": "AXStaticText", "value": " --force" } ] } ] })";
    // This text begins with the whole wanted command, so a prefix or substring match would wrongly
    // accept this card.
    const QByteArray other = R"({ "role": "AXGroup", "children": [ { "role": "AXGroup", "children": [
        { "role": "AXStaticText", "value": "git push --force origin" } ] } ] })";
    const QByteArray cards
        = R"([ { "id": "mine", "role": "AXGroup", "classes": ["epitaxy-approval-card"], "title": "Bash",
        "children": [ )"
        + code + ", " + buttons
        + R"( ] }, { "id": "later", "role": "AXGroup", "classes": ["epitaxy-approval-card"], "title": "Bash 2",
        "children": [ )"
        + other + ", " + button("deny2", "Deny") + " ] } ]";
    // The rule removes the card only for the expected button; pressing another one would leave it
    // there and decide() would not report success.
    makeDesktop(withCards(cards, "[ " + pressRemoves(pressed.toLatin1().constData(), "mine") + " ]"));
    QCOMPARE(m_bridge->decide(
                 allow, PermissionMatch(u"Bash"_s, { { u"command"_s, u"git push --force"_s } }), u"cc-1"_s),
        std::nullopt);
    QCOMPARE(
        m_desktop->log(u"set "_s).filter(u"AXFocused"_s).first(), u"set %1 AXFocused true"_s.arg(pressed));
    QVERIFY(wentBack());
}

void DesktopBridgeTest::decisionThroughThePopUp()
{
    const QByteArray cards
        = R"([ { "id": "card", "role": "AXGroup", "classes": ["epitaxy-approval-card"], "title": "Edit",
        "children": [ { "role": "AXStaticText", "value": "Edit “notes.md”?" }, )"
        + button("deny", "Deny") + ", " + button("menu", "More", "AXPopUpButton") + " ] } ]";
    // The allowing choice does not exist until the pop-up is pressed with key 49, which adds it.
    // The item itself answers to key 36, not to the key used for buttons.
    const QByteArray rules
        = R"([ { "on": "key", "key": 49, "focused": "menu", "then": [ { "add": "dw1", "node":
        { "id": "once", "role": "AXMenuItem", "title": "Allow once" } } ] }, )"
        + pressRemoves("once", "card", 36) + " ]";
    makeDesktop(withCards(cards, rules));
    // The card shows only the file name while the request holds the full path, so "/src/notes.md"
    // has to match by its last part, "notes.md".
    QCOMPARE(m_bridge->decide(
                 true, PermissionMatch(u"Edit"_s, { { u"file_path"_s, u"/src/notes.md"_s } }), u"cc-1"_s),
        std::nullopt);
    QVERIFY(m_desktop->log().contains(u"key 300 36 down"_s));
}

void DesktopBridgeTest::decisionFailures_data()
{
    QTest::addColumn<QByteArray>("cards");
    QTest::addColumn<DeliveryResult>("result");
    QTest::addColumn<bool>("goesBack");
    const QByteArray card
        = R"([ { "id": "card", "role": "AXGroup", "classes": ["epitaxy-approval-card"], "title": "Bash",
        "children": [ { "role": "AXStaticText", "value": "TEXT" }, BUTTONS ] } ])";
    const auto make = [&](const char* text, const QByteArray& buttons) {
        // Works on a copy, so the template serves all rows. The search is case-sensitive, which
        // keeps "AXStaticText" intact when TEXT is replaced.
        return QByteArray(card).replace("TEXT", text).replace("BUTTONS", buttons);
    };
    QTest::newRow("no live card") << make("make test", button("ok", "OK"))
                                  << DeliveryResult(Case::desktopNotAnswered) << true;
    // A card that can be decided but shows another command must not be pressed: allowing it would
    // approve something the user never saw.
    QTest::newRow("another request") << make(
        "rm -rf build", button("deny", "Deny") + ", " + button("a", "Allow"))
                                     << DeliveryResult(Case::permissionChanged) << false;
    QTest::newRow("no allow choice") << make("make test", button("deny", "Deny"))
                                     << DeliveryResult(Case::desktopNotAnswered) << true;
    // The pop-up was pressed and may be open, so unlike in the row above the bridge does not go
    // back.
    QTest::newRow("pop-up without its item")
        << make("make test", button("deny", "Deny") + ", " + button("menu", "More", "AXPopUpButton"))
        << DeliveryResult(Case::desktopNotAnswered) << false;
    QTest::newRow("card stays") << make("make test", button("deny", "Deny") + ", " + button("a", "Allow"))
                                << DeliveryResult(Case::desktopNotAnswered) << false;
}

void DesktopBridgeTest::decisionFailures()
{
    QFETCH(QByteArray, cards);
    QFETCH(DeliveryResult, result);
    QFETCH(bool, goesBack);
    // No rules are given, so no press changes the screen: the pop-up adds no item and the card
    // never goes.
    makeDesktop(withCards(cards));
    QCOMPARE(
        m_bridge->decide(true, PermissionMatch(u"Bash"_s, { { u"command"_s, u"make test"_s } }), u"cc-1"_s),
        result);
    QCOMPARE(wentBack(), goesBack);
}

// The bridge is tested without a GUI application object. The class is declared in this source
// file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(DesktopBridgeTest)
#include "tst_desktopbridge.moc"

// Fixture helpers, after the class: their raw strings confuse moc's scanner.
namespace {

// Reads the file anew at each call, so a test can edit its copy freely. Without the fixture no
// test makes sense, hence the abort.
QByteArray fixture()
{
    QFile file(QStringLiteral(CORVATH_SOURCE_DIR "/tests/bridges/fixtures/desktop-chat.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    return file.readAll();
}

// The fixture with `cards` in the chat's card group and `rules` as its reactions.
QByteArray withCards(const QByteArray& cards, const QByteArray& rules)
{
    QByteArray json = fixture();
    // Depends on the fixture spelling the empty card group exactly like this; otherwise the cards
    // are silently left out.
    json.replace(R"("id": "cards", "role": "AXGroup", "children": [])",
        QByteArray(R"("id": "cards", "role": "AXGroup", "children": )" + cards));
    // The rules become the first key of the outer object, and the comma joins them to the keys
    // that follow.
    json.insert(json.indexOf("{") + 1, "\"rules\": " + rules + ",");
    return json;
}

QByteArray button(const char* id, const char* title, const char* role)
{
    // Nothing is escaped, so an id or title containing a quote or backslash would break the JSON.
    return QByteArray(R"({ "id": ")") + id + R"(", "role": ")" + role + R"(", "title": ")" + title + R"(" })";
}

// A press of `id` with Space takes `card` away after a moment.
QByteArray pressRemoves(const char* id, const char* card, int key)
{
    // The rule fires only while the control with this id has the focus, so the bridge must set the
    // focus before it sends the key. The 0.2 s delay makes it wait for the card to go.
    return QByteArray(R"({ "on": "key", "key": )") + QByteArray::number(key) + R"(, "focused": ")" + id
        + R"(", "after": 0.2, "then": [ { "remove": ")" + card + R"(" } ] })";
}

} // namespace
