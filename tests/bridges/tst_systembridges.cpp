/*
 * Runs the terminal, editor and desktop bridges on the system's own automation layer and expects
 * them to give up because their applications aren't found. They are called one after another on
 * the same layer and fake clock, and at the end the clock shows whether any of them waited.
 */
#include "TestSupport.h"
#include "bridges/SystemBridges.h"
#include "platform/fakes/FakeClock.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Case = ReplyError::Case;

// The bridges on this system's own automation layer, where the applications they drive are not found.
class SystemBridgesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void everyJobEndsAtOnceInNotRunning()
    {
        QTemporaryDir home;
        // HOME moves to an empty temporary folder before the bridges are built, so paths taken
        // from it don't lead to the user's own files.
        qputenv("HOME", home.path().toUtf8());
        FakeClock clock;
        SystemAutomation automation(clock);
        SystemBridges bridges(automation.automation());
        const ImageFiles images{ QUrl::fromLocalFile(home.filePath(u"a.png"_s)) };
        const PermissionMatch request(u"Bash"_s, { { u"command"_s, u"ls"_s } });

        // Ghostty refuses images while it runs, yet here it answers terminalNotRunning although
        // one is passed. The search for the app therefore comes before the check of the images.
        for (const auto app :
            { TerminalBridge::App::terminal, TerminalBridge::App::iTerm2, TerminalBridge::App::ghostty })
            QCOMPARE(bridges.terminal.send(u"hi"_s, u"ttys001"_s, app, images),
                TerminalResult(Case::terminalNotRunning));

        VSCodeBridgeService& vscode = bridges.vscode;
        const auto inJob = [&](const VSCodeBridgeService::Job& job) { return vscode.alone(job); };
        QCOMPARE(inJob([&] { return vscode.send(u"hi"_s, u"Chat"_s, 4242, u"/src"_s, true, images, {}); }),
            DeliveryResult(Case::appNotRunning));
        QCOMPARE(inJob([&] { return vscode.decideNow(true, request, u"Chat"_s, 4242, u"/src"_s); }),
            DeliveryResult(Case::appNotRunning));
        QCOMPARE(inJob([&] {
            return vscode.answerNow({ { u"Q?"_s, { u"A"_s }, {} } }, u"Chat"_s, 4242, u"/src"_s);
        }),
            DeliveryResult(Case::appNotRunning));
        // nullopt differs from an empty list, which would say that chats were looked for and none
        // were open.
        QCOMPARE(vscode.openChatNames(4242), std::nullopt);
        QVERIFY(!vscode.projectWindowOffScreen(u"/src/proj"_s, 4242));

        DesktopBridgeService& desktop = bridges.desktop;
        QCOMPARE(desktop.reply(u"hi"_s, u"cc-1"_s, images), DeliveryResult(Case::desktopNotRunning));
        QCOMPARE(desktop.decide(false, request, u"cc-1"_s), DeliveryResult(Case::desktopNotRunning));
        QCOMPARE(desktop.answer({}, u"cc-1"_s), DeliveryResult(Case::desktopNotRunning));
        QCOMPARE(desktop.record(u"cc-1"_s), std::nullopt);

        QCOMPARE(clock.slept(), 0ms); // no poll was waited out
        QVERIFY(automation.automation().accessibility.isProcessTrusted());
    }
};

QTEST_GUILESS_MAIN(SystemBridgesTest)
#include "tst_systembridges.moc"
