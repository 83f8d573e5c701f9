/*
 * Checks how BridgeSerialiser brings a window to the front, takes the user back afterwards and
 * lets one job run at a time. The fake desktop is built from JSON and logs its actions, so most
 * tests compare that log with an expected list, and its clock adds up the time slept. The way back
 * rests on a record of where the user was, which bringForward() either makes itself or takes over
 * from an earlier step of the same job. init() prepares the default desktop; a test that needs
 * another one calls makeDesktop() again.
 */
#include "TestSupport.h"
#include "bridges/BridgeSerialiser.h"
#include "bridges/ReplyError.h"
#include "platform/automation/fakes/FakeDesktop.h"

#include <QTest>
#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// VS Code (100) with two windows, and the application the user is in (200).
const char* const desktopJson = R"({ "front": 200, "apps": [
    { "pid": 100, "bundle": "com.microsoft.VSCode", "path": "/Applications/Code.app", "focused": "w2",
      "ui": [ { "id": "w1", "role": "AXWindow", "attrs": { "AXMinimized": false } },
              { "id": "w2", "role": "AXWindow" } ] },
    { "pid": 200, "bundle": "com.apple.finder" } ] })";

} // namespace

class BridgeSerialiserTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeDesktop> m_desktop;
    // The serialiser works on automation made from the desktop and this runner, so it is declared
    // last and therefore destroyed first.
    std::unique_ptr<ProcessScriptRunner> m_scripts;
    std::unique_ptr<BridgeSerialiser> m_serialiser;

    void makeDesktop(const QByteArray& json)
    {
        // A serialiser belongs to the desktop it was made with, so the two are replaced together,
        // the desktop first. m_scripts must already be set, as it is dereferenced on the next
        // line.
        m_desktop = std::make_unique<FakeDesktop>(FakeDesktop::parse(json));
        m_serialiser = std::make_unique<BridgeSerialiser>(m_desktop->automation(*m_scripts));
    }

    // Looks the id up in the current desktop, so fetch the element after makeDesktop(), not
    // before.
    AXElement window(const char* id) const { return m_desktop->element(QString::fromLatin1(id)); }

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        m_scripts = std::make_unique<ProcessScriptRunner>();
        makeDesktop(desktopJson);
    }

    // Each row holds a desktop and the exact log of both directions. An anchor is made before
    // anything moves and closed as the very last step, once the user is back; the order within the
    // lists is part of the check.
    void bringsForwardAndPutsBack_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("forward");
        QTest::addColumn<QStringList>("back");
        QTest::newRow("from another application")
            << QByteArray(desktopJson)
            << QStringList{ u"anchor 1 made"_s, u"set w1 AXMain true"_s, u"perform w1 AXRaise"_s,
                   u"activate 100"_s }
            << QStringList{ u"anchor 1 goBack"_s, u"activate 200"_s, u"anchor 1 close"_s };
        // The edits search the JSON text letter by letter. If the layout of desktopJson changes, a
        // replacement finds nothing, the desktop stays as it was and the row fails on its log.
        QByteArray minimisedHidden = desktopJson;
        minimisedHidden.replace(R"("AXMinimized": false)", R"("AXMinimized": true)");
        minimisedHidden.replace(
            R"("path": "/Applications/Code.app",)", R"("path": "/Applications/Code.app", "hidden": true,)");
        // What was changed on the way is put back too: w1 is minimised before the return, and
        // application 100 is hidden again only after 200 has been activated.
        QTest::newRow("minimised window of a hidden application")
            << minimisedHidden
            << QStringList{ u"anchor 1 made"_s, u"set w1 AXMinimized false"_s, u"set w1 AXMain true"_s,
                   u"perform w1 AXRaise"_s, u"activate 100"_s }
            << QStringList{ u"set w1 AXMinimized true"_s, u"anchor 1 goBack"_s, u"activate 200"_s,
                   u"hide 100"_s, u"anchor 1 close"_s };
        QByteArray front = desktopJson;
        front.replace(R"("front": 200)", R"("front": 100)");
        // The user stays in the same application, so the way back raises w2, the window that had
        // the focus, instead of turning to another process.
        QTest::newRow("another window of the application in front")
            << front
            << QStringList{ u"anchor 1 made"_s, u"set w1 AXMain true"_s, u"perform w1 AXRaise"_s,
                   u"activate 100"_s }
            << QStringList{ u"anchor 1 goBack"_s, u"set w2 AXMain true"_s, u"perform w2 AXRaise"_s,
                   u"activate 100"_s, u"anchor 1 close"_s };
        QByteArray focused = front;
        focused.replace(R"("focused": "w2")", R"("focused": "w1")");
        // The user is already in w1, so no anchor is made and the way back is empty. The window is
        // still raised and its application activated.
        QTest::newRow("the window already in front")
            << focused << QStringList{ u"set w1 AXMain true"_s, u"perform w1 AXRaise"_s, u"activate 100"_s }
            << QStringList{};
    }

    void bringsForwardAndPutsBack()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, forward);
        QFETCH(QStringList, back);
        makeDesktop(json);
        PutBack putBack = m_serialiser->bringForward(window("w1"), 100);
        QCOMPARE(m_desktop->log(), forward);
        // The 400 ms are slept in each row, even when the application needs no waiting to come to
        // the front.
        QCOMPARE(m_desktop->clock().slept(), 400ms);
        m_desktop->clearLog();
        putBack.run();
        QCOMPARE(m_desktop->log(), back);
        putBack.run(); // once only
        QCOMPARE(m_desktop->log(), back);
    }

    // An application that stays behind uses up the whole wait: 60 checks of 50 ms are 3000 ms, and
    // the usual 400 ms make 3400. bringForward() then returns normally rather than throwing.
    void waitsAtMostSixtyChecksForTheFront()
    {
        QByteArray json = desktopJson;
        json.replace(R"("path": "/Applications/Code.app",)",
            R"("path": "/Applications/Code.app", "staysBack": true,)");
        makeDesktop(json);
        m_serialiser->bringForward(window("w1"), 100);
        QCOMPARE(m_desktop->clock().slept(), 60 * 50ms + 400ms);
    }

    // The limit itself counts as too old: a record of 14'900 ms is used, one of 15'000 ms isn't.
    // With the young one no second anchor is made, and the way back leads along anchor 1 to
    // application 200, where the user was before the job.
    void usesAFreshRecordOfAnEarlierStep_data()
    {
        QTest::addColumn<std::chrono::milliseconds>("age");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("younger than 15 s")
            << std::chrono::milliseconds(14'900)
            << QStringList{ u"set w1 AXMain true"_s, u"perform w1 AXRaise"_s, u"activate 100"_s,
                   u"anchor 1 goBack"_s, u"activate 200"_s, u"anchor 1 close"_s };
        // The old record's anchor is closed; VS Code, in front by now, counts as the user's place, so only
        // its other focused window is raised again.
        QTest::newRow("15 s old") << std::chrono::milliseconds(15'000)
                                  << QStringList{ u"anchor 1 close"_s, u"anchor 2 made"_s,
                                         u"set w1 AXMain true"_s, u"perform w1 AXRaise"_s, u"activate 100"_s,
                                         u"anchor 2 goBack"_s, u"set w2 AXMain true"_s,
                                         u"perform w2 AXRaise"_s, u"activate 100"_s, u"anchor 2 close"_s };
    }

    void usesAFreshRecordOfAnEarlierStep()
    {
        QFETCH(std::chrono::milliseconds, age);
        QFETCH(QStringList, log);
        m_serialiser->alone([&] {
            // Application, anchor and time have to be noted before setFront() moves the desktop,
            // or the record would name the wrong place to return to.
            m_serialiser->recordBroughtFrom(
                { m_desktop->frontmost(), m_desktop->make(), m_desktop->clock().steadyNow() });
            m_desktop->setFront(100); // the step opened the project window
            m_desktop->clock().sleep(age);
            // Drops the line for making anchor 1, so the expected lists start with what
            // bringForward() does.
            m_desktop->clearLog();
            // This uses up the record or replaces it, so alone() has nothing left to return by
            // when the job ends and adds nothing to the log.
            m_serialiser->bringForward(window("w1"), 100).run();
            return 0;
        });
        QCOMPARE(m_desktop->log(), log);
    }

    void returnStepOnEveryWayOut_data()
    {
        QTest::addColumn<int>("way"); // 0 value, 1 reply error, 2 other exception
        QTest::newRow("value") << 0;
        QTest::newRow("reply error") << 1;
        QTest::newRow("exception") << 2;
    }

    // Here the job leaves its record behind without going back itself. alone() must then make the
    // return after the job has ended, whether by a value or by a throw, and still pass on the
    // value or the exception. The log is the same for the three rows.
    void returnStepOnEveryWayOut()
    {
        QFETCH(int, way);
        const auto job = [&]() -> int {
            m_serialiser->recordBroughtFrom(
                { m_desktop->frontmost(), m_desktop->make(), m_desktop->clock().steadyNow() });
            m_desktop->setFront(100);
            m_desktop->note(u"job"_s);
            if (way == 1)
                throw ReplyError(ReplyError::Case::chatNotFound);
            if (way == 2)
                throw std::runtime_error("broken");
            return 7;
        };
        try {
            QCOMPARE(m_serialiser->alone(job), 7);
        } catch (const ReplyError& error) {
            // An exception that arrives in the wrong row fails on this comparison instead of
            // passing as caught.
            QCOMPARE(way, 1);
            QCOMPARE(error.kind(), ReplyError::Case::chatNotFound);
        } catch (const std::runtime_error&) {
            QCOMPARE(way, 2);
        }
        QCOMPARE(m_desktop->log(),
            (QStringList{ u"anchor 1 made"_s, u"job"_s, u"anchor 1 goBack"_s, u"activate 200"_s,
                u"anchor 1 close"_s }));
        // The turn is free again, and the record is gone.
        QVERIFY(m_serialiser->tryTurn().owns_lock());
        QCOMPARE(m_serialiser->takeBroughtFrom(), std::nullopt);
    }

    // The first job holds the turn until release is set, and the second must be queued before
    // that, or the order would prove nothing. The counter hands out 0 and then 1, so the first job
    // has to end before the second starts.
    void jobsRunOneAfterTheOther()
    {
        std::atomic<bool> release = false;
        std::atomic<bool> firstRunning = false;
        std::atomic<int> order = 0;
        int firstEnd = -1;
        int secondStart = -1;
        std::thread first([&] {
            m_serialiser->alone([&] {
                firstRunning = true;
                while (!release)
                    std::this_thread::yield();
                firstEnd = order++;
                return 0;
            });
        });
        // Starting the second thread any earlier would let either of them win the turn.
        while (!firstRunning)
            std::this_thread::yield();
        std::thread second([&] { m_serialiser->alone([&] { return secondStart = order++; }); });
        // waiting() counts the jobs in the queue and not the running one: 1 here with the first
        // job inside, 0 when both are done.
        while (m_serialiser->waiting() != 1)
            std::this_thread::yield();
        QVERIFY(!m_serialiser->tryTurn().owns_lock());
        release = true;
        first.join();
        second.join();
        // These are plain integers written by the other threads; the two joins above are what
        // makes reading them here well defined.
        QCOMPARE(firstEnd, 0);
        QCOMPARE(secondStart, 1);
        QCOMPARE(m_serialiser->waiting(), 0);
    }
};

QTEST_GUILESS_MAIN(BridgeSerialiserTest)
#include "tst_bridgeserialiser.moc"
