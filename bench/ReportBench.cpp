// The week report on a synthetic ~/.claude/projects of about 1.2 GiB in 3,000 transcripts: the first report
// (cache empty, page cache warm), a refresh with nothing changed and a refresh after 1 MB was appended across
// 10 transcripts, beside a plain newline scan of the same bytes (the limit) and ccusage over the same corpus
// (the peer), all measured in this run; and the memory of the first report (its peak and what stays after it,
// above the process's baseline) beside the peer's peak.
#include "bench/CorpusGenerator.h"
#include "platform/Executor.h"
#include "platform/fakes/FakeSettings.h"
#include "report/ReportCalendar.h"
#include "report/TranscriptActivity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Wall-clock seconds for one call of `job`. steady_clock does not move when the system time is
// set, so a difference cannot come out negative.
double timed(const std::function<void()>& job)
{
    const auto begin = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Runs `job` `runs` times and keeps the shortest time, since other load on the machine mostly adds
// time. The job's side effects happen on every run, so variables it captures hold what the last
// run left, not the fastest one. With `runs` at 0 the result stays 1e100.
double best(int runs, const std::function<void()>& job)
{
    double fastest = 1e100;
    for (int i = 0; i < runs; ++i)
        fastest = std::min(fastest, timed(job));
    return fastest;
}

// The limit: every byte read in the reader's chunk size and searched for newlines, nothing else, on `threads`
// threads that take the transcripts largest first, as the reader does.
std::uint64_t newlineScan(const std::vector<std::string>& paths, int threads, std::uint64_t& bytes)
{
    // The next unclaimed index, shared by the workers. The atomic `next++` hands each path to
    // exactly one thread, and a thread that draws an index past the end stops.
    std::atomic<std::size_t> next = 0;
    std::atomic<std::uint64_t> lines = 0, total = 0;
    const auto work = [&] {
        // One buffer per thread, reused for each transcript it takes, so allocation is not part of
        // the cost per file.
        std::vector<char> buffer(TranscriptActivity::chunkSize);
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            // A transcript that cannot be opened adds nothing to either total.
            if (fd < 0)
                continue;
            std::uint64_t found = 0, read = 0;
            for (;;) {
                const ssize_t got = ::read(fd, buffer.data(), buffer.size());
                if (got <= 0)
                    break;
                read += std::uint64_t(got);
                const char* at = buffer.data();
                const char* const end = at + got;
                // `at` moves just past each newline found. For the four bytes "a\nb\n" the hits
                // are at offsets 1 and 3, then `at` equals `end`, the length is 0 and memchr
                // returns null, which ends the search with `found` at 2.
                while (const void* newline = std::memchr(at, '\n', std::size_t(end - at))) {
                    ++found;
                    at = static_cast<const char*>(newline) + 1;
                }
            }
            ::close(fd);
            // The shared totals are touched once per transcript, not once per newline, so the
            // threads do not contend for them while scanning.
            lines += found;
            total += read;
        }
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread does a share itself; with `threads` at 1 no helper is
    // started and the scan is truly single-threaded.
    for (int i = 1; i < threads; ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    // Read only after the joins, when no worker can still add to the totals.
    bytes = total;
    return lines;
}

// Peak resident memory since the last reset, in MiB.
double peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix is six characters long, which is why the number is parsed from index 6; stoll
        // skips the padding and stops at the unit. "VmHWM:  204800 kB" gives 204800 / 1024 = 200
        // MiB. Without such a line the result is 0.
        if (line.rfind("VmHWM:", 0) == 0)
            return double(std::stoll(line.substr(6))) / 1024;
    }
    return 0;
}

// Resident memory at this moment, in MiB, parsed as in peakMiB() but from the VmRSS line, so it
// falls again when memory is given back.
double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return double(std::stoll(line.substr(6))) / 1024;
    }
    return 0;
}

// On Linux, writing 5 to clear_refs sets the peak back to the current resident size. The temporary
// stream is flushed and closed at the end of the statement, so the reset has taken effect on
// return.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Path of the peer to run, or an empty string if there is none. The native binary is preferred to
// the script, and npm runs only when neither exists, so later benchmarks reuse the first
// installation.
QString peerProgram()
{
    const QString npm = QStringLiteral(CORVATH_BENCH_NPM_DIR);
    const QString native = npm + "/node_modules/@ccusage/ccusage-linux-x64/bin/ccusage"_L1;
    const QString script = npm + "/node_modules/.bin/ccusage"_L1;
    if (!QFile::exists(native) && !QFile::exists(script)) {
        std::printf("installing ccusage@20.0.24 into %s ...\n", qPrintable(npm));
        // Standard output may be buffered when it is piped, and the installation can take minutes;
        // the flush shows the message before the wait.
        std::fflush(stdout);
        QProcess install;
        install.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        install.start(u"npm"_s,
            { u"install"_s, u"--silent"_s, u"--no-save"_s, u"--no-audit"_s, u"--no-fund"_s, u"--prefix"_s,
                npm, u"ccusage@20.0.24"_s });
        // Waits up to ten minutes. The outcome is judged by the file checks below rather than by
        // npm's exit code.
        install.waitForFinished(600000);
    }
    if (QFile::exists(native)) {
        // npm leaves the native binary without its execute bit; the package's launcher sets it on first use.
        QFile::setPermissions(
            native, QFile::permissions(native) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        return native;
    }
    if (QFile::exists(script))
        return script;
    return {};
}

// Figures of the peer over several runs: the fastest time, the highest memory use and the token
// total it reported.
struct Peer
{
    double seconds = 0;
    double peakMiB = 0; // the largest resident size of its runs
    // Empty when the peer's JSON has no such total, which is different from a total of 0.
    std::optional<qint64> outputTokens;
};

// One run of a program with `environment`, its standard output collected; its peak resident size comes from
// wait4(), which QProcess does not give. Nothing goes through a shell.
struct Run
{
    QByteArray output;
    // True only for a normal exit with code 0; it stays false if the pipe or the process could not
    // be created.
    bool ok = false;
    double peakMiB = 0;
};

// Starts the program with its standard output on a pipe, drains the pipe to its end and then reaps
// the process along with its resource usage. `program` must be a path, because posix_spawn does
// not search PATH.
Run runMeasured(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    Run run;
    std::vector<std::string> storage{ QFile::encodeName(program).toStdString() };
    for (const QString& argument : arguments)
        storage.push_back(argument.toStdString());
    std::vector<std::string> variables;
    for (const QString& entry : environment.toStringList())
        variables.push_back(entry.toStdString());
    // These pointers refer to the characters inside `storage` and `variables`, so both vectors
    // must be complete first: a later push_back could move the strings and leave the pointers
    // dangling. Both arrays end in a null pointer, as posix_spawn requires.
    std::vector<char*> argv, envp;
    for (std::string& text : storage)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    for (std::string& text : variables)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec, but the duplicate on standard output is not, so the child
    // keeps just that one descriptor of the pipe.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns an error number instead of setting errno. On failure there is no child
    // to wait for, only the read end to close.
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }
    char chunk[65536];
    // Reads until end of file, which arrives once no write end is open. That is why the parent
    // closed its own copy above; with it open, this loop would never finish.
    for (;;) {
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.output.append(chunk, got);
    }
    ::close(out[0]);
    int status = 0;
    struct rusage usage
    {
    };
    // Waiting comes after draining, since a child with more output than the pipe holds would block
    // in write and never exit. A signal that interrupts the wait just repeats it.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakMiB = double(usage.ru_maxrss) / 1024; // KiB on Linux
    return run;
}

// Runs the peer three times with its home and configuration folders pointed at the corpus, so it
// reads the synthetic transcripts and not those of the user running the benchmark.
std::optional<Peer> runPeer(const QString& program, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    environment.insert(u"CLAUDE_CONFIG_DIR"_s, home + "/.claude"_L1);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + "/.config"_L1);
    Peer peer;
    QByteArray output;
    peer.seconds = best(3, [&] {
        const Run run = runMeasured(program, { u"weekly"_s, u"--offline"_s, u"--json"_s }, environment);
        output = run.ok ? run.output : QByteArray();
        peer.peakMiB = std::max(peer.peakMiB, run.peakMiB);
    });
    // Holds the last run's output, and is empty if that run failed or printed nothing; the caller
    // then prints no peer figures.
    if (output.isEmpty())
        return std::nullopt;
    // Output that is not valid JSON yields an empty object here, so the time and memory are still
    // returned, without a token count.
    const QJsonObject totals = QJsonDocument::fromJson(output).object().value("totals"_L1).toObject();
    if (totals.contains("outputTokens"_L1))
        peer.outputTokens = totals.value("outputTokens"_L1).toInteger();
    return peer;
}

// Everything the reader kept and the report it built, as text, so that two builds can be compared byte for
// byte on the same corpus.
void dump(const std::string& path, const TranscriptActivity& reader, const std::optional<WeekReport>& report)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return;
    // Keeps a missing value apart from an empty one: the first prints as nil, the second as a pair
    // of quotes.
    const auto text = [](const std::optional<QString>& value) {
        if (!value)
            return std::string("nil");
        std::string quoted(1, '"');
        quoted.append(value->toStdString());
        quoted.push_back('"');
        return quoted;
    };
    for (const auto& [name, file] : reader.files()) {
        std::fprintf(out, "%s offset %llu root %s custom %s generated %s first %s\n", qPrintable(name),
            static_cast<unsigned long long>(file.offset), text(file.root).c_str(), text(file.custom).c_str(),
            text(file.generated).c_str(), text(file.firstPrompt).c_str());
        // Seventeen significant digits are enough to tell any two different doubles apart, so even
        // a last-bit difference between two builds shows in the dump.
        for (const ActiveSpan& span : file.spans)
            std::fprintf(out, " span %.17g %.17g\n", span.start, span.end);
        for (const double t : file.messages)
            std::fprintf(out, " prompt %.17g\n", t);
        for (const auto& [bucket, tokens] : file.tokens)
            std::fprintf(
                out, " tokens %lld %lld\n", static_cast<long long>(bucket), static_cast<long long>(tokens));
        for (const std::string& id : file.counted)
            std::fprintf(out, " counted %s\n", id.c_str());
    }
    if (report) {
        std::fprintf(out, "report total %d average %d other %d messages %d tokens %lld older %d\n",
            report->totalMinutes, report->averageMinutes, report->otherMinutes, report->messages,
            static_cast<long long>(report->tokens), int(report->hasOlder));
        for (const WeekReport::Day& day : report->days) {
            std::fprintf(out, " day %s minutes %d messages %d tokens %lld chats %zu\n",
                qPrintable(day.date.toString(Qt::ISODate)), day.minutes, day.messages,
                static_cast<long long>(day.tokens), day.chats.size());
            for (const double part : day.parts)
                std::fprintf(out, "  part %.17g\n", part);
        }
        // Shared by the day lists, the week list and both "wordiest" entries; `what` and the
        // indent tell them apart. A chat without a project prints -1.
        const auto chatLine = [&](const char* indent, const char* what, const WeekReport::Chat& chat) {
            std::fprintf(out, "%s%s %s project %d minutes %d messages %d tokens %lld\n", indent, what,
                text(chat.title).c_str(), chat.project.value_or(-1), chat.minutes, chat.messages,
                static_cast<long long>(chat.tokens));
        };
        for (const WeekReport::Day& day : report->days) {
            for (std::size_t h = 0; h < 24; ++h) {
                std::fprintf(out, "  hour %zu %d", h, day.hours[h]);
                for (const double part : day.hourParts[h])
                    std::fprintf(out, " %.17g", part);
                std::fprintf(out, "\n");
            }
            for (const WeekReport::Chat& chat : day.chats)
                chatLine("  ", "chat", chat);
            if (day.wordiest)
                chatLine("  ", "wordiest", *day.wordiest);
        }
        for (const WeekReport::Chat& chat : report->chats)
            chatLine(" ", "chat", chat);
        if (report->wordiest)
            chatLine(" ", "wordiest", *report->wordiest);
        for (const WeekReport::Project& project : report->projects)
            std::fprintf(out, " project %s minutes %d color %d\n", qPrintable(project.name), project.minutes,
                project.color);
        for (std::size_t h = 0; h < 24; ++h)
            std::fprintf(out, " hour %zu %d\n", h, report->hours[h]);
        // Missing values get markers here too: -1 for the busiest hour, which keeps it apart from
        // hour 0, and nil for the longest day.
        std::fprintf(out, " averageMessages %d busiest %d longest %s\n", report->averageMessages,
            report->busiestHour.value_or(-1),
            report->longestDay ? qPrintable(report->longestDay->toString(Qt::ISODate)) : "nil");
    }
    std::fclose(out);
}

// What the corpus on disk was generated with, so main can decide whether to reuse it.
struct Stamp
{
    CorpusGenerator::Options options;
    bool valid = false;
};

// Reads five whitespace-separated numbers in the order main writes them: seed, projects, files,
// bytes, base. The two places must change together.
Stamp readStamp(const std::string& home)
{
    Stamp stamp;
    std::ifstream in(home + "/.corpus-stamp");
    unsigned long long seed = 0, bytes = 0;
    long long base = 0;
    int projects = 0, files = 0;
    // Each extraction depends on the one before, so a missing, short or garbled stamp fails the
    // whole condition and leaves `valid` false.
    if (in >> seed >> projects >> files >> bytes >> base) {
        stamp.options = { seed, projects, files, bytes, base };
        stamp.valid = true;
    }
    return stamp;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    QString home = QDir::tempPath() + "/corvath-report-corpus"_L1;
    bool regenerate = false, peerWanted = true;
    std::string dumpPath;
    // `--corpus` and `--dump` take the following argument and step over it. If either comes last,
    // its bounds check fails and it falls through to the usage message and exit code 2.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--regenerate"_L1)
            regenerate = true;
        else if (arguments[i] == "--no-peer"_L1)
            peerWanted = false;
        else if (arguments[i] == "--corpus"_L1 && i + 1 < arguments.size())
            home = arguments[++i];
        else if (arguments[i] == "--dump"_L1 && i + 1 < arguments.size())
            dumpPath = arguments[++i].toStdString();
        else {
            std::fprintf(
                stderr, "usage: bench_report [--corpus DIR] [--regenerate] [--no-peer] [--dump FILE]\n");
            return 2;
        }
    }
    const std::string homePath = home.toStdString();
    QDir().mkpath(home);

    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    CorpusGenerator::Options options;
    // The corpus is reused only if its stamp matches the wanted options and is at most 86400
    // seconds old: one written 3600 s ago is kept, one written 90000 s ago is replaced.
    const Stamp stamp = readStamp(homePath);
    // Lines lie up to five and a half days before the stamp, so a corpus older than a day may leave the
    // window.
    if (regenerate || !stamp.valid || now - stamp.options.base > 86400 || stamp.options.seed != options.seed
        || stamp.options.files != options.files || stamp.options.bytes != options.bytes) {
        options.base = now;
        std::printf("writing the corpus into %s ...\n", qPrintable(home));
        std::fflush(stdout);
        const auto summary = [&] {
            CorpusGenerator::Summary s;
            const double seconds = timed([&] { s = CorpusGenerator::generate(homePath, options); });
            std::printf("  %d files, %.2f GiB, %llu lines, largest line %.1f MiB, in %.1f s\n", s.files,
                double(s.bytes) / double(1 << 30), static_cast<unsigned long long>(s.lines),
                double(s.largestLine) / 1048576, seconds);
            return s;
        }();
        (void)summary;
        // Written after generate() has returned, so a run stopped midway never records the new
        // base time.
        std::ofstream(homePath + "/.corpus-stamp")
            << options.seed << ' ' << options.projects << ' ' << options.files << ' ' << options.bytes << ' '
            << options.base << '\n';
    } else {
        std::printf("reusing the corpus in %s (written %lld s ago)\n", qPrintable(home),
            static_cast<long long>(now - stamp.options.base));
    }

    std::vector<std::string> paths = CorpusGenerator::transcripts(homePath);
    // Largest first, as the reader takes them.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return std::filesystem::file_size(a) > std::filesystem::file_size(b);
    });
    const int threads = std::max(1, QThread::idealThreadCount());
    std::uint64_t bytes = 0;
    newlineScan(paths, threads, bytes); // warms the page cache
    std::uint64_t lines = 0;
    // Two limits are kept, one for a single thread and one for all of them, so each reader is
    // compared with a scan that had the same number of threads. Both may still drop in the loops
    // below.
    double limitOne = best(3, [&] { lines = newlineScan(paths, 1, bytes); });
    double limit = best(3, [&] { lines = newlineScan(paths, threads, bytes); });
    std::printf("corpus: %zu transcripts, %.2f GiB, %llu lines; %d threads\n\n", paths.size(),
        double(bytes) / double(1 << 30), static_cast<unsigned long long>(lines), threads);

    const QString projects = home + "/.claude/projects"_L1;
    const ReportCalendar calendar = ReportCalendar::current();
    FakeSettings settings;
    ThreadExecutor executor;

    // The first report of a run, each time with a new reader; the fastest of five. Memory is taken over the
    // first, as a run has one reader.
    // Writing the corpus leaves freed memory in the allocator, which the reader's own clean-up would give
    // back and count as a saving; the baseline is taken without it.
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    const double before = residentMiB();
    // Comes after the trim and the baseline, so the peak covers only the first report and not the
    // generator or the scans above.
    resetPeak();
    double cold = 1e100;
    std::optional<WeekReport> report;
    int coldReads = 0;
    double peak = 0, kept = 0;
    std::size_t cachedFiles = 0;
    for (int i = 0; i < 5; ++i) {
        // A new reader each round starts without another reader's cache and is destroyed at the
        // end of the round, so every timing is of a first report.
        TranscriptActivity reader(settings, executor, projects);
        cold = std::min(
            cold, timed([&] { report = reader.reportNow(0, QDateTime::currentDateTime(), calendar); }));
        // The reader's clean-up after a report runs in the background; it belongs to the report.
        executor.waitForDone();
        coldReads = reader.readsInLastReport();
        // Taken while the reader is alive, so `kept` includes its cache, and before the scan
        // below, whose buffers could raise the peak.
        if (i == 0) {
            peak = peakMiB();
            kept = residentMiB();
            cachedFiles = reader.files().size();
            // Only the dump is wanted: the corpus stays as it is, for the next build to compare against.
            if (!dumpPath.empty()) {
                dump(dumpPath, reader, report);
                return 0;
            }
        }
        // The limit again between the reports, so that both see the machine as it is (others may be busy).
        limit = std::min(limit, timed([&] { newlineScan(paths, threads, bytes); }));
    }
    // The same measurement with the reader held to one thread, set against `limitOne`, which is
    // measured again in the same rounds.
    double coldOne = 1e100;
    for (int i = 0; i < 3; ++i) {
        TranscriptActivity reader(settings, executor, projects, 1);
        coldOne
            = std::min(coldOne, timed([&] { reader.reportNow(0, QDateTime::currentDateTime(), calendar); }));
        executor.waitForDone();
        limitOne = std::min(limitOne, timed([&] { newlineScan(paths, 1, bytes); }));
    }

    // One reader serves the refreshes and the append below. Its first report is not timed; it only
    // fills the cache that the later ones rely on.
    TranscriptActivity reader(settings, executor, projects);
    reader.reportNow(0, QDateTime::currentDateTime(), calendar);
    std::vector<double> refreshes;
    int unchangedReads = 0;
    for (int i = 0; i < 7; ++i) {
        refreshes.push_back(timed([&] { reader.reportNow(0, QDateTime::currentDateTime(), calendar); }));
        // Keeps the worst case, so a single refresh that read a transcript is not hidden by the
        // others.
        unchangedReads = std::max(unchangedReads, reader.readsInLastReport());
    }
    std::sort(refreshes.begin(), refreshes.end());
    // With seven sorted times, index 7 / 2 = 3 is the middle one.
    const double unchanged = refreshes[refreshes.size() / 2];

    // Must follow the unchanged refreshes, because it alters transcripts on disk.
    const std::uint64_t appended = CorpusGenerator::append(homePath, 10, 1000000, now, std::uint64_t(now));
    std::optional<WeekReport> afterAppend;
    // Timed once only: the report takes in the new lines, so a repeat would measure an unchanged
    // refresh.
    const double grown
        = timed([&] { afterAppend = reader.reportNow(0, QDateTime::currentDateTime(), calendar); });
    const int grownReads = reader.readsInLastReport();

    std::optional<Peer> peer;
    QString peerName;
    if (peerWanted) {
        peerName = peerProgram();
        if (!peerName.isEmpty())
            peer = runPeer(peerName, home);
    }

    // Prints one row with its ratios. With a limit of 0.1 s and a peer at 5 s, a report of 0.25 s
    // shows as 250.000 ms, 2.50x limit and 0.0500x peer. The peer column is left out when there
    // are no peer figures.
    const auto line = [&](const char* name, double seconds, const char* note) {
        std::printf("%-44s %10.3f ms  %8.2fx limit", name, seconds * 1000, seconds / limit);
        if (peer)
            std::printf("  %8.4fx peer", seconds / peer->seconds);
        std::printf("  %s\n", note);
    };
    std::printf(
        "%-44s %10.3f ms  %8.2fx limit\n", "limit: newline scan (memchr), all threads", limit * 1000, 1.0);
    // Refilled for each row; line() prints it at once, so the next snprintf may overwrite it.
    // Longer text would be cut to fit.
    char note[160];
    std::snprintf(
        note, sizeof note, "%d transcripts read; target <= 3x limit, >= 5x faster than the peer", coldReads);
    line("cold report (new reader, page cache warm)", cold, note);
    // Printed directly, not through line(), because its ratio is to the one-thread limit.
    std::printf("%-44s %10.3f ms  %8.2fx the one-thread limit of %.3f ms\n", "cold report, one reader thread",
        coldOne * 1000, coldOne / limitOne, limitOne * 1000);
    std::snprintf(note, sizeof note, "%d transcripts read; target < 50 ms, none read", unchangedReads);
    line("refresh, nothing changed (median of 7)", unchanged, note);
    std::snprintf(
        note, sizeof note, "%.2f MB in 10 transcripts, %d read", double(appended) / 1e6, grownReads);
    line("refresh after appending", grown, note);
    // With `--no-peer` neither branch prints, so a message about a failed peer appears only if one
    // was wanted.
    if (peer) {
        std::printf("%-44s %10.3f ms  %8.2fx limit  (%s)\n", "peer: ccusage weekly --offline --json",
            peer->seconds * 1000, peer->seconds / limit, qPrintable(peerName));
        std::printf("\ncold report is %.1fx faster than the peer\n", peer->seconds / cold);
    } else if (peerWanted) {
        std::printf("peer: ccusage could not be installed or run; no peer figures\n");
    }

    std::printf(
        "\nmemory: %.1f MiB resident before the first report, peak %.1f MiB during it, %.1f MiB after it "
        "with the reader's cache of %zu transcripts (%.2f GiB read)\n",
        before, peak, kept, cachedFiles, double(bytes) / double(1 << 30));
    // Subtracting the baseline leaves what the report itself added: 12 MiB before, 60 at the peak
    // and 20 after give 48 and 8.
    const double peakAbove = peak - before, keptAbove = kept - before;
    std::printf("%-44s %10.1f MiB", "peak above the baseline, first report", peakAbove);
    // A peer peak of 0 means it was not measured, and would otherwise be a division by zero. The
    // peer's figure is for its whole process, with no baseline taken off.
    if (peer && peer->peakMiB > 0)
        std::printf("  %8.3fx the peer's peak of %.1f MiB  (target <= 0.25x)", peakAbove / peer->peakMiB,
            peer->peakMiB);
    std::printf("\n%-44s %10.1f MiB  (target < 16 MiB)\n", "kept above the baseline after it", keptAbove);
    if (report) {
        std::printf("report: %d active minutes, %d prompts, %lld output tokens", report->totalMinutes,
            report->messages, static_cast<long long>(report->tokens));
        if (peer && peer->outputTokens)
            std::printf(" (the peer counts %lld output tokens)", static_cast<long long>(*peer->outputTokens));
        std::printf("\n");
    }
    return 0;
}
