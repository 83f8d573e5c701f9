#pragma once

#include <QString>

// Where Claude Code keeps its login: read whole, replaced whole, or removed. The text is Claude Code's own
// data (a JSON object holding "claudeAiOauth") and holds its tokens: implementations never log it, put it on
// a command line or write it where other users can read it.
class ClaudeLoginItem
{
public:
    enum class Status { found, missing, failed };

    struct Read
    {
        Status status = Status::failed;
        QString account; // the item's account name, where the store keeps one
        QString data;
    };

    virtual ~ClaudeLoginItem() = default;

    virtual Read read() = 0;
    virtual bool write(const QString& data, const QString& account) = 0;
    virtual bool remove() = 0; // true when no item is left, also when there was none
};
