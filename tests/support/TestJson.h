#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>

// JSON for test tables. Text that is not the JSON a test means ends the test program: a typo in a table would
// otherwise pass as an empty object.
namespace TestJson {

// An object written as JSON.
QJsonObject parsed(QByteArrayView json);

// An object written with single quotes for double ones, to keep the tables readable: {'a':1}.
QJsonObject object(const char* json);

// Any JSON value, a bare number or string included.
QJsonValue value(QByteArrayView json);

} // namespace TestJson
