#include "accounts/ClaudeLogin.h"

#include "platform/PrivateFile.h"
#include "platform/RegularFile.h"
#include "platform/keychain/ClaudeLoginItem.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const auto oauthKey = "claudeAiOauth"_L1;
const auto profileKey = "oauthAccount"_L1;

bool nonEmptyString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() && !value.toString().isEmpty();
}

} // namespace

ClaudeLogin::ClaudeLogin(ClaudeLoginItem& item, QString claudeJson)
    : m_item(item)
    , m_claudeJson(std::move(claudeJson))
{
}

std::optional<QJsonObject> ClaudeLogin::object(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> ClaudeLogin::text(const QJsonObject& object)
{
    // Qt's writer sorts keys, never escapes "/" and writes other characters as UTF-8.
    const QString written = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QString ascii;
    ascii.reserve(written.size());
    for (const QChar unit : written) {
        if (unit.unicode() > 127)
            ascii += u"\\u"_s + QStringLiteral("%1").arg(uint(unit.unicode()), 4, 16, QChar(u'0'));
        else
            ascii += unit;
    }
    return ascii;
}

ClaudeLogin::Live ClaudeLogin::live(const QString& account, const QString& json)
{
    Live live{ account, json, {}, {}, {}, false };
    const std::optional<QJsonObject> data = object(json);
    if (!data || !data->value(oauthKey).isObject())
        return live;
    const QJsonObject oauth = data->value(oauthKey).toObject();
    if (nonEmptyString(oauth, "accountUuid"_L1))
        live.uuid = oauth.value("accountUuid"_L1).toString();
    live.login = text(QJsonObject{ { oauthKey, oauth } }).value_or(QString());
    if (oauth.value("subscriptionType"_L1).isString())
        live.plan = oauth.value("subscriptionType"_L1).toString();
    live.signedIn = nonEmptyString(oauth, "accessToken"_L1) || nonEmptyString(oauth, "refreshToken"_L1);
    return live;
}

ClaudeLogin::Found ClaudeLogin::find() const
{
    const ClaudeLoginItem::Read read = m_item.read();
    switch (read.status) {
    case ClaudeLoginItem::Status::missing:
        return Found::none();
    case ClaudeLoginItem::Status::failed:
        return Found::failed();
    case ClaudeLoginItem::Status::found:
        break;
    }
    return Found::item(live(read.account, read.data));
}

std::optional<QString> ClaudeLogin::merged(const QString& newText, const std::optional<QString>& current)
{
    const std::optional<QJsonObject> incoming = object(newText);
    if (!incoming || !incoming->contains(oauthKey))
        return std::nullopt;
    QJsonObject result = current ? object(*current).value_or(QJsonObject()) : QJsonObject();
    result.insert(oauthKey, incoming->value(oauthKey));
    return text(result);
}

bool ClaudeLogin::write(const QString& text, const QString& account) const
{
    return m_item.write(text, account);
}

bool ClaudeLogin::putBack(const std::optional<Live>& previous) const
{
    const Found current = find();
    if (!previous) {
        if (current.kind == Found::Kind::none)
            return true;
        return m_item.remove();
    }
    if (current.isItem() && current.live.json == previous->json && current.live.account == previous->account)
        return true;
    if (!write(previous->json, previous->account))
        return false;
    const Found after = find();
    return after.isItem() && after.live.json == previous->json;
}

std::optional<QJsonObject> ClaudeLogin::readProfile() const
{
    QFile file(m_claudeJson);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QJsonObject> root = object(QString::fromUtf8(file.readAll()));
    if (!root || !root->value(profileKey).isObject())
        return std::nullopt;
    return root->value(profileKey).toObject();
}

std::optional<QString> ClaudeLogin::writeProfile(const QJsonObject& profile) const
{
    QFile file(m_claudeJson);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError)
        return error.errorString();
    if (!document.isObject())
        return u"The file is not a JSON object."_s;
    QJsonObject root = document.object();
    root.insert(profileKey, profile);
    // The file is Claude Code's own: replaced whole and atomically, and (it holds the account's profile)
    // private to the user from the first byte.
    if (!PrivateFile::replace(m_claudeJson, QJsonDocument(root).toJson(QJsonDocument::Indented)))
        return u"The file could not be replaced."_s;
    return std::nullopt;
}
