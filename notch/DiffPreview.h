#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The short line diff of a file-changing tool request (Edit, MultiEdit, Write).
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
    int added = 0;
    int removed = 0;
    bool newFile = false;

    friend bool operator==(const DiffPreview&, const DiffPreview&) = default;

    static std::optional<DiffPreview> make(const QString& tool, const QJsonObject& input);
};

size_t qHash(const DiffPreview::Line& line, size_t seed = 0) noexcept;
