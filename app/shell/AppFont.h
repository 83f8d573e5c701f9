#pragma once

#include <QString>
#include <QStringList>

// The interface font, DepartureMono, registered for the process; without its file the system's monospace
// font stands in, quietly.
namespace AppFont {

// Registers the first of `files` that loads; answers the family views ask for by name.
QString registerFont(const QStringList& files);
// The family registered, or the system monospace family.
QString family();

} // namespace AppFont
