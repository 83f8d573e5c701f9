#pragma once

#include <QString>
#include <optional>

// What a prompt tells about its chat: the browser flag it sets or clears, and the task line it gives.
struct PromptLine
{
    std::optional<bool> browser; // none: the prompt says nothing about the browser
    std::optional<QString> task; // none: the task stays as it was
};

// Reads a UserPromptSubmit prompt: browser instructions are stripped down to the request after them, a
// browser disconnect clears the flag and gives no task, and the task is the first non-empty line (a message
// relayed from another session gets a fixed task text).
PromptLine parsePrompt(const QString& prompt);
