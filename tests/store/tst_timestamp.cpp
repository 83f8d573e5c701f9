/*
 * Checks which timestamp texts Timestamp::parse() accepts and that the result is the right instant
 * in UTC. The rows pair a text with its expected UTC form, an empty one meaning refusal, and
 * parses() runs them all through the same checks. A last case places Timestamp::distantPast()
 * before an early time that parses.
 */
#include "TestSupport.h"
#include "store/Timestamp.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestTimestamp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: does not parse

        QTest::newRow("milliseconds, Z") << u"2025-06-01T12:34:56.789Z"_s << u"2025-06-01T12:34:56.789Z"_s;
        QTest::newRow("one digit") << u"2025-06-01T12:34:56.7Z"_s << u"2025-06-01T12:34:56.700Z"_s;
        // The extra digits are dropped, not rounded: .789999 gives .789, where rounding would give
        // .790.
        QTest::newRow("microseconds cut to milliseconds")
            << u"2025-06-01T12:34:56.789999Z"_s << u"2025-06-01T12:34:56.789Z"_s;
        QTest::newRow("positive offset")
            << u"2025-06-01T14:34:56.789+02:00"_s << u"2025-06-01T12:34:56.789Z"_s;
        QTest::newRow("negative offset")
            << u"2025-06-01T07:04:56.789-05:30"_s << u"2025-06-01T12:34:56.789Z"_s;
        // The offset is subtracted, so 00:30 at +01:00 is 23:30 on the day before, here also in
        // the year before.
        QTest::newRow("offset crosses the date")
            << u"2025-01-01T00:30:00.000+01:00"_s << u"2024-12-31T23:30:00.000Z"_s;
        QTest::newRow("leap day") << u"2024-02-29T00:00:00.000Z"_s << u"2024-02-29T00:00:00.000Z"_s;

        // Qt's own ISO reader takes most of these; none is the form Claude Code writes.
        QTest::newRow("no fraction") << u"2025-06-01T12:34:56Z"_s << QString();
        QTest::newRow("no zone") << u"2025-06-01T12:34:56.789"_s << QString();
        QTest::newRow("space for T") << u"2025-06-01 12:34:56.789Z"_s << QString();
        QTest::newRow("lower-case t") << u"2025-06-01t12:34:56.789Z"_s << QString();
        QTest::newRow("lower-case z") << u"2025-06-01T12:34:56.789z"_s << QString();
        QTest::newRow("empty fraction") << u"2025-06-01T12:34:56.Z"_s << QString();
        QTest::newRow("comma fraction") << u"2025-06-01T12:34:56,789Z"_s << QString();
        QTest::newRow("offset without colon") << u"2025-06-01T12:34:56.789+0200"_s << QString();
        QTest::newRow("offset hours only") << u"2025-06-01T12:34:56.789+02"_s << QString();
        QTest::newRow("month 13") << u"2025-13-01T12:34:56.789Z"_s << QString();
        QTest::newRow("February 30") << u"2025-02-30T12:34:56.789Z"_s << QString();
        QTest::newRow("February 29 of a common year") << u"2025-02-29T12:34:56.789Z"_s << QString();
        // ISO 8601 has used 24:00 for the end of a day, so a lenient reader could turn this into
        // the next midnight.
        QTest::newRow("hour 24") << u"2025-06-01T24:00:00.000Z"_s << QString();
        QTest::newRow("second 60") << u"2025-06-01T23:59:60.000Z"_s << QString();
        QTest::newRow("offset hour 24") << u"2025-06-01T12:34:56.789+24:00"_s << QString();
        QTest::newRow("trailing text") << u"2025-06-01T12:34:56.789Z "_s << QString();
        QTest::newRow("leading space") << u" 2025-06-01T12:34:56.789Z"_s << QString();
        QTest::newRow("date only") << u"2025-06-01"_s << QString();
        QTest::newRow("short year") << u"25-06-01T12:34:56.789Z"_s << QString();
        // Six digits are accepted above and ten are refused here, so the fraction has an upper
        // bound on its length.
        QTest::newRow("too many fraction digits") << u"2025-06-01T12:34:56.1234567890Z"_s << QString();
        // U+0663 is the Arabic-Indic digit three. QChar::isDigit() holds for it, so a digit test
        // has to compare with '0' to '9'.
        QTest::newRow("non-ASCII digit") << u"2025-06-01T12:34:5\u0663.789Z"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const auto time = Timestamp::parse(text);
        // Ties both outcomes to one column: a text that should fail but parses is caught here,
        // before the value is looked at.
        QCOMPARE(time.has_value(), !utc.isEmpty());
        if (time) {
            QCOMPARE(time->timeSpec(), Qt::UTC);
            // This format writes three decimals and a Z for UTC, which is why the row with .7
            // expects .700Z.
            QCOMPARE(time->toString(Qt::ISODateWithMs), utc);
        }
    }

    void distantPastComesFirst()
    {
        QVERIFY(Timestamp::distantPast().isValid());
        // The comparison is strict and QDateTime counts in milliseconds, so distantPast() may be
        // the first midnight of year 1 at the latest.
        QVERIFY(Timestamp::distantPast() < *Timestamp::parse(u"0001-01-01T00:00:00.001Z"));
    }
};

QTEST_GUILESS_MAIN(TestTimestamp)
#include "tst_timestamp.moc"
