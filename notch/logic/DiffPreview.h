#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// The short line diff of a file-changing tool request (Edit, MultiEdit, Write): the changed lines with a
// little context around each change, gap rows where unchanged lines were left out, and the counts of added
// and removed lines.
struct DiffPreview
{
    enum class Kind { context, removed, added, gap };

    struct Line
    {
        Kind kind = Kind::context;
        QString text; // one line without its line break; empty for a gap
        friend bool operator==(const Line&, const Line&) = default;
    };

    QList<Line> lines;
    int added = 0; // over all edits, counted before the context is trimmed
    int removed = 0;
    bool newFile = false; // a Write whose target's attributes could not be read (usually: it does not exist)

    friend bool operator==(const DiffPreview&, const DiffPreview&) = default;

    // Unchanged lines kept on each side of a change.
    static constexpr int contextLines = 2;
    // Beyond this many cells (old × new changed lines) the comparison table is not built and the changed
    // region is shown as all removed, then all added.
    static constexpr qint64 maxTableCells = 400'000;
    // A Write's existing file is read only up to this size; a larger one counts as empty.
    static constexpr qint64 maxFileBytes = 256'000;

    // Nothing for other tools, for mistyped input and when no edit changes anything. A Write reads its target
    // only when it is a regular file, with a bounded read, so a pipe or a device named by the input never
    // blocks.
    static std::optional<DiffPreview> make(const QString& tool, const QJsonObject& input);
};

size_t qHash(const DiffPreview::Line& line, size_t seed = 0) noexcept;
