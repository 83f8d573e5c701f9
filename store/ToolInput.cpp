#include "store/ToolInput.h"

#include <QJsonArray>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace {

// A JSON array whose every element is an object; anything else, even one stray element, counts as absent.
std::optional<QList<QJsonObject>> objectList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    const QJsonArray array = value.toArray();
    objects.reserve(array.size());
    for (const QJsonValue element : array) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

} // namespace

QString summarize(const QString& tool, const QJsonObject& input)
{
    for (const QLatin1StringView key :
        { "command"_L1, "file_path"_L1, "path"_L1, "url"_L1, "pattern"_L1, "description"_L1 }) {
        const QJsonValue value = input.value(key);
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return tool;
}

QList<AgentQuestion> parseQuestions(const QJsonObject& input)
{
    QList<AgentQuestion> questions;
    for (const QJsonObject& entry : objectList(input.value("questions"_L1)).value_or(QList<QJsonObject>())) {
        const QJsonValue text = entry.value("question"_L1);
        if (!text.isString())
            continue;
        AgentQuestion question;
        question.text = text.toString();
        for (const QJsonObject& option :
            objectList(entry.value("options"_L1)).value_or(QList<QJsonObject>())) {
            const QJsonValue label = option.value("label"_L1);
            if (!label.isString())
                continue;
            const QJsonValue detail = option.value("description"_L1);
            question.options.append({ label.toString(), detail.isString() ? detail.toString() : QString() });
        }
        const QJsonValue header = entry.value("header"_L1);
        question.header = header.isString() ? header.toString() : QString();
        const QJsonValue multiSelect = entry.value("multiSelect"_L1);
        question.multiSelect = multiSelect.isBool() && multiSelect.toBool();
        questions.append(std::move(question));
    }
    return questions;
}
