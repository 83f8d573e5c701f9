#include "bridges/ReplyBridges.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/AgentStore.h"
#include "store/StoreFollowUps.h"
#include "store/TitleIndex.h"
#include "store/hooksocket/HookConnection.h"

using namespace Qt::StringLiterals;

// Answers to Claude Code's multiple-choice questions, one question at a time. Once every question has its
// answer, the held hook request is allowed with the answers added to the tool's input; a VS Code or desktop
// chat gets them entered into the host's own question form instead.

void AgentStore::answer(const QString& sessionID, const QStringList& labels, const QString& typed)
{
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend() || !found->permission || found->permission->sending)
        return;
    const std::optional<qsizetype> index = found->permission->currentIndex();
    if (!index)
        return;
    const QString own = typed.trimmed();
    QStringList all = labels;
    if (!own.isEmpty())
        all.append(own);
    if (all.isEmpty())
        return;

    AgentSession session = *found;
    PendingPermission& card = *session.permission;
    // Keyed by the question's text, as Claude Code reads the answers: equal texts share one answer.
    const QString question = card.questions.at(*index).text;
    card.answers.insert(question, all.join(", "_L1));
    card.picks.insert(question, labels);
    if (!own.isEmpty())
        card.typed.insert(question, own);
    card.error.reset();
    setSession(session);
    if (card.currentIndex())
        return; // the card shows the next question

    if (session.host.isVSCodeChat() || session.host.isDesktopChat()) {
        answerInVSCode(sessionID);
        return;
    }
    QJsonObject input = card.rawInput;
    QJsonObject answers;
    for (auto answer = card.answers.cbegin(); answer != card.answers.cend(); ++answer)
        answers.insert(answer.key(), answer.value());
    input.insert(u"answers"_s, answers);
    if (!send(card, { { u"behavior"_s, u"allow"_s }, { u"updatedInput"_s, input } })) {
        // Never reached Claude Code: the card starts again and says so.
        card.startQuestionsAgain();
        card.error = notReachedText();
        setSession(session);
        return;
    }
    cardAnswered(session, 1.5);
}

void AgentStore::answerInVSCode(const QString& sessionID)
{
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend() || !found->permission)
        return;
    AgentSession session = *found;
    PendingPermission& card = *session.permission;
    card.sending = true;
    setSession(session);
    cancelCollapse();
    releaseKeyboard();

    QList<VSCodeBridge::QuestionPick> picks;
    for (const AgentQuestion& question : std::as_const(card.questions)) {
        const auto typed = card.typed.constFind(question.text);
        picks.append({ question.text, card.picks.value(question.text),
            typed == card.typed.cend() ? std::nullopt : std::optional<QString>(*typed) });
    }
    struct Job
    {
        QList<VSCodeBridge::QuestionPick> picks;
        std::optional<QString> transcript;
        QString title;
        QString folder;
        qint32 pid = 0;
        bool desktop = false;
        QString sessionID;
        QUuid permissionID;
    };
    const Job job{ picks, session.transcript, session.title, session.folder, session.host.vscodePID,
        session.host.isDesktopChat(), sessionID, card.id };
    VSCodeBridgeService& vscode = m_services.vscode;
    DesktopBridgeService& desktop = m_services.desktop;
    m_services.executor.detachedThenMain(
        bridgePool, this, [this, job, &vscode, &desktop]() -> std::function<void()> {
            DeliveryResult result;
            if (job.desktop) {
                result = desktop.answer(job.picks, job.sessionID);
            } else {
                const QString title = TitleIndex::shared().titleOr(job.transcript, job.title);
                result
                    = vscode.alone([&] { return vscode.answerNow(job.picks, title, job.pid, job.folder); });
            }
            const std::optional<QString> failure
                = result ? std::optional<QString>(result->errorDescription()) : std::nullopt;
            return [this, job, failure] {
                const auto found = m_sessions.constFind(job.sessionID);
                if (found == m_sessions.cend() || !found->permission
                    || found->permission->id != job.permissionID)
                    return;
                AgentSession session = *found;
                if (failure) {
                    // Every failure reaches the card, which starts again at the first question.
                    PendingPermission& card = *session.permission;
                    card.sending = false;
                    card.error = failure;
                    card.startQuestionsAgain();
                    setSession(session);
                    return;
                }
                if (session.permission->connection)
                    session.permission->connection->close();
                cardAnswered(session, 1.2);
            };
        });
}
