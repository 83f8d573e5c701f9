#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

class ClaudeLoginItem;

// Claude Code's login: its login item (the credentials file on Linux, a keychain item through `security`
// elsewhere) and the "oauthAccount" profile in ~/.claude.json. The only code that touches either. Every
// operation blocks and runs on a worker thread. The tokens inside are never logged or shown.
class ClaudeLogin
{
public:
    // The login as found in Claude Code's item.
    struct Live
    {
        QString account; // the item's account name
        QString json; // the item's whole data; Claude Code's other entries stay in it
        QString login; // canonical text of {"claudeAiOauth": …}; empty when the data holds no such object
        std::optional<QString> uuid; // "accountUuid", when a non-empty string
        std::optional<QString> plan; // "subscriptionType", when a string
        bool signedIn = false; // a non-empty access or refresh token

        bool operator==(const Live&) const = default;
    };

    struct Found
    {
        enum class Kind { item, none, failed };
        Kind kind = Kind::failed;
        Live live; // for item

        static Found item(Live live) { return { Kind::item, std::move(live) }; }
        static Found none() { return { Kind::none, {} }; }
        static Found failed() { return { Kind::failed, {} }; }
        bool isItem() const { return kind == Kind::item; }
    };

    ClaudeLogin(ClaudeLoginItem& item, QString claudeJson);

    Found find() const;
    std::optional<QJsonObject> readProfile() const;
    // Replaces "oauthAccount" in ~/.claude.json, keeping every other entry; the error's text when it fails,
    // in which case the file is as it was.
    std::optional<QString> writeProfile(const QJsonObject& profile) const;
    bool write(const QString& text, const QString& account) const;
    // Restores the item to the login found before a switch (deletes it when there was none), and reads it
    // back to be sure.
    bool putBack(const std::optional<Live>& previous) const;

    static std::optional<QJsonObject> object(const QString& text);
    // Sorted keys, slashes as they are, and every UTF-16 unit above 127 as \uXXXX: pure ASCII, equal for
    // equal objects, so that logins compare as strings.
    static std::optional<QString> text(const QJsonObject& object);
    static Live live(const QString& account, const QString& json);
    // The current item's data with the new text's "claudeAiOauth"; none when the new text has none.
    static std::optional<QString> merged(const QString& newText, const std::optional<QString>& current);

private:
    ClaudeLoginItem& m_item;
    QString m_claudeJson;
};
