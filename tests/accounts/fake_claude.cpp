// Stands in for the `claude` program. In usage mode (first argument "-p") it reads the two request lines and
// answers as FAKE_CLAUDE_MODE says: ok, split, eof, silent, ignore-term, nolf, unavailable, noinner, flood,
// exit. In sign-in mode ("auth login --claudeai" last) it stores FAKE_CLAUDE_LOGIN (uuid:email) as Claude
// Code's login in $HOME and exits FAKE_CLAUDE_EXIT; "hang" waits until it is ended. It logs its arguments,
// working folder, environment and the lines it read to FAKE_CLAUDE_LOG.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

void say(const std::string& text)
{
    std::cout << text << std::flush;
}

[[noreturn]] void sleepForever()
{
    for (;;)
        pause();
}

const char* answer
    = R"({"type":"control_response","response":{"subtype":"success","request_id":"usage","response":{"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":41,"utilization_precise":41.7,"resets_at":"2025-06-01T15:00:00.123456+00:00"},"seven_day":{"utilization":12,"resets_at":"2025-06-05T09:00:00Z"}}}}})";

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::ofstream log(env("FAKE_CLAUDE_LOG").empty() ? "/dev/null" : env("FAKE_CLAUDE_LOG"), std::ios::app);
    for (const std::string& arg : args)
        log << "arg " << arg << "\n";
    char folder[4096];
    log << "cwd " << (getcwd(folder, sizeof folder) ? folder : "") << "\n";
    for (char** entry = environ; *entry; ++entry)
        log << "env " << *entry << "\n";
    log << std::flush;

    const bool signIn = args.size() >= 3 && args[args.size() - 3] == "auth" && args.back() == "--claudeai";
    if (signIn) {
        say("Visit https://example.invalid/oauth?code=sk-ant-oat01-OUTPUT-TOKEN\n");
        const std::string wanted = env("FAKE_CLAUDE_LOGIN");
        if (wanted == "hang")
            sleepForever();
        const size_t colon = wanted.find(':');
        if (colon != std::string::npos) {
            const std::string uuid = wanted.substr(0, colon), email = wanted.substr(colon + 1);
            const std::string home = env("HOME");
            std::ofstream(home + "/.claude/.credentials.json", std::ios::trunc)
                << R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-NEW-)" << uuid
                << R"(","refreshToken":"sk-ant-ort01-NEW","accountUuid":")" << uuid << R"("}})";
            std::ofstream(home + "/.claude.json", std::ios::trunc)
                << R"({"oauthAccount":{"accountUuid":")" << uuid << R"(","emailAddress":")" << email
                << R"("}})";
        }
        return std::atoi(env("FAKE_CLAUDE_EXIT").c_str());
    }

    const std::string mode = env("FAKE_CLAUDE_MODE");
    if (mode == "exit")
        return 3;
    if (mode == "eof")
        return 0;
    std::string line;
    for (int i = 0; i < 2 && std::getline(std::cin, line); ++i)
        log << "line " << line << "\n" << std::flush;
    say(R"({"type":"system","subtype":"init","session_id":"x"})"
        "\n"
        R"({"type":"control_response","response":{"subtype":"success","request_id":"init","response":{}}})"
        "\n"
        "not json at all\n");
    if (mode == "ok")
        say(std::string(answer) + "\n");
    else if (mode == "split") {
        const std::string whole = std::string(answer) + "\n";
        for (size_t at = 0; at < whole.size(); at += 40) {
            say(whole.substr(at, 40));
            usleep(2000);
        }
    } else if (mode == "nolf")
        say(answer);
    else if (mode == "unavailable")
        say(R"({"type":"control_response","response":{"subtype":"success","request_id":"usage","response":{"rate_limits_available":false,"rate_limits":null}}})"
            "\n");
    else if (mode == "noinner")
        say(R"({"type":"control_response","response":{"subtype":"success","request_id":"usage"}})"
            "\n");
    else if (mode == "flood") {
        const std::string block(65536, 'x');
        for (;;)
            say(block);
    } else if (mode == "ignore-term")
        signal(SIGTERM, SIG_IGN);
    // Like the real program, it stays until its input ends.
    while (std::getline(std::cin, line)) { }
    if (mode == "silent" || mode == "ignore-term" || mode == "nolf")
        sleepForever();
    return 0;
}
