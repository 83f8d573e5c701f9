#include "store/TitleIndex.h"

#include "store/text/JsonValues.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>

using namespace Qt::StringLiterals;

namespace {

struct Marker
{
    QByteArrayView marker; // searched in the raw bytes, with its quotes
    QLatin1StringView key;
    bool firstWins;
};

// Only lines holding a marker are parsed.
constexpr std::array markers{
    Marker{ "\"custom-title\"", "customTitle"_L1, false },
    Marker{ "\"ai-title\"", "aiTitle"_L1, false },
    Marker{ "\"last-prompt\"", "lastPrompt"_L1, true },
};

} // namespace

TitleIndex& TitleIndex::shared()
{
    static TitleIndex index;
    return index;
}

std::optional<QString> TitleIndex::Entry::title() const
{
    if (custom)
        return custom;
    if (generated)
        return generated;
    return firstPrompt;
}

std::optional<QString> TitleIndex::title(const QString& transcript)
{
    const std::lock_guard guard(m_lock);
    QFile file(transcript);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt; // the entry stays as it was
    Entry entry = m_entries.value(transcript);
    const qint64 size = file.size();
    if (size < 0 || quint64(size) < entry.offset)
        entry = Entry(); // replaced or cut, or of no known size: read it afresh
    if (size > 0 && quint64(size) > entry.offset && file.seek(qint64(entry.offset))) {
        quint64 position = entry.offset;
        QByteArray carry;
        while (position < quint64(size)) {
            const QByteArray bytes = file.read(std::min<qint64>(chunk, size - qint64(position)));
            if (bytes.isEmpty())
                break; // a read error: what is complete so far counts, the rest is read next time
            carry.append(bytes);
            position += quint64(bytes.size());
            const qsizetype lastFeed = carry.lastIndexOf('\n');
            if (lastFeed < 0)
                continue;
            scan(QByteArrayView(carry).first(lastFeed + 1), entry);
            carry.remove(0, lastFeed + 1);
        }
        entry.offset = position - quint64(carry.size());
    }
    m_entries.insert(transcript, entry);
    return entry.title();
}

void TitleIndex::scan(QByteArrayView lines, Entry& entry)
{
    std::array<std::optional<QString>*, 3> fields{ &entry.custom, &entry.generated, &entry.firstPrompt };
    for (size_t row = 0; row < markers.size(); ++row) {
        const Marker& marker = markers[row];
        std::optional<QString>& field = *fields[row];
        if (marker.firstWins && field)
            continue;
        for (qsizetype at = lines.indexOf(marker.marker); at >= 0;
             at = lines.indexOf(marker.marker, at + marker.marker.size())) {
            const qsizetype begin = lines.first(at).lastIndexOf('\n') + 1;
            qsizetype end = lines.indexOf('\n', at);
            if (end < 0)
                end = lines.size();
            const QJsonDocument line
                = QJsonDocument::fromJson(lines.sliced(begin, end - begin).toByteArray());
            const std::optional<QString> value = JsonValues::optionalString(line.object(), marker.key);
            if (!line.isObject() || !value || value->isEmpty())
                continue;
            field = value;
            if (marker.firstWins)
                break;
        }
    }
}
