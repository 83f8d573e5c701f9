/*
 * Turns the JSON input of a tool request into something to show: a single text, or questions with
 * their options.
 */
#include "store/ToolInput.h"

#include "store/text/JsonValues.h"

using namespace Qt::StringLiterals;

QString summarize(const QString& tool, const QJsonObject& input)
{
    // The order is the priority: with both "command" and "description" filled, the command wins.
    for (const QLatin1StringView key :
        { "command"_L1, "file_path"_L1, "path"_L1, "url"_L1, "pattern"_L1, "description"_L1 }) {
        const auto value = JsonValues::optionalString(input, key);
        // An empty string counts as missing, so a later key can still supply the text.
        if (value && !value->isEmpty())
            return *value;
    }
    return tool;
}

QList<AgentQuestion> parseQuestions(const QJsonObject& input)
{
    // A list with even one element that is not an object counts as absent.
    const auto objects = [](const QJsonObject& object, QLatin1StringView key) {
        return JsonValues::objectArray(object.value(key)).value_or(QList<QJsonObject>());
    };
    QList<AgentQuestion> questions;
    for (const QJsonObject& entry : objects(input, "questions"_L1)) {
        const auto text = JsonValues::optionalString(entry, "question"_L1);
        // Only a missing text drops the question; an empty one is kept, as is a question without
        // options.
        if (!text)
            continue;
        AgentQuestion question;
        question.text = *text;
        for (const QJsonObject& option : objects(entry, "options"_L1)) {
            const auto label = JsonValues::optionalString(option, "label"_L1);
            // Drops this option alone; the question and its other options stay.
            if (!label)
                continue;
            question.options.append({ *label, JsonValues::string(option, "description"_L1) });
        }
        question.header = JsonValues::string(entry, "header"_L1);
        question.multiSelect = JsonValues::boolean(entry, "multiSelect"_L1);
        questions.append(std::move(question));
    }
    return questions;
}
