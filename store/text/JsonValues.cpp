#include "store/text/JsonValues.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

namespace JsonValues {

std::optional<QString> optionalString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString string(const QJsonObject& object, QLatin1StringView key, const QString& fallback)
{
    return optionalString(object, key).value_or(fallback);
}

std::optional<QJsonObject> optionalObject(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

QJsonObject object(const QJsonObject& object, QLatin1StringView key)
{
    return optionalObject(object, key).value_or(QJsonObject());
}

QJsonArray array(const QJsonObject& object, QLatin1StringView key)
{
    return object.value(key).toArray();
}

std::optional<QList<QJsonObject>> objectArray(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray elements = value.toArray();
    QList<QJsonObject> objects;
    objects.reserve(elements.size());
    for (const QJsonValue& element : elements) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

bool boolean(const QJsonObject& object, QLatin1StringView key, bool fallback)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

double number(const QJsonObject& object, QLatin1StringView key, double fallback)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : fallback;
}

namespace {

// Qt keeps a JSON number without a fractional part as a 64-bit integer when it fits, else as a double.
bool holdsInteger(const QJsonValue& value)
{
    return value.toVariant().typeId() == QMetaType::LongLong;
}

} // namespace

qint64 integer(const QJsonObject& object, QLatin1StringView key, qint64 fallback)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() && holdsInteger(value) ? value.toInteger() : fallback;
}

std::optional<QJsonObject> parseObject(QByteArrayView json)
{
    const QByteArray bytes = json.toByteArray();
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::IllegalUTF8String)
        document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool equal(const QJsonObject& a, const QJsonObject& b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || !equal(it.value(), other.value()))
            return false;
    }
    return true;
}

bool equal(const QJsonValue& a, const QJsonValue& b)
{
    if (a.type() != b.type())
        return false; // Bool and Double are distinct types, so true never equals 1
    switch (a.type()) {
    case QJsonValue::Double:
        // Two integers compare exactly, beyond the 53 bits a double holds.
        if (holdsInteger(a) && holdsInteger(b))
            return a.toInteger() == b.toInteger();
        return a.toDouble() == b.toDouble();
    case QJsonValue::Object:
        return equal(a.toObject(), b.toObject());
    case QJsonValue::Array: {
        const QJsonArray left = a.toArray();
        const QJsonArray right = b.toArray();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!equal(left.at(i), right.at(i)))
                return false;
        }
        return true;
    }
    case QJsonValue::Bool:
        return a.toBool() == b.toBool();
    case QJsonValue::String:
        return a.toString() == b.toString();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    }
    return false;
}

} // namespace JsonValues
