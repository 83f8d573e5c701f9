#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A deterministic stand-in for ~/.claude/projects: transcripts in Claude Code's line format with a realistic
// mix (prompts, assistant messages written as one line per content block with the same usage, tool results
// from a few hundred bytes to megabytes, pasted images, large attachment lines, snapshots, progress and title
// lines, and subagent transcripts), every file's last line and modification time within the last days before
// `base`.
class CorpusGenerator
{
public:
    struct Options
    {
        std::uint64_t seed = 20250602;
        int projects = 150;
        int files = 3000;
        std::uint64_t bytes = std::uint64_t(1000)
            << 20; // comes out at about 1.2 GiB, since files end on whole turns
        std::int64_t base = 0; // seconds since 1970: every line is before it
    };

    struct Summary
    {
        std::uint64_t bytes = 0;
        std::uint64_t lines = 0;
        int files = 0;
        std::uint64_t largestLine = 0;
    };

    // Writes the corpus into `home`/.claude/projects, replacing what a previous run left there.
    static Summary generate(const std::string& home, const Options& options);

    // Appends whole lines stamped `now` to `count` transcripts, `bytes` in all; returns the bytes written.
    static std::uint64_t append(
        const std::string& home, int count, std::uint64_t bytes, std::int64_t now, std::uint64_t seed);

    // Every transcript of the corpus, in a fixed order.
    static std::vector<std::string> transcripts(const std::string& home);
};
