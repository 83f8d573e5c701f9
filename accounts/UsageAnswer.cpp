#include "accounts/UsageAnswer.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace UsageAnswer {

QByteArray request()
{
    return R"({"type":"control_request","request_id":"init","request":{"subtype":"initialize"}})"
           "\n"
           R"({"type":"control_request","request_id":"usage","request":{"subtype":"get_usage","skip_behaviors":true}})"
           "\n";
}

bool LineReader::take(const QByteArray& piece)
{
    if (m_finished)
        return true;
    if (piece.isEmpty()) {
        m_finished = true;
        return true;
    }
    // Only the new bytes are searched for a line's end: a long line that comes in small pieces costs its
    // length once, not once per piece.
    qsizetype searchFrom = m_buffer.size();
    m_buffer.append(piece);
    qsizetype start = 0;
    for (qsizetype end; (end = m_buffer.indexOf('\n', std::max(start, searchFrom))) >= 0; start = end + 1) {
        QJsonParseError error;
        const QJsonDocument line = QJsonDocument::fromJson(m_buffer.sliced(start, end - start), &error);
        if (error.error != QJsonParseError::NoError || !line.isObject())
            continue;
        const QJsonObject object = line.object();
        const QJsonValue response = object.value("response"_L1);
        if (object.value("type"_L1) != "control_response"_L1 || !response.isObject()
            || response.toObject().value("request_id"_L1) != "usage"_L1)
            continue;
        const QJsonValue inner = response.toObject().value("response"_L1);
        m_answer = inner.isObject() ? inner.toObject() : QJsonObject();
        m_finished = true;
        m_buffer.clear();
        return true;
    }
    m_buffer.remove(0, start);
    return false;
}

namespace {

std::optional<UsageWindow> window(const QJsonObject& limits, QLatin1StringView key)
{
    const QJsonValue value = limits.value(key);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    UsageWindow result;
    if (object.value("utilization_precise"_L1).isDouble())
        result.percent = object.value("utilization_precise"_L1).toDouble();
    else if (object.value("utilization"_L1).isDouble())
        result.percent = object.value("utilization"_L1).toDouble();
    else
        return std::nullopt;
    if (object.value("resets_at"_L1).isString())
        result.resetsAt = date(object.value("resets_at"_L1).toString());
    return result;
}

} // namespace

std::optional<UsageLimits> parse(const QJsonObject& answer)
{
    const QJsonValue available = answer.value("rate_limits_available"_L1);
    const QJsonValue rateLimits = answer.value("rate_limits"_L1);
    if (!available.isBool() || !available.toBool() || !rateLimits.isObject())
        return std::nullopt;
    const QJsonObject limits = rateLimits.toObject();
    UsageLimits result;
    result.session = window(limits, "five_hour"_L1);
    result.weekly = window(limits, "seven_day"_L1);
    if (!result.session && !result.weekly)
        return std::nullopt;
    const QJsonObject meter = limits.value("meter"_L1).toObject();
    if (meter.value("warning"_L1).isDouble())
        result.warning = meter.value("warning"_L1).toDouble();
    if (meter.value("critical"_L1).isDouble())
        result.critical = meter.value("critical"_L1).toDouble();
    return result;
}

std::optional<QDateTime> date(const QString& text)
{
    QString trimmed = text;
    if (const qsizetype dot = trimmed.indexOf(u'.'); dot >= 0) {
        static const QRegularExpression zoneStart(u"[+\\-Z]"_s);
        if (const qsizetype zone = trimmed.indexOf(zoneStart, dot); zone >= 0)
            trimmed.remove(dot, zone - dot);
    }
    // Qt reads a time without a zone as local time; the internet date-time form requires one.
    static const QRegularExpression form(
        uR"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:Z|([+\-])(\d{2}):(\d{2}))$)"_s);
    const QRegularExpressionMatch match = form.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.captured(group).toInt(); };
    const QDate day(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (match.hasCaptured(7)) {
        if (number(8) > 23 || number(9) > 59)
            return std::nullopt;
        offset = (number(8) * 3600 + number(9) * 60) * (match.captured(7) == u"-"_s ? -1 : 1);
    }
    return QDateTime(day, time, QTimeZone::utc()).addSecs(-offset);
}

} // namespace UsageAnswer
