#pragma once

#include <QDateTime>
#include <QStringView>
#include <optional>

// The times Claude Code writes into its transcripts and logs: an internet date-time with fractional seconds
// and a zone, "2025-06-01T12:34:56.789Z" or "2025-06-01T14:34:56.789+02:00". Anything else does not parse: no
// missing fraction, no missing zone, no space for "T", no out-of-range field.
namespace Timestamp {

// The time in UTC, to the millisecond (further digits are cut off); none when `text` is not exactly one such
// timestamp.
std::optional<QDateTime> parse(QStringView text);

// Stands for "no usable time": before every time a transcript can hold.
QDateTime distantPast();

} // namespace Timestamp
