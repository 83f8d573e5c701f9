#include "store/TitleIndex.h"

#include "platform/RegularFile.h"
#include "store/ByteSearch.h"
#include "store/text/JsonValues.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>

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
    return readTitle(transcript);
}

std::optional<QString> TitleIndex::title(const QString& transcript, const TailReader::Tail& tail)
{
    const std::lock_guard guard(m_lock);
    Entry& entry = m_entries[transcript];
    // An offset past the tail's end is a file cut since, or one that another caller read further after it
    // grew: either way the file itself decides. So it does when the path names another file now, or one cut
    // below the tail: another caller may have moved the entry into that file before the lock was ours.
    struct stat now
    {
    };
    if (tail.start < 0 || entry.offset < quint64(tail.start) || entry.offset > quint64(tail.end)
        || ::stat(QFile::encodeName(transcript).constData(), &now) != 0 || quint64(now.st_dev) != tail.device
        || quint64(now.st_ino) != tail.inode || now.st_size < tail.end)
        return readTitle(transcript);
    const QByteArrayView unseen
        = QByteArrayView(tail.bytes).sliced(qsizetype(entry.offset - quint64(tail.start)));
    const qsizetype lastFeed = ByteSearch::lastIndexOf(unseen, '\n');
    if (lastFeed >= 0) {
        scan(unseen.first(lastFeed + 1), entry);
        entry.offset += quint64(lastFeed + 1);
    }
    return entry.title();
}

std::optional<QString> TitleIndex::readTitle(const QString& transcript)
{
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
            // The carried bytes hold no line feed, so only those just read are searched: a line of many
            // steps is not searched again at each.
            const qsizetype lastFeed = ByteSearch::lastIndexOf(held.sliced(carried), '\n');
            if (lastFeed < 0) {
                carried = held.size();
                continue;
            }
            const qsizetype complete = carried + lastFeed + 1;
            scan(held.first(complete), entry);
            carried = held.size() - complete;
            std::memmove(buffer.data(), buffer.data() + complete, size_t(carried));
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
        // Every search starts at a line's start and goes on after the line it found, so each byte is
        // searched once and a line holding the marker many times is parsed once: one value per line.
        for (qsizetype from = 0; from < lines.size();) {
            const qsizetype at = ByteSearch::indexOf(lines, marker.marker, from);
            if (at < 0)
                break;
            const qsizetype begin = from + ByteSearch::lastIndexOf(lines.sliced(from, at - from), '\n') + 1;
            qsizetype end = lines.indexOf('\n', at);
            if (end < 0)
                end = lines.size();
            from = end + 1;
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
