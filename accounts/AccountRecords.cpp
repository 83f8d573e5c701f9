#include "accounts/AccountRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

QString SavedLogin::label() const
{
    const QStringList pieces = email.split(u'@', Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        return pieces.first();
    if (!name.isEmpty())
        return name;
    return uuid.left(6);
}

bool SavedLogin::loginExpired(const QDateTime& now) const
{
    const QJsonDocument document = QJsonDocument::fromJson(credentials.toUtf8());
    const QJsonValue oauth = document.object().value("claudeAiOauth"_L1);
    if (!document.isObject() || !oauth.isObject())
        return false;
    const QJsonObject login = oauth.toObject();
    const auto emptyString = [&](QLatin1StringView key) {
        return login.value(key).isString() && login.value(key).toString().isEmpty();
    };
    if (emptyString("accessToken"_L1) && emptyString("refreshToken"_L1))
        return true;
    const QJsonValue expiry = login.value("refreshTokenExpiresAt"_L1);
    return expiry.isDouble() && expiry.toDouble() / 1000 < double(now.toMSecsSinceEpoch()) / 1000;
}

QJsonObject SavedLogin::toJson() const
{
    return { { u"uuid"_s, uuid }, { u"email"_s, email }, { u"name"_s, name }, { u"plan"_s, plan },
        { u"credentials"_s, credentials }, { u"profile"_s, profile }, { u"savedAt"_s, savedAt } };
}

std::optional<SavedLogin> SavedLogin::fromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    for (const auto key : { "uuid"_L1, "email"_L1, "name"_L1, "plan"_L1, "credentials"_L1, "profile"_L1 })
        if (!object.value(key).isString())
            return std::nullopt;
    if (!object.value("savedAt"_L1).isDouble())
        return std::nullopt;
    const auto text = [&](QLatin1StringView key) { return object.value(key).toString(); };
    return SavedLogin{ text("uuid"_L1), text("email"_L1), text("name"_L1), text("plan"_L1),
        text("credentials"_L1), text("profile"_L1), object.value("savedAt"_L1).toDouble() };
}

QByteArray SavedLogin::encode(const QList<SavedLogin>& list)
{
    QJsonArray array;
    for (const SavedLogin& saved : list)
        array.append(saved.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<SavedLogin>> SavedLogin::decode(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<SavedLogin> list;
    for (const QJsonValue& value : document.array()) {
        const std::optional<SavedLogin> saved = fromJson(value);
        if (!saved)
            return std::nullopt;
        list.append(*saved);
    }
    return list;
}

QJsonObject SeenUsage::toJson() const
{
    QJsonObject object;
    const auto put = [&](const char* key, const std::optional<double>& value) {
        if (value)
            object.insert(QLatin1StringView(key), *value);
    };
    put("session", session);
    put("sessionReset", sessionReset);
    put("weekly", weekly);
    put("weeklyReset", weeklyReset);
    return object;
}

SeenUsage SeenUsage::fromJson(const QJsonObject& object)
{
    const auto get = [&](const char* key) -> std::optional<double> {
        const QJsonValue value = object.value(QLatin1StringView(key));
        return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
    };
    return { get("session"), get("sessionReset"), get("weekly"), get("weeklyReset") };
}
