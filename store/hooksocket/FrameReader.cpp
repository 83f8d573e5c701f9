#include "store/hooksocket/FrameReader.h"

#include <QJsonDocument>
#include <QJsonParseError>

bool FrameReader::feed(QByteArrayView chunk)
{
    m_buffer.append(chunk);
    return chunk.contains('\n') || m_buffer.size() > maxBytes;
}

std::optional<QJsonObject> FrameReader::parse(const QByteArray& buffer)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(buffer, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
