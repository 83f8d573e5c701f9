#include "store/TitleIndex.h"

#include "platform/RegularFile.h"
#include "store/text/JsonValues.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cstring>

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
    const RegularFile file(transcript);
    if (!file.isOpen())
        return std::nullopt; // the entry stays as it was
    Entry entry = m_entries.value(transcript);
    const qint64 size = file.info().st_size;
    if (size < 0 || quint64(size) < entry.offset)
        entry = Entry(); // replaced or cut, or of no known size: read it afresh
    if (size > 0 && quint64(size) > entry.offset) {
        quint64 position = entry.offset;
        // The unfinished line of one step stays at the buffer's front and the next step reads in after it.
        QByteArray buffer;
        qsizetype carried = 0;
        while (position < quint64(size)) {
            const qint64 wanted = std::min<qint64>(chunk, size - qint64(position));
            if (buffer.size() < carried + wanted)
                buffer.resize(carried + wanted);
            const qint64 got = file.readAt(buffer.data() + carried, wanted, qint64(position));
            if (got <= 0)
                break; // a read error: what is complete so far counts, the rest is read next time
            position += quint64(got);
            const QByteArrayView held = QByteArrayView(buffer).first(carried + got);
            const qsizetype lastFeed = held.lastIndexOf('\n');
            if (lastFeed < 0) {
                carried = held.size();
                continue;
            }
            scan(held.first(lastFeed + 1), entry);
            carried = held.size() - lastFeed - 1;
            std::memmove(buffer.data(), buffer.data() + lastFeed + 1, size_t(carried));
        }
        entry.offset = position - quint64(carried);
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
