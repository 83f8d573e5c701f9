#pragma once

#include <QString>
#include <optional>

// A self-contained install of Wendary, the only kind that updates itself:
//
//     <root>/current -> versions/<version>     (a symbolic link, swapped atomically by an update)
//     <root>/versions/<version>/bin/Corvath    (one unpacked release each)
//
// The login item and a relaunch start <root>/current/bin/Corvath, so they always run the newest version.
// A build tree or a program installed by other means is no such install.
class InstallFolder
{
public:
    static constexpr const char* program = "Corvath";

    explicit InstallFolder(QString root);

    // The install whose current version holds `programPath`, or none.
    static std::optional<InstallFolder> containing(const QString& programPath);
    static std::optional<InstallFolder> ofThisProgram();

    QString root() const { return m_root; }
    QString versionsDir() const; // <root>/versions
    QString versionDir(const QString& version) const; // <root>/versions/<version>
    QString currentLink() const; // <root>/current
    QString launcher() const; // <root>/current/bin/Corvath

    // The program that starts this application: the install's launcher when there is an install, else this
    // executable itself.
    static QString startCommand();

private:
    QString m_root;
};
