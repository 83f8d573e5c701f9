#pragma once

#include "bridges/PermissionMatch.h"
#include "platform/automation/Accessibility.h"

// Reading a host's permission dialog through its accessibility tree, down to 40 levels.
namespace PermissionDialog {

// All titles, descriptions and values of the subtree, joined with spaces.
QString text(const AXElement& element, int depth = 0);
// The subtree's texts in reading order, buttons and the command box marked.
QList<PermissionMatch::Leaf> leaves(const AXElement& element, int depth = 0);
// Whether the dialog shows `request`.
bool matches(const PermissionMatch& request, const AXElement& dialog, const QString& folder);

} // namespace PermissionDialog
