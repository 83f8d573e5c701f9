#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QString fromXdg(const char* variable, const QString& fallback)
{
    // The XDG base directory rules ignore relative values.
    const QString value = qEnvironmentVariable(variable);
    return value.startsWith(u'/') ? value : fallback;
}

QString userDatabaseHome()
{
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return QString::fromLocal8Bit(found->pw_dir);
    return QDir::homePath();
}

} // namespace

Paths Paths::fromEnvironment()
{
    // $HOME, as Claude Code itself follows it; the user database's entry only when it is unset (Qt would
    // take the root folder then).
    const QString home = qEnvironmentVariableIsEmpty("HOME") ? userDatabaseHome() : QDir::homePath();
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

bool Paths::isOwnDir(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid();
}

bool Paths::makePrivateDir(const QString& path)
{
    errno = 0;
    if (!QDir().mkpath(path)) {
        // mkdir's "File exists" here means something other than a folder stands in the way.
        if (errno == 0 || errno == EEXIST)
            errno = ENOTDIR;
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    // lstat, so a symbolic link planted in place of the folder is refused rather than followed.
    if (::lstat(native.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (info.st_uid != ::getuid()) {
        errno = EPERM;
        return false;
    }
    return (info.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}
