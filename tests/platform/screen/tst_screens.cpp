#include "TestSupport.h"
#include "platform/SystemLog.h"
#include "platform/screen/NotchMetrics.h"
#include "platform/screen/SpaceLayer.h"

#include <QGuiApplication>
#include <QWindow>

using namespace Qt::StringLiterals;

// Screen choice, notch measurement and the space layer's missing calls.
class TestScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void metrics_data()
    {
        QTest::addColumn<ScreenInfo>("screen");
        QTest::addColumn<NotchMetrics>("metrics");
        const QRect frame(0, 0, 1512, 982);
        QTest::newRow("no notch, no top bar")
            << ScreenInfo{ frame, frame, 0, 0, 0 } << NotchMetrics{ 120, 28, false };
        QTest::newRow("no notch, a 32 high top bar")
            << ScreenInfo{ frame, frame.adjusted(0, 32, 0, 0), 0, 0, 0 } << NotchMetrics{ 120, 32, false };
        QTest::newRow("notch between the menu areas") << ScreenInfo{ frame, frame.adjusted(0, 32, 0, 0), 32,
            660, 660 } << NotchMetrics{ 192, 32, true };
        QTest::newRow("inset without menu areas is no notch")
            << ScreenInfo{ frame, frame, 32, 0, 0 } << NotchMetrics{ 120, 28, false };
    }

    void metrics()
    {
        QFETCH(ScreenInfo, screen);
        QFETCH(NotchMetrics, metrics);
        QCOMPARE(NotchMetrics::current(screen), metrics);
    }

    void choice_data()
    {
        QTest::addColumn<QList<ScreenInfo>>("screens");
        QTest::addColumn<int>("primary");
        QTest::addColumn<int>("chosen");
        const ScreenInfo plain{ QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 0, 0, 0 };
        ScreenInfo notched{ QRect(1920, 0, 1512, 982), QRect(1920, 0, 1512, 982), 32, 660, 660 };
        QTest::newRow("the notched one even when another is primary") << QList{ plain, notched } << 0 << 1;
        QTest::newRow("else the primary one") << QList{ plain, plain } << 1 << 1;
        QTest::newRow("else the first") << QList{ plain, plain } << -1 << 0;
        QTest::newRow("no screen") << QList<ScreenInfo>{} << -1 << -1;
    }

    void choice()
    {
        QFETCH(QList<ScreenInfo>, screens);
        QFETCH(int, primary);
        QFETCH(int, chosen);
        QCOMPARE(Screens::choose(screens, primary), chosen);
    }

    void spaceLayerLogsItsMissingCallsOnce()
    {
        QStringList lines;
        SystemLog::setSink([&lines](const QString& line) { lines << line; });
        QWindow window;
        SpaceLayer::attach(window);
        SpaceLayer::detach(window);
        SpaceLayer::attach(window);
        SystemLog::setSink({});
        QCOMPARE(lines, QStringList{ u"SpaceLayer: SkyLight calls missing"_s });
    }
};

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
