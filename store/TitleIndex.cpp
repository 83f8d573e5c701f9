#include "store/TitleIndex.h"

#include "platform/RegularFile.h"
#include "store/ByteSearch.h"
#include "store/TitleMarkers.h"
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

// The key each marker's line carries its value under, in the order of TitleMarkers::Kind.
constexpr std::array keys{ "customTitle"_L1, "aiTitle"_L1, "lastPrompt"_L1 };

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

QString TitleIndex::titleOr(const std::optional<QString>& transcript, const QString& fallback)
{
    return (transcript ? title(*transcript) : std::nullopt).value_or(fallback);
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
        QByteArray& buffer = m_buffer;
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
        if (buffer.size() > chunk)
            buffer = QByteArray(); // grown for a long line: not kept
    }
    m_entries.insert(transcript, entry);
    return entry.title();
}

void TitleIndex::scan(QByteArrayView lines, Entry& entry)
{
    const std::array<std::optional<QString>*, 3> fields{ &entry.custom, &entry.generated,
        &entry.firstPrompt };
    // Every search starts at a line's start and goes on after the line it found, so each byte is searched
    // once and a line holding markers, however many, is parsed once.
    for (qsizetype from = 0; from < lines.size();) {
        const TitleMarkers::Found first = TitleMarkers::next(lines, from);
        if (first.at < 0)
            break;
        const qsizetype begin = from + ByteSearch::lastIndexOf(lines.sliced(from, first.at - from), '\n') + 1;
        qsizetype end = ByteSearch::indexOf(lines, "\n", first.at);
        if (end < 0)
            end = lines.size();
        from = end + 1;
        // The first prompt is taken once; the titles, from the last line that gives one.
        const unsigned wanted = entry.firstPrompt ? 0b011 : 0b111;
        unsigned kinds = 1u << first.kind;
        for (TitleMarkers::Found more = first; (kinds & wanted) != wanted;) {
            more = TitleMarkers::next(lines.first(end), more.at + 1);
            if (more.at < 0)
                break;
            kinds |= 1u << more.kind;
        }
        kinds &= wanted;
        if (!kinds)
            continue;
        const QJsonDocument line = QJsonDocument::fromJson(lines.sliced(begin, end - begin).toByteArray());
        if (!line.isObject())
            continue;
        for (size_t kind = 0; kind < keys.size(); ++kind) {
            if (!(kinds & (1u << kind)))
                continue;
            std::optional<QString> value = JsonValues::optionalString(line.object(), keys[kind]);
            if (value && !value->isEmpty())
                *fields[kind] = std::move(value);
        }
    }
}
