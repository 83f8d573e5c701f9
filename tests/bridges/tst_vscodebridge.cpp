/*
 * Drives the VS Code bridge against a scripted fake desktop, so that tab lookup, sending, pasting
 * and putting the user back run without a real VS Code. A fresh desktop is parsed from the JSON
 * fixture before each test, and a test that needs another situation edits that JSON and rebuilds
 * the desktop. Calls go through the serialiser's turn where the put-back matters, and straight to
 * the bridge where a single step is examined. Results are then checked in three places: the
 * returned DeliveryResult, the desktop's ordered log, and its fake clock, whose slept time shows
 * how many waits a path cost.
 */
#include "TestSupport.h"
#include "bridges/AccessibilitySwitch.h"
#include "bridges/SystemVSCodeBridge.h"
#include "platform/automation/fakes/FakeDesktop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Case = ReplyError::Case;

namespace {

QByteArray fixture()
{
    // The path is joined from string literals at compile time, so CORVATH_SOURCE_DIR has to expand
    // to a literal. That makes the test independent of the directory it is started in.
    QFile file(QStringLiteral(CORVATH_SOURCE_DIR "/tests/bridges/fixtures/vscode-chats.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    // Handed out by value, so a test can edit its copy without affecting the next one.
    return file.readAll();
}

// The rule list of the fixture, which has none of its own.
QByteArray withRules(QByteArray json, const QByteArray& rules)
{
    // The text goes in right after the outermost brace and ends in a comma, so the object must
    // already hold at least one member after it.
    json.insert(json.indexOf('{') + 1, "\"rules\": " + rules + ",");
    return json;
}

} // namespace

// Recurring actors: pid 100 is VS Code, with tab1 "Fix build" selected and tab2 "Write docs"
// behind it in the same group, both served by box1. Pid 200 is the application the user is put
// back to. Pid 300 stands for one that is not running.
class VSCodeBridgeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    // The declaration order matters at destruction, which runs backwards: the bridge goes before
    // the serialiser it was given, and both go before the script runner and the desktop they were
    // built from.
    std::unique_ptr<FakeDesktop> m_desktop;
    ProcessScriptRunner m_scripts;
    std::unique_ptr<BridgeSerialiser> m_serialiser;
    std::unique_ptr<SystemVSCodeBridge> m_bridge;

    // Swaps in a desktop described by `json`, with a new log and clock, so a count taken
    // afterwards covers only what follows. The home directory stays the same, which lets a test
    // write files there before or after the swap.
    void makeDesktop(const QByteArray& json)
    {
        // The bridge is built on the serialiser and both on the desktop's automation, so they are
        // dropped in that order before the desktop is replaced.
        m_bridge.reset();
        m_serialiser.reset();
        m_desktop = std::make_unique<FakeDesktop>(FakeDesktop::parse(json), m_home->path());
        m_serialiser = std::make_unique<BridgeSerialiser>(m_desktop->automation(m_scripts));
        m_bridge = std::make_unique<SystemVSCodeBridge>(m_desktop->automation(m_scripts), *m_serialiser);
    }

    // Sends to pid 100 within the serialiser's turn, as the put-back and the release of the turn
    // are part of what the tests look at. An empty result (std::nullopt) means delivered; anything
    // else is the reply error.
    DeliveryResult send(const QString& text, const QString& title, bool bringForward = true,
        const ImageFiles& images = {}, const VSCodeBridgeService::DeliveredCheck& delivered = {})
    {
        return m_bridge->alone([&] {
            return m_bridge->send(text, title, 100, u"/src/proj"_s, bringForward, images, delivered);
        });
    }

    // The entries of the desktop's log that begin with `prefix`.
    QStringList logOf(const QString& prefix) const { return m_desktop->log(prefix); }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the log, the clock or the files of another.
    void init()
    {
        TestSupport::failOnWarnings();
        m_home = std::make_unique<QTemporaryDir>();
        makeDesktop(fixture());
    }

    void matchesTitle_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("matches");
        QTest::newRow("equal") << u"Fix build"_s << u"Fix build"_s << true;
        // Runs of white space count as one space and the ends are trimmed, so " Fix  build\nnow"
        // compares as "Fix build now".
        QTest::newRow("white space runs") << u"Fix build now"_s << u" Fix  build\nnow"_s << true;
        // A tab name that ends in dots is a prefix: "Fix the" begins "Fix the flaky test", so the
        // two match.
        QTest::newRow("cut with an ellipsis") << u"Fix the…"_s << u"Fix the flaky test"_s << true;
        QTest::newRow("cut with dots") << u"Fix the..."_s << u"Fix the flaky test"_s << true;
        QTest::newRow("cut, other title") << u"Fix the…"_s << u"Write docs"_s << false;
        // With the dots taken off nothing is left, and an empty prefix would match any title. Such
        // a name therefore matches only a title that is equal to it, as the next row shows.
        QTest::newRow("dots only, other title") << u"…"_s << u"anything"_s << false;
        QTest::newRow("dots only, exact") << u"..."_s << u"..."_s << true;
        QTest::newRow("different") << u"Fix build"_s << u"Fix builds"_s << false;
    }

    void matchesTitle()
    {
        QFETCH(QString, tab);
        QFETCH(QString, title);
        QFETCH(bool, matches);
        QCOMPARE(VSCodeBridge::matchesTitle(tab, title), matches);
    }

    void shortened_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortened");
        const QString a200(200, u'a');
        const QString b100(100, u'b');
        // 300 UTF-16 units is the longest text left whole. From 301 on, the first 200 and the last
        // 100 units are kept with an ellipsis between them.
        QTest::newRow("300 units") << QString(300, u'x') << QString(300, u'x');
        QTest::newRow("301 units") << (a200 + u'c' + b100) << (a200 + u'…' + b100);
        const QString pair = u"😀"_s;
        // The 200th unit is the first half of the emoji. Keeping it would leave a lone surrogate,
        // so the head shrinks to 199 units.
        QTest::newRow("pair cut at the head") << (QString(199, u'a') + pair + QString(200, u'b'))
                                              << (QString(199, u'a') + u'…' + QString(100, u'b'));
        // The text has 200 + 100 + 2 + 99 = 401 units, so the last 100 begin with the second half
        // of the emoji. That half is dropped and the tail keeps 99.
        QTest::newRow("pair cut at the tail")
            << (a200 + QString(100, u'c') + pair + QString(99, u'b')) << (a200 + u'…' + QString(99, u'b'));
    }

    void shortened()
    {
        QFETCH(QString, text);
        QFETCH(QString, shortened);
        QCOMPARE(VSCodeBridge::shortenedLikeVSCode(text), shortened);
    }

    void scanFindsTabsBoxesAndTablessChats()
    {
        const AXElement app = m_desktop->application(100);
        const QList<AXElement> windows = VSCodeScan::windows(*m_desktop, app, 100);
        QCOMPARE(windows.size(), 2); // listed and reached by token, once each
        const VSCodeScan scan(windows);
        QStringList names;
        // Writes each tab as one string: "*" marks a selected tab and "@n" the `doc` value, which
        // here only the chat without a tab of its own carries.
        for (const VSCodeTab& tab : scan.tabs)
            names.append(tab.name + (tab.selected ? u"*"_s : QString())
                + (tab.doc ? u"@%1"_s.arg(*tab.doc) : QString()));
        QCOMPARE(
            names, (QStringList{ u"Fix build*"_s, u"Write docs"_s, u"Right chat*"_s, u"Panel chat*@3"_s }));
        // Three boxes for four chats: "Write docs" is in the background, and its group shows only
        // the box of the selected tab.
        QCOMPARE(scan.inputs.size(), 3);
        // Each box belongs to the selected tab of the group above it; the left box is not the right group's.
        QCOMPARE(scan.owned(scan.inputs, scan.tabs[0]), QList<AXElement>{ m_desktop->element(u"box1"_s) });
        QCOMPARE(scan.owned(scan.inputs, scan.tabs[2]), QList<AXElement>{ m_desktop->element(u"box3"_s) });
        QCOMPARE(scan.owned(scan.inputs, scan.tabs[3]), QList<AXElement>{ m_desktop->element(u"box4"_s) });
    }

    void windowsOnOtherDesktopsComeByToken()
    {
        QByteArray json = fixture();
        // Restricts the application's own window list to w1, so w2 can only be found by token.
        // QByteArray::replace changes nothing when the searched text is absent, so these literals
        // have to follow the fixture's spelling and spacing exactly.
        json.replace(R"("path": "/usr/share/code",)", R"("path": "/usr/share/code", "axWindows": ["w1"],)");
        makeDesktop(json);
        const QList<AXElement> windows = VSCodeScan::windows(*m_desktop, m_desktop->application(100), 100);
        QCOMPARE(windows, (QList<AXElement>{ m_desktop->element(u"w1"_s), m_desktop->element(u"w2"_s) }));
    }

    // Each edit makes "Panel chat" ambiguous or a duplicate: its title already belongs to a tab,
    // or its web area holds a second title or a second box. The scan must then leave it out, which
    // takes the four tabs down to three.
    void tablessChatRules_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("title of a tab")
            << QByteArray(R"("title": "Panel chat")") << QByteArray(R"("title": "Write docs")");
        QTest::newRow("two titles in the web area")
            << QByteArray(R"({ "id": "box4")")
            << QByteArray(
                   R"({ "role": "AXButton", "classes": ["titleText_y"], "title": "Second" }, { "id": "box4")");
        QTest::newRow("two boxes in the web area")
            << QByteArray(R"({ "id": "box4")")
            << QByteArray(R"({ "role": "AXTextArea", "description": "Message input" }, { "id": "box4")");
    }

    void tablessChatRules()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QByteArray json = fixture();
        json.replace(from, to);
        makeDesktop(json);
        const VSCodeScan scan(VSCodeScan::windows(*m_desktop, m_desktop->application(100), 100));
        QCOMPARE(scan.tabs.size(), 3);
    }

    void tabNames_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("classes");
        QTest::addColumn<QStringList>("names");
        // Only the last group marker is cut off, so a chat whose own title contains ", Editor
        // Group 1" keeps it.
        QTest::newRow("group marker twice")
            << u"A, Editor Group 1, Editor Group 2"_s << u"[]"_s << QStringList{ u"A, Editor Group 1"_s };
        // Without a marker the element needs the class "tab" as a whole word; "tabby" does not
        // count.
        QTest::newRow("no marker, no tab class") << u"Plain"_s << u"[\"tabby\"]"_s << QStringList{};
        QTest::newRow("tab class, empty description") << QString() << u"[\"tab\"]"_s << QStringList{};
    }

    void tabNames()
    {
        QFETCH(QString, description);
        QFETCH(QString, classes);
        QFETCH(QStringList, names);
        // The two-argument arg() fills both places in one pass, so a percent sign in the
        // description would not be taken for a placeholder. `classes` is inserted as raw JSON,
        // hence the brackets in the rows.
        makeDesktop(QStringLiteral(R"({ "apps": [ { "pid": 100, "ui": [ { "role": "AXWindow", "children": [
            { "role": "AXRadioButton", "subrole": "AXTabButton", "description": "%1", "classes": %2 } ] } ] } ] })")
                        .arg(description, classes)
                        .toUtf8());
        QStringList found;
        for (const VSCodeTab& tab :
            VSCodeScan(VSCodeScan::windows(*m_desktop, m_desktop->application(100), 100)).tabs)
            found.append(tab.name);
        QCOMPARE(found, names);
    }

    // The full order of a delivery: tree on, place remembered, VS Code in front, box focused and
    // filled, key pressed, user put back, tree off.
    void sendsAReply()
    {
        QCOMPARE(send(u"hello"_s, u"Fix build"_s), std::nullopt);
        const QStringList log = m_desktop->log();
        const QStringList expected{ u"set app100 AXManualAccessibility true"_s, u"anchor 1 made"_s,
            u"activate 100"_s, u"set box1 AXFocused true"_s, u"set box1 AXValue hello"_s,
            u"key 100 36 down"_s, u"key 100 36 up"_s, u"anchor 1 goBack"_s, u"activate 200"_s,
            u"anchor 1 close"_s, u"set app100 AXManualAccessibility false"_s };
        qsizetype at = 0;
        for (const QString& line : expected) {
            // Searching from the previous hit checks the order while allowing other entries in
            // between. The search starts at the hit itself, not after it, which is enough because
            // the expected lines all differ.
            at = log.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(line + u" missing or out of order in\n"_s + log.join(u'\n')));
        }
        // The box empties itself when the key arrives, which is how the bridge can tell that the
        // text was sent.
        QCOMPARE(m_desktop->value(u"box1"_s, "AXValue"_L1).string(), QString());
    }

    // With `bringForward` false, a chat in a background tab is reported as inputNotFound, because
    // reaching its box would mean switching tabs in front of the user. The tree is still switched
    // off at the end.
    void quietAttemptNeverSwitchesTabs()
    {
        QCOMPARE(send(u"x"_s, u"Write docs"_s, false), DeliveryResult(Case::inputNotFound));
        QVERIFY(logOf(u"activate"_s).isEmpty());
        QVERIFY(logOf(u"anchor"_s).isEmpty());
        QCOMPARE(logOf(u"set app100"_s).last(), u"set app100 AXManualAccessibility false"_s);
    }

    void selectsABackgroundTab()
    {
        // The rule plays VS Code's part: key 49 on the focused tab2 selects it and deselects tab1.
        // After that box1 belongs to "Write docs", so the text is expected in box1 although that
        // chat was in the background.
        makeDesktop(withRules(fixture(), R"([ { "on": "key", "key": 49, "focused": "tab2", "then": [
            { "set": "tab2", "attr": "AXValue", "value": 1 }, { "set": "tab1", "attr": "AXValue", "value": 0 } ] } ])"));
        QCOMPARE(send(u"docs please"_s, u"Write docs"_s), std::nullopt);
        QVERIFY(m_desktop->log().contains(u"key 100 49 down"_s));
        QVERIFY(m_desktop->log().contains(u"set box1 AXValue docs please"_s));
    }

    void boxThatKeepsTheTextLeavesVSCodeInFront()
    {
        QByteArray json = fixture();
        // Without "clearsOnReturn" the text is still in the box after the key press. The bridge
        // answers pressEnter and stays in VS Code, so that the user can finish the step by hand.
        // The replaced text spans two lines and must match the fixture including its indentation.
        json.replace(
            R"("id": "box1", "role": "AXTextArea", "description": "Message input", "value": "", "frame": [10, 700, 580, 40],
              "typable": true, "clearsOnReturn": true)",
            R"("id": "box1", "role": "AXTextArea", "description": "Message input", "value": "", "frame": [10, 700, 580, 40])");
        makeDesktop(json);
        QCOMPARE(send(u"stays"_s, u"Fix build"_s), DeliveryResult(Case::pressEnter));
        QVERIFY(!m_desktop->log().contains(u"activate 200"_s)); // not put back
        QCOMPARE(m_desktop->log().last(), u"set app100 AXManualAccessibility false"_s);
    }

    void boxThatRefusesTheTextPutsBack()
    {
        QByteArray json = fixture();
        json.replace(R"("id": "box1", "role": "AXTextArea",)",
            R"("id": "box1", "readOnly": ["AXValue"], "role": "AXTextArea",)");
        makeDesktop(json);
        // Measured as a difference and compared with >=, since the delivery also spends time on
        // waits other than the 15 checks of 200ms, which come to 3 seconds. Three repeats fall on
        // checks 5, 10 and 15.
        const auto before = m_desktop->clock().slept();
        QCOMPARE(send(u"nope"_s, u"Fix build"_s), DeliveryResult(Case::notAccepted));
        QVERIFY(m_desktop->log().contains(u"activate 200"_s));
        QCOMPARE(logOf(u"set box1 AXValue nope"_s).size(), 1 + 3); // set again after every fifth check
        QVERIFY(m_desktop->clock().slept() - before >= 15 * 200ms);
    }

    void deliveredCheckSkipsTyping()
    {
        QList<double> asked;
        // Says no to the first question (timeout 0) and yes to the second (timeout 1). The message
        // then counts as already delivered: typing it again would send it twice, so the box is
        // never filled, yet the user is put back as usual.
        const auto delivered = [&](double timeout) {
            asked.append(timeout);
            return timeout == 1;
        };
        QCOMPARE(send(u"again"_s, u"Fix build"_s, true, {}, delivered), std::nullopt);
        QCOMPARE(asked, (QList<double>{ 0, 1 }));
        QVERIFY(logOf(u"set box1 AXValue"_s).isEmpty());
        QVERIFY(m_desktop->log().contains(u"activate 200"_s));
    }

    // A failure of the system itself, not a reply error, still puts the user back and switches the tree off.
    void putsBackOnAnException()
    {
        const auto broken = [](double) -> bool { throw std::runtime_error("broken"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, send(u"x"_s, u"Fix build"_s, true, {}, broken));
        const QStringList log = m_desktop->log();
        // The put-back has to come last and in this order even though the exception leaves through
        // the bridge and the serialiser.
        QCOMPARE(log.mid(log.size() - 4),
            (QStringList{ u"anchor 1 goBack"_s, u"activate 200"_s, u"anchor 1 close"_s,
                u"set app100 AXManualAccessibility false"_s }));
        // The turn was released as well; a turn still held would block the jobs that follow.
        QVERIFY(m_serialiser->tryTurn().owns_lock());
    }

    void imagesOnly()
    {
        QFile image(m_home->filePath(u"shot.png"_s));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("PNGDATA");
        image.close();
        QByteArray json = fixture();
        // Gives the user some clipboard content of their own, which the paste has to put back.
        json.insert(json.indexOf('{') + 1, R"("pasteboard": [ [ ["public.utf8-plain-text", "mine"] ] ],)");
        makeDesktop(json);
        // The second file does not exist. It is skipped without failing the delivery, and the
        // readable image still goes out.
        const ImageFiles images{ QUrl::fromLocalFile(image.fileName()),
            QUrl::fromLocalFile(m_home->filePath(u"gone.png"_s)) };
        QCOMPARE(send(QString(), u"Fix build"_s, true, images), std::nullopt);
        const QStringList log = m_desktop->log();
        const qsizetype paste = log.indexOf(u"key 100 9 down cmd"_s);
        QVERIFY(paste > 0);
        // The image is written right before the paste key and the user's content comes back right
        // after it, which keeps the time their clipboard is replaced short. The entry at paste + 1
        // is not checked.
        QCOMPARE(log.mid(paste - 2, 2),
            (QStringList{ u"pasteboard clear"_s, u"pasteboard write public.png,public.tiff"_s }));
        QCOMPARE(log.mid(paste + 2, 2),
            (QStringList{ u"pasteboard clear"_s, u"pasteboard write public.utf8-plain-text"_s }));
        // The message may only be sent off once the image is in the box.
        QVERIFY(log.indexOf(u"key 100 36 down"_s) > paste);
        QCOMPARE(logOf(u"key 100 9 down"_s).size(), 1); // the unreadable image is skipped
        QCOMPARE(m_desktop->pasteboardItems().size(), 1);
        QCOMPARE(m_desktop->pasteboardItems().first().first().second, QByteArray("mine"));
    }

    void preconditions_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<qint32>("pid");
        QTest::addColumn<DeliveryResult>("result");
        QTest::newRow("not trusted") << u"Fix build"_s << false << 100 << DeliveryResult(Case::notTrusted);
        QTest::newRow("not running") << u"Fix build"_s << true << 300 << DeliveryResult(Case::appNotRunning);
        QTest::newRow("no title") << QString() << true << 100 << DeliveryResult(Case::noTitle);
    }

    // send, decideNow and answerNow must refuse for the same reasons. They are called without the
    // serialiser's turn, so the empty log proves that the refusal comes before the tree is
    // switched on or anything is brought forward.
    void preconditions()
    {
        QFETCH(QString, title);
        QFETCH(bool, trusted);
        QFETCH(qint32, pid);
        QFETCH(DeliveryResult, result);
        m_desktop->setTrusted(trusted);
        QCOMPARE(m_bridge->send(u"x"_s, title, pid, {}, true, {}, {}), result);
        QCOMPARE(m_bridge->decideNow(true, std::nullopt, title, pid, {}), result);
        QCOMPARE(m_bridge->answerNow({}, title, pid, {}), result);
        QVERIFY(m_desktop->log().isEmpty());
    }

    void chatNotFoundCostsSixScans()
    {
        QCOMPARE(
            send(u"x"_s, u"Missing chat"_s), DeliveryResult(ReplyError::chatNotFound(u"Missing chat"_s)));
        // One first wait of 250ms, then six scans with 400ms between them: 250 + 5 * 400 = 2250ms.
        // A tab that is slow to appear thus gets several chances before VS Code is given up on,
        // and the user's window is not disturbed meanwhile.
        QCOMPARE(m_desktop->clock().slept(), 250ms + 5 * 400ms);
        QVERIFY(logOf(u"activate"_s).isEmpty());
    }

    void ambiguousAtOnce()
    {
        QByteArray json = fixture();
        // Two tabs now carry the same title. Scanning again could not tell them apart, so only the
        // first wait is spent and no repeat follows.
        json.replace("Write docs, Editor Group 1", "Fix build, Editor Group 1");
        makeDesktop(json);
        QCOMPARE(send(u"x"_s, u"Fix build"_s), DeliveryResult(ReplyError::ambiguous(u"Fix build"_s)));
        QCOMPARE(m_desktop->clock().slept(), 250ms);
    }

    void opensTheProjectWindowOffScreen()
    {
        // The chat's tab appears only 0.6 seconds after the folder is opened, as if its window
        // were slow to come forward.
        QByteArray json = withRules(fixture(), R"([ { "on": "openFolder", "after": 0.6, "then": [
            { "add": "strip2", "node": { "id": "tab5", "role": "AXRadioButton", "subrole": "AXTabButton",
              "description": "Far chat", "classes": ["tab"], "value": 1 } } ] } ])");
        // The window has to be known to the desktop as off screen and end in the folder's last
        // part, "proj"; otherwise there is no reason to open the folder.
        json.insert(json.indexOf('{') + 1,
            R"("windows": [ { "owner": 100, "layer": 0, "onScreen": false, "height": 700,
            "name": "x — proj" } ],)");
        makeDesktop(json);
        // findChat is called inside a turn because opening the folder moves the user, and it is
        // the end of the turn that takes them back.
        const auto result = m_bridge->alone([&] {
            const AXElement app = m_desktop->application(100);
            const auto [scan, tab] = m_bridge->findChat(u"Far chat"_s, app, 100, u"/src/proj"_s);
            return tab.name == u"Far chat"_s ? DeliveryResult() : DeliveryResult(Case::notSent);
        });
        QCOMPARE(result, std::nullopt);
        QCOMPARE(logOf(u"openFolder"_s), QStringList{ u"openFolder /src/proj with /usr/share/code"_s });
        // Polling every 250ms, the third look at 750ms is the first after the tab was added at
        // 600ms. The 400ms is the pause of an ordinary repeated scan.
        QCOMPARE(m_desktop->clock().slept(), 400ms + 3 * 250ms);
        // The serialiser went back to where the user was when the folder was opened.
        QCOMPARE(m_desktop->log().mid(m_desktop->log().size() - 3),
            (QStringList{ u"anchor 1 goBack"_s, u"activate 200"_s, u"anchor 1 close"_s }));
    }

    void projectWindowOffScreen_data()
    {
        QTest::addColumn<QByteArray>("windows");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("offScreen");
        const QByteArray off
            = R"({ "owner": 100, "layer": 0, "onScreen": false, "height": 700, "name": "a.cpp — proj" })";
        QTest::newRow("named off screen") << off << u"/src/proj"_s << true;
        // The title's last part is compared with the last part of the folder, so "a.cpp — proj"
        // belongs to /src/proj and not to /src/other.
        QTest::newRow("another project") << off << u"/src/other"_s << false;
        QTest::newRow("empty folder") << off << QString() << false;
        QTest::newRow("on screen") << QByteArray(
            R"({ "owner": 100, "layer": 0, "onScreen": true, "height": 700, "name": "a — proj" })")
                                   << u"/src/proj"_s << false;
        // "onScreen" is left out here and in the rows below. The last row shows that a window
        // without it counts as off screen, so this one fails on its height alone.
        QTest::newRow("too low") << QByteArray(
            R"({ "owner": 100, "layer": 0, "height": 200, "name": "a — proj" })")
                                 << u"/src/proj"_s << false;
        QTest::newRow("no height") << QByteArray(R"({ "owner": 100, "layer": 0, "name": "a — proj" })")
                                   << u"/src/proj"_s << false;
        QTest::newRow("other layer") << QByteArray(
            R"({ "owner": 100, "layer": 3, "height": 700, "name": "a — proj" })")
                                     << u"/src/proj"_s << false;
        // When the window has no readable name it might be the project's, so the answer is true
        // even for a folder that matches nothing.
        QTest::newRow("names unreadable")
            << QByteArray(R"({ "owner": 100, "layer": 0, "height": 700 })") << u"/src/x"_s << true;
    }

    void projectWindowOffScreen()
    {
        QFETCH(QByteArray, windows);
        QFETCH(QString, folder);
        QFETCH(bool, offScreen);
        makeDesktop("{ \"windows\": [ " + windows + " ] }");
        QCOMPARE(m_bridge->projectWindowOffScreen(folder, 100), offScreen);
    }

    // The names come back sorted, not in the order of the scan, where "Panel chat" is last. No
    // usable answer is std::nullopt rather than an empty list: for pid 0, for an application that
    // is not running, and for a window without chat tabs.
    void openChatNames()
    {
        QCOMPARE(m_bridge->openChatNames(100),
            std::optional(QStringList{ u"Fix build"_s, u"Panel chat"_s, u"Right chat"_s, u"Write docs"_s }));
        // Checked before the calls below, so that it covers the one successful query.
        QCOMPARE(m_desktop->clock().slept(), 250ms + 400ms);
        QCOMPARE(m_bridge->openChatNames(0), std::nullopt);
        QCOMPARE(m_bridge->openChatNames(300), std::nullopt);
        makeDesktop(R"({ "apps": [ { "pid": 100, "ui": [ { "role": "AXWindow" } ] } ] })");
        QCOMPARE(m_bridge->openChatNames(100), std::nullopt); // no chat tabs
    }

    void openChatNamesNeverWaitsForAJob()
    {
        std::atomic<bool> release = false;
        std::atomic<bool> running = false;
        std::thread job([&] {
            // Holds the turn until `release` is set. Setting `running` inside the turn guarantees
            // that the query below meets a taken turn and not a thread that has yet to start.
            m_serialiser->alone([&] {
                running = true;
                while (!release)
                    std::this_thread::yield();
                return 0;
            });
        });
        while (!running)
            std::this_thread::yield();
        // The query gives up at once instead of queueing. If it waited, the test would hang here,
        // because the job is released only on the next line.
        QCOMPARE(m_bridge->openChatNames(100), std::nullopt);
        release = true;
        job.join();
        // Read after the join, when no other thread is left. An empty log also shows that the
        // query did not touch VS Code's tree while another job had it.
        QVERIFY(m_desktop->log().isEmpty());
    }

    void typesOneEventPerUtf16Unit()
    {
        const AXElement app = m_desktop->application(100);
        const AXElement box = m_desktop->element(u"box1"_s);
        m_bridge->type(u"a😀"_s, box, app, 100);
        // "a😀" is two characters but three UTF-16 units, the emoji being the pair D83D and DE00,
        // so three key events are expected. The box must put the halves together again.
        QCOMPARE(logOf(u"key 100 0 down"_s),
            (QStringList{
                u"key 100 0 down U+0061"_s, u"key 100 0 down U+D83D"_s, u"key 100 0 down U+DE00"_s }));
        QCOMPARE(m_desktop->value(u"box1"_s, "AXValue"_L1).string(), u"a😀"_s);
    }

    // A key goes to whatever has the focus, so press and pressButton have to throw when their
    // target does not get it, and no key may be sent.
    void keyStepsNeedTheFocus()
    {
        QByteArray json = fixture();
        json.replace(R"("id": "tab2",)", R"("id": "tab2", "refuseFocus": true,)");
        makeDesktop(json);
        const AXElement app = m_desktop->application(100);
        const AXElement tab = m_desktop->element(u"tab2"_s);
        QVERIFY_THROWS_EXCEPTION(ReplyError, m_bridge->press(tab, VirtualKey::space, app, 100));
        QCOMPARE(logOf(u"set tab2 AXFocused"_s).size(), 4); // passes 0, 3, 6 and 9
        // Ten passes of 100ms, with the focus requested again on each third one: a full second
        // before giving up.
        QCOMPARE(m_desktop->clock().slept(), 10 * 100ms);
        QVERIFY(logOf(u"key"_s).isEmpty());
        // A Space into a text field that kept the focus would type; the button is not pressed.
        m_desktop->element(u"box1"_s).setAttribute("AXFocused"_L1, true);
        QVERIFY_THROWS_EXCEPTION(ReplyError, m_bridge->pressButton(tab, app, 100));
        QVERIFY(logOf(u"key"_s).isEmpty());
    }

    // With the editor's accessibility support set to "off", the tree is switched on once and left
    // on. Two deliveries therefore log a single change, where otherwise each would end by
    // switching it off.
    void screenReaderModeOffKeepsTheTreeOn()
    {
        QDir(m_home->path()).mkpath(u".config/Code/User"_s);
        QFile settings(m_home->filePath(u".config/Code/User/settings.json"_s));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(R"({ "editor.accessibilitySupport" : "off" })");
        settings.close();
        QVERIFY(AccessibilitySwitch::screenReaderModeOff(m_home->path()));
        QCOMPARE(send(u"one"_s, u"Fix build"_s), std::nullopt);
        QCOMPARE(send(u"two"_s, u"Fix build"_s), std::nullopt);
        QCOMPARE(logOf(u"set app100"_s), QStringList{ u"set app100 AXManualAccessibility true"_s });
    }
};

// Runs with a QCoreApplication only, so no display is needed. The moc include is required because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(VSCodeBridgeTest)
#include "tst_vscodebridge.moc"
