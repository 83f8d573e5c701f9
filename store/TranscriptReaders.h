#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <optional>

// Blocking readers of Claude Code's transcripts. They read a bounded tail of one file at a time and hold no
// state, so any number may run at once; they block on file access and run only in detached work, never on
// the GUI thread. An unreadable file gives the empty result.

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

// Reads the last 2,000,000 bytes. The matching call is the last "tool_use" of `tool` written at `since` or
// later whose input equals `input`; the two sets cover the whole tail.
TranscriptCalls transcriptCalls(
    const QString& transcript, const QString& tool, const QJsonObject& input, const QDateTime& since);

// The input of the latest call of `tool` written at `since` or later, when that call has no result yet.
std::optional<QJsonObject> openCall(const QString& transcript, const QString& tool, const QDateTime& since);

// Whether the newest turn ended by the user's interruption or by an API error. An API error younger than five
// seconds is left to a later poll.
std::optional<TurnEnd> turnEnded(const QString& transcript);
std::optional<TurnEnd> turnEnded(const QString& transcript, const QDateTime& now);

// The newest non-empty text an assistant line ends with, in the last `lastAssistantTextTail` bytes.
constexpr qint64 lastAssistantTextTail = 262'144;
std::optional<QString> lastAssistantText(const QString& transcript);
// The same over whole lines already read, oldest first.
std::optional<QString> lastAssistantText(QByteArrayView lines);
