#pragma once

#include "store/SessionModel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The store of every Claude Code session and of the notch panel's view state. For now it holds the static
// helpers that the intake, the views and the week report share.
class AgentStore
{
public:
    // --- Session model -------------------------------------------------------------------------------------

    // The one-line summary of a tool request: its first non-empty string among "command", "file_path",
    // "path", "url", "pattern" and "description", else the tool's name.
    static QString summarize(const QString& tool, const QJsonObject& input);
    // The questions of an AskUserQuestion input, in order; malformed questions and options are left out.
    static QList<AgentQuestion> parseQuestions(const QJsonObject& input);

    // --- Answer line ---------------------------------------------------------------------------------------

    // Answers a held PermissionRequest with `decision` on its connection, which then ends; a request without a
    // connection is left alone.
    static void send(const PendingPermission& permission, const QJsonObject& decision);

    // --- Transcript readers --------------------------------------------------------------------------------
    //
    // Static, blocking readers of Claude Code's transcripts and of the Claude Code extension's logs in VS
    // Code and the editors built on it. They read a bounded tail of one file at a time and hold no state, so
    // any number may run at once; they block on file access and run only in detached work, never on the GUI
    // thread. An unreadable file gives the empty result.

    // How the last turn of a chat ended according to its transcript.
    struct TurnEnd
    {
        enum class Kind { apiError, interrupted };

        Kind kind = Kind::interrupted;
        QString text; // what to show for an API error

        static TurnEnd apiError(QString text) { return { Kind::apiError, std::move(text) }; }
        static TurnEnd interrupted() { return { Kind::interrupted, {} }; }

        friend bool operator==(const TurnEnd&, const TurnEnd&) = default;
    };

    // What a transcript's tail says about one tool call.
    struct TranscriptCalls
    {
        std::optional<QString> id; // the latest call of the tool with the same input
        QSet<QString> results; // ids of calls that have a tool result
        QSet<QString> decided; // ids of calls that a hook permission decision settled

        // The call has a tool result: it was answered somewhere.
        bool settled() const { return id && results.contains(*id); }
        // The call has a tool result or a recorded hook decision: an answer was taken.
        bool answerTaken() const { return id && (results.contains(*id) || decided.contains(*id)); }
    };

    // Reads the last 2,000,000 bytes. The matching call is the last "tool_use" of `tool` written at `since`
    // or later whose input equals `input`; the two sets cover the whole tail.
    static TranscriptCalls transcriptCalls(
        const QString& transcript, const QString& tool, const QJsonObject& input, const QDateTime& since);

    // The input of the latest call of `tool` written at `since` or later, when that call has no result yet.
    static std::optional<QJsonObject> openCall(
        const QString& transcript, const QString& tool, const QDateTime& since);

    // Whether the newest turn ended by the user's interruption or by an API error. An API error younger than
    // five seconds is left to a later poll.
    static std::optional<TurnEnd> turnEnded(const QString& transcript);
    static std::optional<TurnEnd> turnEnded(const QString& transcript, const QDateTime& now);

    // The newest non-empty text an assistant line ends with.
    static std::optional<QString> lastAssistantText(const QString& transcript);

    // The extension logs of every editor window written to less than `within` seconds ago, under the user's
    // configuration folder, or under `configFolder` at `now`.
    static QStringList claudeExtensionLogs(double within);
    static QStringList claudeExtensionLogs(double within, const QString& configFolder, const QDateTime& now);

    // Whether one of the logs records the start of the tool call `callID`, that is, the editor took its
    // answer.
    static bool toolStarted(const QString& callID, const QStringList& logs);

    // Whether Claude Code, according to a log, refused the hook's answer for `tool` at `after` or later.
    static bool hookRefused(const QStringList& logs, const QString& tool, const QDateTime& after);

    // --- Project root --------------------------------------------------------------------------------------

    // The project folder of a chat: the folder whose encoded path names the transcript's folder, else the
    // nearest folder above `cwd` that holds ".git", else `cwd` unchanged. Only checks for existence.
    static QString projectRoot(const QString& cwd, const std::optional<QString>& transcript = std::nullopt);
    static QString encodeProjectPath(const QString& path);
};
