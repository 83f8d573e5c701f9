/*
 * Gives the card its width for the view on show, and a body height built from fixed pieces plus
 * text heights that are measured and capped. The view on show and the focused chat decide which
 * pieces count, and a pending request takes precedence over the chat's message. Question cards and
 * permission cards each have a helper, while textHeight walks a message line by line with a light
 * reading of Markdown. Nothing here changes the store, so the methods can be called in either
 * order.
 */
#include "notch/logic/PermissionText.h"
#include "store/AgentStore.h"
#include "store/TextMeasurer.h"
#include "store/text/Graphemes.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// The card's size, worked out from what it is about to show: only the focused chat's texts are measured, on
// every call, so the numbers always follow the state.

namespace {

namespace Size {
constexpr double cardWidth = 500;
constexpr double wideCardWidth = 620;
constexpr double detailsWidth = 860;
constexpr double strip = 30;
constexpr double empty = 178;
constexpr double gridRow = 28;
constexpr int gridRowsMost = 6;
constexpr double gridChrome = 42;
constexpr double detailsMost = 887;
constexpr double week = 256;
constexpr double questionStatus = 20;
constexpr double optionWidth = 444;
constexpr double multiOptionWidth = 422;
constexpr double option = 34;
constexpr double optionChrome = 24;
constexpr double optionSpacing = 6;
constexpr int detailLines = 2;
constexpr double questionWidth = 468;
constexpr int questionLines = 6;
// What a question card needs besides the question, its options and the status line: 152 in total.
constexpr double questionChrome = 52 + 8 + 22 + 6 + 6 + 30 + 28;
constexpr double permissionBase = 70;
constexpr double permissionTallBase = 86;
constexpr qsizetype permissionShortSummary = 62;
constexpr double danger = 24;
constexpr int diffLinesMost = 7;
constexpr double diffLine = 14;
constexpr double diffChrome = 14;
constexpr double permissionChrome = 60 + 10 + 30 + 22;
constexpr double permissionStatus = 25;
constexpr double advice = 54;
constexpr double replyBar = 56;
constexpr double replyFailure = 16;
constexpr double thumbnails = 52;
constexpr double readingChrome = 80;
constexpr double shortTextMost = 80;
constexpr double shortTextWidth = 460;
constexpr double longTextWidth = 576;
constexpr double longTextChrome = 99;
constexpr double longMost = 380;
} // namespace Size

namespace Markdown {
constexpr double lineSpacing = 2;
constexpr double emptyText = 18;
constexpr double paragraphSpacing = 9;
constexpr double listSpacing = 4;
constexpr double bottom = 4;
constexpr qsizetype longLine = 4000; // characters measured first of a longer line
constexpr TextMeasurer::Font heading{ 14, true };
constexpr TextMeasurer::Font body{ 12, false };
} // namespace Markdown

constexpr TextMeasurer::Font questionFont{ 12.5, false };
constexpr TextMeasurer::Font detailFont{ 10.5, false };

// Needs at least one question, because at() has no fallback for an empty list; cardBodyHeight
// checks that first. Without a current index the first question is measured.
double questionCardHeight(const PendingPermission& card, const TextMeasurer& measurer)
{
    const AgentQuestion& question = card.questions.at(card.currentIndex().value_or(0));
    const double status = card.error || card.sending ? Size::questionStatus : 0;
    const double optionWidth = question.multiSelect ? Size::multiOptionWidth : Size::optionWidth;
    double options = 0;
    for (const QuestionOption& option : question.options) {
        double row = Size::option;
        if (!option.detail.isEmpty()) {
            // A detail measured at 13.2 rounds up to 14, so its row takes 24 + 14 = 38 instead of
            // 34, and 44 with the spacing. Longer details stop at two lines.
            const double detail = std::min(std::ceil(measurer.height(option.detail, detailFont, optionWidth)),
                Size::detailLines * measurer.lineHeight(detailFont));
            row = std::max(Size::option, Size::optionChrome + detail);
        }
        options += row + Size::optionSpacing;
    }
    const double text = std::min(std::ceil(measurer.height(question.text, questionFont, Size::questionWidth)),
        Size::questionLines * measurer.lineHeight(questionFont));
    return Size::questionChrome + text + options + status;
}

// A card with the short base and a ten-line diff takes 70 + (7 * 14 + 14) + 122 = 304, as lines
// past the seventh add nothing. A danger warning makes it 328.
double permissionCardHeight(const PendingPermission& card)
{
    double total = Size::permissionBase;
    // The taller base is for a summary that is long or has a line break, and only when no file
    // path is found for the call. Length is counted in graphemes, so an emoji built from several
    // code points counts once.
    if (!PermissionText::filePath(card.toolName, card.rawInput)
        && (hasMoreGraphemesThan(card.summary, Size::permissionShortSummary) || card.summary.contains(u'\n')))
        total = Size::permissionTallBase;
    if (card.danger)
        total += Size::danger;
    if (card.diff)
        total += double(std::min<qsizetype>(card.diff->lines.size(), Size::diffLinesMost)) * Size::diffLine
            + Size::diffChrome;
    total += Size::permissionChrome;
    if (card.error || card.sending)
        total += Size::permissionStatus;
    return total;
}

// A bullet ("- ", "* ") or a numbered item: decimal digits, a full stop and a space.
bool isListItem(QStringView line)
{
    if (line.startsWith(u"- ") || line.startsWith(u"* "))
        return true;
    qsizetype digits = 0;
    while (digits < line.size() && line[digits].isDigit())
        ++digits;
    // "12. Test" is an item, "12.5 s" and "2026" are not. When the digits fill the line, sliced()
    // gives an empty view and the test fails.
    return digits > 0 && line.sliced(digits).startsWith(u". ");
}

// Returns a view into the given text, so that text must outlive it. Text made up only of the given
// characters gives an empty view.
QStringView trimmed(QStringView text, QStringView characters)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text[begin]))
        ++begin;
    while (end > begin && characters.contains(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

// The order matters: the details and week views set the width whatever the focused chat holds, and
// a pending request keeps the normal width even if the chat's message is long.
double AgentStore::cardWidth() const
{
    if (m_showingDetails)
        return Size::detailsWidth;
    if (m_showingWeek)
        return m_weekWidth;
    const std::optional<AgentSession> shown = focused();
    if (!shown || shown->permission)
        return Size::cardWidth;
    return shown->longMessage() ? Size::wideCardWidth : Size::cardWidth;
}

// The first matching view decides the height. The chat strip counts from two chats on, but not in
// the empty or details view.
double AgentStore::cardBodyHeight() const
{
    const double strip = m_sessions.size() >= 2 ? Size::strip : 0;
    const std::optional<AgentSession> shown = focused();
    if (!shown)
        return Size::empty;
    if (m_showingAllChats) {
        // Three chats share a row, rounded up: 7 chats give (7 + 2) / 3 = 3 rows. From 16 chats on
        // the height stays at six rows.
        const int rows = std::min(int((m_sessions.size() + 2) / 3), Size::gridRowsMost);
        return strip + rows * Size::gridRow + Size::gridChrome;
    }
    if (m_showingDetails)
        return std::min(m_bodyRoom, Size::detailsMost);
    if (m_showingWeek)
        return strip + Size::week;
    if (shown->permission) {
        const PendingPermission& card = *shown->permission;
        return strip
            + (card.questions.isEmpty() ? permissionCardHeight(card) : questionCardHeight(card, *m_measurer));
    }

    const double advice = usageAdviceShown() ? Size::advice : 0;
    double replyBar = 0;
    if (shown->host.canReply()) {
        replyBar = Size::replyBar;
        if (shown->reply.kind() == ReplyState::Kind::failed)
            replyBar += Size::replyFailure;
        // value() yields an empty list for a chat without attachments and adds no entry to the
        // map.
        if (!m_attachments.value(shown->id).isEmpty())
            replyBar += Size::thumbnails;
    }
    QString text = shown->message();
    if (text.isEmpty())
        text = shown->task.isEmpty() ? u"x"_s : u"x\nx\nx"_s; // room for what is about to come
    // The limit lets textHeight stop early, but its result can exceed that limit, so the outer min
    // is still needed.
    if (!shown->longMessage())
        return strip + advice + replyBar + Size::readingChrome
            + std::min(textHeight(text, Size::shortTextWidth, *m_measurer, Size::shortTextMost),
                Size::shortTextMost);
    // A later line that starts with a bar is taken for a table. textHeight has no rule for tables,
    // so the full height is given unmeasured, with any advice inside it.
    if (text.contains(u"\n|"))
        return strip + replyBar + Size::longMost;
    // Advice and chrome share the 380 with the text, which leaves it 380 - 54 - 99 = 227 with
    // advice and 281 without.
    return strip + replyBar
        + std::min(advice + Size::longTextChrome
                + textHeight(
                    text, Size::longTextWidth, *m_measurer, Size::longMost - advice - Size::longTextChrome),
            Size::longMost);
}

// Adds up the height of each line plus the gaps before it, and stops once the limit is reached.
// Callers must cap the result themselves.
double AgentStore::textHeight(const QString& text, double width, const TextMeasurer& measurer, double limit)
{
    if (text.isEmpty())
        return Markdown::emptyText;
    double total = 0;
    int paragraphs = 0;
    std::optional<QStringView> previous;
    const auto startParagraph = [&] {
        if (paragraphs++ > 0)
            total += Markdown::paragraphSpacing;
    };
    for (const QStringView raw : QStringView(text).split(u'\n')) {
        const QStringView line = trimmed(raw, u" \t");
        if (line.isEmpty()) {
            previous.reset();
            continue;
        }
        const bool heading = line.startsWith(u'#');
        const bool listItem = isListItem(line);
        QString shown = line.toString();
        // Emphasis and code marks are taken out before measuring, so they claim no width and cause
        // no extra wrapping.
        shown.remove(u"**"_s).remove(u'`');
        shown = trimmed(shown, u"# ").toString();
        if (listItem)
            shown.prepend(u"   "_s);
        // A blank line or a heading starts a paragraph, and the first paragraph gets no gap.
        // Neighbouring list items are 4 apart; other lines that follow directly add nothing.
        if (!previous)
            startParagraph();
        else if (isListItem(*previous) && listItem)
            total += Markdown::listSpacing;
        else if (heading)
            startParagraph();
        const TextMeasurer::Font font = heading ? Markdown::heading : Markdown::body;
        const auto measured = [&](const QString& part) {
            return std::ceil(measurer.height(part, font, width, Markdown::lineSpacing));
        };
        // A line is never shorter than its beginning, so a beginning that fills the room settles it.
        double height = 0;
        if (shown.size() > Markdown::longLine && std::isfinite(limit))
            height = measured(shown.first(Markdown::longLine));
        if (height < limit - total)
            height = measured(shown);
        total += height;
        if (total >= limit)
            break;
        // Keeps the line as written, not the shown text: the indent put before a list item would
        // hide it from isListItem.
        previous = line;
    }
    return std::max(total + Markdown::bottom, Markdown::emptyText);
}
