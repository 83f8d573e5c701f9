// What the store spends on a chat's title and last reply, and on the card's size.
//
// Titles: 200 chats whose transcripts are 50 MB each (hard links to one file, so each chat has its own path
// and index entry). The first refresh scans every transcript once, against a plain chunked read of the same
// bytes that only counts their lines, a pass over every byte like the scan's; it is also printed against the
// read alone, the floor under any scan. Later refreshes, after a turn was appended, read the last reply's
// tail once and take the title from what was appended to it, against reading the same tails with the tail
// reader alone; that ratio should stay close to 1.
//
// Card size: the markdown height estimate of a 20,000-character reply with the application's font measurer,
// against one QFontMetricsF pass over the same text.

#include "app/cardtext/FontTextMeasurer.h"
#include "bench/BenchTiming.h"
#include "store/AgentStore.h"
#include "store/FinishedTurn.h"
#include "store/TailReader.h"
#include "store/TitleIndex.h"
#include "store/TranscriptReaders.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int chats = 200;
constexpr qint64 transcriptSize = 50'000'000;

QByteArray exchange(int n)
{
    const QByteArray id = "toolu_" + QByteArray::number(n).rightJustified(24, '0');
    const QByteArray body
        = QByteArray("const total = items.reduce((sum, item) => sum + item.price, 0);\\n").repeated(20);
    QByteArray lines = R"({"type":"user","message":{"role":"user","content":"check the cart totals"},)"
                       R"("timestamp":"2026-12-31T05:00:00.000Z","sessionId":"5d2c9e1a"})"
                       "\n";
    lines
        += R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Reading."},)"
           R"({"type":"tool_use","id":")"
        + id
        + R"(","name":"Read","input":{"file_path":"/src/cart.ts"}}]},"timestamp":"2026-12-31T05:00:00.000Z"})"
        + "\n";
    lines += R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id
        + R"(","type":"tool_result","content":")" + body + R"("}]},"timestamp":"2026-12-31T05:00:00.000Z"})"
        + "\n";
    if (n % 500 == 0)
        lines += R"({"type":"ai-title","aiTitle":"Cart totals )" + QByteArray::number(n)
            + R"(","sessionId":"5d2c9e1a"})" + "\n";
    if (n == 0)
        lines += R"({"type":"last-prompt","lastPrompt":"check the cart totals","sessionId":"5d2c9e1a"})"
                 "\n";
    return lines;
}

bool append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

bool writeTranscript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block;
    for (int n = 0; file.size() + block.size() < transcriptSize; ++n) {
        block += exchange(n);
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    return true;
}

// The lines of the file, counted in chunks the size of the index's into one buffer kept across reads; or,
// without `countLines`, the read alone.
qint64 plainRead(const QString& path, QByteArray& buffer, bool countLines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    buffer.resize(TitleIndex::chunk);
    qint64 total = 0;
    for (qint64 got; (got = file.read(buffer.data(), buffer.size())) > 0;) {
        total += countLines ? 0 : got;
        for (const char* at = buffer.constData(); countLines
             && (at = static_cast<const char*>(std::memchr(at, '\n', size_t(buffer.constData() + got - at))));
             ++at)
            ++total;
    }
    return total;
}

QString reply()
{
    QString text = u"# Cart totals\n\nThe totals were off because the discount ran twice.\n\n"_s;
    for (int i = 0; text.size() < 20'000; ++i)
        text += (i % 5 == 0 ? u"- "_s : QString())
            + u"Line %1: the **reduce** call in `cart.ts` adds each item's price to the running sum, then "
              u"the "
              u"discount is applied once.\n"_s.arg(i);
    return text.left(20'000);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QTemporaryDir dir;
    const QString first = dir.filePath(u"chat0.jsonl"_s);
    if (!writeTranscript(first)) {
        std::fprintf(stderr, "cannot write the transcript\n");
        return 1;
    }
    QStringList paths{ first };
    for (int i = 1; i < chats; ++i) {
        paths.append(dir.filePath(u"chat%1.jsonl"_s.arg(i)));
        if (::link(QFile::encodeName(first).constData(), QFile::encodeName(paths.last()).constData()) != 0) {
            std::fprintf(stderr, "cannot link the transcripts\n");
            return 1;
        }
    }

    // The first refresh scans each whole transcript; compared with reading the same bytes. The three take
    // turns, three rounds, each first refresh with an index of its own; the medians count. The totals are
    // checked so that the compiler keeps the line count.
    std::unique_ptr<TitleIndex> index;
    QByteArray buffer;
    qint64 totals = 0;
    std::vector<double> plain;
    std::vector<double> readOnly;
    std::vector<double> firsts;
    for (int round = 0; round < 3; ++round) {
        plain.push_back(BenchTiming::medianMs(1, [&] {
            for (const QString& path : paths)
                totals += plainRead(path, buffer, true);
        }));
        readOnly.push_back(BenchTiming::medianMs(1, [&] {
            for (const QString& path : paths)
                totals += plainRead(path, buffer, false);
        }));
        index = std::make_unique<TitleIndex>();
        firsts.push_back(BenchTiming::medianMs(1, [&] {
            for (const QString& path : paths)
                if (const FinishedTurn turn = FinishedTurn::read(path, *index);
                    !turn.title || !turn.lastReply)
                    std::abort();
        }));
    }
    if (totals <= 0)
        std::abort();
    const double plainMs = BenchTiming::median(plain);
    const double readMs = BenchTiming::median(readOnly);
    const double firstMs = BenchTiming::median(firsts);
    std::printf(
        "first title and last-reply refresh, %d chats of 50 MB: %.0f ms; plain read of the same bytes: "
        "%.0f ms; ratio %.2f (against the read without the line count, %.0f ms: %.2f)\n",
        chats, firstMs, plainMs, firstMs / plainMs, readMs, firstMs / readMs);

    // Later refreshes: one turn appended, then every chat refreshed; compared with the tail reads alone.
    int turn = 1'000'000;
    std::vector<double> refreshes;
    std::vector<double> tails;
    for (int round = 0; round < 7; ++round) {
        if (!append(first, exchange(turn++)))
            return 1;
        tails.push_back(BenchTiming::medianMs(1, [&] {
            for (const QString& path : paths)
                if (!TailReader::read(path, lastAssistantTextTail))
                    std::abort();
        }));
        refreshes.push_back(BenchTiming::medianMs(1, [&] {
            for (const QString& path : paths)
                if (const FinishedTurn turn = FinishedTurn::read(path, *index);
                    !turn.title || !turn.lastReply)
                    std::abort();
        }));
    }
    const double refreshMs = BenchTiming::median(refreshes);
    const double tailMs = BenchTiming::median(tails);
    std::printf("refresh after a turn, %d chats: %.2f ms; tail reads alone: %.2f ms; ratio %.2f\n", chats,
        refreshMs, tailMs, refreshMs / tailMs);

    // The card's size for a 20,000-character reply.
    const QString text = reply();
    const QFont font(QGuiApplication::font());
    const FontTextMeasurer measurer(font);
    QFontMetricsF metrics(font);
    double sink = 0;
    const double onePassMs = BenchTiming::medianMs(
        21, [&] { sink += metrics.boundingRect(QRectF(0, 0, 576, 10000), Qt::TextWordWrap, text).height(); });
    const double estimateMs
        = BenchTiming::medianMs(21, [&] { sink += AgentStore::textHeight(text, 576, measurer); });
    std::printf(
        "card height of a 20,000-character reply: %.2f ms; one QFontMetricsF pass: %.2f ms; ratio %.2f%s\n",
        estimateMs, onePassMs, estimateMs / onePassMs, sink > 0 ? "" : " ");
    return 0;
}
