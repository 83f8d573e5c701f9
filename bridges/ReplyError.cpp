/*
 * Turns the reason a reply failed into the sentence the user reads. The error itself holds only a
 * case and, for two of them, a chat name; no finished text is stored. The sentence is put together
 * when it is asked for: the case gives an English sentence, which serves as the key for the lookup
 * in the wanted language, and the chat name goes in as an argument.
 */
#include "bridges/ReplyError.h"

#include "store/text/L10n.h"

using namespace Qt::StringLiterals;

ReplyError::ReplyError(Case kind)
    : m_case(kind)
{
}

// Private and called only by the two factories below, so a name is never paired with a case whose
// sentence has no place for it.
ReplyError::ReplyError(Case kind, QString chatName)
    : m_case(kind)
    , m_chatName(std::move(chatName))
{
}

ReplyError ReplyError::chatNotFound(const QString& chatName)
{
    return ReplyError(Case::chatNotFound, chatName);
}

ReplyError ReplyError::ambiguous(const QString& chatName)
{
    return ReplyError(Case::ambiguous, chatName);
}

QString ReplyError::errorDescription() const
{
    // The language is asked for at each call, so an error kept for a while is shown in the
    // language in force when it is read.
    return text(L10n::turkish());
}

QString ReplyError::text(bool turkish) const
{
    // The chat name is only ever an argument: a name like "100%" or "%@" is shown as it is.
    const QString key = englishText(m_case);
    // These are the cases whose sentence holds "%@"; a new case with a placeholder has to be added
    // here too. For example, ambiguous("Fix login") gives in English: More than one chat named
    // “Fix login” is open.
    if (m_case == Case::chatNotFound || m_case == Case::ambiguous)
        return L10n::text(key, turkish, { m_chatName });
    return L10n::text(key, turkish, {});
}

QString ReplyError::englishText(Case kind)
{
    // There is no default label on purpose of the check it allows: a compiler that warns about
    // unhandled enumerators then points here when a case is added without a sentence.
    switch (kind) {
    case Case::chatNotFound:
        // The wording is also the lookup key, down to the curly quotes, so a change here needs the
        // same change in the text table.
        return u"Couldn't find the chat “%@” in VS Code."_s;
    case Case::ambiguous:
        return u"More than one chat named “%@” is open."_s;
    case Case::notTrusted:
        return u"Wendary needs Accessibility permission."_s;
    case Case::appNotRunning:
        return u"VS Code isn't running."_s;
    case Case::noTitle:
        return u"The chat has no title yet, so it couldn't be found in VS Code."_s;
    case Case::inputNotFound:
        return u"Couldn't find the chat's message box."_s;
    case Case::notAccepted:
        return u"The message box didn't accept the text."_s;
    case Case::notSent:
        return u"The message couldn't be sent."_s;
    case Case::unsupported:
        return u"Replies from the notch aren't possible for this session."_s;
    case Case::terminalNotRunning:
        return u"The terminal app isn't running."_s;
    case Case::terminalTabNotFound:
        return u"Couldn't find the session's terminal tab."_s;
    case Case::automationDenied:
        return u"No permission to control the terminal (System Settings › Privacy & Security › Automation)."_s;
    case Case::notAtPrompt:
        return u"Claude isn't waiting for a message right now (a menu or question is open)."_s;
    case Case::pressEnter:
        return u"The message is ready in VS Code; press Return to send it."_s;
    case Case::imageNotAttached:
        return u"The image couldn't be added to the chat, so the message wasn't sent."_s;
    case Case::terminalDraftWhileBusy:
        return u"Claude is working and there's text typed in the terminal; clearing it would stop the work."_s;
    case Case::questionNotFound:
        return u"Couldn't find the question in VS Code; pick the answer there."_s;
    case Case::questionNotSent:
        return u"Couldn't enter the answer into VS Code's question; pick it there."_s;
    case Case::questionTyped:
        return u"Your own typed answer can't be entered into VS Code from here; answer in VS Code."_s;
    case Case::permissionNotFound:
        return u"Couldn't find the permission dialog in VS Code; answer it there."_s;
    case Case::permissionNotSent:
        return u"Couldn't pass the answer to VS Code; answer it there."_s;
    case Case::permissionChanged:
        return u"A different request is open in the chat now; answer it there."_s;
    case Case::desktopNotRunning:
        return u"The Claude app isn't running."_s;
    case Case::desktopChatNotFound:
        return u"Couldn't find the chat in the Claude app."_s;
    case Case::desktopPressEnter:
        return u"The message is ready in the Claude app; press Return to send it."_s;
    case Case::desktopQuestionHalfway:
        return u"Part of the answer was entered; finish it in the Claude app."_s;
    case Case::desktopNotAnswered:
        return u"Couldn't answer in the Claude app; answer it there."_s;
    }
    // Only a number cast to Case from outside the enum gets here. Q_UNREACHABLE lets the optimiser
    // assume that this never happens, so a cast must stay within 0 to caseCount - 1, which is 0 to
    // 26.
    Q_UNREACHABLE();
    return {};
}
