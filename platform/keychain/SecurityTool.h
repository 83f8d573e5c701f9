#pragma once

#include "platform/keychain/ClaudeLoginItem.h"

#include <QStringList>
#include <optional>

// Claude Code's login as a generic-password item of a keychain, reached only through the `security`
// command-line program (on macOS /usr/bin/security). The password is handed over as hexadecimal on the
// program's standard input, never on its command line.
class SecurityTool final : public ClaudeLoginItem
{
public:
    static constexpr auto defaultProgram = "/usr/bin/security";
    static constexpr auto service = "Claude Code-credentials";
    // Exit status of `security` for an item that does not exist.
    static constexpr int noSuchItem = 44;
    // Longest command line the interactive mode takes.
    static constexpr qsizetype maximumCommand = 4000;

    explicit SecurityTool(QString program = QString::fromLatin1(defaultProgram));

    Read read() override;
    bool write(const QString& data, const QString& account) override;
    bool remove() override;

    struct Output
    {
        std::optional<QString> text; // present only when the program exited with 0
        int status = -1; // -1 when it could not be run
    };
    Output security(
        const QStringList& arguments, const std::optional<QByteArray>& input = std::nullopt) const;

    // The parts of `security`'s printed forms, as pure functions.
    static std::optional<QString> accountFrom(const QString& attributes);
    static QString decodedPassword(const QString& printed);
    // The interactive command that stores `data` for `account`; none when the account holds characters that
    // would change the command, or the command is too long for the interactive mode.
    static std::optional<QByteArray> addCommand(const QString& data, const QString& account);

private:
    QString m_program;
};
