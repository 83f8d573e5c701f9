/*
 * Recognises an installed copy of the program from its real path and builds the other paths on the
 * root found there. When the layout doesn't match, startCommand() falls back to the running file's
 * path.
 */
#include "platform/InstallFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

InstallFolder::InstallFolder(QString root)
    : m_root(std::move(root))
{
}

std::optional<InstallFolder> InstallFolder::containing(const QString& programPath)
{
    // Resolves links, so a start through current/bin is also seen under versions; empty when the
    // file doesn't exist.
    const QString real = QFileInfo(programPath).canonicalFilePath();
    if (real.isEmpty() || QFileInfo(real).fileName() != QLatin1StringView(program))
        return std::nullopt;
    QDir dir = QFileInfo(real).dir(); // .../versions/<version>/bin
    if (dir.dirName() != "bin"_L1 || !dir.cdUp())
        return std::nullopt;
    // For /opt/app/versions/1.2/bin this is /opt/app/versions/1.2, and the root becomes /opt/app.
    const QString versionDir = dir.absolutePath();
    if (!dir.cdUp() || dir.dirName() != "versions"_L1 || !dir.cdUp())
        return std::nullopt;
    InstallFolder install(dir.absolutePath());
    const QFileInfo current(install.currentLink());
    // A version that current doesn't point to is refused, since launcher() would start a different
    // one.
    if (!current.isSymLink() || current.canonicalFilePath() != versionDir)
        return std::nullopt;
    return install;
}

std::optional<InstallFolder> InstallFolder::ofThisProgram()
{
    return containing(QCoreApplication::applicationFilePath());
}

QString InstallFolder::versionsDir() const
{
    return m_root + "/versions"_L1;
}

QString InstallFolder::versionDir(const QString& version) const
{
    return versionsDir() + u'/' + version;
}

QString InstallFolder::currentLink() const
{
    return m_root + "/current"_L1;
}

QString InstallFolder::launcher() const
{
    // Through the link, so the path holds when current moves to another version.
    return currentLink() + "/bin/"_L1 + QLatin1StringView(program);
}

QString InstallFolder::startCommand()
{
    if (const std::optional<InstallFolder> install = ofThisProgram())
        return install->launcher();
    return QCoreApplication::applicationFilePath();
}
