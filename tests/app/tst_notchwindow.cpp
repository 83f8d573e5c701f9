#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <csignal>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString corvath = QStringLiteral(CORVATH_BINARY_DIR "/app/Corvath");
const QString screenshot = QStringLiteral(CORVATH_BINARY_DIR "/screenshots/notch-waiting.png");
const QColor beneathColour(18, 120, 110);

// A window under the notch that counts the presses it gets.
class Beneath : public QWidget
{
public:
    Beneath()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, beneathColour);
        setPalette(palette);
        setGeometry(0, 0, 1920, 300);
    }
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* event) override { presses << event->globalPosition().toPoint(); }
};

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(u"xdotool"_s, arguments) == 0;
}

bool near(QColor seen, QColor wanted, int tolerance = 40)
{
    return std::abs(seen.red() - wanted.red()) <= tolerance
        && std::abs(seen.green() - wanted.green()) <= tolerance
        && std::abs(seen.blue() - wanted.blue()) <= tolerance;
}

bool shows(const QImage& image, QRect area, QColor wanted)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), wanted))
                return true;
    return false;
}

// The top-level window the X server would give a press at the pointer: the one beneath when the panel lets
// clicks through there.
WId windowUnderPointer()
{
    QProcess xdo;
    xdo.start(u"xdotool"_s, { u"getmouselocation"_s, u"--shell"_s });
    if (!xdo.waitForFinished(3'000))
        return 0;
    for (const QByteArray& line : xdo.readAllStandardOutput().split('\n'))
        if (line.startsWith("WINDOW="))
            return WId(line.mid(7).toULongLong());
    return 0;
}

} // namespace

// The real program on a real X server: it listens, shows the demo chat in the bar at the top centre, and lets
// clicks beside the bar through to the window beneath.
class TestNotchWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void demoShowsTheBarAndClicksBesideItGoThrough()
    {
        QVERIFY2(QGuiApplication::platformName() == "xcb"_L1, "runs under Xvfb");
        Beneath beneath;
        beneath.show();
        QVERIFY(QTest::qWaitForWindowExposed(&beneath));

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.path());
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(corvath, { u"--demo"_s });
        QVERIFY(app.waitForStarted());

        QVERIFY(app.waitForReadyRead(15'000));
        const QString socket = home.filePath(u"data/Morvane/agent.sock"_s);
        QCOMPARE(QString::fromUtf8(app.readLine()), u"Corvath listening on "_s + socket + u'\n');
        struct stat info
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(socket).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        // The demo's "waiting" event comes 3 s after the listening line and its "done" 7 s after it: the
        // waiting chat opens the card, 500 wide at the top centre. The screen is read until it shows the
        // whole card: dark from 4 below the top down past the bar and out to both ends of its 500 points (the
        // card's colour, not the black that an undrawn part of the window shows without a compositor, as
        // while the shape still springs open), the chat's blue dot at the right end of the bar, the window
        // beneath beside it and above it. A busy machine only makes this take longer; the wait ends well
        // after "done", when the dot would no longer be blue.
        const QRect dot(1100, 6, 106, 24);
        const QColor dark(26, 26, 29);
        const auto showsTheCard = [&](const QImage& top) {
            return near(top.pixelColor(960, 18), dark, 12) && near(top.pixelColor(960, 55), dark, 12)
                && near(top.pixelColor(720, 55), dark, 12) && near(top.pixelColor(1200, 55), dark, 12)
                && shows(top, dot, QColor(77, 158, 255)) && near(top.pixelColor(960, 1), beneathColour, 10)
                && near(top.pixelColor(690, 18), beneathColour, 10)
                && near(top.pixelColor(1230, 18), beneathColour, 10)
                && near(top.pixelColor(400, 18), beneathColour, 10);
        };
        QElapsedTimer listening;
        listening.start();
        QImage top;
        do {
            QTest::qWait(100);
            top = QGuiApplication::primaryScreen()
                      ->grabWindow(0, 0, 0, 1920, 60)
                      .toImage()
                      .convertToFormat(QImage::Format_RGB32);
        } while (!showsTheCard(top) && listening.elapsed() < 20'000);
        QDir().mkpath(QFileInfo(screenshot).path());
        top.save(screenshot);
        QVERIFY(near(top.pixelColor(960, 18), dark, 12));
        QVERIFY(near(top.pixelColor(960, 55), dark, 12));
        QVERIFY(near(top.pixelColor(720, 55), dark, 12));
        QVERIFY(near(top.pixelColor(1200, 55), dark, 12));
        QVERIFY(shows(top, dot, QColor(77, 158, 255)));
        QVERIFY(near(top.pixelColor(960, 1), beneathColour, 10));
        QVERIFY(near(top.pixelColor(690, 18), beneathColour, 10));
        QVERIFY(near(top.pixelColor(1230, 18), beneathColour, 10));
        QVERIFY(near(top.pixelColor(400, 18), beneathColour, 10));

        // Beside the bar, inside the panel's window: the click reaches the window beneath.
        QVERIFY(xdotool({ u"mousemove"_s, u"690"_s, u"18"_s }));
        QTRY_COMPARE_WITH_TIMEOUT(windowUnderPointer(), beneath.winId(), 5'000);
        QVERIFY(xdotool({ u"click"_s, u"1"_s }));
        QTRY_COMPARE_WITH_TIMEOUT(beneath.presses, QList<QPoint>{ QPoint(690, 18) }, 5'000);
        // On the bar, the panel takes it once its button watcher (every 0.05 s) has seen the pointer there.
        QVERIFY(xdotool({ u"mousemove"_s, u"960"_s, u"18"_s }));
        QTRY_VERIFY_WITH_TIMEOUT(
            windowUnderPointer() != beneath.winId() && windowUnderPointer() != 0, 10'000);
        QVERIFY(xdotool({ u"click"_s, u"1"_s }));
        QTest::qWait(500);
        QCOMPARE(beneath.presses.size(), 1);

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(!QFile::exists(socket));
    }
};

QTEST_MAIN(TestNotchWindow)
#include "tst_notchwindow.moc"
