#pragma once

#include <QJsonObject>
#include <utility>

// Entering replies, permission decisions and question answers into the Claude Code chats of the Claude
// desktop app.
class DesktopBridge
{
public:
    // What the desktop app's own session records say about a Claude Code session. The lookup returns it as an
    // optional: no value means the records could not be read, so nothing can be told.
    class Record
    {
    public:
        enum class Kind { found, gone };

        // The app's record of the chat, as read from its file.
        static Record found(QJsonObject record) { return Record(Kind::found, std::move(record)); }
        // Records were read and none belongs to the session: the chat was deleted in the app.
        static Record gone() { return Record(Kind::gone, {}); }

        Kind kind() const { return m_kind; }
        bool isFound() const { return m_kind == Kind::found; }
        // The record's JSON object; empty for `gone`.
        const QJsonObject& object() const { return m_object; }

        friend bool operator==(const Record&, const Record&) = default;

    private:
        Record(Kind kind, QJsonObject object)
            : m_kind(kind)
            , m_object(std::move(object))
        {
        }

        Kind m_kind;
        QJsonObject m_object;
    };
};
