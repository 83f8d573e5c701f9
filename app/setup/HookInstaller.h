#pragma once

#include "platform/Paths.h"

#include <QJsonObject>
#include <QString>
#include <array>
#include <optional>

// Connects Claude Code to Wendary: installs the hook script into the state folder and registers it in
// Claude Code's user settings for six hook events, removes that registration again, and tells whether the
// connection is complete. It keeps no state; every call reads the disk afresh.
//
// ~/.claude/settings.json belongs to the user and is shared with Claude Code and other tools: it is only
// ever replaced whole and atomically, after a backup, with every other key and every other tool's hook kept.
// A file that is not valid JSON, not an object, or whose hooks have a form Claude Code would not read is
// never written.
namespace HookInstaller {

struct Event
{
    const char* name;
    std::optional<int> timeout; // seconds
};

// In the order their entries are written and checked.
inline constexpr std::array<Event, 6> events{ {
    { "SessionStart", std::nullopt },
    { "UserPromptSubmit", std::nullopt },
    { "Notification", std::nullopt },
    { "PermissionRequest", 300 },
    { "Stop", std::nullopt },
    { "SessionEnd", std::nullopt },
} };

// Any hook whose command contains this is Wendary's own.
inline constexpr const char* mark = "tav-hook.sh";

// A failure, in the words shown to the user.
struct Error
{
    QString description;
};

// The hook script that ships with the application, or none.
std::optional<QString> bundledScript();

// Brings the installed script up to date with the shipped one, replacing it atomically with mode 0755 when
// their bytes differ. With `onlyIfInstalled`, nothing happens while no script is installed.
std::optional<Error> updateScript(const Paths& paths, bool onlyIfInstalled);

// Installs the script and registers the six events; every event ends with exactly one group of ours,
// after the groups of other tools.
std::optional<Error> install(const Paths& paths);

// The script is executable and all six events carry the exact command line.
bool isInstalled(const Paths& paths);

// Removal is load(), strip(), save(); the installed script stays.
// The settings object, or an empty one when the file is missing or empty; `read`, when given, receives the
// bytes it was read from (none for a missing file).
std::optional<Error> load(const Paths& paths, QJsonObject& settings, QByteArray* read = nullptr);
// A copy without any hook of ours; groups and events left empty go.
QJsonObject strip(const QJsonObject& settings);
// Writes the object back, pretty-printed with sorted keys, after backing up the current file as
// settings.json.bak-<unix seconds>; without the backup nothing is written. With `expected` (the bytes that
// load() read), the file is replaced only while it still holds them, so what another program wrote
// meanwhile is not lost.
std::optional<Error> save(const Paths& paths, const QJsonObject& settings,
    const std::optional<QByteArray>& expected = std::nullopt);

// The hook command of one event: the installed script's path quoted for the shell, then "claude" and the
// event name.
QString command(const Paths& paths, const QString& event);

} // namespace HookInstaller
