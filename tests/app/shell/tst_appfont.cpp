/*
 * Checks the font lookup with a path that cannot exist and, where setup has put the real file in
 * place, with a list whose second path is good. Both times family() must then repeat what
 * registerFont() returned.
 */
#include "TestSupport.h"
#include "app/shell/AppFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

// The interface font: the file setup fetched when it is there, the system monospace font quietly otherwise.
class TestAppFont : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void missingFileFallsBackQuietly()
    {
        const QString fallback = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        QCOMPARE(AppFont::registerFont({ u"/nonexistent/DepartureMono-Regular.otf"_s }), fallback);
        QCOMPARE(AppFont::family(), fallback);
    }

    void fetchedFileIsRegistered()
    {
        const QString file = QStringLiteral(CORVATH_SOURCE_DIR "/build/fonts/DepartureMono-Regular.otf");
        if (!QFile::exists(file))
            QSKIP("setup has not fetched the font");
        // The first path is missing on purpose, so registering the font depends on the search
        // going on to the second.
        const QString family = AppFont::registerFont({ u"/nonexistent/font.otf"_s, file });
        QVERIFY2(family.contains("Departure"_L1), qPrintable(family));
        QCOMPARE(AppFont::family(), family);
        QVERIFY(QFontDatabase::families().contains(family));
    }
};

QTEST_MAIN(TestAppFont)
#include "tst_appfont.moc"
