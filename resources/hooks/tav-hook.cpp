// Wendary's Claude Code hook, installed as tav-hook.sh beside the app's socket. Claude Code runs it for each
// hook event as
//   tav-hook.sh <agent> <event>
// with the hook input as JSON on standard input. It sends one line to the app's socket agent.sock beside
// itself, and for PermissionRequest waits for the app's answer line and prints it for Claude Code. It prints
// nothing else and always exits 0, so a missing or stopped app never disturbs Claude Code.
//
// It runs on every Claude Code event, so it is a small program on the C library alone, linked statically
// where the system allows: it starts faster than a shell, and gives up before reading its input when the app
// is not there. Hook input is never evaluated; it is checked to be one JSON object and passed on as it
// stands.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/auxv.h>
#endif

namespace {

// A growing byte buffer; on allocation failure the run ends as "failed".
struct Buffer
{
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

[[noreturn]] void finish(const char* outcome);

void reserve(Buffer& buffer, size_t more)
{
    if (buffer.size + more <= buffer.capacity)
        return;
    size_t capacity = buffer.capacity ? buffer.capacity : 4096;
    while (capacity < buffer.size + more)
        capacity *= 2;
    char* data = static_cast<char*>(std::realloc(buffer.data, capacity));
    if (!data)
        finish("failed");
    buffer.data = data;
    buffer.capacity = capacity;
}

void append(Buffer& buffer, const char* text, size_t length)
{
    reserve(buffer, length);
    std::memcpy(buffer.data + buffer.size, text, length);
    buffer.size += length;
}

void append(Buffer& buffer, const char* text)
{
    append(buffer, text, std::strlen(text));
}

// The folder this program sits in; a folder's name may hold any character, a line break too.
char* g_dir = nullptr;
// What a signal handler needs, made before any handler is set, so that logging allocates nothing.
char* g_socketPath = nullptr;
char* g_markerPath = nullptr;
char* g_logPath = nullptr;
char* g_logName = nullptr; // the event's name with its control characters made '?'
bool g_safe = false;

char* joined(const char* name)
{
    const size_t dir = std::strlen(g_dir);
    const size_t length = std::strlen(name);
    char* path = static_cast<char*>(std::malloc(dir + 1 + length + 1));
    if (!path)
        return nullptr;
    std::memcpy(path, g_dir, dir);
    path[dir] = '/';
    std::memcpy(path + dir + 1, name, length + 1);
    return path;
}

bool exists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

bool isSocket(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t wrote = ::write(fd, data, length);
        if (wrote <= 0)
            return false;
        data += wrote;
        length -= size_t(wrote);
    }
    return true;
}

// Decimal digits of value, zero-padded to width, at out; returns the end. Safe inside a signal handler.
char* digits(char* out, unsigned long value, int width)
{
    char reversed[24];
    int count = 0;
    do {
        reversed[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count < width)
        reversed[count++] = '0';
    while (count > 0)
        *out++ = reversed[--count];
    return out;
}

// One line per run while the marker file log-hooks exists: time, process, event and outcome, never the
// input. Runs inside signal handlers too, so it formats by hand.
void writeLog(const char* outcome)
{
    ::umask(077);
    const int fd = ::open(g_logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const long long now = ::time(nullptr);
    const long long days = now / 86400;
    const long long seconds = now % 86400;
    // The civil date of a day count since 1970-01-01.
    const long long z = days + 719468;
    const long long era = z / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const long long month = shifted < 10 ? shifted + 3 : shifted - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2);

    char head[96];
    char* out = digits(head, (unsigned long)year, 4);
    *out++ = '-';
    out = digits(out, (unsigned long)month, 2);
    *out++ = '-';
    out = digits(out, (unsigned long)day, 2);
    *out++ = 'T';
    out = digits(out, (unsigned long)(seconds / 3600), 2);
    *out++ = ':';
    out = digits(out, (unsigned long)(seconds / 60 % 60), 2);
    *out++ = ':';
    out = digits(out, (unsigned long)(seconds % 60), 2);
    *out++ = 'Z';
    *out++ = ' ';
    out = digits(out, (unsigned long)::getpid(), 1);
    *out++ = ' ';

    // One write, so that lines of runs at the same time do not mix.
    iovec parts[] = { { head, size_t(out - head) }, { g_logName, std::strlen(g_logName) },
        { const_cast<char*>(" "), 1 }, { const_cast<char*>(outcome), std::strlen(outcome) },
        { const_cast<char*>("\n"), 1 } };
    [[maybe_unused]] const ssize_t wrote = ::writev(fd, parts, 5);
    ::close(fd);
}

[[noreturn]] void finish(const char* outcome)
{
    // A signal that arrives now must not log a second line.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, nullptr);
    ::alarm(0);
    if (g_safe && exists(g_markerPath))
        writeLog(outcome);
    ::_exit(0);
}

void onSignal(int signal)
{
    finish(signal == SIGALRM ? "timed out" : "stopped");
}

// Whether the text is strict UTF-8: no overlong forms, no encoded surrogates, nothing beyond U+10FFFF (the
// app's JSON reader refuses the whole message otherwise).
bool strictUtf8(const unsigned char* text)
{
    while (*text) {
        const unsigned char c = *text;
        int follow = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (c < 0x80) {
            ++text;
            continue;
        }
        if (c >= 0xc2 && c <= 0xdf) {
            follow = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            follow = 2;
            if (c == 0xe0)
                low = 0xa0;
            if (c == 0xed)
                high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            follow = 3;
            if (c == 0xf0)
                low = 0x90;
            if (c == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        ++text;
        for (int i = 0; i < follow; ++i, ++text) {
            if (*text < low || *text > high)
                return false;
            low = 0x80;
            high = 0xbf;
        }
    }
    return true;
}

// A host value as the inside of a JSON string: quotes, backslashes and control characters escaped; in a text
// that is not strict UTF-8 every non-ASCII byte becomes '?'. A missing value is sent as "".
void appendValue(Buffer& line, const char* value)
{
    if (!value)
        return;
    const bool utf8 = strictUtf8(reinterpret_cast<const unsigned char*>(value));
    for (const char* at = value; *at; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\') {
            const char escaped[2] = { '\\', char(c) };
            append(line, escaped, 2);
        } else if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            const char escaped[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf] };
            append(line, escaped, 6);
        } else {
            const char plain = c >= 0x80 && !utf8 ? '?' : char(c);
            append(line, &plain, 1);
        }
    }
}

// Whether the input is exactly one JSON object, judged by its brackets outside strings, so that nothing in it
// can end the payload early and add keys of its own to the message. A backslash takes the character after it
// wherever it stands, so every quote left opens or closes a string; what is outside strings must be one pair
// of braces, with only spaces and tabs around it, and the brackets inside it must pair up. One pass, however
// deep the input goes.
bool isOneObject(const char* input, size_t size)
{
    char* open = static_cast<char*>(std::malloc(size + 1));
    if (!open)
        finish("failed");
    size_t depth = 0;
    bool inString = false;
    bool started = false; // the outer brace seen
    bool closed = false; // the outer brace closed: only blanks may follow
    bool fine = true;
    for (size_t i = 0; i < size && fine; ++i) {
        const char c = input[i];
        if (c == '\\' && i + 1 < size) {
            ++i;
        } else if (c == '"') {
            inString = !inString;
        } else if (inString) {
            continue;
        } else if (!started || closed) {
            started = started || c == '{';
            fine = c == ' ' || c == '\t' || (c == '{' && !closed);
        } else if (c == '{' || c == '[') {
            open[depth++] = c;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                fine = closed = c == '}';
            else
                fine = open[--depth] == (c == '}' ? '{' : '[');
        }
    }
    std::free(open);
    return fine && closed && !inString;
}

// The controlling terminal's name ("pts/2", "ttys003") into name, "" when it cannot be named; false without
// one.
bool terminal(char* name, [[maybe_unused]] size_t size)
{
    name[0] = '\0';
#ifdef __linux__
    // Its device number is the fifth field after the command's name in /proc/self/stat.
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[1024];
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    stat[got] = '\0';
    const char* at = std::strrchr(stat, ')');
    if (!at)
        return false;
    ++at;
    for (int field = 0; field < 4; ++field) {
        while (*at == ' ')
            ++at;
        while (*at && *at != ' ')
            ++at;
    }
    const unsigned long number = std::strtoul(at, nullptr, 10);
    if (number == 0)
        return false;
    const unsigned long major = number >> 8 & 0xfff;
    const unsigned long minor = (number & 0xff) | (number >> 12 & 0xfff00);
    char* out = name;
    if (major == 4) {
        std::memcpy(out, minor < 64 ? "tty" : "ttyS", minor < 64 ? 3 : 4);
        out = digits(out + (minor < 64 ? 3 : 4), minor < 64 ? minor : minor - 64, 1);
    } else if (major >= 136 && major <= 143) {
        std::memcpy(out, "pts/", 4);
        out = digits(out + 4, (major - 136) * 256 + minor, 1);
    }
    *out = '\0';
    return true;
#else
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char path[256];
    if (::ttyname_r(fd, path, sizeof path) == 0) {
        const char* bare = std::strncmp(path, "/dev/", 5) == 0 ? path + 5 : path;
        if (std::strlen(bare) < size)
            std::strcpy(name, bare);
    }
    ::close(fd);
    return true;
#endif
}

// Waits with our side open (the app takes a closed side for the hook having gone away) and prints the answer
// line as it came.
const char* answer(int socket)
{
    Buffer answer;
    for (;;) {
        reserve(answer, 65536);
        const ssize_t got = ::read(socket, answer.data + answer.size, answer.capacity - answer.size);
        if (got <= 0)
            return "no answer";
        const char* end = static_cast<const char*>(std::memchr(answer.data + answer.size, '\n', size_t(got)));
        answer.size += size_t(got);
        if (end) {
            writeAll(1, answer.data, size_t(end - answer.data) + 1);
            return "answered";
        }
    }
}

const char* run(const char* agent, const char* event, bool waits)
{
    struct stat folder;
    if (::lstat(g_dir, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid()
        || (folder.st_mode & 022))
        return "unsafe folder";
    g_safe = true;
    const char* path = g_socketPath;
    struct stat socketFile;
    if (::lstat(path, &socketFile) != 0 || !S_ISSOCK(socketFile.st_mode))
        return "no socket";
    if (socketFile.st_uid != ::geteuid())
        return "unsafe socket";

    // The input as one line: its line breaks (whitespace outside strings, refused inside them) become spaces.
    // The app refuses a message past 8 MiB; more is not kept, only read to its end, so that memory stays
    // bounded and Claude Code's write does not fail.
    constexpr size_t inputCap = 8 * 1024 * 1024;
    Buffer input;
    for (;;) {
        reserve(input, 65536);
        const ssize_t got = ::read(0, input.data + input.size, input.capacity - input.size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return "no input";
        if (got == 0)
            break;
        input.size += size_t(got);
        if (input.size > inputCap) {
            char rest[65536];
            for (ssize_t more; (more = ::read(0, rest, sizeof rest)) != 0;) {
                if (more < 0 && errno != EINTR)
                    break;
            }
            return "too large";
        }
    }
    for (size_t i = 0; i < input.size; ++i) {
        if (input.data[i] == '\r' || input.data[i] == '\n')
            input.data[i] = ' ';
    }
    if (!isOneObject(input.data, input.size))
        return "bad input";

    // Without a controlling terminal the terminal's variables only leaked in from whoever started the editor
    // or app.
    char tty[64];
    const bool hasTerminal = terminal(tty, sizeof tty);
    const char* termSession = std::getenv("TERM_SESSION_ID");
    Buffer line;
    append(line, "{\"event\":\"");
    appendValue(line, event);
    append(line, "\",\"source\":\"");
    appendValue(line, *agent ? agent : "claude");
    append(line, "\",\"host\":{\"entrypoint\":\"");
    appendValue(line, std::getenv("CLAUDE_CODE_ENTRYPOINT"));
    append(line, "\",\"vscode_pid\":\"");
    appendValue(line, std::getenv("VSCODE_PID"));
    append(line, "\",\"bundle\":\"");
    appendValue(line, std::getenv("__CFBundleIdentifier"));
    append(line, "\",\"term_program\":\"");
    appendValue(line, hasTerminal ? std::getenv("TERM_PROGRAM") : nullptr);
    append(line, "\",\"term_session\":\"");
    appendValue(line, hasTerminal ? (termSession ? termSession : std::getenv("ITERM_SESSION_ID")) : nullptr);
    append(line, "\",\"tty\":\"");
    appendValue(line, hasTerminal ? tty : nullptr);
    append(line, "\"},\"payload\":");
    append(line, input.data, input.size);
    append(line, "}\n");
    std::free(input.data);

    sockaddr_un address{};
    const size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path)
        return "path too long";
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "no socket";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return "not listening";
    if (!writeAll(fd, line.data, line.size))
        return "send failed";
    return waits ? answer(fd) : "sent";
}

} // namespace

int main(int argc, char** argv)
{
    // The path the program was started by, as given to the system (a caller may set argv[0] to anything).
    const char* self = argc > 0 ? argv[0] : "";
#ifdef __linux__
    if (const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)))
        self = started;
#endif
    const char* slash = std::strrchr(self, '/');
    if (!slash)
        g_dir = const_cast<char*>(".");
    else if (slash == self)
        g_dir = const_cast<char*>("/");
    else
        g_dir = ::strndup(self, size_t(slash - self));
    if (!g_dir)
        return 0;
    g_socketPath = joined("agent.sock");
    g_markerPath = joined("log-hooks");
    // Without the app and without the log there is nothing to do: give up before anything else.
    if (!g_socketPath || !g_markerPath || (!isSocket(g_socketPath) && !exists(g_markerPath)))
        return 0;

    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && null != 2) {
        ::dup2(null, 2);
        ::close(null);
    }
    ::signal(SIGPIPE, SIG_IGN);
    const char* agent = argc > 1 ? argv[1] : "";
    const char* event = argc > 2 ? argv[2] : "";
    g_logPath = joined("hooks.log");
    g_logName = ::strdup(event);
    if (!g_logPath || !g_logName)
        return 0;
    for (char* at = g_logName; *at; ++at) {
        if (static_cast<unsigned char>(*at) < 0x20 || *at == 0x7f)
            *at = '?';
    }

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigfillset(&action.sa_mask);
    const int signals[] = { SIGALRM, SIGTERM, SIGHUP, SIGINT };
    for (const int signal : signals)
        ::sigaction(signal, &action, nullptr);

    const bool waits = std::strcmp(event, "PermissionRequest") == 0;
    // Claude Code allows a PermissionRequest hook 300 seconds; give up a little before that. Other events
    // only send.
    ::alarm(waits ? 295 : 10);
    finish(run(agent, event, waits));
}
