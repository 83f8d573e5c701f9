#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <optional>

// Collects the bytes of one hook message. A message ends with the end of the stream, with a chunk that holds
// a newline, or when the buffer has grown past the cap. Nothing is cut at the newline: the whole buffer is
// parsed, so a second object after the newline makes the message invalid.
class FrameReader
{
public:
    static constexpr qsizetype chunkSize = 64 * 1024;
    static constexpr qsizetype maxBytes = 8 * 1024 * 1024;

    // Adds the bytes of one read; true when reading should stop. Only this chunk is searched for the newline,
    // so earlier chunks are never scanned twice.
    bool feed(QByteArrayView chunk);

    // How many bytes the buffer grows by when the next chunk holds `bytes`; 0 when they fit. Its capacity
    // doubles, so each byte is copied only a few times, but never past what a message at the cap needs.
    qsizetype growthFor(qsizetype bytes) const;

    const QByteArray& buffer() const { return m_buffer; }

    // The message when the buffer is one JSON object, else none (not JSON, another top-level value, empty,
    // truncated at the cap). A number beyond the range of a double is kept as a string of its characters.
    static std::optional<QJsonObject> parse(const QByteArray& buffer);

private:
    QByteArray m_buffer;
};
