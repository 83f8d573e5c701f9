#include "store/ProjectRoot.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

QString encodeProjectPath(const QString& path)
{
    // Claude Code names a project's transcript folder after its path with every character that is neither a
    // letter nor a number replaced by "-"; replaced per code point, so a character outside the BMP gives one
    // "-".
    QString encoded;
    encoded.reserve(path.size());
    for (const char32_t c : path.toUcs4()) {
        if (QChar::isLetterOrNumber(c))
            encoded += QStringView(QChar::fromUcs4(c));
        else
            encoded += u'-';
    }
    return encoded;
}

QString projectRoot(const QString& cwd, const std::optional<QString>& transcript)
{
    std::optional<QString> expected;
    if (transcript)
        expected = QFileInfo(QFileInfo(*transcript).path()).fileName();

    // The working directory comes from hook input: a relative one names no folder of ours, and "." and ".."
    // pieces are resolved by the path's text alone, so the walk up always ends.
    if (QDir::isRelativePath(cwd))
        return cwd;
    QString folder = QDir::cleanPath(cwd);
    // Cleaning keeps ".." pieces above the root, where they name the root again.
    while (folder == "/.."_L1 || folder.startsWith("/../"_L1))
        folder.remove(0, 3);
    if (folder.isEmpty() || folder == "/"_L1)
        return cwd;

    std::optional<QString> withGit;
    while (!folder.isEmpty() && folder != "/"_L1) {
        if (expected && encodeProjectPath(folder) == *expected)
            return folder;
        if (!withGit && QFileInfo::exists(folder + "/.git"_L1))
            withGit = folder;
        const qsizetype slash = folder.lastIndexOf(u'/');
        folder = slash <= 0 ? QString() : folder.left(slash);
    }
    return withGit.value_or(cwd);
}
