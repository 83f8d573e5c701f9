#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// The general pasteboard: items of typed data, saved and written back whole.
class Pasteboard
{
public:
    using Item = QList<std::pair<QString, QByteArray>>; // (type, data) pairs

    virtual ~Pasteboard() = default;
    virtual QList<Item> items() = 0;
    virtual void clear() = 0;
    virtual void write(const QList<Item>& items) = 0;
};

// Image files read into the pasteboard types they paste as; none when a file is no readable image.
class ImageLoader
{
public:
    virtual ~ImageLoader() = default;
    virtual std::optional<Pasteboard::Item> load(const QString& path) = 0;
};
