#pragma once

// Transcript lines in the shape Claude Code writes them: one JSON object per line with the chat's envelope
// (parentUuid, sessionId, cwd, version, ...), "type", "timestamp" and, for user and assistant lines, a
// "message" whose "content" is a string or an array of blocks. Each helper gives one line; tests combine a
// few.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <utility>

namespace TranscriptLines {

// The fields every chat line carries; the readers ignore them.
inline QByteArray envelope()
{
    return R"("parentUuid":"8b0c2f4e-51d6-4c55-9f0e-0d3c6a1f7b21","isSidechain":false,"userType":"external",)"
           R"("cwd":"/home/dev/shop","sessionId":"5d2c9e1a-7f43-4b8e-a6c0-3e9b2d71f0aa","version":"2.0.37",)"
           R"("gitBranch":"main",)";
}

inline QByteArray stamp(const QDateTime& time)
{
    return time.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz'Z'").toUtf8();
}

// `time` is the raw JSON for the timestamp field, or empty for a line without one.
inline QByteArray timed(const QByteArray& time)
{
    return time.isEmpty() ? QByteArray() : R"(,"timestamp":)" + time;
}

inline QByteArray at(const QDateTime& time)
{
    return '"' + stamp(time) + '"';
}

inline QByteArray user(const QByteArray& content, const QByteArray& time)
{
    return "{" + envelope() + R"("type":"user","message":{"role":"user","content":)" + content
        + R"(},"uuid":"0f6f1c8a-2f0d-4c1e-8a55-1d2b3c4d5e6f")" + timed(time) + "}";
}

inline QByteArray assistant(const QByteArray& content, const QByteArray& time, const QByteArray& extra = {})
{
    return "{" + envelope()
        + R"("message":{"model":"claude-sonnet-4-5-20250929","id":"msg_01XFDUDYJgAACzvnptvVoYEL",)"
          R"("type":"message","role":"assistant","content":)"
        + content
        + R"(,"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":4,"output_tokens":1}},)"
          R"("requestId":"req_011CUa1b2c3d4e5f6g7h8i9j","type":"assistant",)"
        + extra + R"("uuid":"3a9d7e2b-6c41-4f08-b1d5-9e8f7a6b5c4d")" + timed(time) + "}";
}

// `pattern` with each "@NAME" replaced by its value.
inline QByteArray fill(QByteArray pattern, const QList<std::pair<QByteArray, QByteArray>>& values)
{
    for (const auto& [name, value] : values)
        pattern.replace(name, value);
    return pattern;
}

inline QByteArray toolUse(
    const QByteArray& id, const QByteArray& name, const QByteArray& input, const QByteArray& time)
{
    return assistant(fill(R"([{"type":"tool_use","id":"@ID","name":"@NAME","input":@INPUT}])",
                         { { "@ID", id }, { "@NAME", name }, { "@INPUT", input } }),
        time);
}

inline QByteArray toolResult(const QByteArray& id, const QByteArray& time)
{
    return user(fill(R"([{"tool_use_id":"@ID","type":"tool_result","content":"done","is_error":false}])",
                    { { "@ID", id } }),
        time);
}

inline QByteArray hookDecision(const QByteArray& id, const QByteArray& time)
{
    return "{" + envelope()
        + fill(R"("type":"attachment","attachment":{"type":"hook_permission_decision","decision":"allow",)"
               R"("hookEvent":"PermissionRequest","toolUseID":"@ID"},)"
               R"("uuid":"77aa0b1c-2d3e-4f50-8a6b-7c8d9e0f1a2b")",
            { { "@ID", id } })
        + timed(time) + "}";
}

inline QByteArray prompt(const QByteArray& text, const QByteArray& time)
{
    return user('"' + text + '"', time);
}

inline QByteArray assistantText(const QByteArray& text, const QByteArray& time)
{
    return assistant(fill(R"([{"type":"text","text":"@TEXT"}])", { { "@TEXT", text } }), time);
}

inline QByteArray apiError(const QByteArray& content, const QByteArray& time)
{
    return assistant(content, time, R"("isApiErrorMessage":true,)");
}

// Lines of the other kinds a transcript holds, none of which a reader acts on.
inline QList<QByteArray> otherLines(const QByteArray& time)
{
    return {
        R"({"type":"queue-operation","operation":"enqueue","timestamp":)" + time
            + R"(,"sessionId":"5d2c9e1a-7f43-4b8e-a6c0-3e9b2d71f0aa","content":"and run the tests"})",
        R"({"type":"last-prompt","lastPrompt":"and run the tests","sessionId":"5d2c9e1a-7f43-4b8e-a6c0-3e9b2d71f0aa"})",
        "{" + envelope()
            + R"("type":"system","subtype":"local_command","content":"compacted","level":"info",)"
            + R"("uuid":"c1d2e3f4-0a1b-4c2d-9e3f-4a5b6c7d8e9f","timestamp":)" + time + "}",
        "{" + envelope() + R"("type":"attachment","attachment":{"type":"hook_success","hookEvent":"Stop"},)"
            + R"("uuid":"d2e3f4a5-1b2c-4d3e-8f4a-5b6c7d8e9f0a","timestamp":)" + time + "}",
        R"({"type":"summary","summary":"Fix the cart","leafUuid":"3a9d7e2b-6c41-4f08-b1d5-9e8f7a6b5c4d"})",
    };
}

inline bool write(const QString& path, const QList<QByteArray>& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QByteArray& line : lines)
        file.write(line + '\n');
    return true;
}

// Writes `lines` as the transcript "chat.jsonl" in `dir` and returns its path.
inline QString transcriptIn(const QTemporaryDir& dir, const QList<QByteArray>& lines)
{
    const QString path = dir.filePath(QStringLiteral("chat.jsonl"));
    if (!write(path, lines))
        qFatal("cannot write the transcript");
    return path;
}

} // namespace TranscriptLines
