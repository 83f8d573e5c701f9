#include "store/ProjectRoot.h"

#include <QDir>
#include <QFileInfo>
#include <climits>

using namespace Qt::StringLiterals;

namespace {

// Claude Code names a project's transcript folder after its path with every character that is neither a
// letter nor a number replaced by "-"; replaced per code point, so a character outside the BMP gives one "-".
// When `ends` is given, it receives for every index of `path` the length of the encoding of the text before
// it.
QString encode(const QString& path, QList<qsizetype>* ends)
{
    QString encoded;
    encoded.reserve(path.size());
    if (ends)
        ends->resize(path.size() + 1);
    for (qsizetype at = 0; at < path.size();) {
        if (ends)
            (*ends)[at] = encoded.size();
        char32_t c = path[at].unicode();
        qsizetype width = 1;
        if (path[at].isHighSurrogate() && at + 1 < path.size() && path[at + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(path[at], path[at + 1]);
            width = 2;
            if (ends)
                (*ends)[at + 1] = encoded.size();
        }
        if (QChar::isLetterOrNumber(c))
            encoded += QStringView(QChar::fromUcs4(c));
        else
            encoded += u'-';
        at += width;
    }
    if (ends)
        (*ends)[path.size()] = encoded.size();
    return encoded;
}

} // namespace

QString encodeProjectPath(const QString& path)
{
    return encode(path, nullptr);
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
    qsizetype above = 0;
    while (QStringView(folder).mid(above) == "/.."_L1 || QStringView(folder).mid(above).startsWith("/../"_L1))
        above += 3;
    folder.remove(0, above);
    if (folder.isEmpty() || folder == "/"_L1)
        return cwd;

    // The input may be megabytes long, so each step up costs no more than its own piece: the folder is a
    // prefix of `folder`, and its encoded name the matching prefix of the whole path's encoding (encoding
    // goes code point by code point, and a piece always ends at a slash).
    QList<qsizetype> encodedEnds;
    const QString encoded = expected ? encode(folder, &encodedEnds) : QString();

    std::optional<qsizetype> withGit;
    qsizetype end = folder.size();
    while (end > 0) {
        const QStringView here = QStringView(folder).left(end);
        if (expected && encodedEnds[end] == expected->size()
            && QStringView(encoded).left(encodedEnds[end]) == *expected)
            return here.toString();
        // A path longer than the system takes names no file (each character is at least one byte of it).
        if (!withGit && end + 5 < PATH_MAX && QFileInfo::exists(here + "/.git"_L1))
            withGit = end;
        end = here.lastIndexOf(u'/');
    }
    return withGit ? folder.left(*withGit) : cwd;
}
