/*
 * Takes stock of the chats in VS Code's windows. The constructor walks each window's tree once and
 * files tabs, message inputs, permission dialogs and title buttons with their window, frame and
 * web area. It then adds a tab for chats that show only a title button. owned() uses these records
 * to tell which inputs or dialogs belong to a tab.
 */
#include "bridges/VSCodeScan.h"

#include "bridges/VSCodeBridge.h"

#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

// Ends the walk in a tree that is very deep or leads back into itself.
constexpr int maxDepth = 70;
constexpr quint64 remoteWindowIds = 2000;

// The process id lies at byte 0 and the window id at byte 12, little-endian on every host; bytes 4
// to 7 stay zero.
QByteArray remoteToken(qint32 pid, quint64 id)
{
    QByteArray token(20, '\0');
    qToLittleEndian<qint32>(pid, token.data());
    qToLittleEndian<quint32>(0x636F636F, token.data() + 8);
    qToLittleEndian<quint64>(id, token.data() + 12);
    return token;
}

} // namespace

VSCodeScan::VSCodeScan(QList<AXElement> windows)
    : windowList(std::move(windows))
{
    // Items keep this index as their window, so windowList must not be reordered afterwards.
    for (int index = 0; index < windowList.size(); ++index)
        walk(windowList[index], 0, index, 0);

    const QList<VSCodeItem> titleButtons = titles;
    for (const VSCodeItem& item : titleButtons) {
        const QString title = AX::string(item.element, "AXTitle"_L1);
        if (title.isEmpty())
            continue;
        // Only real tabs count here, so two web areas with the same title both get an entry and a
        // caller sees the ambiguity.
        const bool hasTab = std::any_of(tabs.cbegin(), tabs.cend(),
            [&](const VSCodeTab& tab) { return !tab.doc && VSCodeBridge::matchesTitle(tab.name, title); });
        const auto inDoc = [&](const QList<VSCodeItem>& list) {
            return std::count_if(
                list.cbegin(), list.cend(), [&](const VSCodeItem& other) { return other.doc == item.doc; });
        };
        // A web area with several titles or inputs can't be tied to one chat.
        if (hasTab || inDoc(titles) != 1 || inDoc(inputs) >= 2)
            continue;
        tabs.append({ item.element, title, true, item.frame, item.window, item.doc });
    }
}

void VSCodeScan::walk(const AXElement& element, int depth, int window, int doc)
{
    if (depth > maxDepth)
        return;
    const QString role = AX::role(element);
    if (role == "AXRadioButton"_L1 && AX::string(element, "AXSubrole"_L1) == "AXTabButton"_L1) {
        const QString description = AX::string(element, "AXDescription"_L1);
        // "Fix bug, Editor Group 2" gives "Fix bug"; the last occurrence is cut, so a name may
        // contain the words itself.
        static const QString group = u", Editor Group "_s;
        std::optional<QString> name;
        if (const qsizetype at = description.lastIndexOf(group); at >= 0)
            name = description.left(at);
        else if (!description.isEmpty() && AX::hasClass(element, "tab"_L1))
            name = description;
        if (name) {
            const std::optional<AXElement> parent = element.attribute("AXParent"_L1).element();
            const bool selected = element.attribute("AXValue"_L1).toNumber() == 1.0;
            tabs.append(
                { element, *name, selected, AX::frame(parent.value_or(element)), window, std::nullopt });
        }
    } else if (role == "AXTextArea"_L1 && AX::string(element, "AXDescription"_L1) == "Message input"_L1) {
        inputs.append({ element, AX::frame(element), window, doc });
        return;
    } else if (role == "AXGroup"_L1 && AX::hasClassPrefix(element, "permissionRequestContainer_"_L1)) {
        containers.append({ element, AX::frame(element), window, doc });
        return;
    } else if (role == "AXButton"_L1 && AX::hasClassPrefix(element, "titleText_"_L1)) {
        titles.append({ element, AX::frame(element), window, doc });
    } else if (role == "AXWebArea"_L1) {
        // `doc` is a copy, so the new number holds for this subtree only and siblings keep theirs.
        doc = ++webAreas;
    }
    for (const AXElement& child : AX::children(element))
        walk(child, depth + 1, window, doc);
}

QList<AXElement> VSCodeScan::windows(Accessibility& accessibility, const AXElement& app, qint32 pid)
{
    QList<AXElement> list = app.attribute("AXWindows"_L1).elements();
    // Adds windows that AXWindows left out by trying every id below the limit; ids that give no
    // window, or one already listed, are skipped.
    for (quint64 id = 0; id < remoteWindowIds; ++id) {
        const std::optional<AXElement> window = accessibility.fromRemoteToken(remoteToken(pid, id));
        if (!window || AX::role(*window) != "AXWindow"_L1 || list.contains(*window))
            continue;
        list.append(*window);
    }
    return list;
}

QList<AXElement> VSCodeScan::owned(const QList<VSCodeItem>& items, const VSCodeTab& tab) const
{
    QList<AXElement> mine;
    // A shared web area settles ownership without geometry.
    if (tab.doc) {
        for (const VSCodeItem& item : items) {
            if (item.doc == *tab.doc)
                mine.append(item.element);
        }
        return mine;
    }
    for (const VSCodeItem& item : items) {
        if (item.window != tab.window)
            continue;
        // The strip right above the item, reaching over its left edge, is the group it belongs to.
        std::optional<QRectF> nearest;
        for (const VSCodeTab& other : tabs) {
            if (other.doc || other.window != tab.window)
                continue;
            const QRectF& strip = other.strip;
            if (strip.bottom() > item.frame.top() + 1 || strip.left() > item.frame.left() + 1
                || strip.right() <= item.frame.left())
                continue;
            // With groups stacked at bottoms 70 and 400, an item at top 410 goes to the strip at
            // 400.
            if (!nearest || strip.bottom() > nearest->bottom()
                || (strip.bottom() == nearest->bottom() && strip.left() > nearest->left()))
                nearest = strip;
        }
        // Tabs of one group share a strip, so each of them owns the item; callers must also check
        // `selected`.
        if (nearest && *nearest == tab.strip)
            mine.append(item.element);
    }
    return mine;
}
