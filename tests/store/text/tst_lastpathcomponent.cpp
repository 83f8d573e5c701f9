/*
 * Checks lastPathComponent on plain strings: trailing slashes are ignored, then whatever follows
 * the last remaining slash is the result.
 */
#include "TestSupport.h"
#include "store/text/LastPathComponent.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestLastPathComponent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void cuts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("component");
        QTest::newRow("absolute") << u"/home/ann/src/app"_s << u"app"_s;
        QTest::newRow("trailing slashes") << u"/home/ann/src/app//"_s << u"app"_s;
        QTest::newRow("relative") << u"app"_s << u"app"_s;
        QTest::newRow("relative with folders") << u"src/.env"_s << u".env"_s;
        QTest::newRow("doubled slashes inside") << u"/a//b"_s << u"b"_s;
        QTest::newRow("under the root") << u"/app/"_s << u"app"_s;
        // A path made only of slashes has no name to cut out, so it gives a single slash; the
        // empty path stays empty.
        QTest::newRow("root") << u"/"_s << u"/"_s;
        QTest::newRow("slashes only") << u"///"_s << u"/"_s;
        QTest::newRow("empty") << QString() << QString();
        // The dot is returned as it is written and not resolved to the folder "a".
        QTest::newRow("dot") << u"a/."_s << u"."_s;
    }

    void cuts()
    {
        QFETCH(const QString, path);
        QFETCH(const QString, component);
        QCOMPARE(lastPathComponent(path), component);
    }
};

QTEST_GUILESS_MAIN(TestLastPathComponent)
#include "tst_lastpathcomponent.moc"
