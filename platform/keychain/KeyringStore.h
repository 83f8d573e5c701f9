#pragma once

#include "platform/keychain/SecretStore.h"

#include <QString>

// The secret in the desktop's Secret Service (GNOME Keyring, KWallet) through QtKeychain. There is no
// clear-text fallback: without a Secret Service every call fails.
class KeyringStore final : public SecretStore
{
public:
    KeyringStore(QString service, QString key);

    Loaded load() override;
    bool save(const QByteArray& data) override;
    bool remove() override;

private:
    QString m_service;
    QString m_key;
};
