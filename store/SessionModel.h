#pragma once

// The value types of one Claude Code chat as the store keeps it.

#include "bridges/TerminalBridge.h"
#include "notch/logic/DangerNote.h"
#include "notch/logic/DiffPreview.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

class HookConnection;

// What a chat is doing. The raw values are also the form stored in sessions.json.
enum class AgentStatus { idle, working, needsInput, done, error };

QString rawValue(AgentStatus status);
// The status as the notch names it, through L().
QString label(AgentStatus status);
// The status stored as `raw`; none for any other text.
std::optional<AgentStatus> agentStatusFromRaw(QStringView raw);

// Where a chat runs, as the hook reported it.
struct AgentHost
{
    QString entrypoint; // "claude-vscode", "claude-desktop", or another value for the command line
    qint32 vscodePID = 0;
    QString bundle;
    QString termProgram; // empty when Claude Code does not run in a terminal
    QString termSession;
    QString tty;

    AgentHost() = default;
    // From the envelope's "host" object; anything missing or of another type is empty (0 for the pid).
    explicit AgentHost(const QJsonObject& host);
    // The form stored in sessions.json: every field a string, the pid in decimal.
    QJsonObject toJson() const;

    // The three kinds of chat; every rule that depends on the host asks these.
    bool isTerminalChat() const { return !termProgram.isEmpty(); }
    bool isDesktopChat() const;
    bool isVSCodeChat() const;

    // The terminal application a reply can be typed into; none outside Terminal, iTerm2 and Ghostty.
    std::optional<TerminalBridge::App> terminalApp() const;
    // Whether a typed reply can be delivered to this chat at all.
    bool canReply() const;

    // A pid as the hook sends it: decimal digits with an optional sign, as a string; anything else is 0.
    static qint32 parsePID(const QJsonValue& value);

    friend bool operator==(const AgentHost&, const AgentHost&) = default;
};

// One option of an AskUserQuestion question.
struct QuestionOption
{
    QString label;
    QString detail; // may be empty

    friend bool operator==(const QuestionOption&, const QuestionOption&) = default;
};
size_t qHash(const QuestionOption& option, size_t seed = 0) noexcept;

// One question of an AskUserQuestion request.
struct AgentQuestion
{
    QString text;
    QString header; // a short heading; may be empty
    QList<QuestionOption> options;
    bool multiSelect = false;

    friend bool operator==(const AgentQuestion&, const AgentQuestion&) = default;
};

// A permission request or question held for the user, with the hook connection that waits for the answer.
struct PendingPermission
{
    QUuid id = QUuid::createUuid(); // compared by every later job to tell whether the card is still this one
    QString toolName;
    QString summary;
    // The held connection; a placeholder without socket for a request rebuilt from a transcript.
    std::shared_ptr<HookConnection> connection;
    QJsonObject rawInput;
    std::optional<DangerNote> danger;
    std::optional<DiffPreview> diff;
    QList<AgentQuestion> questions; // empty for every tool but AskUserQuestion
    QHash<QString, QString> answers; // by question text
    QHash<QString, QStringList> picks; // option labels picked so far, by question text
    QHash<QString, QString> typed; // own answer typed, by question text
    bool sending = false; // a decision or answer is being delivered; no further input
    std::optional<QString> error; // delivery error shown on the card
    QDateTime arrived;
    bool inDialog = false; // known to be shown in the host application's own dialog

    // The question to show next: the first one without an answer under its text.
    std::optional<qsizetype> currentIndex() const;
    // Forgets every answer, pick and typed text: the card starts again at its first question.
    void startQuestionsAgain();

    friend bool operator==(const PendingPermission&, const PendingPermission&) = default;
};

// The state of the last reply typed in the notch.
class ReplyState
{
public:
    enum class Kind { idle, sending, sent, failed };

    ReplyState() = default;
    static ReplyState idle() { return ReplyState(); }
    static ReplyState sending() { return ReplyState(Kind::sending, {}); }
    static ReplyState sent() { return ReplyState(Kind::sent, {}); }
    static ReplyState failed(QString message) { return ReplyState(Kind::failed, std::move(message)); }

    Kind kind() const { return m_kind; }
    // The failure's text; empty in every other state.
    const QString& message() const { return m_message; }

    friend bool operator==(const ReplyState&, const ReplyState&) = default;

private:
    ReplyState(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind = Kind::idle;
    QString m_message;
};

// One Claude Code session.
class AgentSession
{
public:
    // Messages longer than this, in user-perceived characters, need the wide card.
    static constexpr qsizetype longMessageLength = 180;

    AgentSession() = default;
    // A session seen for the first time: agent "claude", project L("Session"), everything else empty or idle.
    AgentSession(QString id, QDateTime now);

    QString id;
    QString source;
    QString project;
    AgentStatus status = AgentStatus::idle;

    const QString& message() const { return m_message; }
    // Whether the message needs the wide card; always follows `message`.
    bool longMessage() const { return m_longMessage; }
    void setMessage(QString message);
    static bool isLongMessage(QStringView message);

private:
    QString m_message;
    bool m_longMessage = false;

public:
    QString folder;
    QString task;
    QString title;
    bool browser = false;
    std::optional<PendingPermission> permission;
    AgentHost host;
    std::optional<QString> transcript;
    ReplyState reply;
    QDateTime updatedAt;

    friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

// A permission request that arrived while the notch was hidden.
struct HeldRequest
{
    QString tool;
    QJsonObject input;
    QDateTime arrived;

    friend bool operator==(const HeldRequest&, const HeldRequest&) = default;
};

// What re-checking a held request found when the notch was shown again.
enum class HeldState { answered, pending, unknown };
