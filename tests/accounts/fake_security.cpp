// Stands in for macOS's `security` program: one generic-password item kept in $FAKE_SEC_DIR (files "acct" and
// "data"); every run is logged to $FAKE_SEC_DIR/argv.log as one line of its arguments, with " <stdin>" when
// commands came on standard input. Knobs: FAKE_SEC_FIND_STATUS, FAKE_SEC_ACCT_FORM (hex|none),
// FAKE_SEC_PW_HEX, FAKE_SEC_MANGLE, FAKE_SEC_FAIL_ADD.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string dir()
{
    const char* d = std::getenv("FAKE_SEC_DIR");
    return d ? d : ".";
}

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Splits a command line of `security -i` into words; double quotes group.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        out.push_back(word);
    return out;
}

int command(const std::vector<std::string>& args)
{
    if (args.empty())
        return 1;
    const std::string item = dir() + "/data";
    if (args[0] == "find-generic-password") {
        if (!env("FAKE_SEC_FIND_STATUS").empty())
            return std::atoi(env("FAKE_SEC_FIND_STATUS").c_str());
        if (!exists(item))
            return 44;
        const bool passwordOnly = args.back() == "-w";
        if (passwordOnly) {
            const std::string data = slurp(item);
            std::cout << (env("FAKE_SEC_PW_HEX") == "1" ? hex(data) : data) << "\n";
            return 0;
        }
        const std::string account = slurp(dir() + "/acct");
        std::cout << "keychain: \"/home/u/Library/Keychains/login.keychain-db\"\n"
                  << "class: \"genp\"\nattributes:\n";
        if (env("FAKE_SEC_ACCT_FORM") == "hex")
            std::cout << "    \"acct\"<blob>=0x" << hex(account) << "\n";
        else if (env("FAKE_SEC_ACCT_FORM") != "none")
            std::cout << "    \"acct\"<blob>=\"" << account << "\"\n";
        std::cout << "    \"svce\"<blob>=\"Claude Code-credentials\"\n";
        return 0;
    }
    if (args[0] == "add-generic-password") {
        std::string account, data;
        for (size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "-a")
                account = args[i + 1];
            if (args[i] == "-X")
                data = unhex(args[i + 1]);
        }
        if (env("FAKE_SEC_FAIL_ADD") == "1")
            return 1;
        put(dir() + "/acct", account);
        put(item, env("FAKE_SEC_MANGLE") == "1" ? data + " " : data);
        return 0;
    }
    if (args[0] == "delete-generic-password") {
        if (!exists(item))
            return 44;
        std::remove(item.c_str());
        std::remove((dir() + "/acct").c_str());
        return 0;
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool interactive = args.size() == 1 && args[0] == "-i";
    {
        std::ofstream log(dir() + "/argv.log", std::ios::app);
        for (size_t i = 0; i < args.size(); ++i)
            log << (i ? " " : "") << args[i];
        log << (interactive ? " <stdin>" : "") << "\n";
    }
    if (!interactive)
        return command(args);
    int status = 0;
    std::string line;
    while (std::getline(std::cin, line))
        if (!line.empty())
            status = command(words(line)) ? 1 : status;
    return status;
}
