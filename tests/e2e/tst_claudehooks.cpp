#include "ClaudeCli.h"
#include "MessagesApiStandIn.h"
#include "TestSupport.h"
#include "app/setup/HookInstaller.h"
#include "store/hooksocket/AnswerLine.h"
#include "store/hooksocket/HookConnection.h"
#include "store/hooksocket/SocketServer.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <mutex>

using namespace Qt::StringLiterals;

// The hooks that the installer puts into a fresh home are what the real Claude Code CLI runs: every event of
// a run reaches the socket, a permission request is settled by the answer sent back, and after removal
// nothing arrives.
class TestClaudeHooks : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<Paths> m_paths;
    std::mutex m_lock;
    QList<QJsonObject> m_messages;

    QList<QJsonObject> messages()
    {
        const std::lock_guard guard(m_lock);
        return std::exchange(m_messages, {});
    }

    // One `claude -p` run that asks to run a command through Bash; true when it ran.
    bool runClaude(const QString& marker)
    {
        MessagesApiStandIn api(
            MessagesApiStandIn::bashThenReply(u"echo allowed > '%1'"_s.arg(marker), u"All done."_s));
        if (!api.start())
            return false;
        QProcess claude;
        ClaudeCli::prepare(claude, m_home->path(), m_home->path(), api.baseUrl(), u"Write the file"_s);
        claude.setStandardInputFile(QProcess::nullDevice());
        claude.start();
        if (!claude.waitForFinished(120'000) || claude.exitCode() != 0) {
            qWarning().noquote() << claude.readAllStandardOutput() << claude.readAllStandardError();
            return false;
        }
        return true;
    }

    // The events the hook script ran for, from its own log.
    QStringList loggedRuns() const
    {
        QFile log(m_paths->stateDir() + u"/hooks.log"_s);
        QStringList events;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    events << QString::fromUtf8(line.split(' ').value(2));
        }
        return events;
    }

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        if (ClaudeCli::program().isEmpty())
            QSKIP(qPrintable(ClaudeCli::skipReason()));
        m_home = std::make_unique<QTemporaryDir>();
        m_paths.emplace(m_home->path(), m_home->filePath(u".local/share"_s), m_home->filePath(u".config"_s),
            m_home->filePath(u".cache"_s));
    }

    void everyEventReachesTheSocket()
    {
        QCOMPARE(HookInstaller::install(*m_paths).has_value(), false);
        QVERIFY(HookInstaller::isInstalled(*m_paths));

        // The app's side: each message is recorded, and the permission request is allowed.
        const auto server = std::make_shared<SocketServer>(m_paths->socketPath(),
            [this](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
                {
                    const std::lock_guard guard(m_lock);
                    m_messages.append(message);
                }
                if (message.value("event"_L1).toString() == "PermissionRequest"_L1)
                    AnswerLine::send(*connection, QJsonObject{ { u"behavior"_s, u"allow"_s } });
                else
                    connection->close();
            });
        QCOMPARE(server->start().has_value(), false);
        // The script logs each of its runs while this marker exists.
        QFile(m_paths->stateDir() + u"/log-hooks"_s).open(QIODevice::WriteOnly);

        const QString marker = m_home->filePath(u"ran.txt"_s);
        QVERIFY(runClaude(marker));
        QStringList events;
        for (const QJsonObject& message : messages()) {
            const QString event = message.value("event"_L1).toString();
            events << event;
            QCOMPARE(message.value("source"_L1).toString(), u"claude"_s);
            const QJsonObject payload = message.value("payload"_L1).toObject();
            QCOMPARE(payload.value("hook_event_name"_L1).toString(), event);
            QVERIFY(!payload.value("session_id"_L1).toString().isEmpty());
            if (event == "PermissionRequest"_L1)
                QCOMPARE(payload.value("tool_name"_L1).toString(), u"Bash"_s);
        }
        QCOMPARE(events,
            QStringList({ u"SessionStart"_s, u"UserPromptSubmit"_s, u"PermissionRequest"_s, u"Stop"_s,
                u"SessionEnd"_s }));
        // Every hook Claude Code ran sent its message, and the allowed command ran.
        QCOMPARE(loggedRuns(), events);
        QVERIFY(QFile::exists(marker));

        // Removed again: Claude Code runs none of our hooks.
        QJsonObject settings;
        QCOMPARE(HookInstaller::load(*m_paths, settings).has_value(), false);
        QCOMPARE(HookInstaller::save(*m_paths, HookInstaller::strip(settings)).has_value(), false);
        QVERIFY(QFile::remove(marker));
        QVERIFY(runClaude(marker));
        QCOMPARE(messages(), QList<QJsonObject>());
        QCOMPARE(loggedRuns(), events);
        server->stop();
    }
};

QTEST_GUILESS_MAIN(TestClaudeHooks)
#include "tst_claudehooks.moc"
