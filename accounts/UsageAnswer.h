#pragma once

#include "accounts/UsageLimits.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// Reading the `claude` program's answer to the usage request of its stream-JSON control protocol.
namespace UsageAnswer {

// The request, as written to the program's standard input: the handshake, then the usage request.
QByteArray request();

// Collects the program's output line by line until the usage answer comes. A last line without a line feed
// is never read.
class LineReader
{
public:
    // Takes the next piece of output (an empty one at its end); true once the reading is over.
    bool take(const QByteArray& piece);
    bool finished() const { return m_finished; }
    // The usage answer's "response" object (empty when it had none); none before it came.
    const std::optional<QJsonObject>& answer() const { return m_answer; }

private:
    QByteArray m_buffer;
    std::optional<QJsonObject> m_answer;
    bool m_finished = false;
};

std::optional<UsageLimits> parse(const QJsonObject& answer);
// A reset time: ISO 8601 date and time with a zone ("Z" or an offset), fractional seconds dropped; none for
// anything else, also for a time without a zone.
std::optional<QDateTime> date(const QString& text);

} // namespace UsageAnswer
