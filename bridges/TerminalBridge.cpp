/*
 * Reads the prompt box out of a terminal's screen text and turns replies into single lines.
 * promptState() classifies what promptDraft() extracts, and the results depend on nothing but the
 * text passed in.
 */
#include "bridges/TerminalBridge.h"

#include "bridges/SpacesAndTabs.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// A horizontal rule of Claude Code's prompt box: at least 20 box-drawing dashes and nothing else.
bool isRule(const QString& line)
{
    return line.size() >= 20 && std::all_of(line.begin(), line.end(), [](QChar c) { return c == u'─'; });
}

} // namespace

std::optional<QString> TerminalBridge::promptDraft(const QString& screen)
{
    QStringList lines = screen.split(u'\n');
    for (QString& line : lines)
        line = trimSpacesAndTabs(line);
    // Searched from the bottom, so prompts further up in the scrollback are ignored.
    qsizetype prompt = -1;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].startsWith(u'❯')) {
            prompt = i;
            break;
        }
    }
    // The rule right above tells the box from another line that starts with the same sign, such as
    // a menu's pointer.
    if (prompt <= 0 || prompt + 1 >= lines.size() || !isRule(lines[prompt - 1]))
        return std::nullopt;
    qsizetype lower = -1;
    for (qsizetype i = prompt + 1; i < lines.size(); ++i) {
        if (isRule(lines[i])) {
            lower = i;
            break;
        }
    }
    if (lower < 0)
        return std::nullopt;
    // The sign is cut off and wrapped lines are joined: "❯ fix the" above "login bug" gives "fix
    // the login bug".
    QStringList pieces{ trimSpacesAndTabs(QStringView(lines[prompt]).sliced(1)) };
    for (qsizetype i = prompt + 1; i < lower; ++i)
        pieces.append(lines[i]);
    pieces.removeAll(QString());
    return pieces.join(u' ');
}

bool TerminalBridge::isPlaceholder(const QString& prompt)
{
    // Anchored at both ends, so a draft that merely begins with such a hint stays a draft.
    static const QRegularExpression hint(u"\\ATry \"[^\"]+\"\\z"_s);
    return hint.match(prompt).hasMatch();
}

TerminalBridge::PromptState TerminalBridge::promptState(const QString& screen)
{
    const std::optional<QString> prompt = promptDraft(screen);
    if (!prompt)
        return PromptState::noPrompt;
    if (prompt->isEmpty() || isPlaceholder(*prompt))
        return PromptState::empty;
    return PromptState::draft;
}

QString TerminalBridge::singleLine(const QString& text)
{
    // "a\r\n\n  b " becomes "a b".
    static const QRegularExpression newline(u"\\r\\n|[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"_s);
    QStringList lines;
    for (const QString& line : text.split(newline)) {
        if (QString trimmed = trimSpacesAndTabs(line); !trimmed.isEmpty())
            lines.append(std::move(trimmed));
    }
    return lines.join(u' ');
}

QString TerminalBridge::normalized(const QString& text)
{
    return text.simplified();
}
