/*
 * Plays the updater's side of an update through UpdateDriver and checks the results: the phase and
 * flags in the model, the replies that went back to the updater, and the show and hide calls on
 * the window. A fake window and a recorder of replies stand at the two ends, so most checks
 * compare lists of strings. Reports from the updater go through the driver, while button presses
 * go through the model. init() builds a new driver for each test. The last tests leave the driver
 * aside and cover the model's texts, the waiting version and the refusal to start from a build
 * tree.
 */
#include "TestSupport.h"
#include "app/updates/UpdateDriver.h"
#include "app/updates/UpdateNews.h"
#include "app/updates/Updates.h"
#include "platform/SystemLog.h"
#include "support/EnvironmentGuard.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Logs each call in order as well as the final state, because the visible flag alone couldn't tell
// a window shown twice from one shown once, or shown with focus from without.
class FakeWindow final : public UpdateWindow
{
public:
    QStringList calls;
    bool visible = false;
    void show(bool focus) override
    {
        calls << (focus ? u"show focused"_s : u"show"_s);
        visible = true;
    }
    void hide() override
    {
        calls << u"hide"_s;
        visible = false;
    }
};

// What the updater was told, in order.
struct Replies
{
    // Choices and named actions share this one list, so a single comparison covers which callbacks
    // ran, in what order and how often.
    QStringList said;
    UpdateUserDriver::Reply reply()
    {
        // The closure holds this object's address, so the Replies object must outlive the
        // callbacks given to the driver. init() assigns a new value to the same member, which
        // keeps the address valid.
        return [this](UpdateChoice choice) {
            said << (choice == UpdateChoice::install ? u"install"_s
                    : choice == UpdateChoice::skip   ? u"skip"_s
                                                     : u"dismiss"_s);
        };
    }
    // For callbacks that carry no choice. The name is copied into the closure and is what tells
    // them apart in the list, such as "cancel" from "acknowledge".
    UpdateUserDriver::Action action(const QString& name)
    {
        return [this, name] { said << name; };
    }
};

} // namespace

class TestUpdateDriver : public QObject
{
    Q_OBJECT

    std::unique_ptr<UpdateDriver> m_driver;
    FakeWindow m_window;
    Replies m_replies;

    // Asks the driver each time, since init() replaces the driver and a reference kept from one
    // test would dangle in the next.
    UpdateModel& model() { return m_driver->model(); }

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        // The previous driver goes away here, before the window and the replies are reset, so
        // nothing it might still do can leave an entry in the new lists.
        m_driver = std::make_unique<UpdateDriver>();
        m_window = FakeWindow();
        m_driver->setWindow(&m_window);
        m_replies = Replies();
    }

    // One press of Update must last to the end. The choice answers the offer and is remembered in
    // installRequested; when the update is ready the model uses it again, so one effective press
    // leads to two "install" replies.
    void wholeUpdateClickedThroughOnce()
    {
        m_driver->showUpdateFound(u"1.2"_s, true, m_replies.reply());
        QCOMPARE(model().phase(), UpdateModel::Phase(UpdateModel::Found{ u"1.2"_s }));
        QCOMPARE(m_window.calls, QStringList{ u"show focused"_s });

        model().install();
        model().install(); // a second press sends nothing
        QCOMPARE(m_replies.said, QStringList{ u"install"_s });
        QVERIFY(model().installRequested);

        m_driver->showDownloadInitiated(m_replies.action(u"cancel"_s));
        // The first number is the bytes received, the second the bytes expected. An expected 0
        // means the length isn't known yet, which the detail text relies on too.
        QCOMPARE(model().phase(), UpdateModel::Phase(UpdateModel::Downloading{ 0, 0 }));
        m_driver->showDownloadDidReceiveExpectedContentLength(3000);
        // Each report is an increment, not a total: three times 1000 gives the 3000 checked below.
        for (int i = 0; i < 3; ++i)
            m_driver->showDownloadDidReceiveData(1000);
        QCOMPARE(model().phase(), UpdateModel::Phase(UpdateModel::Downloading{ 3000, 3000 }));
        m_driver->showDownloadDidStartExtractingUpdate();
        // The download's cancel callback is dropped once extraction starts. A cancel from here on
        // can only be remembered until the updater asks again.
        QVERIFY(!model().onCancel);
        m_driver->showExtractionReceivedProgress(0.5);
        QCOMPARE(model().phase(), UpdateModel::Phase(UpdateModel::Extracting{ 0.5 }));

        // Ready after "Update": installs at once, without a second question.
        m_driver->showReadyToInstallAndRelaunch(m_replies.reply());
        QCOMPARE(m_replies.said, QStringList({ u"install"_s, u"install"_s }));
        QCOMPARE(model().phase(), UpdateModel::Phase(UpdateModel::Installing{}));
        m_driver->showInstallingUpdate(false, m_replies.action(u"retry"_s));
        QCOMPARE(model().phase(), UpdateModel::Phase(UpdateModel::Installing{}));
        QCOMPARE(m_replies.said.size(), 2);
        QCOMPARE(m_window.calls, QStringList{ u"show focused"_s }); // the download never moved the window
    }

    // Without an earlier press of Update the ready report must wait in phase Ready and send
    // nothing. The reply can then be used once: install() sends it, and later() finds none left.
    void readyWithoutUpdateWaits()
    {
        m_driver->showReadyToInstallAndRelaunch(m_replies.reply());
        QCOMPARE(model().phase(), UpdateModel::Phase(UpdateModel::Ready{}));
        QCOMPARE(m_replies.said, QStringList());
        model().install();
        QCOMPARE(m_replies.said, QStringList{ u"install"_s });
        model().later();
        QCOMPARE(m_replies.said, QStringList{ u"install"_s });
    }

    // Each row names a step and the one reply that closing the window must send in it: an offer
    // gets a choice, a running check or download is cancelled, and a final report is acknowledged.
    void closingTheWindow_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("said");
        QTest::newRow("offer") << u"found"_s << u"dismiss"_s;
        QTest::newRow("check") << u"checking"_s << u"cancel"_s;
        QTest::newRow("download") << u"downloading"_s << u"cancel"_s;
        QTest::newRow("failure") << u"failed"_s << u"acknowledge"_s;
        QTest::newRow("up to date") << u"upToDate"_s << u"acknowledge"_s;
    }

    void closingTheWindow()
    {
        QFETCH(QString, step);
        QFETCH(QString, said);
        if (step == "found"_L1)
            m_driver->showUpdateFound(u"1.2"_s, true, m_replies.reply());
        else if (step == "checking"_L1)
            m_driver->showUserInitiatedUpdateCheck(m_replies.action(u"cancel"_s));
        else if (step == "downloading"_L1)
            m_driver->showDownloadInitiated(m_replies.action(u"cancel"_s));
        else if (step == "failed"_L1)
            m_driver->showUpdaterError(u"The feed was refused."_s, m_replies.action(u"acknowledge"_s));
        else
            m_driver->showUpdateNotFound(u"whatever the reason"_s, m_replies.action(u"acknowledge"_s));
        // The first close uses up the callback, so the second must add nothing; the list below
        // still has one entry.
        m_driver->closedByUser();
        m_driver->closedByUser();
        QCOMPARE(m_replies.said, QStringList{ said });
        QVERIFY(!m_window.visible);
    }

    // While unpacking there is no callback to call, so cancel() sets cancelled and takes back
    // installRequested. The next ready report is then answered with dismiss instead of install,
    // and cancelled is cleared so that it can't affect a later update.
    void cancelWhileUnpackingDismissesOnceReady()
    {
        m_driver->showUpdateFound(u"1.2"_s, true, m_replies.reply());
        model().install();
        m_driver->showDownloadInitiated(m_replies.action(u"cancel"_s));
        m_driver->showDownloadDidStartExtractingUpdate();
        model().cancel();
        m_driver->close();
        QVERIFY(model().cancelled);
        QVERIFY(!model().installRequested);
        QVERIFY(!m_window.visible);
        // Copied after close(), so the final comparison shows that the ready report neither showed
        // nor hid the window again.
        const QStringList shown = m_window.calls;

        m_driver->showReadyToInstallAndRelaunch(m_replies.reply());
        QCOMPARE(m_replies.said, QStringList({ u"install"_s, u"dismiss"_s }));
        QVERIFY(!model().cancelled);
        QCOMPARE(m_window.calls, shown);
    }

    // Several reports run through one driver, so whatever one step leaves behind is part of the
    // next check. The replies are never reset in between.
    void outcomesAndTheirWindow()
    {
        // Found by a scheduled check: shown without focus. A check the user started: with focus.
        m_driver->showUpdateFound(u"1.2"_s, false, m_replies.reply());
        QCOMPARE(m_window.calls, QStringList{ u"show"_s });
        m_driver->showUpdateInFocus();
        QCOMPARE(m_window.calls.last(), u"show focused"_s);

        // Any report of no update reads as up to date.
        m_driver->showUpdateNotFound(u"The feed could not be read."_s, m_replies.action(u"ok"_s));
        QCOMPARE(model().phase(), UpdateModel::Phase(UpdateModel::UpToDate{}));
        QVERIFY(!model().onChoice); // the offer's reply was dropped, not sent
        QCOMPARE(m_replies.said, QStringList());
        model().acknowledge();
        model().acknowledge();
        QCOMPARE(m_replies.said, QStringList{ u"ok"_s });

        // Bytes that arrive outside a download change nothing.
        m_driver->showDownloadDidReceiveData(5);
        QCOMPARE(model().phase(), UpdateModel::Phase(UpdateModel::UpToDate{}));

        // The end of the session clears everything and hides the window.
        m_driver->showUpdateFound(u"1.3"_s, true, m_replies.reply());
        // Set directly instead of through install(), which would have sent the reply. This way
        // both the flag and the offer's callback are still there for the end of the session to
        // clear.
        model().installRequested = true;
        m_driver->dismissUpdateInstallation();
        QVERIFY(!model().onChoice);
        QVERIFY(!model().installRequested);
        QVERIFY(!m_window.visible);
        // With the callback gone there is nobody to tell, so the list keeps only the "ok" from
        // before.
        model().skip();
        QCOMPARE(m_replies.said, QStringList{ u"ok"_s });
    }

    // Sizes use decimal units with one digit after the point: 1'500'000 bytes read 1.5 MB, where
    // units of 1024 would give 1.4. With an expected size of 0 the "of" part is left out.
    void texts_data()
    {
        QTest::addColumn<UpdateModel::Phase>("phase");
        QTest::addColumn<bool>("turkish");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("found") << UpdateModel::Phase(UpdateModel::Found{ u"1.2"_s }) << false
                               << u"Update Wendary to 1.2"_s << u"A newer version than 1.0 is available."_s;
        // A Turkish suffix follows the way the last digit is spoken: "iki" takes 'ye and "sıfır"
        // takes 'dan. Putting other versions into these rows can change the suffix as well.
        QTest::newRow("found, Turkish")
            << UpdateModel::Phase(UpdateModel::Found{ u"1.2"_s }) << true << u"Wendary 1.2'ye güncelle"_s
            << u"Kullandığın sürüm 1.0'dan daha güncel bir sürüm mevcut."_s;
        QTest::newRow("download of known length")
            << UpdateModel::Phase(UpdateModel::Downloading{ 1'500'000, 12'300'000 }) << false
            << u"Downloading…"_s << u"1.5 MB of 12.3 MB"_s;
        QTest::newRow("download of unknown length") << UpdateModel::Phase(UpdateModel::Downloading{ 2048, 0 })
                                                    << false << u"Downloading…"_s << u"2.0 kB"_s;
        QTest::newRow("failed") << UpdateModel::Phase(UpdateModel::Failed{ u"The feed was refused."_s })
                                << false << u"Couldn't update"_s << u"The feed was refused."_s;
        QTest::newRow("up to date, Turkish") << UpdateModel::Phase(UpdateModel::UpToDate{}) << true
                                             << u"Güncelsin"_s << u"Wendary 1.0 en yeni sürüm."_s;
    }

    void texts()
    {
        QFETCH(UpdateModel::Phase, phase);
        QFETCH(bool, turkish);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QCOMPARE(UpdateModel::title(phase, turkish), title);
        QCOMPARE(UpdateModel::detail(phase, u"1.0"_s, turkish), detail);
    }

    // The two sides are never connected here, so they share state beyond the local news object. A
    // dismissed version keeps waiting; a skipped one doesn't, nor does one followed by a check
    // that finds nothing. The first check needs that state to be empty, and the last step leaves
    // it empty.
    void waitingVersionFollowsTheNews()
    {
        UpdateNews news;
        QCOMPARE(Updates::waiting(), std::nullopt);
        news.didFindValidUpdate(u"1.2"_s);
        QCOMPARE(Updates::waiting(), std::optional(u"1.2"_s));
        news.userDidMakeChoice(UpdateChoice::dismiss, u"1.2"_s);
        QCOMPARE(Updates::waiting(), std::optional(u"1.2"_s));
        news.userDidMakeChoice(UpdateChoice::skip, u"1.2"_s);
        QCOMPARE(Updates::waiting(), std::nullopt);
        news.didFindValidUpdate(u"1.3"_s);
        news.didNotFindUpdate();
        QCOMPARE(Updates::waiting(), std::nullopt);
    }

    // This test runs from the build tree, which is no install the updater could replace.
    void updaterDoesNotStartInABuildTree()
    {
        QTemporaryDir config;
        EnvironmentGuard environment;
        // Points the configuration folder at a new temporary one, so the settings of whoever runs
        // the test play no part.
        environment.set("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QStringList log;
        SystemLog::setSink([&](const QString& line) { log << line; });
        QCOMPARE(Updates::updater(), nullptr);
        // The refusal must be logged once only, so the second call has to return nullptr without
        // adding a line; the size check below depends on it.
        QCOMPARE(Updates::updater(), nullptr);
        // The sink refers to the local list, so it is removed before that list goes out of scope.
        SystemLog::setSink({});
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().startsWith(u"Wendary: updater didn't start: Wendary isn’t running from a "
                                        "self-contained install folder"_s),
            qPrintable(log.first()));
    }
};

QTEST_GUILESS_MAIN(TestUpdateDriver)
#include "tst_updatedriver.moc"
