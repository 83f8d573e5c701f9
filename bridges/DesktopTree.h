#pragma once

#include "platform/automation/Accessibility.h"

#include <QStringList>
#include <functional>

// Searches of the desktop app's accessibility tree, depth-first in child order, down to 80 levels.
namespace DesktopTree {

using Test = std::function<bool(const AXElement&)>;

// The first element that passes; its children are not searched.
std::optional<AXElement> first(const AXElement& element, const Test& test, int depth = 0);
// Every element that passes, outer ones before the ones inside them.
QList<AXElement> all(const AXElement& element, const Test& test, int depth = 0);

bool isEditor(const AXElement& element);
bool isButton(const AXElement& element);
// The visible title of a chat pane: its first heading that screen readers alone are not meant for.
QString paneTitle(const AXElement& pane);
// Whether `title` is one of `labels`.
bool titled(const AXElement& element, const QStringList& labels);

} // namespace DesktopTree
