#include "notch/logic/DiffPreview.h"

#include "platform/RegularFile.h"
#include "store/text/JsonValues.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Kind = DiffPreview::Kind;
using Line = DiffPreview::Line;
using Pair = std::pair<QString, QString>;

QStringList split(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList pieces = text.split(u'\n');
    if (pieces.last().isEmpty()) // a final line feed ends the last line; it does not start another
        pieces.removeLast();
    return pieces;
}

// Longest common subsequence over the changed region [p, ea) × [p, eb), on line numbers instead of texts so
// the table fill compares integers.
void diffRegion(
    const QStringList& a, const QStringList& b, qsizetype p, qsizetype ea, qsizetype eb, QList<Line>& rows)
{
    const qsizetype n = ea - p;
    const qsizetype m = eb - p;
    if (n == 0 || m == 0 || qint64(n) * qint64(m) > DiffPreview::maxTableCells) {
        for (qsizetype i = p; i < ea; ++i)
            rows.append({ Kind::removed, a.at(i) });
        for (qsizetype j = p; j < eb; ++j)
            rows.append({ Kind::added, b.at(j) });
        return;
    }

    QHash<QString, int> ids;
    const auto idsOf = [&ids](const QStringList& lines, qsizetype from, qsizetype to) {
        std::vector<int> out;
        out.reserve(size_t(to - from));
        for (qsizetype i = from; i < to; ++i) {
            auto id = ids.constFind(lines.at(i));
            if (id == ids.constEnd())
                id = ids.insert(lines.at(i), int(ids.size()));
            out.push_back(id.value());
        }
        return out;
    };
    const std::vector<int> A = idsOf(a, p, ea);
    const std::vector<int> B = idsOf(b, p, eb);

    const size_t width = size_t(m) + 1;
    std::vector<int> table((size_t(n) + 1) * width, 0);
    const auto at
        = [&table, width](qsizetype i, qsizetype j) -> int& { return table[size_t(i) * width + size_t(j)]; };
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j)
            at(i, j)
                = A[size_t(i)] == B[size_t(j)] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }

    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n) {
        if (j < m && A[size_t(i)] == B[size_t(j)]) {
            rows.append({ Kind::context, a.at(p + i) });
            ++i;
            ++j;
        } else if (j < m && at(i + 1, j) < at(i, j + 1)) {
            rows.append({ Kind::added, b.at(p + j) });
            ++j;
        } else { // on a tie the removal comes first, so a changed block lists its removed lines before its
                 // added
            rows.append({ Kind::removed, a.at(p + i) });
            ++i;
        }
    }
    for (; j < m; ++j)
        rows.append({ Kind::added, b.at(p + j) });
}

QList<Line> diff(const QStringList& a, const QStringList& b)
{
    const qsizetype N = a.size();
    const qsizetype M = b.size();
    qsizetype p = 0;
    while (p < N && p < M && a.at(p) == b.at(p))
        ++p;
    qsizetype ea = N;
    qsizetype eb = M;
    while (ea > p && eb > p && a.at(ea - 1) == b.at(eb - 1)) {
        --ea;
        --eb;
    }

    QList<Line> rows;
    for (qsizetype i = 0; i < p; ++i)
        rows.append({ Kind::context, a.at(i) });
    diffRegion(a, b, p, ea, eb, rows);
    for (qsizetype i = ea; i < N; ++i)
        rows.append({ Kind::context, a.at(i) });
    return rows;
}

QList<Line> trimContext(const QList<Line>& rows, int keep)
{
    const qsizetype count = rows.size();
    std::vector<bool> marked(size_t(count), false);
    bool anyChange = false;
    for (qsizetype c = 0; c < count; ++c) {
        if (rows.at(c).kind == Kind::context)
            continue;
        anyChange = true;
        for (qsizetype k = std::max<qsizetype>(0, c - keep); k <= std::min<qsizetype>(c + keep, count - 1);
             ++k)
            marked[size_t(k)] = true;
    }
    if (!anyChange)
        return {};

    QList<Line> out;
    qsizetype previous = -1;
    for (qsizetype k = 0; k < count; ++k) {
        if (!marked[size_t(k)])
            continue;
        if (previous >= 0 && k > previous + 1)
            out.append({ Kind::gap, QString() });
        out.append(rows.at(k));
        previous = k;
    }
    return out;
}

std::optional<DiffPreview> build(const QList<Pair>& pairs, bool newFile)
{
    DiffPreview preview;
    preview.newFile = newFile;
    for (qsizetype index = 0; index < pairs.size(); ++index) {
        const QList<Line> rows = diff(split(pairs.at(index).first), split(pairs.at(index).second));
        for (const Line& row : rows) {
            if (row.kind == Kind::added)
                ++preview.added;
            else if (row.kind == Kind::removed)
                ++preview.removed;
        }
        const QList<Line> trimmed = trimContext(rows, DiffPreview::contextLines);
        if (index > 0 && !trimmed.isEmpty() && !preview.lines.isEmpty())
            preview.lines.append({ Kind::gap, QString() });
        preview.lines.append(trimmed);
    }
    if (preview.added + preview.removed == 0)
        return std::nullopt;
    return preview;
}

struct OldContent
{
    QString text;
    bool newFile = false;
};

// The text a Write would replace. The path comes from the agent's request, so only a regular file is opened
// (a pipe or a device could block or never end), without becoming our controlling terminal, and never more
// than the bound is read: a file that grew past it since it was looked at counts as too large.
OldContent readOldContent(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat attributes = {};
    if (path.contains(QChar(u'\0')) || ::stat(name.constData(), &attributes) != 0)
        return { QString(), true };
    if (!S_ISREG(attributes.st_mode) || attributes.st_size > DiffPreview::maxFileBytes)
        return {};

    const RegularFile file(path);
    if (!file.isOpen())
        return {};

    QByteArray bytes(DiffPreview::maxFileBytes + 1, Qt::Uninitialized);
    const qint64 total = file.readAt(bytes.data(), bytes.size(), 0);
    if (total < 0 || total > DiffPreview::maxFileBytes)
        return {};
    bytes.truncate(total);

    // Decoded exactly: a byte-order mark stays part of the first line, and bytes that are not UTF-8 make the
    // old text unreadable rather than a line of replacement characters.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return { text, false };
}

} // namespace

std::optional<DiffPreview> DiffPreview::make(const QString& tool, const QJsonObject& input)
{
    if (tool == "Edit"_L1) {
        const auto oldText = JsonValues::optionalString(input, "old_string"_L1);
        const auto newText = JsonValues::optionalString(input, "new_string"_L1);
        if (!oldText || !newText)
            return std::nullopt;
        return build({ { *oldText, *newText } }, false);
    }
    if (tool == "MultiEdit"_L1) {
        // The edits are a list of objects or no edits at all.
        const auto edits = JsonValues::objectArray(input.value("edits"_L1));
        if (!edits)
            return std::nullopt;
        QList<Pair> pairs;
        for (const QJsonObject& edit : *edits) {
            const auto oldText = JsonValues::optionalString(edit, "old_string"_L1);
            const auto newText = JsonValues::optionalString(edit, "new_string"_L1);
            if (oldText && newText)
                pairs.append({ *oldText, *newText });
        }
        if (pairs.isEmpty())
            return std::nullopt;
        return build(pairs, false);
    }
    if (tool == "Write"_L1) {
        const auto path = JsonValues::optionalString(input, "file_path"_L1);
        const auto content = JsonValues::optionalString(input, "content"_L1);
        if (!path || !content)
            return std::nullopt;
        const OldContent old = readOldContent(*path);
        return build({ { old.text, *content } }, old.newFile);
    }
    return std::nullopt;
}

size_t qHash(const DiffPreview::Line& line, size_t seed) noexcept
{
    return qHashMulti(seed, int(line.kind), line.text);
}
