/*
 * Allows or denies one permission request in the desktop app by pressing a button on its card
 * through the accessibility tree. decideNow brings the chat forward, waits for a card that can be
 * answered, picks the one showing the request, presses, and waits for the card to go. The helpers
 * before it read a card's command and button titles. The steps share front, whose goBack returns
 * the user; some failures run it and others leave the app in front.
 */
#include "bridges/DesktopTree.h"
#include "bridges/PermissionDialog.h"
#include "bridges/SystemDesktopBridge.h"
#include "store/text/LastPathComponent.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Case = ReplyError::Case;

namespace {

const QStringList denyLabels{ u"Reddet"_s, u"Deny"_s };
const QStringList allowOnceLabels{ u"Bir kez izin ver"_s, u"Allow once"_s };
const QStringList allowLabels{ u"İzin ver"_s, u"Allow"_s };

constexpr int codeWalkDepth = 40;

bool hasNoClasses(const AXElement& element)
{
    return element.attribute("AXDOMClassList"_L1).stringList().isEmpty();
}

bool allChildrenHaveRole(const QList<AXElement>& children, QLatin1StringView role)
{
    // std::all_of is true for an empty list, so without the first test a childless group would
    // pass as a code line.
    return !children.isEmpty() && std::all_of(children.begin(), children.end(), [&](const AXElement& child) {
        return AX::role(child) == role;
    });
}

bool isCodeLine(const AXElement& element)
{
    return AX::role(element) == "AXGroup"_L1 && hasNoClasses(element)
        && allChildrenHaveRole(AX::children(element), "AXStaticText"_L1);
}

bool isCodeBlock(const AXElement& element)
{
    if (AX::role(element) != "AXGroup"_L1 || !hasNoClasses(element))
        return false;
    const QList<AXElement> children = AX::children(element);
    // One code line is enough here, as long as the other children are groups too; commandShown
    // later skips those that are not code lines.
    return allChildrenHaveRole(children, "AXGroup"_L1)
        && std::any_of(children.begin(), children.end(), isCodeLine);
}

// Stops at a block it has found, so groups inside it are not counted again, and does not enter
// lists. The depth limit bounds the recursion on a deep tree.
void collectCodeBlocks(const AXElement& element, int depth, QList<AXElement>& blocks)
{
    if (depth >= codeWalkDepth || AX::role(element) == "AXList"_L1)
        return;
    if (isCodeBlock(element)) {
        blocks.append(element);
        return;
    }
    for (const AXElement& child : AX::children(element))
        collectCodeBlocks(child, depth + 1, blocks);
}

// The command of a card that shows it in exactly one code block, line by line.
std::optional<QString> commandShown(const AXElement& card)
{
    QList<AXElement> blocks;
    collectCodeBlocks(card, 0, blocks);
    // With no block, or with several, it is unclear which text is the command, so shows falls back
    // to the whole card text.
    if (blocks.size() != 1)
        return std::nullopt;
    QStringList lines;
    for (const AXElement& line : AX::children(blocks.first())) {
        if (!isCodeLine(line))
            continue;
        QString text;
        for (const AXElement& piece : AX::children(line))
            text += AX::string(piece, "AXValue"_L1);
        lines.append(text);
    }
    return lines.join(u'\n');
}

QString spaced(const QString& text)
{
    // Trims the ends and turns each run of whitespace into one space, so a command that the card
    // breaks over two lines still equals the same command on one line.
    return text.simplified();
}

// A command or file name that can be picked out of the card is decided by equality alone;
// otherwise isShown judges the card's whole text.
bool shows(const PermissionMatch& request, const AXElement& card)
{
    using Kind = PermissionMatch::Subject::Kind;
    const QString text = PermissionDialog::text(card);
    if (request.subject().kind == Kind::command) {
        if (const std::optional<QString> command = commandShown(card))
            return spaced(*command) == spaced(request.subject().text);
    } else if (request.subject().kind == Kind::file) {
        const qsizetype open = text.indexOf(u'“');
        const qsizetype close = open >= 0 ? text.indexOf(u'”', open + 1) : -1;
        if (close >= 0) {
            const QString& path = request.subject().text;
            // For the text Delete “notes.md” open is 7 and close is 16, so the 8 characters from
            // index 8 are compared: notes.md.
            return text.sliced(open + 1, close - open - 1) == lastPathComponent(path);
        }
    }
    return request.isShown(text);
}

bool hasButton(const AXElement& card, const QStringList& labels)
{
    const QList<AXElement> buttons = DesktopTree::all(card, DesktopTree::isButton);
    return std::any_of(buttons.begin(), buttons.end(),
        [&](const AXElement& button) { return DesktopTree::titled(button, labels); });
}

} // namespace

void SystemDesktopBridge::decideNow(bool allow, const PermissionMatch& request, const QString& sessionID)
{
    Clock& clock = m_automation.clock;
    Front front = bringChatForward(sessionID);
    putBackOnException(front.goBack, [&] {
        const auto failBack = [&](Case error) {
            front.goBack.run();
            throw ReplyError(error);
        };

        // A card with a deny button counts as live. Up to 15 looks 200 ms apart give the app about
        // 3 s to show one.
        bool live = false;
        for (int pass = 0; pass < 15 && !live; ++pass) {
            const QList<AXElement> all = cards(front);
            live = std::any_of(
                all.rbegin(), all.rend(), [](const AXElement& card) { return hasButton(card, denyLabels); });
            if (!live)
                clock.sleep(200ms);
        }
        if (!live)
            failBack(Case::desktopNotAnswered);

        std::optional<AXElement> chosen;
        for (int pass = 0; pass < 5 && !chosen; ++pass) {
            const QList<AXElement> all = cards(front);
            // Goes from the last card to the first, so when several cards show the same request
            // the last one is taken.
            for (auto it = all.rbegin(); it != all.rend() && !chosen; ++it) {
                if (hasButton(*it, denyLabels) && shows(request, *it))
                    chosen = *it;
            }
            if (!chosen)
                clock.sleep(200ms);
        }
        if (!chosen)
            throw ReplyError(Case::permissionChanged); // the app stays in front, showing the other request

        const QList<AXElement> buttons = DesktopTree::all(*chosen, DesktopTree::isButton);
        const auto titledIn = [&](const QStringList& labels) -> std::optional<AXElement> {
            const auto it = std::find_if(buttons.begin(), buttons.end(),
                [&](const AXElement& button) { return DesktopTree::titled(button, labels); });
            return it == buttons.end() ? std::nullopt : std::optional(*it);
        };
        // A press whose element never got the focus puts the user back.
        const auto pressOrGoBack = [&](const AXElement& element, quint16 key) {
            try {
                press(element, key, front);
            } catch (const ReplyError&) {
                front.goBack.run();
                throw;
            }
        };
        if (!allow) {
            const std::optional<AXElement> deny = titledIn(denyLabels);
            if (!deny)
                failBack(Case::desktopNotAnswered);
            pressOrGoBack(*deny, VirtualKey::space);
        } else if (const std::optional<AXElement> once = titledIn(allowOnceLabels)) {
            pressOrGoBack(*once, VirtualKey::space);
        } else if (const std::optional<AXElement> always = titledIn(allowLabels)) {
            pressOrGoBack(*always, VirtualKey::space);
        } else {
            // No allow button was found by title: the one-time choice may sit in a menu, which has
            // to be opened before its items can be found.
            const auto popUp = std::find_if(buttons.begin(), buttons.end(),
                [](const AXElement& button) { return AX::role(button) == "AXPopUpButton"_L1; });
            if (popUp == buttons.end())
                failBack(Case::desktopNotAnswered);
            pressOrGoBack(*popUp, VirtualKey::space);
            std::optional<AXElement> item;
            for (int attempt = 0; attempt < 10 && !item; ++attempt) {
                clock.sleep(100ms);
                // The item is searched for in the whole window, fetched anew on each attempt,
                // since an opened menu need not be inside the card.
                if (const std::optional<Found> found = findChat(front.chat, front.app, front.pid)) {
                    item = DesktopTree::first(found->window, [](const AXElement& element) {
                        return AX::role(element) == "AXMenuItem"_L1
                            && DesktopTree::titled(element, allowOnceLabels);
                    });
                }
            }
            if (!item)
                throw ReplyError(
                    Case::desktopNotAnswered); // the pop-up is open: the user finishes in the app
            pressOrGoBack(*item, VirtualKey::returnKey);
        }
        // A key press alone proves nothing; the answer counts once the card has gone. Otherwise
        // the error is thrown without running goBack here.
        if (!cardGone(front, *chosen))
            throw ReplyError(Case::desktopNotAnswered);
        front.goBack.run();
    });
}
