#pragma once

#include <QString>

// Why a reply, a permission decision or a question answer could not be entered into the host application.
// Every bridge ends a failure in one of these; the store shows its text.
class ReplyError
{
public:
    // In declaration order; the first two carry the chat name that was looked for.
    enum class Case {
        chatNotFound,
        ambiguous,
        notTrusted,
        appNotRunning,
        noTitle,
        inputNotFound,
        notAccepted,
        notSent,
        unsupported,
        terminalNotRunning,
        terminalTabNotFound,
        automationDenied,
        notAtPrompt,
        pressEnter,
        imageNotAttached,
        terminalDraftWhileBusy,
        questionNotFound,
        questionNotSent,
        questionTyped,
        permissionNotFound,
        permissionNotSent,
        permissionChanged,
        desktopNotRunning,
        desktopChatNotFound,
        desktopPressEnter,
        desktopQuestionHalfway,
        desktopNotAnswered,
    };
    static constexpr int caseCount = int(Case::desktopNotAnswered) + 1;

    ReplyError(Case kind); // implicit, so a bridge can return ReplyError::Case::notSent
    static ReplyError chatNotFound(const QString& chatName);
    static ReplyError ambiguous(const QString& chatName);

    Case kind() const { return m_case; }
    QString chatName() const { return m_chatName; } // empty for every case but the two above

    // The case's English sentence through L(), with the chat name in place of "%@".
    QString errorDescription() const;
    // The same sentence in the given language.
    QString text(bool turkish) const;

    // The English sentence of a case: the key of its row in the text table.
    static QString englishText(Case kind);

    friend bool operator==(const ReplyError&, const ReplyError&) = default;

private:
    ReplyError(Case kind, QString chatName);

    Case m_case;
    QString m_chatName;
};
