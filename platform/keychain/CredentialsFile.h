#pragma once

#include "platform/PrivateFile.h"
#include "platform/keychain/ClaudeLoginItem.h"

// Claude Code's login on Linux: the file ~/.claude/.credentials.json, private to the user. It is only ever
// replaced whole and atomically, so it holds either the old login or the new one, never neither.
class CredentialsFile final : public ClaudeLoginItem
{
public:
    explicit CredentialsFile(QString path);

    Read read() override;
    bool write(const QString& data, const QString& account) override;
    bool remove() override;

    QString path() const { return m_path; }

    // For tests that end the process at each step of a write.
    void setStepHook(std::function<void(PrivateFile::Step)> hook) { m_stepHook = std::move(hook); }

private:
    QString m_path;
    std::function<void(PrivateFile::Step)> m_stepHook;
};
