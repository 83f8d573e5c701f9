/*
 * Flattens a dialog's accessibility subtree in two ways, both depth-first with children in order.
 * text() collects each attribute it finds into one string, while leaves() keeps separate texts
 * with their kind, which matches() hands to PermissionMatch for the decision.
 */
#include "bridges/PermissionDialog.h"

using namespace Qt::StringLiterals;

namespace {
constexpr int maxDepth = 40;
} // namespace

QString PermissionDialog::text(const AXElement& element, int depth)
{
    if (depth > maxDepth)
        return {};
    QStringList kept;
    // An element's own texts come before those of its children, and empty ones are left out so
    // that no double spaces arise.
    for (const QLatin1StringView name : { "AXTitle"_L1, "AXDescription"_L1, "AXValue"_L1 }) {
        if (QString value = AX::string(element, name); !value.isEmpty())
            kept.append(std::move(value));
    }
    for (const AXElement& child : AX::children(element)) {
        if (QString childText = text(child, depth + 1); !childText.isEmpty())
            kept.append(std::move(childText));
    }
    return kept.join(u' ');
}

QList<PermissionMatch::Leaf> PermissionDialog::leaves(const AXElement& element, int depth)
{
    if (depth > maxDepth)
        return {};
    const QString role = AX::role(element);
    // A button ends the descent, and it is kept even with an empty title because PermissionMatch
    // uses buttons as the end of a section.
    if (role == "AXButton"_L1)
        return { { AX::string(element, "AXTitle"_L1), true, false } };
    // Input fields are also kept when empty. The class prefix tells the command box from other
    // fields, such as one for a typed answer.
    if (role == "AXTextArea"_L1 || role == "AXTextField"_L1)
        return { { AX::string(element, "AXValue"_L1), false,
            AX::hasClassPrefix(element, "permissionRequestInput"_L1) } };
    const QString value = AX::string(element, "AXValue"_L1);
    if (role == "AXStaticText"_L1 && !value.isEmpty())
        return { { value, false, false } };
    // An element with children contributes only what they hold, not its own value, so text
    // repeated on a container is not counted twice.
    const QList<AXElement> children = AX::children(element);
    if (children.isEmpty())
        return value.isEmpty() ? QList<PermissionMatch::Leaf>()
                               : QList<PermissionMatch::Leaf>{ { value, false, false } };
    QList<PermissionMatch::Leaf> found;
    for (const AXElement& child : children)
        found += leaves(child, depth + 1);
    return found;
}

bool PermissionDialog::matches(const PermissionMatch& request, const AXElement& dialog, const QString& folder)
{
    return request.matches(leaves(dialog), folder);
}
