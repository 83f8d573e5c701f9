#include "store/AgentStore.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

QString AgentStore::encodeProjectPath(const QString& path)
{
    // Claude Code names a project's transcript folder after its path with every character that is neither a
    // letter nor a number replaced by "-"; replaced per code point, so a character outside the BMP gives one "-".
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

QString AgentStore::projectRoot(const QString& cwd, const std::optional<QString>& transcript)
{
    std::optional<QString> expected;
    if (transcript)
        expected = QFileInfo(QFileInfo(*transcript).path()).fileName();

    QString folder = QFileInfo(cwd).absoluteFilePath();
    if (folder == "/"_L1)
        return cwd;
    // Trailing slashes are not part of a folder's name.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);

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
