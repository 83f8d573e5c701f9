#include "TestSupport.h"
#include "store/text/Graphemes.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString family
    = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s; // 11 units, one cluster
const QString accented = u"e\u0301\u0302"_s; // 3 units, one cluster
const QString flag = u"\U0001F1F9\U0001F1F7"_s; // 4 units, one cluster

} // namespace

class TestGraphemes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void count_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("expected");
        QTest::newRow("empty") << QString() << qsizetype(0);
        QTest::newRow("ascii") << u"hello"_s << qsizetype(5);
        QTest::newRow("crlf is one") << u"a\r\nb"_s << qsizetype(3);
        QTest::newRow("lf cr are two") << u"\n\r"_s << qsizetype(2);
        QTest::newRow("emoji family") << family << qsizetype(1);
        QTest::newRow("combining marks") << accented << qsizetype(1);
        QTest::newRow("flags pair up") << flag + flag << qsizetype(2);
        QTest::newRow("skin tone") << u"\U0001F44D\U0001F3FD"_s << qsizetype(1);
        QTest::newRow("hangul jamo") << u"\u1100\u1161\u11A8"_s << qsizetype(1);
        QTest::newRow("mixed") << u"a"_s + family + u"b"_s + accented << qsizetype(4);
    }

    void count()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, expected);
        QCOMPARE(graphemeCount(text), expected);
    }

    // The early exit looks at growing prefixes; its answer must agree with a full count wherever the prefix
    // ends, including inside a cluster and between the two halves of a CR LF.
    void moreThanAgreesWithCount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << u"ab"_s.repeated(100);
        QTest::newRow("crlf runs") << u"x\r\n"_s.repeated(90);
        QTest::newRow("families") << family.repeated(70);
        QTest::newRow("accents") << accented.repeated(100);
        QTest::newRow("flags") << flag.repeated(60);
        QTest::newRow("one long cluster") << u"a"_s + u"\u0301"_s.repeated(500);
        QTest::newRow("ascii then families") << u"a"_s.repeated(63) + family.repeated(40);
        QTest::newRow("families then ascii") << family.repeated(12) + u"z"_s.repeated(150);
        // 180 clusters, the last of which straddles unit 362 with a modifier outside the BMP: a prefix cut
        // between its two surrogates must not count the lone half as a cluster of its own.
        QTest::newRow("surrogate pair at the prefix end")
            << u"a"_s.repeated(179) + u"e"_s + u"\u0301"_s.repeated(181) + u"\U0001F3FD"_s;
    }

    void moreThanAgreesWithCount()
    {
        QFETCH(QString, text);
        const qsizetype count = graphemeCount(text);
        for (qsizetype limit = 0; limit <= count + 2; ++limit)
            QVERIFY2(
                hasMoreGraphemesThan(text, limit) == (count > limit), qPrintable(QString::number(limit)));
    }

    void moreThanEdges()
    {
        QVERIFY(!hasMoreGraphemesThan(QString(), 0));
        QVERIFY(hasMoreGraphemesThan(QString(), -1));
        QVERIFY(hasMoreGraphemesThan(u"a"_s, 0));
        // Far more units than the limit, but a single cluster.
        QVERIFY(!hasMoreGraphemesThan(QString(u"a"_s + u"\u0301"_s.repeated(100000)), 1));
        QVERIFY(hasMoreGraphemesThan(family.repeated(100000), 180));
    }
};

QTEST_GUILESS_MAIN(TestGraphemes)
#include "tst_graphemes.moc"
