#include "TestSupport.h"
#include "store/TitleMarkers.h"

#include <QTest>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// The one-pass search for the title lines' markers.
class TestTitleMarkers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Each marker, and each near miss, at every offset of bytes from empty to a few vector blocks long, so
    // that it lands at the start and end of the bytes, on and across every block boundary, and in the
    // byte-wise end; the filler holds dashes and quotes of its own.
    void atEveryOffset_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("kind"); // -1 for none
        QTest::newRow("custom title") << QByteArray("\"custom-title\"") << int(TitleMarkers::CustomTitle);
        QTest::newRow("generated title") << QByteArray("\"ai-title\"") << int(TitleMarkers::AiTitle);
        QTest::newRow("last prompt") << QByteArray("\"last-prompt\"") << int(TitleMarkers::LastPrompt);
        QTest::newRow("another title") << QByteArray("\"sub-title\"") << -1;
        QTest::newRow("another prompt") << QByteArray("\"ai-prompt\"") << -1;
        QTest::newRow("unquoted start") << QByteArray("xcustom-title\"") << -1;
        QTest::newRow("unquoted end") << QByteArray("\"ai-title-") << -1;
        QTest::newRow("cut short") << QByteArray("\"last-promp") << -1;
    }

    void atEveryOffset()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, kind);
        const QByteArray filler = QByteArray("a-b\"c-d--\"e\"\"-").repeated(20);
        for (int size = 0; size <= 200; ++size) {
            for (int at = 0; at + text.size() <= size; ++at) {
                QByteArray bytes = filler.left(size);
                bytes.replace(at, text.size(), text);
                const TitleMarkers::Found found = TitleMarkers::next(bytes);
                const QByteArray where = QByteArray::number(at) + " of " + QByteArray::number(size);
                QVERIFY2(found.at == (kind < 0 ? -1 : at), where.constData());
                if (kind >= 0) {
                    QVERIFY2(found.kind == kind, where.constData());
                    // Searching from just after the marker's start does not find it.
                    QVERIFY2(TitleMarkers::next(bytes, at + 1).at == -1, where.constData());
                }
            }
            // Nothing in the filler alone.
            QCOMPARE(TitleMarkers::next(filler.left(size)).at, -1);
        }
    }

    // Bytes that end where readable memory ends, or begin where it begins, with an unreadable page beyond: a
    // vector load past either edge faults, where within a heap block it would read spare bytes unnoticed.
    void atTheEdgeOfReadableMemory()
    {
        const qsizetype page = sysconf(_SC_PAGESIZE);
        void* mapped
            = mmap(nullptr, size_t(3 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(mapped != MAP_FAILED);
        char* const first = static_cast<char*>(mapped) + page;
        char* const last = first + page;
        QCOMPARE(mprotect(mapped, size_t(page), PROT_NONE), 0);
        QCOMPARE(mprotect(last, size_t(page), PROT_NONE), 0);
        const QByteArray marker = "\"last-prompt\"";
        for (int size = 0; size <= 200; ++size) {
            for (char* start : { last - size, first }) {
                std::memset(start, '-', size_t(size));
                const qsizetype at = size - marker.size();
                if (at >= 0)
                    std::memcpy(start + at, marker.constData(), size_t(marker.size()));
                const QByteArray where = QByteArray::number(size);
                for (qsizetype from = 0; from <= size; ++from)
                    QVERIFY2(
                        TitleMarkers::next(QByteArrayView(start, size), from).at == (from <= at ? at : -1),
                        where.constData());
            }
        }
        munmap(mapped, size_t(3 * page));
    }

    // Markers come in order, each found once, also where two share a quote.
    void inOrder()
    {
        const QByteArray bytes = "x\"ai-title\"last-prompt\" \"custom-title\",\"ai-title\"";
        QList<std::pair<qsizetype, int>> found;
        for (TitleMarkers::Found next = TitleMarkers::next(bytes); next.at >= 0;
             next = TitleMarkers::next(bytes, next.at + 1))
            found.append({ next.at, int(next.kind) });
        const QList<std::pair<qsizetype, int>> expected{ { 1, TitleMarkers::AiTitle },
            { 10, TitleMarkers::LastPrompt }, { 24, TitleMarkers::CustomTitle },
            { 39, TitleMarkers::AiTitle } };
        QCOMPARE(found, expected);
    }
};

QTEST_GUILESS_MAIN(TestTitleMarkers)
#include "tst_titlemarkers.moc"
