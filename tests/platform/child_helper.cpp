// A child program for the runner's tests; the first argument picks what it does.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// A pipe may take fewer bytes than offered, so this repeats with the rest. It gives up silently on
// an error. Nothing is buffered, so output survives a kill and is not doubled by fork.
void writeAll(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= size_t(written);
    }
}

[[noreturn]] void sleepForever()
{
    // pause returns after a handled signal, hence the loop.
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit")
        return argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) {
            writeAll(argv[i], std::strlen(argv[i]));
            writeAll("\n", 1);
        }
        return 0;
    }
    if (mode == "env") {
        char folder[4096];
        if (getcwd(folder, sizeof folder))
            writeAll(folder, std::strlen(folder));
        writeAll("\n", 1);
        for (char** entry = environ; *entry; ++entry) {
            writeAll(*entry, std::strlen(*entry));
            writeAll("\n", 1);
        }
        return 0;
    }
    if (mode == "echo") {
        char buffer[4096];
        ssize_t got;
        // Ends only at end of input, so an input that is kept open keeps this process alive.
        while ((got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
            writeAll(buffer, size_t(got));
        return 0;
    }
    if (mode == "stdin-is-null") {
        char byte;
        // The null device gives 0 at once; an open, empty pipe would block here until the time
        // limit.
        return read(STDIN_FILENO, &byte, 1) == 0 ? 0 : 1;
    }
    if (mode == "flood") {
        const std::string block(65536, 'x');
        for (;;)
            writeAll(block.data(), block.size());
    }
    if (mode == "silent")
        sleepForever();
    if (mode == "stubborn") {
        // With SIGTERM ignored, only SIGKILL can end this process.
        signal(SIGTERM, SIG_IGN);
        sleepForever();
    }
    if (mode == "stubborn-descendant") {
        // A descendant that ignores SIGTERM tells its number and stays; this process waits to be ended.
        const pid_t descendant = fork();
        if (descendant == 0) {
            // Set after the fork, so the parent still dies from SIGTERM.
            signal(SIGTERM, SIG_IGN);
            sleepForever();
        }
        const std::string line = std::to_string(descendant) + "\n";
        writeAll(line.data(), line.size());
        sleepForever();
    }
    if (mode == "close-output") {
        // The reader sees end of output while the process lives on.
        close(STDOUT_FILENO);
        sleepForever();
    }
    if (mode == "leave-descendant") {
        // A descendant keeps the output open after this process has exited.
        if (fork() == 0) {
            // Three seconds outlast the 2000 ms the test allows, so a runner waiting for end of
            // output would fail it.
            sleep(3);
            _exit(0);
        }
        writeAll("bye\n", 4);
        return 3;
    }
    if (mode == "errors") {
        std::fputs("to stderr\n", stderr);
        return 0;
    }
    // An unknown or absent mode gives a status that no test expects.
    return 100;
}
