#pragma once

#include "platform/Paths.h"

#include <QString>
#include <functional>
#include <optional>

// Launch at login, as an XDG autostart entry: <config>/autostart/wendary.desktop, whose Exec line runs the
// installed program. The desktop session starts every entry there that is not hidden or turned off.
namespace LoginItem {

QString entryPath(const Paths& paths);

// The entry's text for `program`.
QString desktopEntry(const QString& program);
// `program` as one Exec argument: double-quoted and escaped as desktop entries require; none when the path
// holds a character that no entry can carry (a control character such as a line feed).
std::optional<QString> execArgument(const QString& program);

// An entry exists and is neither hidden nor turned off.
bool enabled(const Paths& paths);

// Writes or removes the entry; an error text on failure, when nothing changed.
std::optional<QString> change(const Paths& paths, bool on, const QString& program);

// What the setup window's switch and the menu call: changes the entry for this program and reports a
// failure itself, through the alert.
void set(bool on);

// Shows a failure: the message "Couldn’t change Launch at login" and the error's description. The
// application puts its alert window here; until then failures go to the warning log.
void setAlert(std::function<void(const QString& message, const QString& detail)> alert);

} // namespace LoginItem
