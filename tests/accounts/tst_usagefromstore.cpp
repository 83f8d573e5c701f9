// The store's Stop refresh reaches the real usage monitor, which asks the claude program once.
#include "AccountsRig.h"
#include "TestSupport.h"
#include "accounts/UsageMonitor.h"
#include "support/StoreFixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestUsageFromStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void stopForcesARead()
    {
        StoreFixture fixture;
        AccountsRig accounts(false); // account switching off: the read goes straight to the program
        int asks = 0;
        UsageMonitor monitor(
            accounts.accounts, fixture.clock, fixture.executor,
            [] { return std::optional(u"/fake/claude"_s); },
            [&](const QString&) {
                ++asks;
                return std::optional(QJsonObject{ { u"rate_limits_available"_s, true },
                    { u"rate_limits"_s,
                        QJsonObject{ { u"seven_day"_s, QJsonObject{ { u"utilization"_s, 3 } } } } } });
            });
        StoreServices services = fixture.services();
        AgentStore store(StoreServices{ services.clock, services.executor, services.settings, services.paths,
            services.processes, services.terminal, services.vscode, services.desktop, monitor, services.week,
            services.followUps });
        const QJsonObject stop
            = StoreFixture::message(u"Stop"_s, { { u"session_id"_s, u"s1"_s }, { u"cwd"_s, u"/tmp"_s } });
        HookPair hook;
        store.receive(stop, hook.connection);
        fixture.settle();
        QCOMPARE(asks, 1);
        QVERIFY(monitor.limits());
        QCOMPARE(monitor.limits()->weekly->percent, 3.0);
        // Every Stop forces a read, also within 60 seconds of the last one.
        store.receive(stop, hook.connection);
        fixture.settle();
        QCOMPARE(asks, 2);
    }
};

QTEST_GUILESS_MAIN(TestUsageFromStore)
#include "tst_usagefromstore.moc"
