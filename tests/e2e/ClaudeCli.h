#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The pinned Claude Code CLI that scripts/setup.sh installs into the build tree, run against a loopback API
// stand-in in a home of the test's own.
namespace ClaudeCli {

// The installed program, or an empty string when it is not there.
inline QString program()
{
    const QString path = QStringLiteral(CORVATH_SOURCE_DIR "/build/claude-code/node_modules/.bin/claude");
    return QFileInfo(path).isExecutable() ? path : QString();
}

inline QString skipReason()
{
    return QStringLiteral("the Claude Code CLI is not installed in build/claude-code (run scripts/setup.sh)");
}

// The environment of one run: `home` as HOME and XDG base, the API at `baseUrl` with a dummy key, and none of
// the caller's Claude Code or proxy variables.
inline QProcessEnvironment environment(const QString& home, const QString& baseUrl)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (name.startsWith(QLatin1String("CLAUDE")) || name.startsWith(QLatin1String("ANTHROPIC"))
            || name.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive))
            env.remove(name);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("ANTHROPIC_BASE_URL"), baseUrl);
    env.insert(QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-ant-dummy-key-for-tests"));
    env.insert(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1"));
    env.insert(QStringLiteral("DISABLE_AUTOUPDATER"), QStringLiteral("1"));
    return env;
}

// A print-mode run of `prompt` in `folder`, not yet started.
inline void prepare(QProcess& process, const QString& home, const QString& folder, const QString& baseUrl,
    const QString& prompt, const QStringList& extraArguments = {})
{
    process.setProgram(program());
    process.setArguments(QStringList{ QStringLiteral("-p"), prompt } + extraArguments);
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment(home, baseUrl));
}

} // namespace ClaudeCli
