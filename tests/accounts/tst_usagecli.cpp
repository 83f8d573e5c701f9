// The usage query against the real Claude Code CLI that setup installs. It answers get_usage without asking
// any server: with an API key it has no rate limits to report, with a subscription login file it reports
// them as available but empty. Either way the monitor reads "no limits" and the child is gone afterwards.
#include "ClaudeCli.h"
#include "TestSupport.h"
#include "accounts/UsageAnswer.h"
#include "accounts/UsageMonitor.h"
#include "support/NoChildLeft.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestUsageCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_cli;

private Q_SLOTS:
    void initTestCase()
    {
        m_cli = ClaudeCli::program();
        if (m_cli.isEmpty())
            QSKIP(qPrintable(ClaudeCli::skipReason()));
        for (const char* proxy :
            { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            qunsetenv(proxy);
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + u"/.config"_s));
        // Nothing may leave the machine: any request it tried would go to a closed loopback port.
        qputenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
        qputenv("DISABLE_TELEMETRY", "1");
        qputenv("DISABLE_ERROR_REPORTING", "1");
        qputenv("DISABLE_AUTOUPDATER", "1");
    }

    void init() { TestSupport::failOnWarnings(); }

    void answers_data()
    {
        QTest::addColumn<bool>("apiKey");
        QTest::addColumn<bool>("available");
        QTest::newRow("API key") << true << false;
        QTest::newRow("subscription login file") << false << true;
    }

    void answers()
    {
        QFETCH(bool, apiKey);
        QFile::remove(m_home.path() + u"/.claude/.credentials.json"_s);
        if (apiKey) {
            qputenv("ANTHROPIC_API_KEY", "sk-ant-api03-test-only");
        } else {
            qunsetenv("ANTHROPIC_API_KEY");
            QDir().mkpath(m_home.path() + u"/.claude"_s);
            QFile login(m_home.path() + u"/.claude/.credentials.json"_s);
            QVERIFY(login.open(QIODevice::WriteOnly));
            login.write(
                R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-test","refreshToken":"sk-ant-ort01-test",)"
                R"("expiresAt":4102444800000,"scopes":["user:inference","user:profile"],)"
                R"("subscriptionType":"max"}})");
        }
        QElapsedTimer timer;
        timer.start();
        const std::optional<QJsonObject> answer = UsageMonitor::ask(m_cli);
        const qint64 took = timer.elapsed();
        QVERIFY2(answer, "the CLI gave no usage answer");
        QTEST(answer->value("rate_limits_available"_L1).toBool(), "available");
        QCOMPARE(UsageAnswer::parse(*answer), std::nullopt);
        QVERIFY2(took < 10'000, qPrintable(QString::number(took)));
        QVERIFY(noChildLeft());
    }
};

QTEST_GUILESS_MAIN(TestUsageCli)
#include "tst_usagecli.moc"
