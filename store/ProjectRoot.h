#pragma once

#include <QString>
#include <optional>

// The project folder of a chat: the folder whose encoded path names the transcript's folder, else the nearest
// folder above `cwd` that holds ".git", else `cwd` unchanged. Only checks for existence. The store and the
// week report file a chat under the same project through this one rule.
QString projectRoot(const QString& cwd, const std::optional<QString>& transcript = std::nullopt);

// The name Claude Code gives a project's transcript folder.
QString encodeProjectPath(const QString& path);
