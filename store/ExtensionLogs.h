#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Blocking readers of the Claude Code extension's logs in VS Code and the editors built on it; like the
// transcript readers they read bounded tails, hold no state and run only in detached work.

// The extension logs of every editor window written to less than `within` seconds ago, under the user's
// configuration folder, or under `configFolder` at `now`.
QStringList claudeExtensionLogs(double within);
QStringList claudeExtensionLogs(double within, const QString& configFolder, const QDateTime& now);

// Whether one of the logs records the start of the tool call `callID`, that is, the editor took its answer.
bool toolStarted(const QString& callID, const QStringList& logs);

// Whether Claude Code, according to a log, refused the hook's answer for `tool` at `after` or later.
bool hookRefused(const QStringList& logs, const QString& tool, const QDateTime& after);
