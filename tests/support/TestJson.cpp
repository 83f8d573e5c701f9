/*
 * Parses the JSON text of test tables through one shared helper that aborts on a syntax error.
 */
#include "support/TestJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtGlobal>

namespace TestJson {

namespace {

QJsonDocument document(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON (%s): %s", qPrintable(error.errorString()), json.constData());
    return document;
}

} // namespace

QJsonObject parsed(QByteArrayView json)
{
    const QJsonDocument parsed = document(json.toByteArray());
    // Valid JSON such as [1] gets this far, and object() would turn it into an empty object.
    if (!parsed.isObject())
        qFatal("test JSON is not an object: %s", json.toByteArray().constData());
    return parsed.object();
}

QJsonObject object(const char* json)
{
    // Every single quote is swapped, so strings cannot hold a literal apostrophe.
    return parsed(QByteArray(json).replace('\'', '"'));
}

QJsonValue value(QByteArrayView json)
{
    // The brackets turn a bare 7 into [7], giving the parser an array at the top level.
    return document('[' + json.toByteArray() + ']').array().at(0);
}

} // namespace TestJson
