/*
 * Walks an accessibility tree recursively and classifies single elements by role, class and title.
 * first() stops at the first hit, while all() visits the whole subtree; the predicates below can
 * serve as tests for either.
 */
#include "bridges/DesktopTree.h"

using namespace Qt::StringLiterals;

namespace {
constexpr int maxDepth = 80;
} // namespace

std::optional<AXElement> DesktopTree::first(const AXElement& element, const Test& test, int depth)
{
    // The starting element has depth 0, so elements at depth 80 are still tested and those at 81
    // are not. The limit also ends the recursion should the tree ever loop.
    if (depth > maxDepth)
        return std::nullopt;
    if (test(element))
        return element;
    for (const AXElement& child : AX::children(element)) {
        if (std::optional<AXElement> hit = first(child, test, depth + 1))
            return hit;
    }
    return std::nullopt;
}

QList<AXElement> DesktopTree::all(const AXElement& element, const Test& test, int depth)
{
    if (depth > maxDepth)
        return {};
    QList<AXElement> hits;
    if (test(element))
        hits.append(element);
    // Children are searched even when the element itself passed, so nested hits appear in the list
    // too.
    for (const AXElement& child : AX::children(element))
        hits += all(child, test, depth + 1);
    return hits;
}

bool DesktopTree::isEditor(const AXElement& element)
{
    return AX::role(element) == "AXTextArea"_L1 && AX::hasClass(element, "ProseMirror"_L1);
}

bool DesktopTree::isButton(const AXElement& element)
{
    const QString role = AX::role(element);
    return role == "AXButton"_L1 || role == "AXPopUpButton"_L1;
}

QString DesktopTree::paneTitle(const AXElement& pane)
{
    // Headings of class "sr-only" are passed over, though the search still goes into their
    // children. A pane without a suitable heading gives an empty string.
    const std::optional<AXElement> heading = first(pane, [](const AXElement& element) {
        return AX::role(element) == "AXHeading"_L1 && !AX::hasClass(element, "sr-only"_L1);
    });
    return heading ? AX::string(*heading, "AXTitle"_L1) : QString();
}

bool DesktopTree::titled(const AXElement& element, const QStringList& labels)
{
    return labels.contains(AX::string(element, "AXTitle"_L1));
}
