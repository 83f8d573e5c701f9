#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <optional>

// Reading the JSON that other programs write (hook envelopes, tool inputs, transcript lines): each key is
// read by the type it is expected to have, and a missing key or one of another type gives a fixed default. A
// value of the wrong type is never an error.
namespace JsonValues {

std::optional<QString> optionalString(const QJsonObject& object, QLatin1StringView key);
QString string(const QJsonObject& object, QLatin1StringView key, const QString& fallback = {});

std::optional<QJsonObject> optionalObject(const QJsonObject& object, QLatin1StringView key);
QJsonObject object(const QJsonObject& object, QLatin1StringView key);

QJsonArray array(const QJsonObject& object, QLatin1StringView key);

// An array whose elements are all objects; none when the value is not an array or holds anything else.
std::optional<QList<QJsonObject>> objectArray(const QJsonValue& value);

// Only the JSON literals true and false count: 1, "true" and null give the fallback.
bool boolean(const QJsonObject& object, QLatin1StringView key, bool fallback = false);

// A JSON number (integer or not); the fallback for anything else.
double number(const QJsonObject& object, QLatin1StringView key, double fallback = 0);

// A JSON number with no fractional part that fits 64 bits; the fallback for anything else.
qint64 integer(const QJsonObject& object, QLatin1StringView key, qint64 fallback = 0);

// One line of JSON that must be an object. Invalid UTF-8 inside it is read as U+FFFD rather than losing the
// whole line.
std::optional<QJsonObject> parseObject(QByteArrayView json);

// Deep equality: objects by their keys whatever the order, arrays element by element, numbers by value (1 and
// 1.0 are equal), and a Boolean never equals a number.
bool equal(const QJsonValue& a, const QJsonValue& b);
bool equal(const QJsonObject& a, const QJsonObject& b);

} // namespace JsonValues
