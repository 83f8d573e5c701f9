#include "ClaudeCli.h"
#include "MessagesApiStandIn.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// The API stand-in holds a chat with the real Claude Code CLI: a plain reply, and a Bash call whose result
// comes back before the closing reply.
class TestClaudeCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        if (ClaudeCli::program().isEmpty())
            QSKIP(qPrintable(ClaudeCli::skipReason()));
    }

    void printsTheReply()
    {
        MessagesApiStandIn api(MessagesApiStandIn::replyOnly(u"Stand-in says hello."_s));
        QVERIFY(api.start());
        QTemporaryDir home;
        QProcess claude;
        ClaudeCli::prepare(claude, home.path(), home.path(), api.baseUrl(), u"Say hello"_s);
        claude.start();
        QVERIFY(claude.waitForFinished(120'000));
        QCOMPARE(claude.exitCode(), 0);
        QVERIFY2(claude.readAllStandardOutput().contains("Stand-in says hello."),
            claude.readAllStandardError().constData());
        QVERIFY(!api.requests().isEmpty());
    }

    void runsTheBashCallAndSendsItsResult()
    {
        QTemporaryDir home;
        const QString marker = home.filePath(u"ran.txt"_s);
        MessagesApiStandIn api(
            MessagesApiStandIn::bashThenReply(u"echo standin-output > '%1'"_s.arg(marker), u"All done."_s));
        QVERIFY(api.start());
        QProcess claude;
        ClaudeCli::prepare(claude, home.path(), home.path(), api.baseUrl(), u"Write the file"_s,
            { u"--allowedTools"_s, u"Bash"_s });
        claude.start();
        QVERIFY(claude.waitForFinished(120'000));
        QCOMPARE(claude.exitCode(), 0);
        QVERIFY2(
            claude.readAllStandardOutput().contains("All done."), claude.readAllStandardError().constData());
        QVERIFY(QFile::exists(marker));
        const QList<QJsonObject> requests = api.requests();
        QVERIFY(!MessagesApiStandIn::toolResults(requests.constLast()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestClaudeCli)
#include "tst_claudecli.moc"
