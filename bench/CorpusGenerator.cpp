/*
 * Fills a home directory with synthetic Claude Code transcripts for benchmarks, and can later
 * append more lines to some of them. Text and base64 are sliced from two large pools built once,
 * so megabytes of content cost little more than copying. generate() shares a byte budget over the
 * files by random weights, then plays out each session turn by turn: a Transcript collects JSON
 * lines in a buffer, which is written out whenever it passes 4 MiB. The generator and every
 * Transcript it makes draw from one Random passed by reference, so adding, removing or reordering
 * a draw changes everything generated after it.
 */
#include "bench/CorpusGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Random
{
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed)
    {
    }

    // SplitMix64: the state only ever advances by a fixed step and the mixing happens on a copy,
    // so any seed works, zero included.
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, so the result lies in [0, 1) and
    // never reaches 1. That makes chance(0) always false and chance(1) always true.
    double unit() { return double(next() >> 11) / double(1ULL << 53); }
    // Both ends are included: between(1, 3) yields 1, 2 or 3. `high` must not be below `low`;
    // between(1, 0) would take a remainder by zero.
    std::int64_t between(std::int64_t low, std::int64_t high)
    {
        return low + std::int64_t(next() % std::uint64_t(high - low + 1));
    }
    bool chance(double p) { return unit() < p; }
    // A standard normal value by the Box-Muller transform. The lower bound on `u` keeps log() away
    // from zero, which unit() can return.
    double normal()
    {
        const double u = std::max(unit(), 1e-12);
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * unit());
    }

private:
    std::uint64_t m_state;
};

// Text as it stands inside a JSON string: words, escapes and non-ASCII letters, separated by blanks so that a
// slice cut at blanks never splits an escape or a character.
class Pools
{
public:
    Pools()
    {
        // A fixed seed of its own: the pools are the same whatever seed the corpus is given, and
        // building them uses up none of the caller's draws.
        Random random(7);
        // The escapes are spelled as JSON spells them, a backslash and a letter, so slices can be
        // pasted between quotes as they are. No entry holds a raw newline, which would break a
        // transcript line in two. Repeated entries are simply drawn more often.
        static const char* const words[] = { "the", "function", "return", "const", "value", "error", "import",
            "from", "test", "build", "file", "line", "src/app/main.ts", "=>", "{", "}", "(", ")", "if",
            "else", "await", "async", "string", "number", "\\n", "\\n", "\\n", "\\t", "\\\"", "\\\\", "ğüşçö",
            "İstanbul", "naïve", "✓", "→", "0", "42", "1337", "npm", "run", "passed", "failed",
            "expect(result).toBe(true);", "let", "var", "class", "interface", "export", "default",
            "console.log", "TODO:", "fixed", "the", "a", "of", "to", "in" };
        const std::size_t count = sizeof(words) / sizeof(words[0]);
        while (m_text.size() < (std::size_t(8) << 20)) {
            m_text += words[random.next() % count];
            m_text += ' ';
        }
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        m_base64.resize(std::size_t(4) << 20);
        for (char& c : m_base64)
            c = alphabet[random.next() % 64];
    }

    // About `length` bytes of escaped text, cut at blanks.
    std::string_view text(Random& random, std::size_t length) const
    {
        // Requests above half the pool are cut to that half, about 4 MiB, which leaves room to
        // vary where the slice starts.
        length = std::min(length, m_text.size() / 2);
        // The 64 spare bytes guarantee that both searches below find a blank. The longest word has
        // 26 bytes, so moving to the next word start and then running on to the end of a word
        // takes less than that. The slice therefore has at least `length` bytes and overshoots by
        // less than one word.
        std::size_t from = std::size_t(random.next() % (m_text.size() - length - 64));
        from = m_text.find(' ', from) + 1;
        std::size_t to = m_text.find(' ', from + std::max<std::size_t>(length, 1));
        return std::string_view(m_text).substr(from, to - from);
    }

    std::string_view base64(Random& random, std::size_t length) const
    {
        // Rounded down to a multiple of four, the size of a base64 group, so the slice needs no
        // padding: 403 becomes 400.
        length = std::min(length, m_base64.size() / 2) & ~std::size_t(3);
        const std::size_t from = std::size_t(random.next() % (m_base64.size() - length));
        return std::string_view(m_base64).substr(from, length);
    }

private:
    std::string m_text;
    std::string m_base64;
};

const Pools& pools()
{
    // Built on the first call and kept until the program exits, so the views handed out by text()
    // and base64() stay valid while callers hold them.
    static const Pools instance;
    return instance;
}

std::string timestamp(double t, Random& random)
{
    // The fraction of `t` is dropped and the milliseconds are drawn at random, so two lines within
    // the same second may carry milliseconds in either order.
    const std::time_t whole = std::time_t(t);
    std::tm fields{};
    ::gmtime_r(&whole, &fields);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", fields.tm_year + 1900,
        fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
        int(random.next() % 1000));
    return text;
}

std::string hex(Random& random, int digits)
{
    static const char symbols[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i)
        out += symbols[random.next() % 16];
    return out;
}

// Only the 8-4-4-4-12 shape is kept; the version and variant digits are random like the rest.
std::string uuid(Random& random)
{
    return hex(random, 8) + '-' + hex(random, 4) + '-' + hex(random, 4) + '-' + hex(random, 4) + '-'
        + hex(random, 12);
}

std::string base58(Random& random, int digits)
{
    static const char symbols[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < digits; ++i)
        out += symbols[random.next() % 58];
    return out;
}

// Writes one transcript line by line.
class Transcript
{
public:
    // Keeps a reference to `random`, which must outlive the transcript. The initial parent is a
    // fresh id, so the first line's parentUuid names no line in the file.
    Transcript(Random& random, std::string cwd, std::string session, bool sidechain)
        : m_random(random)
        , m_cwd(std::move(cwd))
        , m_session(std::move(session))
        , m_sidechain(sidechain)
        , m_parent(uuid(random))
    {
    }

    // The caller drains this buffer itself and may clear it between lines: the parent id, the last
    // tool id, the clock and the counts live outside it.
    std::string& out() { return m_out; }
    double time = 0;
    std::uint64_t largest = 0;
    std::uint64_t lines = 0;

    // Writes the content as an array of a text and an image block, as a bare slash command, or as
    // a plain string, so that readers meet each form.
    void prompt(bool image)
    {
        begin();
        m_out += "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":";
        const std::string_view text = pools().text(m_random, std::size_t(m_random.between(20, 600)));
        if (image) {
            m_out += "[{\"type\":\"text\",\"text\":\"";
            m_out += text;
            m_out += "\"},{\"type\":\"image\",\"source\":{\"type\":\"base64\",\"media_type\":\"image/"
                     "png\",\"data\":\"";
            m_out += pools().base64(m_random, std::size_t(m_random.between(60000, 900000)));
            m_out += "\"}}]";
        } else if (m_random.chance(0.08)) {
            m_out += "\"<command-name>/compact</command-name>\\n<command-message>compact</command-message>\"";
        } else {
            m_out += '"';
            m_out += text;
            m_out += '"';
        }
        m_out += '}';
        end();
        m_lastPrompt.assign(text.substr(0, 120));
    }

    // One assistant message, written as one line per content block, each with the message's usage.
    void assistant()
    {
        // The id, the request and the usage are drawn once and repeated on each of the message's
        // lines. A reader that adds up usage per line would count a three-block message three
        // times; it has to go by the id.
        const std::string id = "msg_01" + base58(m_random, 22);
        const std::string request = "req_011C" + base58(m_random, 20);
        // With the ranges below the text reaches about 220 bytes. Wider ranges or more fields need
        // a larger buffer, because snprintf would cut the text short and leave the JSON unclosed.
        char usage[256];
        std::snprintf(usage, sizeof usage,
            "\"usage\":{\"input_tokens\":%d,\"cache_creation_input_tokens\":%d,"
            "\"cache_read_input_tokens\":%d,\"cache_creation\":{\"ephemeral_5m_input_tokens\":0,"
            "\"ephemeral_1h_input_tokens\":0},\"output_tokens\":%d,\"service_tier\":\"standard\"}",
            int(m_random.between(1, 40)), int(m_random.between(0, 9000)), int(m_random.between(1000, 90000)),
            int(m_random.between(1, 2500)));
        const int blocks = int(m_random.between(1, 3));
        for (int b = 0; b < blocks; ++b) {
            begin();
            m_out += "\"message\":{\"id\":\"";
            m_out += id;
            m_out
                += "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5-20250929\","
                   "\"content\":[";
            // The last block is always the tool call and the ones before it are thinking or text;
            // a message of one block is just the call. Each message thus leaves a new id in m_tool
            // for the toolResult() and progress() that follow.
            const int kind = b == blocks - 1 ? 2 : int(m_random.between(0, 1));
            if (kind == 0) {
                m_out += "{\"type\":\"thinking\",\"thinking\":\"";
                m_out += pools().text(m_random, std::size_t(m_random.between(200, 3000)));
                m_out += "\",\"signature\":\"";
                m_out += pools().base64(m_random, 400);
                m_out += "\"}";
            } else if (kind == 1) {
                m_out += "{\"type\":\"text\",\"text\":\"";
                m_out += pools().text(m_random, std::size_t(m_random.between(100, 2500)));
                m_out += "\"}";
            } else {
                m_tool = "toolu_01" + base58(m_random, 22);
                m_out += "{\"type\":\"tool_use\",\"id\":\"";
                m_out += m_tool;
                m_out += "\",\"name\":\"Bash\",\"input\":{\"command\":\"";
                m_out += pools().text(m_random, std::size_t(m_random.between(20, 300)));
                m_out += "\",\"description\":\"Run the tests\"}}";
            }
            m_out += "],\"stop_reason\":null,\"stop_sequence\":null,";
            m_out += usage;
            m_out += "},\"requestId\":\"";
            m_out += request;
            m_out += "\",\"type\":\"assistant\"";
            end();
            // Moves the clock after each block, so the lines of one message have different times.
            step(1, 20);
        }
    }

    // A tool's output, written twice as Claude Code does: in the message and in toolUseResult.
    void toolResult(std::size_t size)
    {
        // Each of the two copies gets half of `size`, which makes `size` the approximate length of
        // the whole line. For 10 MiB the half is 5 MiB, which the pool cuts to about 4 MiB, so the
        // line ends up near 8 MiB.
        const std::string_view text = pools().text(m_random, size / 2);
        begin();
        m_out += "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"";
        m_out += m_tool;
        m_out += "\",\"type\":\"tool_result\",\"content\":\"";
        m_out += text;
        m_out += "\",\"is_error\":false}]}";
        end(",\"toolUseResult\":{\"stdout\":\"" + std::string(text)
            + "\",\"stderr\":\"\",\"interrupted\":false,"
              "\"isImage\":false}");
    }

    void attachment(std::size_t size)
    {
        begin();
        m_out += "\"type\":\"attachment\",\"attachment\":{\"type\":\"file\",\"filename\":\"src/app/main.ts\","
                 "\"content\":\"";
        m_out += pools().text(m_random, size);
        m_out += "\"}";
        end();
    }

    void progress()
    {
        begin();
        m_out += "\"type\":\"progress\",\"data\":{\"type\":\"hook_progress\",\"hookEvent\":\"PostToolUse\","
                 "\"hookName\":\"PostToolUse:Bash\",\"command\":\"~/.local/share/hooks/"
                 "check.sh\"},\"toolUseID\":\"";
        m_out += m_tool;
        m_out += "\"";
        end();
    }

    void system()
    {
        begin();
        m_out += "\"type\":\"system\",\"subtype\":\"local_command\",\"content\":\"";
        m_out += pools().text(m_random, 200);
        m_out += "\",\"level\":\"info\",\"isMeta\":false";
        end();
    }

    // Builds its line without begin() and end(): it has no uuid or parentUuid of its own, and the
    // next message links to the one before the snapshot. It must therefore end the line and call
    // count() itself.
    void snapshot()
    {
        const std::string id = uuid(m_random);
        m_out += "{\"type\":\"file-history-snapshot\",\"messageId\":\"" + id
            + "\",\"snapshot\":{\"messageId\":\"" + id
            + "\",\"trackedFileBackups\":{\"src/app/main.ts\":{"
              "\"backupFileName\":\""
            + hex(m_random, 16) + "@v2\",\"version\":2,\"backupTime\":\"" + timestamp(time, m_random)
            + "\"}},\"timestamp\":\"" + timestamp(time, m_random) + "\"},\"isSnapshotUpdate\":false}\n";
        count();
    }

    // Adds up to three lines, again outside the parent chain. It runs after the first prompt and
    // after every turn, so a long transcript repeats its titles and the later ones differ from the
    // earlier.
    void titles()
    {
        if (m_random.chance(0.5)) {
            m_out += "{\"type\":\"ai-title\",\"aiTitle\":\"";
            m_out += pools().text(m_random, 30);
            m_out += "\",\"sessionId\":\"" + m_session + "\"}\n";
            count();
        }
        if (m_random.chance(0.1)) {
            m_out += "{\"type\":\"custom-title\",\"customTitle\":\"";
            m_out += pools().text(m_random, 20);
            m_out += "\",\"sessionId\":\"" + m_session + "\"}\n";
            count();
        }
        if (!m_lastPrompt.empty()) {
            m_out += "{\"type\":\"last-prompt\",\"lastPrompt\":\"" + m_lastPrompt + "\",\"sessionId\":\""
                + m_session + "\"}\n";
            count();
        }
    }

    void step(int low, int high) { time += double(m_random.between(low, high)); }

private:
    // Opens a line with the fields shared by all messages and leaves a trailing comma. The caller
    // must add at least one field and no comma after its last, since end() starts with one.
    void begin()
    {
        m_start = m_out.size();
        m_out += "{\"parentUuid\":\"" + m_parent + "\",\"isSidechain\":" + (m_sidechain ? "true" : "false")
            + ",\"userType\":\"external\",\"cwd\":\"" + m_cwd + "\",\"sessionId\":\"" + m_session
            + "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\",";
    }

    // Gives the line its uuid and makes it the parent of the next, which is what chains the
    // messages. `after` holds further top-level fields and has to bring its own leading comma.
    void end(const std::string& after = std::string())
    {
        m_parent = uuid(m_random);
        m_out += ",\"uuid\":\"" + m_parent + "\",\"timestamp\":\"" + timestamp(time, m_random) + '"';
        m_out += after;
        m_out += "}\n";
        count();
    }

    void count()
    {
        ++lines;
        // The line just written ends the buffer.
        const std::size_t previous = m_out.rfind('\n', m_out.size() - 2);
        // Length without the newline. For a buffer of "ab\ncde\n", 7 bytes, the previous newline
        // is at 2 and the length is 7 - 1 - 3 = 3. With no earlier newline, as after the buffer
        // was cleared, the line starts at 0.
        const std::size_t length = m_out.size() - 1 - (previous == std::string::npos ? 0 : previous + 1);
        largest = std::max<std::uint64_t>(largest, length);
    }

    Random& m_random;
    std::string m_cwd;
    std::string m_session;
    bool m_sidechain;
    std::string m_parent;
    std::string m_tool = "toolu_01start";
    std::string m_lastPrompt;
    std::size_t m_start = 0;
    std::string m_out;
};

// write() may take only part of the data, so the loop goes on with the rest. An error or a write
// of nothing throws.
void writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t wrote = ::write(fd, data.data(), data.size());
        if (wrote <= 0)
            throw std::runtime_error("cannot write the corpus");
        data.remove_prefix(std::size_t(wrote));
    }
}

// One write per line, as Claude Code appends a transcript's lines as they come: the page cache then holds
// the files as it holds real transcripts. (Megabytes written at once lie in large folios, which reading
// copies two to three times as fast, so the limit of a benchmark would not be a user's.)
void appendLines(int fd, std::string_view lines)
{
    while (!lines.empty()) {
        const std::size_t newline = lines.find('\n');
        // The newline belongs to its line; a rest without one is written as it stands.
        const std::size_t length = newline == std::string_view::npos ? lines.size() : newline + 1;
        writeAll(fd, lines.substr(0, length));
        lines.remove_prefix(length);
    }
}

// The number keeps the paths distinct once the eight names repeat: 1 gives "/home/dev/src/api-1"
// and 9 gives "/home/dev/src/api-9".
std::string projectPath(int project)
{
    static const char* const names[] = { "app", "api", "web", "tools", "infra", "mobile", "docs", "engine" };
    return "/home/dev/src/" + std::string(names[project % 8]) + "-" + std::to_string(project);
}

// Replaces every byte that is not a letter or digit: "/home/dev/src/api-9" becomes
// "-home-dev-src-api-9". The way back is ambiguous, since a slash and a dash look the same
// afterwards.
std::string folderName(const std::string& path)
{
    std::string name = path;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '-';
    }
    return name;
}

} // namespace

CorpusGenerator::Summary CorpusGenerator::generate(const std::string& home, const Options& options)
{
    const fs::path projects = fs::path(home) / ".claude" / "projects";
    // Deletes whatever the projects folder held, so `home` must be a directory made for the
    // benchmark and not one in use.
    fs::remove_all(projects);
    fs::create_directories(projects);
    for (int p = 0; p < options.projects; ++p)
        fs::create_directories(projects / folderName(projectPath(p)));

    Random random(options.seed);
    std::vector<double> weights(std::size_t(options.files));
    double sum = 0;
    for (double& weight : weights) {
        // Log-normal weights: many small files and a few very large ones. A draw of 0 weighs 1, a
        // draw of 2 weighs exp(2.8), about 16.
        weight = std::exp(1.4 * random.normal());
        sum += weight;
    }

    Summary summary;
    for (int f = 0; f < options.files; ++f) {
        // The file's share of the budget: at 100 MB in total, a weight of 2 out of a sum of 400
        // gives 500 kB. The floor of 2048 makes the loop below run at least once, and files run
        // past their target, so the total differs from the budget.
        const std::uint64_t target = std::max<std::uint64_t>(
            2048, std::uint64_t(double(options.bytes) * weights[std::size_t(f)] / sum));
        // Needs at least one project as soon as there are files.
        const int project = int(random.next() % std::uint64_t(options.projects));
        const bool sidechain = random.chance(0.2);
        std::string cwd = projectPath(project);
        // A session started in a subfolder still goes to its project's folder, so the working
        // directory in the lines does not always match the folder name.
        if (random.chance(0.1))
            cwd += "/packages/core";
        const std::string session = uuid(random);
        const std::string name = sidechain ? "agent-" + hex(random, 8) + ".jsonl" : session + ".jsonl";
        Transcript transcript(random, cwd, session, sidechain);

        // The session ends between a few minutes and five and a half days before the base time.
        const double end = double(options.base) - double(random.between(300, 432000));
        // Five and a half days before the base time. The session ends at most five days before it,
        // so at least 43200 seconds remain and the duration cannot fall below its minimum of 600.
        const double earliest = double(options.base) - 475200;
        const double duration = std::min(double(random.between(600, 2 * 86400)), end - earliest);
        const double lines = std::max(1.0, double(target) / 6000);
        // Average pause per step, taking a step as about 6000 bytes: a 600 kB target over 7200
        // seconds gives 100 steps of 72. It must be at least 1, as step(1, 0) would divide by
        // zero. The planned end is only approximated.
        const int mean = std::max(1, int(duration / lines));
        transcript.time = end - duration;

        // Only files aimed above 8 MiB get outputs of several megabytes; in a smaller one a single
        // such line could exceed the whole target.
        const bool large = target > (std::uint64_t(8) << 20);
        std::string& out = transcript.out();
        const int fd = ::open((projects / folderName(projectPath(project)) / name).c_str(),
            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create a transcript");
        std::uint64_t written = 0;
        bool first = true;
        while (written + out.size() < target) {
            if (!sidechain && (first || random.chance(0.03)))
                transcript.snapshot();
            transcript.prompt(!first && random.chance(0.03));
            if (first && !sidechain)
                transcript.titles();
            first = false;
            const int steps = int(random.between(1, 12));
            // The target is checked before every step too, so a long turn stops early instead of
            // running all its steps beyond it.
            for (int s = 0; s < steps && written + out.size() < target; ++s) {
                transcript.step(1, 2 * mean);
                transcript.assistant();
                transcript.step(1, mean);
                const double size = random.unit();
                // About 60% of outputs are small, 35% medium and 5% large; a draw of 0.7 gives
                // 8000 to 60000 bytes.
                std::size_t bytes = size < 0.6 ? std::size_t(random.between(200, 8000))
                    : size < 0.95              ? std::size_t(random.between(8000, 60000))
                                               : std::size_t(random.between(60000, 200000));
                if (large && random.chance(0.02))
                    bytes = std::size_t(random.between(2 << 20, 10 << 20));
                transcript.toolResult(bytes);
                if (random.chance(0.3))
                    transcript.progress();
                if (random.chance(0.03))
                    transcript.attachment(std::size_t(random.between(50000, 800000)));
                if (random.chance(0.02))
                    transcript.system();
            }
            transcript.assistant();
            if (!sidechain)
                transcript.titles();
            // Now and then the person steps away for longer than a span joins.
            if (random.chance(0.2))
                transcript.step(400, 7200);
            // Bounds the memory used for large files. The size moves to `written` before the
            // buffer is cleared, so the sum compared with the target stays the same.
            if (out.size() > (std::size_t(4) << 20)) {
                appendLines(fd, out);
                written += out.size();
                out.clear();
            }
        }
        appendLines(fd, out);
        written += out.size();
        // The file was last written at its last line, never after the base time.
        const double last = std::min(transcript.time, double(options.base) - 60);
        // Set after the last write, because writing would move the modification time to the
        // present again.
        const timespec times[2] = { { std::time_t(last), 0 }, { std::time_t(last), 0 } };
        ::futimens(fd, times);
        ::close(fd);
        summary.bytes += written;
        summary.lines += transcript.lines;
        summary.largestLine = std::max(summary.largestLine, transcript.largest);
        ++summary.files;
    }
    return summary;
}

std::vector<std::string> CorpusGenerator::transcripts(const std::string& home)
{
    std::vector<std::string> paths;
    const fs::path projects = fs::path(home) / ".claude" / "projects";
    for (const auto& folder : fs::directory_iterator(projects)) {
        if (!folder.is_directory())
            continue;
        for (const auto& file : fs::directory_iterator(folder.path())) {
            if (file.path().extension() == ".jsonl")
                paths.push_back(file.path().string());
        }
    }
    // Directory order is unspecified; sorting lets append() pick the same files each time for the
    // same corpus.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::uint64_t CorpusGenerator::append(
    const std::string& home, int count, std::uint64_t bytes, std::int64_t now, std::uint64_t seed)
{
    const std::vector<std::string> paths = transcripts(home);
    if (paths.empty() || count <= 0)
        return 0;
    Random random(seed);
    std::uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        // Spreads the picks evenly over the sorted list: 3 out of 10 files are numbers 0, 3 and 6.
        // With more picks than files, some files are extended more than once.
        const std::string& path = paths[(std::size_t(i) * paths.size()) / std::size_t(count)];
        // The new lines carry a session id and working directory of their own, not those of the
        // file they are added to.
        Transcript transcript(random, "/home/dev/src/app-0", uuid(random), false);
        transcript.time = double(now);
        const std::uint64_t share = bytes / std::uint64_t(count);
        while (transcript.out().size() < share) {
            transcript.assistant();
            // Taking the smaller value first keeps the unsigned subtraction from wrapping when the
            // message alone has passed the share. The result is then held between 400 and 60000
            // bytes: with 97000 left, one output takes 60000 and the loop goes round again.
            const std::uint64_t left = share - std::min<std::uint64_t>(share, transcript.out().size());
            transcript.toolResult(
                std::size_t(std::min<std::uint64_t>(std::max<std::uint64_t>(left, 400), 60000)));
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        // A file that cannot be opened is skipped and not counted, so the returned total covers
        // only what was appended. It can also exceed `bytes`, since each share is overrun by its
        // last lines.
        if (fd < 0)
            continue;
        appendLines(fd, transcript.out());
        ::close(fd);
        total += transcript.out().size();
    }
    return total;
}
