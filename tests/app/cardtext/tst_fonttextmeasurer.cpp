#include "TestSupport.h"
#include "app/cardtext/FontTextMeasurer.h"
#include "store/AgentStore.h"

#include <QFontMetricsF>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

// The font measurer agrees with the font's own metrics, which the card's views draw with.
class TestFontTextMeasurer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void linesFollowTheFont()
    {
        const FontTextMeasurer measurer(QGuiApplication::font());
        const TextMeasurer::Font body{ 12, false };
        const double line = measurer.lineHeight(body);
        QVERIFY(line > 0);
        QCOMPARE(line, std::ceil(line));
        const double one = measurer.height(u"done"_s, body, 460);
        // A paragraph that wraps to several lines is taller by about a line each, plus the extra spacing.
        const QString paragraph = QString(u"word "_s).repeated(200);
        const double plain = measurer.height(paragraph, body, 460);
        const double spaced = measurer.height(paragraph, body, 460, 2);
        QVERIFY(plain > 5 * one);
        QVERIFY(spaced > plain);
        QVERIFY(measurer.height(u"done"_s, { 14, true }, 460) > one);
        // The markdown estimate grows with the text and wraps at the width given.
        QVERIFY(AgentStore::textHeight(paragraph, 300, measurer)
            > AgentStore::textHeight(paragraph, 576, measurer));
    }

    // A token wider than the card (a link, a hash, a path) breaks inside itself rather than running out of
    // the card, so it is as tall as the same characters split into words.
    void longTokensWrap()
    {
        const FontTextMeasurer measurer(QGuiApplication::font());
        const TextMeasurer::Font body{ 12, false };
        const double one = measurer.height(u"done"_s, body, 460);
        const double token = measurer.height(QString(2000, u'a'), body, 460);
        QVERIFY2(token > 20 * one, qPrintable(QString::number(token)));
        QCOMPARE(measurer.height(u"done"_s, body, 460, 2), one);
    }
};

QTEST_MAIN(TestFontTextMeasurer)
#include "tst_fonttextmeasurer.moc"
