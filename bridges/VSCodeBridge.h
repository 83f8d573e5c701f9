#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Entering replies, permission decisions and question answers into the Claude Code chats of VS Code.
class VSCodeBridge
{
public:
    // The answer to one question of a held AskUserQuestion request, in question order.
    struct QuestionPick
    {
        QString question; // the question's text as Claude Code asked it
        QStringList labels; // the option labels picked, in order; may be empty
        std::optional<QString> typed; // the user's own answer, when one was typed

        friend bool operator==(const QuestionPick&, const QuestionPick&) = default;
    };

    // Whether a chat tab named `tab` shows the chat titled `title`. VS Code cuts long tab names with an
    // ellipsis, so a cut name matches every title it is the beginning of. White space runs count as one
    // space.
    static bool matchesTitle(const QString& tab, const QString& title);

    // A text the way the VS Code chat shows it: up to 300 UTF-16 units unchanged, a longer one as its first
    // 200 units, "…" and its last 100, without splitting a surrogate pair.
    static QString shortenedLikeVSCode(const QString& text);
};
