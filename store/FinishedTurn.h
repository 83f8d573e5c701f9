#pragma once

#include <QString>
#include <optional>

class TitleIndex;

// What a transcript says once a turn has ended: the chat's title and its last reply, both taken from one read
// of the transcript's tail. Blocking; runs in detached work.
struct FinishedTurn
{
    std::optional<QString> title;
    std::optional<QString> lastReply;

    static FinishedTurn read(const QString& transcript, TitleIndex& index);
};
