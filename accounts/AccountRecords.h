#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One saved Claude login. Its credentials hold tokens: never logged or shown.
struct SavedLogin
{
    QString uuid; // "accountUuid" of the login
    QString email; // "emailAddress" of its profile; empty until a matching profile was seen
    QString name; // "displayName" of its profile
    QString plan; // "subscriptionType" of the login
    QString credentials; // canonical text of {"claudeAiOauth": …}
    QString profile; // the "oauthAccount" object of ~/.claude.json, as JSON text with sorted keys
    double savedAt = 0; // seconds since 1970

    bool operator==(const SavedLogin&) const = default;

    // The short name shown for the account.
    QString label() const;
    // Whether the saved login can no longer be used at `now`.
    bool loginExpired(const QDateTime& now) const;

    QJsonObject toJson() const;
    static std::optional<SavedLogin> fromJson(const QJsonValue& value); // all seven keys required
    static QByteArray encode(const QList<SavedLogin>& list);
    static std::optional<QList<SavedLogin>> decode(
        const QByteArray& data); // none when any record is unreadable
};

// The usage last seen for one account, in percent and seconds since 1970.
struct SeenUsage
{
    std::optional<double> session;
    std::optional<double> sessionReset;
    std::optional<double> weekly;
    std::optional<double> weeklyReset;

    bool operator==(const SeenUsage&) const = default;

    QJsonObject toJson() const; // only the keys present
    static SeenUsage fromJson(const QJsonObject& object);
};
