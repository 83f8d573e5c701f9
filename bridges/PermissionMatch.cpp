/*
 * Decides whether the texts of a dialog belong to one permission request. The constructor reduces
 * the tool's input to a subject and a capped word list. matches() then compares by kind: the exact
 * address, the words of the command box, or the file heading with its folder line. When the dialog
 * lacks the part such a comparison needs, and for search queries, control falls to isShown(), a
 * tolerant word count over all leaves. Absolute paths are compared in the form plain() gives them,
 * so different spellings of one path agree.
 */
#include "bridges/PermissionMatch.h"

#include "bridges/SpacesAndTabs.h"
#include "store/text/JsonValues.h"
#include "store/text/LastPathComponent.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QSet>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace {

// A user-perceived character belongs to a word when its first code point is a letter or a number, so a letter
// keeps its combining marks.
bool isWordCharacter(QStringView cluster)
{
    // Needs a non-empty cluster, which words() ensures. A surrogate pair has to be joined first,
    // since neither half alone is a letter or number.
    const char32_t first = cluster.size() >= 2 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate()
        ? QChar::surrogateToUcs4(cluster[0], cluster[1])
        : cluster[0].unicode();
    return QChar::isLetterOrNumber(first);
}

// User-perceived characters: a letter outside the Basic Multilingual Plane or with its marks counts once.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

QStringList PermissionMatch::words(QStringView text)
{
    const QString lower = text.toString().toLower();
    QStringList words;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
    qsizetype wordStart = -1;
    qsizetype start = 0;
    while (start < lower.size()) {
        qsizetype end = finder.toNextBoundary();
        // Without a further boundary the rest of the text is taken as one cluster, so `start`
        // advances on each pass and the loop ends.
        if (end == -1 || end <= start)
            end = lower.size();
        const bool inWord = isWordCharacter(QStringView(lower).sliced(start, end - start));
        if (inWord && wordStart < 0)
            wordStart = start;
        // The word ends before this cluster. For "git push --force" the result is "git", "push",
        // "force"; the spaces and dashes only separate.
        if (!inWord && wordStart >= 0) {
            words.append(lower.sliced(wordStart, start - wordStart));
            wordStart = -1;
        }
        start = end;
    }
    // A word that runs to the end of the text has no separator after it and is added here.
    if (wordStart >= 0)
        words.append(lower.sliced(wordStart));
    return words;
}

PermissionMatch::PermissionMatch(const QString& tool, const QJsonObject& input)
{
    using Kind = Subject::Kind;
    // A notebook path stands in only when there is no file path entry at all.
    const auto path = input.contains("file_path"_L1) ? JsonValues::optionalString(input, "file_path"_L1)
                                                     : JsonValues::optionalString(input, "notebook_path"_L1);

    std::optional<QString> text;
    Kind kind = Kind::other;
    if (tool == "Bash"_L1) {
        kind = Kind::command;
        text = JsonValues::optionalString(input, "command"_L1);
    } else if (tool == "WebFetch"_L1) {
        kind = Kind::url;
        text = JsonValues::optionalString(input, "url"_L1);
    } else if (tool == "WebSearch"_L1) {
        kind = Kind::query;
        text = JsonValues::optionalString(input, "query"_L1);
    } else if (tool == "Write"_L1 || tool == "Edit"_L1 || tool == "MultiEdit"_L1 || tool == "NotebookEdit"_L1
        || tool == "Read"_L1) {
        kind = Kind::file;
        text = path;
    }
    // The subject stays `other` when the argument is missing, even for a known tool, and m_words
    // stays unset.
    if (kind == Kind::other || !text)
        return;

    // The subject keeps the full text while the word list is cut to 60, so the command comparison
    // in matches() still sees words beyond the cap.
    m_subject = Subject{ kind, *text };
    // A dialog shows a file by its name and its folder separately, so only the name's words are expected.
    QStringList taken = words(kind == Kind::file ? lastPathComponent(*text) : *text);
    if (taken.size() > maxWords)
        taken.resize(maxWords);
    if (!taken.isEmpty())
        m_words = std::move(taken);
}

namespace {

// The dialog's question: the first text that is not a button and ends with a question mark.
qsizetype headingIndex(const QList<PermissionMatch::Leaf>& leaves)
{
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        if (!leaves[i].isButton && trimSpacesAndTabs(leaves[i].text).endsWith(u'?'))
            return i;
    }
    return -1;
}

// The texts after the heading, up to the next button.
std::optional<QStringList> afterHeading(const QList<PermissionMatch::Leaf>& leaves)
{
    const qsizetype heading = headingIndex(leaves);
    if (heading < 0)
        return std::nullopt;
    QStringList texts;
    for (qsizetype i = heading + 1; i < leaves.size() && !leaves[i].isButton; ++i)
        texts.append(leaves[i].text);
    return texts;
}

bool isDigits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// Whether the dialog's file heading names the request's file in its folder; none when the dialog has no
// heading to judge by.
std::optional<bool> fileShown(
    const QList<PermissionMatch::Leaf>& leaves, const QString& path, const QString& folder)
{
    const qsizetype heading = headingIndex(leaves);
    if (heading < 0)
        return std::nullopt;
    QString title;
    // The heading may be split over several leaves, so everything before the question is joined
    // without separators. "Allow write to " and "notes.md?" become "Allow write to notes.md".
    for (qsizetype i = 0; i < heading; ++i)
        title += leaves[i].text;
    const QString& question = leaves[heading].text;
    title += question.endsWith(u'?') ? question.chopped(1) : question;
    title = trimSpacesAndTabs(title);
    const QString name = lastPathComponent(path);
    // The space before the name makes it match as a whole: a heading ending in "my-notes.md" does
    // not pass for "notes.md".
    if (!title.endsWith(u' ' + name) && title != name)
        return false;

    QStringList details;
    for (qsizetype i = heading + 1; i < leaves.size() && !leaves[i].isButton; ++i) {
        const QString& piece = leaves[i].text;
        // A diff or an explanation begins: the folder line is over.
        if (piece == u"\u2212"_s || piece == u"+"_s || (piece.contains(u' ') && piece.endsWith(u'.'))
            || isDigits(piece))
            break;
        details.append(piece);
    }

    const QString plainPath = PermissionMatch::plain(path);
    const qsizetype slash = plainPath.lastIndexOf(u'/');
    // A file directly under the root has its only slash at 0 and gets "/", not an empty directory.
    const QString directory = slash > 0 ? plainPath.left(slash) : slash == 0 ? u"/"_s : QString();
    std::optional<QString> plainFolder;
    std::optional<QString> relative;
    if (!folder.isEmpty()) {
        plainFolder = PermissionMatch::plain(folder);
        // The slash added to both sides makes the test respect component borders: folder "/w/app"
        // contains "/w/app/src", giving "src", but not "/w/application". A file in the folder
        // itself gives an empty relative path.
        if (QString(directory + u'/').startsWith(QString(*plainFolder + u'/'))) {
            QString rest = directory.mid(plainFolder->size());
            while (rest.startsWith(u'/'))
                rest.remove(0, 1);
            while (rest.endsWith(u'/'))
                rest.chop(1);
            relative = rest;
        }
    }

    const QString joined = details.join(QString());
    // The details hold the file name, so they are read as a whole path up to the end of that name.
    // A relative one is resolved against the project folder: "src/" and "notes.md" under "/w/app"
    // become "/w/app/src/notes.md". With no folder known, matching the end of the path from a
    // slash on is enough.
    if (const qsizetype at = joined.indexOf(name); at >= 0) {
        const QString shown = trimSpacesAndTabs(QStringView(joined).first(at + name.size()));
        if (shown.startsWith(u'/') || shown.startsWith(u'~'))
            return PermissionMatch::plain(shown) == plainPath;
        if (!plainFolder)
            return shown == plainPath || plainPath.endsWith(u'/' + shown);
        return PermissionMatch::plain(*plainFolder + u'/' + shown) == plainPath;
    }

    QString shownDirectory;
    // No file name was shown, so the leading pieces can only be a folder. A piece with a space, a
    // final full stop or nothing but symbols ends it.
    for (const QString& piece : std::as_const(details)) {
        if (piece.contains(u' ') || piece.endsWith(u'.'))
            break;
        if (std::none_of(
                piece.begin(), piece.end(), [](QChar c) { return c.isLetterOrNumber() || c == u'/'; }))
            break;
        shownDirectory += piece;
    }
    if (shownDirectory.isEmpty())
        return true; // the heading named the file and no folder line is shown
    // "src/" becomes "src" to agree with `relative`, which has no outer slashes; a lone "/" is
    // kept as the root.
    if (shownDirectory.size() >= 2 && shownDirectory.endsWith(u'/'))
        shownDirectory.chop(1);
    if (shownDirectory.startsWith(u'/') || shownDirectory.startsWith(u'~'))
        return PermissionMatch::plain(shownDirectory) == directory;
    if (relative)
        return shownDirectory == *relative;
    // Reached when there is no project folder or the file lies outside it, so only the end of the
    // directory can be compared.
    return directory.endsWith(u'/' + shownDirectory);
}

} // namespace

bool PermissionMatch::isShown(const QString& text) const
{
    // Without words there is nothing to look for, so the text is accepted.
    if (!m_words)
        return true;
    const QStringList shown = words(text);
    const QSet<QString> set(shown.begin(), shown.end());
    const QString together = shown.join(QString());
    qsizetype found = 0;
    for (const QString& word : *m_words) {
        // `together` finds words broken up by the dialog: "pri" and "ntf" join to "printf".
        // Shorter words must stand alone, because "rm" would also be found inside "format".
        if (set.contains(word) || (characterCount(word) >= 4 && together.contains(word)))
            ++found;
    }
    // Of 10 words 9 suffice, but 8 of 9 fall short of 8.1, so a request with fewer than ten words
    // needs them all.
    return double(found) >= 0.9 * double(m_words->size());
}

bool PermissionMatch::matches(const QList<Leaf>& leaves, const QString& folder) const
{
    using Kind = Subject::Kind;
    switch (m_subject.kind) {
    case Kind::url:
        // The address may be spread over several leaves, which are joined without separators and
        // must then equal it exactly.
        if (const std::optional<QStringList> after = afterHeading(leaves))
            return trimSpacesAndTabs(after->join(QString())) == m_subject.text;
        break;
    case Kind::command: {
        const auto box
            = std::find_if(leaves.begin(), leaves.end(), [](const Leaf& leaf) { return leaf.isCommandBox; });
        // Without a filled command box the looser word check below decides; with one, the box
        // alone does.
        if (box == leaves.end() || box->text.isEmpty())
            break;
        const QStringList shown = words(box->text);
        const QStringList command = words(m_subject.text);
        if (shown == command)
            return true;
        // Below 20 words the box is taken to show the whole command, so a difference means another
        // request.
        if (shown.size() < 20)
            return false;
        // A long command is cut in the box, possibly inside its last word.
        const qsizetype whole = shown.size() - 1;
        // The last shown word is ignored as possibly cut. With 25 words shown, the first 24 must
        // equal the command's first 24, and a command with fewer than 24 fails.
        return command.size() >= whole && std::equal(shown.begin(), shown.begin() + whole, command.begin());
    }
    case Kind::file:
        // A definite yes or no from the heading is final; only a dialog without a heading goes on
        // to the word check.
        if (const std::optional<bool> shown = fileShown(leaves, m_subject.text, folder))
            return *shown;
        break;
    case Kind::other:
        return true;
    case Kind::query:
        break;
    }
    QStringList texts;
    for (const Leaf& leaf : leaves)
        texts.append(leaf.text);
    return isShown(texts.join(u' '));
}

QString PermissionMatch::plain(const QString& path)
{
    QString expanded = path;
    // Only the user's own home is expanded: "~/a" changes, while "~name/a" stays as it is.
    if (expanded == u"~"_s || expanded.startsWith(u"~/"_s))
        expanded = QDir::homePath() + expanded.mid(1);
    QString standard = QDir::cleanPath(expanded);
    // The 8 characters cut off are "/private". Here the prefix goes only if the shorter path
    // exists on disk, so the result can depend on the file system.
    if (standard.startsWith(u"/private/"_s) && QFileInfo::exists(standard.mid(8)))
        standard = standard.mid(8);
    // These folders need no existence check, so a file still to be written matches too:
    // "/private/tmp/new.txt" becomes "/tmp/new.txt".
    for (const QLatin1StringView folder : { "/tmp"_L1, "/var"_L1, "/etc"_L1 }) {
        if (standard.startsWith(u"/private"_s + folder))
            standard = standard.mid(8);
    }
    return standard;
}
