#include "TestSupport.h"
#include "accounts/UsageAnswer.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<UsageLimits>)

namespace {

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

QDateTime utc(const char* iso)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    time.setTimeZone(QTimeZone::utc());
    return time;
}

UsageLimits limits(std::optional<UsageWindow> session, std::optional<UsageWindow> weekly, double warning = 75,
    double critical = 90)
{
    return { std::move(session), std::move(weekly), warning, critical };
}

} // namespace

class TestUsageAnswer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void parse_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<std::optional<UsageLimits>>("limits");
        QTest::newRow("both windows, precise wins") << json(
            R"({"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":41,"utilization_precise":41.7,"resets_at":"2025-06-01T15:00:00.123456+00:00"},"seven_day":{"utilization":12,"resets_at":"2025-06-05T09:00:00Z"}}})")
                                                    << std::optional(limits(
                                                           UsageWindow{ 41.7, utc("2025-06-01T15:00:00") },
                                                           UsageWindow{ 12, utc("2025-06-05T09:00:00") }));
        QTest::newRow("only utilization")
            << json(R"({"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":5}}})")
            << std::optional(limits(UsageWindow{ 5, std::nullopt }, std::nullopt));
        QTest::newRow("only seven_day")
            << json(R"({"rate_limits_available":true,"rate_limits":{"seven_day":{"utilization":99}}})")
            << std::optional(limits(std::nullopt, UsageWindow{ 99, std::nullopt }));
        QTest::newRow("meter overrides") << json(
            R"({"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":1},"meter":{"warning":50,"critical":"x"}}})")
                                         << std::optional(
                                                limits(UsageWindow{ 1, std::nullopt }, std::nullopt, 50, 90));
        QTest::newRow("unparsable reset time") << json(
            R"({"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":1,"resets_at":"2025-06-01T10:00:00.5"}}})")
                                               << std::optional(
                                                      limits(UsageWindow{ 1, std::nullopt }, std::nullopt));
        QTest::newRow("window without a number")
            << json(R"({"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":"41"}}})")
            << std::optional<UsageLimits>();
        QTest::newRow("not available (what the CLI says without a subscription)")
            << json(R"({"rate_limits_available":false,"rate_limits":null})") << std::optional<UsageLimits>();
        QTest::newRow("available as a string")
            << json(R"({"rate_limits_available":"true","rate_limits":{"five_hour":{"utilization":1}}})")
            << std::optional<UsageLimits>();
        QTest::newRow("available, limits null (a test login)")
            << json(R"({"rate_limits_available":true,"rate_limits":null})") << std::optional<UsageLimits>();
        QTest::newRow("empty answer") << QJsonObject() << std::optional<UsageLimits>();
    }

    void parse()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(std::optional<UsageLimits>, limits);
        QVERIFY(UsageAnswer::parse(answer) == limits);
    }

    void date_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: none
        QTest::newRow("fraction and offset")
            << u"2025-06-01T10:00:00.5+00:00"_s << utc("2025-06-01T10:00:00");
        QTest::newRow("microseconds and Z") << u"2025-06-01T10:00:00.123456Z"_s << utc("2025-06-01T10:00:00");
        QTest::newRow("no zone") << u"2025-06-01T10:00:00.5"_s << QDateTime();
        QTest::newRow("no zone, no fraction") << u"2025-06-01T10:00:00"_s << QDateTime();
        QTest::newRow("positive offset") << u"2025-06-01T13:00:00+03:00"_s << utc("2025-06-01T10:00:00");
        QTest::newRow("negative offset") << u"2025-06-01T05:30:00-04:30"_s << utc("2025-06-01T10:00:00");
        QTest::newRow("date only") << u"2025-06-01"_s << QDateTime();
        QTest::newRow("impossible day") << u"2025-02-30T10:00:00Z"_s << QDateTime();
        QTest::newRow("garbage") << u"soon"_s << QDateTime();
    }

    void date()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = UsageAnswer::date(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(parsed->toSecsSinceEpoch(), expected.toSecsSinceEpoch());
    }

    void lineReader_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QByteArray>("answer"); // compact JSON, or empty for none
        const QByteArray usage
            = R"({"type":"control_response","response":{"request_id":"usage","response":{"a":1}}})"
              "\n";
        QTest::newRow("init answer skipped") << QByteArrayList{
            R"({"type":"control_response","response":{"request_id":"init","response":{"x":2}}})"
            "\n",
            usage
        } << true << QByteArray(R"({"a":1})");
        QTest::newRow("split over pieces") << QByteArrayList{ usage.left(10), usage.mid(10, 30),
            usage.mid(40) } << true << QByteArray(R"({"a":1})");
        QTest::newRow("malformed lines skipped")
            << QByteArrayList{ "{oops\n[1]\n\"s\"\n", usage } << true << QByteArray(R"({"a":1})");
        QTest::newRow("no inner response")
            << QByteArrayList{ R"({"type":"control_response","response":{"request_id":"usage"}})"
                               "\n" }
            << true << QByteArray("{}");
        QTest::newRow("last line without line feed")
            << QByteArrayList{ usage.chopped(1) } << false << QByteArray();
        // A long line in one-byte pieces, then the answer in two: found without rescanning the long line.
        QByteArrayList trickle(1 << 20, QByteArray("x"));
        trickle << "\n" << usage.left(20) << usage.mid(20);
        QTest::newRow("long line a byte at a time") << trickle << true << QByteArray(R"({"a":1})");
        QTest::newRow("end of output first")
            << QByteArrayList{ "{}\n", QByteArray() } << true << QByteArray();
    }

    void lineReader()
    {
        QFETCH(QByteArrayList, pieces);
        UsageAnswer::LineReader reader;
        for (const QByteArray& piece : pieces)
            reader.take(piece);
        QTEST(reader.finished(), "finished");
        QFETCH(QByteArray, answer);
        QCOMPARE(
            reader.answer() ? QJsonDocument(*reader.answer()).toJson(QJsonDocument::Compact) : QByteArray(),
            answer);
    }

    void requestIsTheTwoLines()
    {
        QCOMPARE(UsageAnswer::request(),
            QByteArray(
                R"({"type":"control_request","request_id":"init","request":{"subtype":"initialize"}})"
                "\n"
                R"({"type":"control_request","request_id":"usage","request":{"subtype":"get_usage","skip_behaviors":true}})"
                "\n"));
    }
};

QTEST_GUILESS_MAIN(TestUsageAnswer)
#include "tst_usageanswer.moc"
