#pragma once

#include "accounts/Accounts.h"
#include "platform/fakes/FakeClock.h"
#include "platform/fakes/FakeSettings.h"
#include "platform/fakes/ManualExecutor.h"
#include "platform/keychain/CredentialsFile.h"
#include "platform/keychain/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

// Our saved-logins item in memory, with failures on demand and a count of writes.
class FakeSecretStore final : public SecretStore
{
public:
    Loaded load() override
    {
        ++loads;
        if (failLoads > 0) {
            --failLoads;
            return { Status::failed, {} };
        }
        return data ? Loaded{ Status::ok, *data } : Loaded{ Status::notFound, {} };
    }
    bool save(const QByteArray& bytes) override
    {
        ++writes;
        if (failSaves)
            return false;
        data = bytes;
        return true;
    }
    bool remove() override
    {
        ++writes;
        data.reset();
        return true;
    }

    std::optional<QByteArray> data;
    int failLoads = 0;
    bool failSaves = false;
    int loads = 0;
    int writes = 0;
};

// Claude Code's credentials file in a temporary home, with failures on demand.
class ScriptedLoginItem final : public ClaudeLoginItem
{
public:
    explicit ScriptedLoginItem(const QString& path)
        : file(path)
    {
    }
    Read read() override
    {
        if (failReads)
            return { Status::failed, {}, {} };
        return file.read();
    }
    bool write(const QString& data, const QString& account) override
    {
        ++writes;
        accounts.append(account);
        if (failWriteNumber == writes)
            return false;
        return file.write(mangle && writes == 1 ? data + u' ' : data, account);
    }
    bool remove() override { return file.remove(); }

    CredentialsFile file;
    bool failReads = false;
    bool mangle = false; // the first write keeps something else than asked
    int failWriteNumber = 0; // the write with this number fails
    int writes = 0;
    QStringList accounts;
};

inline QString loginText(const QString& uuid, const QString& access = QStringLiteral("sk-ant-oat01-SECRET"),
    const QString& extra = {})
{
    return QStringLiteral(
        R"({"claudeAiOauth":{"accessToken":"%1","accountUuid":"%2","refreshToken":"sk-ant-ort01-SECRET"%3}})")
        .arg(access, uuid, extra);
}

struct AccountsRig
{
    QTemporaryDir home;
    FakeClock clock;
    ManualExecutor executor;
    FakeSettings settings;
    FakeSecretStore store;
    ScriptedLoginItem item{ home.path() + QStringLiteral("/.claude/.credentials.json") };
    ClaudeLogin claude{ item, home.path() + QStringLiteral("/.claude.json") };
    std::optional<QString> cli;
    QList<Accounts::Message> messages;
    Accounts accounts{ claude, store, settings, clock, executor, [this] { return cli; } };

    AccountsRig(bool consent = true)
    {
        if (consent)
            settings.setValue(QStringLiteral("accountSwitching"), true);
        accounts.setMessageSink([this](const Accounts::Message& m) { messages.append(m); });
    }

    void signInAs(const QString& uuid, const QString& email = {},
        const QString& access = QStringLiteral("sk-ant-oat01-SECRET"))
    {
        item.file.write(loginText(uuid, access), {});
        QFile profile(home.path() + QStringLiteral("/.claude.json"));
        profile.open(QIODevice::WriteOnly | QIODevice::Truncate);
        profile.write(QStringLiteral(R"({"oauthAccount":{"accountUuid":"%1","emailAddress":"%2"}})")
                          .arg(uuid, email)
                          .toUtf8());
    }

    QString current() { return item.file.read().data; }

    void sync()
    {
        accounts.sync({});
        executor.runAll();
    }

    // Saves one login per identifier, in that order, by signing in with each and syncing.
    void saveLogins(const QStringList& uuids)
    {
        for (const QString& uuid : uuids) {
            signInAs(uuid, uuid + QStringLiteral("@x.io"));
            sync();
        }
    }
};
