#pragma once

#include <QString>

// Where the application keeps its state and finds Claude Code's files. The state folder stands in for
// "~/Library/Application Support/Morvane" and follows the XDG variables, so tests (and their child processes)
// that point HOME and XDG_* at temporary folders see the same paths.
class Paths
{
public:
    // From HOME and the XDG variables of this process.
    static Paths fromEnvironment();

    Paths(QString home, QString dataHome, QString configHome, QString privateTemp);

    QString home() const { return m_home; }
    QString configHome() const { return m_configHome; }

    QString stateDir() const; // <data>/Morvane
    QString socketPath() const; // <state>/agent.sock
    QString sessionsFile() const; // <state>/sessions.json
    QString hookScript() const; // <state>/tav-hook.sh
    QString logHooksMarker() const; // <state>/log-hooks
    QString imagesDir() const; // pasted images, private to the user

    QString claudeDir() const; // ~/.claude
    QString claudeSettings() const; // ~/.claude/settings.json
    QString claudeProjects() const; // ~/.claude/projects
    QString claudeJson() const; // ~/.claude.json

    // Creates `path` with its parents and makes it private to the user (mode 0700), also when it already
    // existed; false when that fails, with errno telling why (ENOTDIR for a symbolic link or another file in
    // its place, EPERM for a folder of another user).
    static bool makePrivateDir(const QString& path);

    bool ensureStateDir() const { return makePrivateDir(stateDir()); }

    // Whether `path` is a folder of the user's own and not a symbolic link, without creating or changing it.
    static bool isOwnDir(const QString& path);

private:
    QString m_home;
    QString m_dataHome;
    QString m_configHome;
    QString m_privateTemp;
};
