// Compares ways of turning transcript lines into week-report facts on the benchmark corpus: a bare newline
// scan, the byte pre-filter alone, and the pre-filter followed by QJsonDocument, simdjson's DOM parser or the
// simdjson on-demand parser the reader uses. Every mode reads the same files in the reader's chunk size.
#include "bench/CorpusGenerator.h"
#include "report/ActivityLine.h"
#include "report/TranscriptActivity.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <simdjson.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using LineFunction = std::function<void(const char*, std::size_t, std::size_t)>;

// Hands each newline-ended line to `onLine` and returns how many there were. A line's pointer is
// good only during the call, because the buffer is then moved, refilled or reallocated. A file
// that cannot be opened is skipped.
std::uint64_t scan(const std::vector<std::string>& paths, const LineFunction& onLine)
{
    const std::size_t chunk = TranscriptActivity::chunkSize;
    // Room for a carried-over piece of up to one chunk, the next read and 64 bytes of padding.
    std::vector<char> buffer(chunk * 2 + 64);
    std::uint64_t lines = 0;
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::size_t used = 0;
        for (;;) {
            // Grows only when an unfinished line is longer than a chunk. If the chunk were 100,
            // the buffer would start at 264; a carried piece of 150 needs 314, so it becomes 628.
            if (buffer.size() < used + chunk + 64)
                buffer.resize((used + chunk + 64) * 2);
            // End of file and a read error both end this file; bytes after its last newline are
            // neither passed on nor counted.
            const ssize_t got = ::read(fd, buffer.data() + used, chunk);
            if (got <= 0)
                break;
            const std::size_t scannedFrom = used;
            used += std::size_t(got);
            // simdjson may read past the end of a line, so zeros replace what an earlier read left
            // there.
            std::memset(buffer.data() + used, 0, 64);
            std::size_t start = 0;
            // The carried piece holds no newline, so the search begins at the new bytes while the
            // line still begins at 0. A piece of 5 bytes followed by a read of 1}\n{ has its
            // newline at 7: the line is bytes 0 to 6, and the one byte from 8 is carried on.
            std::size_t from = scannedFrom;
            while (const void* found = std::memchr(buffer.data() + from, '\n', used - from)) {
                const std::size_t newline = std::size_t(static_cast<const char*>(found) - buffer.data());
                // With no function this is the bare newline scan. The third argument counts the
                // bytes from the line's start to the buffer's end, which tells a parser how far it
                // may read beyond the line.
                if (onLine)
                    onLine(buffer.data() + start, newline - start, buffer.size() - start);
                ++lines;
                start = newline + 1;
                from = start;
            }
            // The unfinished line goes to the front for the next read to extend; source and target
            // can overlap, so memcpy would not do.
            std::memmove(buffer.data(), buffer.data() + start, used - start);
            used -= start;
        }
        ::close(fd);
    }
    return lines;
}

double timed(const std::function<void()>& job)
{
    // Wall-clock seconds on a clock that is never set back.
    const auto begin = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// What the reader needs of a line, through QJsonDocument.
std::uint64_t viaQJson(const char* bytes, std::size_t length)
{
    // Wraps the bytes without copying them, which works because parsing ends before the buffer
    // changes. Malformed JSON gives a document that is not an object, so the line counts 0.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(bytes, qsizetype(length)));
    if (!document.isObject())
        return 0;
    const QJsonObject line = document.object();
    const QString type = line.value("type"_L1).toString();
    const QString stamp = line.value("timestamp"_L1).toString();
    const QJsonObject message = line.value("message"_L1).toObject();
    // The facts are folded into one number so that each lookup has a use; a missing key adds 0.
    std::uint64_t facts = std::uint64_t(type.size() + stamp.size());
    const QJsonValue content = message.value("content"_L1);
    if (content.isArray()) {
        for (const QJsonValue& block : content.toArray())
            facts += std::uint64_t(block.toObject().value("type"_L1).toString().size());
    }
    facts += std::uint64_t(message.value("usage"_L1).toObject().value("output_tokens"_L1).toInteger());
    return facts;
}

// The same through simdjson's DOM parser, which validates the whole line.
std::uint64_t viaDom(simdjson::dom::parser& parser, const char* bytes, std::size_t length)
{
    simdjson::dom::element root;
    // The `false` tells simdjson not to copy the line into a padded buffer of its own, so it
    // relies on the bytes scan() keeps after the data. get() returns an error code, and non-zero
    // means failure.
    if (parser.parse(bytes, length, false).get(root))
        return 0;
    simdjson::dom::object line;
    if (root.get_object().get(line))
        return 0;
    std::string_view type, stamp;
    std::uint64_t facts = 0;
    // No error means the field is there and is a string; otherwise it adds nothing.
    if (!line["type"].get_string().get(type))
        facts += type.size();
    if (!line["timestamp"].get_string().get(stamp))
        facts += stamp.size();
    simdjson::dom::object message;
    if (!line["message"].get_object().get(message)) {
        simdjson::dom::array content;
        if (!message["content"].get_array().get(content)) {
            for (simdjson::dom::element block : content) {
                std::string_view blockType;
                if (!block["type"].get_string().get(blockType))
                    facts += blockType.size();
            }
        }
        int64_t tokens = 0;
        // The pointer walks both levels at once, and a missing "usage" is just one more error to
        // skip.
        if (!message.at_pointer("/usage/output_tokens").get_int64().get(tokens))
            facts += std::uint64_t(tokens);
    }
    return facts;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const std::string home = arguments.size() > 1 ? arguments.at(1).toStdString() : std::string();
    if (home.empty()) {
        std::fprintf(stderr, "usage: bench_activity_parsers <corpus home made by bench_report>\n");
        return 2;
    }
    const std::vector<std::string> paths = CorpusGenerator::transcripts(home);
    std::uint64_t bytes = 0, filtered = 0;
    // This untimed pass sizes the corpus and also reads each file once, so the timed passes find
    // them in the system's cache. The 1 added is the newline.
    scan(paths, [&](const char* line, std::size_t length, std::size_t) {
        bytes += length + 1;
        if (ActivityLine::wanted(line, length))
            filtered += length + 1;
    });
    std::printf("corpus: %zu files, %.1f MiB, %.1f MiB in lines that pass the pre-filter\n", paths.size(),
        double(bytes) / 1048576, double(filtered) / 1048576);

    std::uint64_t sink = 0;
    // The baseline for the last column of the table.
    const double newlines = timed([&] { scan(paths, nullptr); });
    const double filter = timed([&] {
        scan(paths, [&](const char* line, std::size_t length, std::size_t) {
            sink += ActivityLine::wanted(line, length);
        });
    });
    const double onDemand = timed([&] {
        // One record and one list serve the whole corpus, since only the time and the final count
        // are used.
        TranscriptFile file;
        std::vector<ActiveSpan> moments;
        ActivityLine::Parser parser;
        scan(paths, [&](const char* line, std::size_t length, std::size_t available) {
            if (ActivityLine::wanted(line, length))
                ActivityLine::read(parser, line, length, available, u"/p/-x/t.jsonl"_s, file, moments);
        });
        sink += moments.size();
    });
    // Made once and reused, so its buffers are not allocated again for each line.
    simdjson::dom::parser dom;
    const double viaDomTime = timed([&] {
        scan(paths, [&](const char* line, std::size_t length, std::size_t) {
            if (ActivityLine::wanted(line, length))
                sink += viaDom(dom, line, length);
        });
    });
    const double viaQJsonTime = timed([&] {
        scan(paths, [&](const char* line, std::size_t length, std::size_t) {
            if (ActivityLine::wanted(line, length))
                sink += viaQJson(line, length);
        });
    });
    const auto row = [&](const char* name, double seconds) {
        // The rate is over all the corpus bytes, including lines the filter drops, so the rows
        // compare directly: 2e9 bytes in 0.5 s is 4.00 GB/s, and 2.00x if the newline scan took
        // 0.25 s.
        std::printf("%-36s %8.3f s  %7.2f GB/s  %5.2fx the newline scan\n", name, seconds,
            double(bytes) / seconds / 1e9, seconds / newlines);
    };
    row("newline scan (memchr)", newlines);
    row("pre-filter only", filter);
    row("pre-filter + simdjson on-demand", onDemand);
    row("pre-filter + simdjson DOM", viaDomTime);
    row("pre-filter + QJsonDocument", viaQJsonTime);
    // Printing the sum keeps the compiler from dropping the parsing as unused work.
    std::printf("simdjson implementation: %s; (checksum %llu)\n",
        simdjson::get_active_implementation()->name().c_str(), static_cast<unsigned long long>(sink));
    return 0;
}
