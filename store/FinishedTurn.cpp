#include "store/FinishedTurn.h"

#include "store/TailReader.h"
#include "store/TitleIndex.h"
#include "store/TranscriptReaders.h"

FinishedTurn FinishedTurn::read(const QString& transcript, TitleIndex& index)
{
    const std::optional<TailReader::Tail> tail = TailReader::readTail(transcript, lastAssistantTextTail);
    if (!tail)
        return { .title = index.title(transcript), .lastReply = std::nullopt };
    // The title index takes what was appended since its last call from the same bytes.
    return { .title = index.title(transcript, *tail),
        .lastReply = lastAssistantText(QByteArrayView(tail->bytes)) };
}
