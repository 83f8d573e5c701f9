#include "TestSupport.h"
#include "bridges/SystemVSCodeBridge.h"
#include "platform/automation/fakes/FakeDesktop.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Case = ReplyError::Case;
using Pick = VSCodeBridge::QuestionPick;

// The permission dialogs and question forms of VS Code chats.
class VSCodeFormsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FakeDesktop> m_desktop;
    ProcessScriptRunner m_scripts;
    std::unique_ptr<BridgeSerialiser> m_serialiser;
    std::unique_ptr<SystemVSCodeBridge> m_bridge;

    void makeDesktop(const QByteArray& inWebArea, const QByteArray& rules);
    DeliveryResult decide(bool allow, const QString& command);
    DeliveryResult answer(const QList<Pick>& picks);
    bool wentBack() const { return m_desktop->log().contains(u"activate 200"_s); }

private Q_SLOTS:
    void init();
    void decisions_data();
    void decisions();
    void secondPressWithSpace();
    void answers_data();
    void answers();
};

namespace {

QByteArray fixture()
{
    QFile file(QStringLiteral(CORVATH_SOURCE_DIR "/tests/bridges/fixtures/vscode-chats.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    return file.readAll();
}

QByteArray dialog(const QByteArray& command, const QByteArray& buttons)
{
    return R"({ "id": "dialog", "role": "AXGroup", "classes": ["permissionRequestContainer_a1"], "frame": [10, 400, 580, 200],
        "children": [ { "role": "AXStaticText", "value": "Allow this bash command?" },
          { "role": "AXTextArea", "value": ")"
        + command + R"(", "classes": ["permissionRequestInput_b"] }, )" + buttons + " ] }";
}

const QByteArray choices = R"({ "id": "yes", "role": "AXButton", "title": "1 Yes" },
    { "id": "yesAlways", "role": "AXButton", "title": "2 Yes, and don't ask again" },
    { "id": "yesterday", "role": "AXButton", "title": "Yesterday" },
    { "id": "no", "role": "AXButton", "title": "3 No" })";

QByteArray removesDialog(const char* on, const char* node)
{
    return QByteArray(R"({ "on": ")") + on + R"(", "node": ")" + node + R"(", "key": 49, "focused": ")" + node
        + R"(", "after": 0.3, "then": [ { "remove": "dialog" } ] })";
}

QByteArray form(
    const QByteArray& question, const QByteArray& options, const QByteArray& submitEnabled = "true")
{
    return R"({ "id": "form", "role": "AXGroup", "children": [
        { "id": "nav1", "role": "AXButton", "classes": ["navTab_1"], "title": "Colour", "description": "Colour" },
        { "id": "group", "role": "AXRadioGroup", "description": ")"
        + question + R"(", "children": [
          { "id": "red", "role": "AXRadioButton", "children": [ { "role": "AXStaticText", "value": "Red" } ] }, )"
        + options + R"( ] },
        { "id": "submit", "role": "AXButton", "title": "Submit answers", "enabled": )"
        + submitEnabled + " } ] }";
}

const QByteArray otherOption = R"({ "id": "other", "role": "AXRadioButton", "children": [
    { "role": "AXStaticText", "value": "Other" },
    { "id": "otherBox", "role": "AXTextArea", "value": "", "typable": true } ] })";

const QByteArray submitRemovesForm
    = R"({ "on": "key", "key": 49, "focused": "submit", "after": 0.2, "then": [ { "remove": "form" } ] })";

} // namespace

void VSCodeFormsTest::makeDesktop(const QByteArray& inWebArea, const QByteArray& rules)
{
    m_bridge.reset();
    m_serialiser.reset();
    QByteArray json = fixture();
    // Into the left group's chat ("Fix build"), above its message box.
    json.replace(R"({ "id": "box1",)", QByteArray(inWebArea + R"(, { "id": "box1",)"));
    json.insert(json.indexOf("{") + 1, "\"rules\": [ " + rules + " ],");
    m_desktop = std::make_unique<FakeDesktop>(FakeDesktop::parse(json), m_home->path());
    m_serialiser = std::make_unique<BridgeSerialiser>(m_desktop->automation(m_scripts));
    m_bridge = std::make_unique<SystemVSCodeBridge>(m_desktop->automation(m_scripts), *m_serialiser);
}

DeliveryResult VSCodeFormsTest::decide(bool allow, const QString& command)
{
    const PermissionMatch request(u"Bash"_s, { { u"command"_s, command } });
    return m_bridge->alone(
        [&] { return m_bridge->decideNow(allow, request, u"Fix build"_s, 100, u"/src/proj"_s); });
}

DeliveryResult VSCodeFormsTest::answer(const QList<Pick>& picks)
{
    return m_bridge->alone([&] { return m_bridge->answerNow(picks, u"Fix build"_s, 100, u"/src/proj"_s); });
}

void VSCodeFormsTest::init()
{
    TestSupport::failOnWarnings();
    m_home = std::make_unique<QTemporaryDir>();
}

void VSCodeFormsTest::decisions_data()
{
    QTest::addColumn<bool>("allow");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QByteArray>("buttons");
    QTest::addColumn<DeliveryResult>("result");
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<bool>("goesBack");
    QTest::newRow("allow") << true << QByteArray("make test") << choices << DeliveryResult() << u"yes"_s
                           << true;
    QTest::newRow("deny") << false << QByteArray("make  test") << choices << DeliveryResult() << u"no"_s
                          << true;
    QTest::newRow("another request") << true << QByteArray("rm -rf build") << choices
                                     << DeliveryResult(Case::permissionChanged) << QString() << false;
    QTest::newRow("no yes among the buttons")
        << true << QByteArray("make test")
        << QByteArray(R"({ "id": "yesterday", "role": "AXButton", "title": "Yesterday" })")
        << DeliveryResult(Case::permissionNotFound) << QString() << false;
}

void VSCodeFormsTest::decisions()
{
    QFETCH(bool, allow);
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, buttons);
    QFETCH(DeliveryResult, result);
    QFETCH(QString, pressed);
    QFETCH(bool, goesBack);
    makeDesktop(dialog(shown, buttons), removesDialog("press", "yes") + ", " + removesDialog("press", "no"));
    QCOMPARE(decide(allow, u"make test"_s), result);
    QCOMPARE(m_desktop->log(u"perform "_s).filter(u"AXPress"_s),
        pressed.isEmpty() ? QStringList() : QStringList{ u"perform %1 AXPress"_s.arg(pressed) });
    QCOMPARE(wentBack(), goesBack);
    QCOMPARE(m_desktop->log().last(), u"set app100 AXManualAccessibility false"_s);
}

void VSCodeFormsTest::secondPressWithSpace()
{
    // The first press does nothing; Space on the focused button does.
    makeDesktop(dialog("make test", choices), R"({ "on": "key", "key": 49, "focused": "yes", "after": 0.1,
        "then": [ { "remove": "dialog" } ] })");
    QCOMPARE(decide(true, u"make test"_s), std::nullopt);
    QVERIFY(m_desktop->log().contains(u"key 100 49 down"_s));
    QVERIFY(wentBack());

    makeDesktop(dialog("make test", choices), {});
    QCOMPARE(decide(true, u"make test"_s), DeliveryResult(Case::permissionNotSent));
    QVERIFY(!wentBack());
}

void VSCodeFormsTest::answers_data()
{
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QList<Pick>>("picks");
    QTest::addColumn<DeliveryResult>("result");
    QTest::addColumn<QStringList>("keys"); // the keys posted, as "node key"
    QTest::addColumn<bool>("goesBack");
    const QList<Pick> red{ { u"Pick a colour?"_s, { u"Red"_s }, {} } };
    QTest::newRow("one label") << form("Pick a colour?", otherOption) << red << DeliveryResult()
                               << QStringList{ u"red 49"_s, u"red 36"_s, u"submit 49"_s } << true;
    QTest::newRow("typed answer") << form("Pick a colour?", otherOption)
                                  << QList<Pick>{ { u"Pick a colour?"_s, {}, u"teal"_s } } << DeliveryResult()
                                  << QStringList{ u"other 49"_s, u"otherBox 0"_s, u"otherBox 0"_s,
                                         u"otherBox 0"_s, u"otherBox 0"_s, u"submit 49"_s }
                                  << true;
    // A line break or an Escape typed as a key would send or cancel the form half-typed.
    QTest::newRow("typed answer with control characters")
        << form("Pick a colour?", otherOption) << QList<Pick>{ { u"Pick a colour?"_s, {}, u"t\ne\x1b"_s } }
        << DeliveryResult()
        << QStringList{ u"other 49"_s, u"otherBox 0"_s, u"otherBox 0"_s, u"otherBox 0"_s, u"submit 49"_s }
        << true;
    const QString longQuestion = QString(250, u'q') + u" end?"_s;
    QTest::newRow("long question shown shortened")
        << form(VSCodeBridge::shortenedLikeVSCode(longQuestion).toUtf8(), otherOption)
        << QList<Pick>{ { longQuestion, { u"Red"_s }, {} } } << DeliveryResult()
        << QStringList{ u"red 49"_s, u"red 36"_s, u"submit 49"_s } << true;
    QTest::newRow("typed answer without Other")
        << form("Pick a colour?", R"({ "role": "AXCheckBox" })")
        << QList<Pick>{ { u"Pick a colour?"_s, {}, u"teal"_s } } << DeliveryResult(Case::questionNotFound)
        << QStringList{} << false;
    QTest::newRow("no such question") << form("Another?", otherOption) << red
                                      << DeliveryResult(Case::questionNotFound) << QStringList{} << false;
    QTest::newRow("submit disabled") << form("Pick a colour?", otherOption, "false") << red
                                     << DeliveryResult(Case::questionNotSent)
                                     << QStringList{ u"red 49"_s, u"red 36"_s } << false;
}

void VSCodeFormsTest::answers()
{
    QFETCH(QByteArray, form);
    QFETCH(QList<Pick>, picks);
    QFETCH(DeliveryResult, result);
    QFETCH(QStringList, keys);
    QFETCH(bool, goesBack);
    makeDesktop(form, submitRemovesForm);
    QCOMPARE(answer(picks), result);
    // Which element had the focus when each key went down.
    QStringList posted;
    QString focused;
    for (const QString& line : m_desktop->log()) {
        if (line.startsWith(u"set "_s) && line.endsWith(u" AXFocused true"_s))
            focused = line.section(u' ', 1, 1);
        else if (line.startsWith(u"key 100 "_s) && line.contains(u" down"_s))
            posted.append(focused + u' ' + line.section(u' ', 2, 2));
    }
    QCOMPARE(posted, keys);
    QCOMPARE(wentBack(), goesBack);
}

QTEST_GUILESS_MAIN(VSCodeFormsTest)
#include "tst_vscodeforms.moc"
