#pragma once

#include "store/SessionModel.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The store of every Claude Code session and of the notch panel's view state. For now it holds the static
// helpers that the intake, the views and the week report share.
class AgentStore
{
public:
    // --- Session model -------------------------------------------------------------------------------------



    // --- Answer line ---------------------------------------------------------------------------------------



    // --- Transcript readers --------------------------------------------------------------------------------



    // --- Project root --------------------------------------------------------------------------------------

    // The project folder of a chat: the folder whose encoded path names the transcript's folder, else the
    // nearest folder above `cwd` that holds ".git", else `cwd` unchanged. Only checks for existence.
    static QString projectRoot(const QString& cwd, const std::optional<QString>& transcript = std::nullopt);
    static QString encodeProjectPath(const QString& path);
};
