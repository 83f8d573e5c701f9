#include "TestSupport.h"
#include "app/seen/SeenChats.h"
#include "platform/automation/fakes/FakeDesktop.h"

using namespace Qt::StringLiterals;

namespace {

// VS Code (100) with the focused window on the chat "Fix the cart", and a terminal (200).
QByteArray desktop(int front, const QByteArray& windowTitle)
{
    QByteArray json = R"({ "front": @FRONT, "apps": [
        { "pid": 100, "bundle": "com.microsoft.VSCode", "path": "/Applications/Code.app", "focused": "w1",
          "ui": [ { "id": "w1", "role": "AXWindow", "title": "@TITLE" } ] },
        { "pid": 200, "bundle": "com.googlecode.iterm2" } ] })";
    return json.replace("@FRONT", QByteArray::number(front)).replace("@TITLE", windowTitle);
}

} // namespace

// Which VS Code chats count as seen without opening the card.
class TestSeenChats : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void seen_data()
    {
        QTest::addColumn<int>("front");
        QTest::addColumn<QByteArray>("window");
        QTest::addColumn<QStringList>("seen");
        QTest::newRow("its tab in front")
            << 100 << QByteArray("Fix the cart — shop") << QStringList{ u"a"_s };
        QTest::newRow("a window title without a project")
            << 100 << QByteArray("Fix the cart") << QStringList{ u"a"_s };
        QTest::newRow("another tab") << 100 << QByteArray("Write a post — shop") << QStringList();
        QTest::newRow("VS Code behind") << 200 << QByteArray("Fix the cart — shop") << QStringList();
        QTest::newRow("no window title") << 100 << QByteArray() << QStringList();
    }

    void seen()
    {
        QFETCH(int, front);
        QFETCH(QByteArray, window);
        QFETCH(QStringList, seen);
        FakeDesktop fake(FakeDesktop::parse(desktop(front, window)));
        const QList<SeenCandidate> candidates{ { u"a"_s, u"Fix the cart"_s, 100 },
            { u"untitled"_s, QString(), 100 }, { u"elsewhere"_s, u"Fix the cart"_s, 300 } };
        const QSet<QString> found = seenChats(candidates, fake, fake);
        QCOMPARE(found, QSet<QString>(seen.begin(), seen.end()));
    }
};

QTEST_GUILESS_MAIN(TestSeenChats)
#include "tst_seenchats.moc"
