#include "bridges/PermissionMatch.h"

#include "store/text/JsonValues.h"
#include "store/text/LastPathComponent.h"

#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace {

// A user-perceived character belongs to a word when its first code point is a letter or a number, so a letter
// keeps its combining marks.
bool isWordCharacter(QStringView cluster)
{
    const char32_t first = cluster.size() >= 2 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate()
        ? QChar::surrogateToUcs4(cluster[0], cluster[1])
        : cluster[0].unicode();
    return QChar::isLetterOrNumber(first);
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
        if (end == -1 || end <= start)
            end = lower.size();
        const bool inWord = isWordCharacter(QStringView(lower).sliced(start, end - start));
        if (inWord && wordStart < 0)
            wordStart = start;
        if (!inWord && wordStart >= 0) {
            words.append(lower.sliced(wordStart, start - wordStart));
            wordStart = -1;
        }
        start = end;
    }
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
    if (kind == Kind::other || !text)
        return;

    m_subject = Subject{ kind, *text };
    // A dialog shows a file by its name and its folder separately, so only the name's words are expected.
    QStringList taken = words(kind == Kind::file ? lastPathComponent(*text) : *text);
    if (taken.size() > maxWords)
        taken.resize(maxWords);
    if (!taken.isEmpty())
        m_words = std::move(taken);
}
