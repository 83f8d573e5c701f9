#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QString fromXdg(const char* variable, const QString& fallback)
{
    // The XDG base directory rules ignore relative values.
    const QString value = qEnvironmentVariable(variable);
    return value.startsWith(u'/') ? value : fallback;
}

} // namespace

Paths Paths::fromEnvironment()
{
    const QString home = QDir::homePath();
    const QString cache = fromXdg("XDG_CACHE_HOME", home + "/.cache"_L1);
    return Paths(home, fromXdg("XDG_DATA_HOME", home + "/.local/share"_L1),
        fromXdg("XDG_CONFIG_HOME", home + "/.config"_L1), fromXdg("XDG_RUNTIME_DIR", cache));
}

Paths::Paths(QString home, QString dataHome, QString configHome, QString privateTemp)
    : m_home(std::move(home))
    , m_dataHome(std::move(dataHome))
    , m_configHome(std::move(configHome))
    , m_privateTemp(std::move(privateTemp))
{
}

QString Paths::stateDir() const
{
    return m_dataHome + "/Morvane"_L1;
}

QString Paths::socketPath() const
{
    return stateDir() + "/agent.sock"_L1;
}

QString Paths::sessionsFile() const
{
    return stateDir() + "/sessions.json"_L1;
}

QString Paths::hookScript() const
{
    return stateDir() + "/tav-hook.sh"_L1;
}

QString Paths::logHooksMarker() const
{
    return stateDir() + "/log-hooks"_L1;
}

QString Paths::imagesDir() const
{
    return m_privateTemp + "/MorvaneImages"_L1;
}

QString Paths::claudeDir() const
{
    return m_home + "/.claude"_L1;
}

QString Paths::claudeSettings() const
{
    return claudeDir() + "/settings.json"_L1;
}

QString Paths::claudeProjects() const
{
    return claudeDir() + "/projects"_L1;
}

QString Paths::claudeJson() const
{
    return m_home + "/.claude.json"_L1;
}

bool Paths::makePrivateDir(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    // lstat, so a symbolic link planted in place of the folder is refused rather than followed.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    return (info.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}
