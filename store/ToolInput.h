#pragma once

#include "store/SessionModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// The one-line summary of a tool request: its first non-empty string among "command", "file_path", "path",
// "url", "pattern" and "description", else the tool's name.
QString summarize(const QString& tool, const QJsonObject& input);

// The questions of an AskUserQuestion input, in order; malformed questions and options are left out.
QList<AgentQuestion> parseQuestions(const QJsonObject& input);
