/*
 * Checks how the notch is measured from a screen's geometry, which screen is chosen, what the
 * space layer logs, and that the panel's paint buffer really gives memory back. The first two are
 * table tests on plain values. The last two need real windows, and the memory test asks the kernel
 * which pages are resident.
 */
#include "TestSupport.h"
#include "platform/SystemLog.h"
#include "platform/screen/NotchMetrics.h"
#include "platform/screen/PanelWindow.h"
#include "platform/screen/SpaceLayer.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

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
        // Without a notch the width is 120 and the height 28, unless a top bar sets the height:
        // here the free area starts 32 lower, giving 32.
        QTest::newRow("no notch, no top bar")
            << ScreenInfo{ frame, frame, 0, 0, 0 } << NotchMetrics{ 120, 28, false };
        QTest::newRow("no notch, a 32 high top bar")
            << ScreenInfo{ frame, frame.adjusted(0, 32, 0, 0), 0, 0, 0 } << NotchMetrics{ 120, 32, false };
        // The notch is what the two menu areas leave of the frame: 1512 - 660 - 660 = 192.
        QTest::newRow("notch between the menu areas") << ScreenInfo{ frame, frame.adjusted(0, 32, 0, 0), 32,
            660, 660 } << NotchMetrics{ 192, 32, true };
        // The inset of 32 alone counts for nothing: the height stays 28 because the free area
        // equals the frame.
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
        // The result is an index into the list. A primary of -1 means there is none, and a chosen
        // of -1 means there was no screen to choose.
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
        // The sink holds a reference to the local list, so it is taken out again before the list
        // goes out of scope.
        SystemLog::setSink([&lines](const QString& line) { lines << line; });
        QWindow window;
        SpaceLayer::attach(window);
        SpaceLayer::detach(window);
        SpaceLayer::attach(window);
        SystemLog::setSink({});
        QCOMPARE(lines, QStringList{ u"SpaceLayer: SkyLight calls missing"_s });
    }

    // The panel's paint buffer keeps the rows of its shape (and a margin) and gives the rest back: those
    // pages leave memory and read as transparent.
    void unshownRowsLeaveMemory()
    {
        QWindow window;
        window.resize(256, 1024);
        QBackingStore store(&window);
        store.resize(window.size());
        const QRect all(QPoint(), window.size());
        store.beginPaint(all);
        // The temporary painter dies at the end of this statement, so painting is over before
        // endPaint. Opaque red leaves no row all zero.
        QPainter(store.paintDevice()).fillRect(all, Qt::red);
        store.endPaint();
        // Valid only where the backing store paints into a QImage, as raster ones do. constBits
        // matters too: bits could detach the image and return the address of a copy.
        auto* image = static_cast<QImage*>(store.paintDevice());
        const uchar* bits = image->constBits();
        const qsizetype stride = image->bytesPerLine();

        // The shape covers rows 100 to 129, and the margin of 8 widens that to 92 to 137. The
        // first loop below tests both edges of each range.
        PanelWindow::releaseUnshownRows(store, QRegion(0, 100, 256, 30), 8);
        const auto blank = [&](int row) {
            const uchar* line = bits + row * stride;
            return std::all_of(line, line + stride, [](uchar byte) { return byte == 0; });
        };
        for (int row : { 92, 100, 129, 137 })
            QVERIFY2(!blank(row), qPrintable(QString::number(row)));
        // Memory goes back in whole pages, so rows next to the margin may share a page with kept
        // ones. These rows lie at least 12 rows clear of it.
        for (int row : { 10, 80, 160, 1000 })
            QVERIFY2(blank(row), qPrintable(QString::number(row)));

        // Reading the rows above mapped them again; the long run below the shape is still out of memory.
        const long page = ::sysconf(_SC_PAGESIZE);
        // mincore needs a page-aligned start. Rounding the start up and the end down leaves only
        // pages wholly inside rows 200 to 999, and leaves out the page of row 1000, which was just
        // read.
        const auto first = (quintptr(bits + 200 * stride) + page - 1) / page * page;
        const auto last = quintptr(bits + 1000 * stride) / page * page;
        std::vector<unsigned char> resident((last - first) / page);
        QCOMPARE(::mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
        // Only the lowest bit of each entry tells whether the page is resident; the others are
        // reserved.
        QVERIFY(std::none_of(resident.begin(), resident.end(), [](unsigned char p) { return p & 1; }));
    }
};

// QWindow and QBackingStore need a GUI application, so the guiless main would not do here.
QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
