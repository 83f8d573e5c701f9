// The danger check on long one-line commands: a realistic 64 KB command against two single scans of the same
// text, then one-liners built to make the rules backtrack, to see how long a request can hold the thread that
// checks it.

#include "bench/BenchTiming.h"
#include "notch/logic/DangerCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Counted in UTF-16 code units, as QString sizes are: 65,536 characters, which take 128 KB in
// memory.
constexpr qsizetype commandSize = 64 * 1024;

// Whole units are added until text and tail together reach `size`, so the result can run past it
// by less than one unit. "rm " at 65,536 takes 21,846 copies and gives 65,538 characters; "-sh "
// with the tail "c" gives 65,537. `unit` must not be empty, or the loop would not end while `size`
// is larger than the tail.
QString repeated(const QString& unit, qsizetype size, const QString& tail = QString())
{
    QString text;
    text.reserve(size + unit.size() + tail.size());
    while (text.size() + tail.size() < size)
        text += unit;
    return text + tail;
}

using BenchTiming::medianMs;

int sink = 0; // keeps the measured calls from being optimised away

// Goes through the same entry point for every timing, so each measured time includes wrapping the
// command in a JSON object as well as the check.
std::optional<DangerNote> checkCommand(const QString& command)
{
    return DangerCheck::check(u"Bash"_s, QJsonObject{ { u"command"_s, command } });
}

// The rule that took longest on `command`, with its time.
std::pair<int, double> slowestRule(const QString& command)
{
    // Rule numbers count from 1; 0 stays only if no rule measured above 0 ms. On a tie the earlier
    // rule is kept.
    std::pair<int, double> slowest{ 0, 0 };
    const QList<DangerCheck::Rule>& rules = DangerCheck::commandRules();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        // Runs each pattern by itself over the whole table, whether or not an earlier one matched.
        const double ms = medianMs(1, [&] { sink += rules.at(i).pattern.match(command).hasMatch(); });
        if (ms > slowest.second)
            slowest = { int(i) + 1, ms };
    }
    return slowest;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DangerCheck::commandRules(); // compile the table outside the timings

    // A long but ordinary command: a build loop on one line, as an agent writes it.
    const QString typical
        = repeated(u"cd pkg/mod_17 && make -j8 CFLAGS='-O2 -g' target_17 2>&1 | tail -n 5; "_s, commandSize);
    const QRegularExpression trivial(u"\\bsudo\\b"_s);
    // Compiles the pattern now, so the first timed match does not pay for it.
    trivial.optimize();

    // Neither "rm -rf" nor the word "sudo" occurs in the text, so both baselines have to search it
    // to the end.
    const double contains = medianMs(51, [&] { sink += typical.contains(u"rm -rf"_s); });
    const double oneRegex = medianMs(51, [&] { sink += trivial.match(typical).hasMatch(); });
    const double check = medianMs(51, [&] { sink += checkCommand(typical).has_value(); });
    std::printf("Ordinary %lld-character one-line command:\n", qlonglong(typical.size()));
    std::printf("  baseline QString::contains scan   %9.3f ms\n", contains);
    std::printf("  baseline one trivial regex        %9.3f ms\n", oneRegex);
    std::printf("  DangerCheck::check (20 rules)     %9.3f ms   %.1fx contains, %.1fx one regex\n", check,
        check / contains, check / oneRegex);

    struct Case
    {
        const char* name;
        QString command;
    };
    // Repeating a unit offers a rule many places to start. If it ran to the end from each of
    // 21,846 copies of "rm ", it would read about 716 million characters instead of 65,538. All
    // commands are built here, before any of them is timed.
    const std::vector<Case> adversarial{
        { "\"rm \" repeated", repeated(u"rm "_s, commandSize) },
        { "\"rm -r \" repeated", repeated(u"rm -r "_s, commandSize) },
        { "\"rm -x \" repeated", repeated(u"rm -x "_s, commandSize) },
        { "\"-sh \" repeated, then \"c\"", repeated(u"-sh "_s, commandSize, u"c"_s) },
        { "\"-sh \" repeated, then \"<(\"", repeated(u"-sh "_s, commandSize, u"<("_s) },
        { "\"git -c git \" repeated, then \"push\"", repeated(u"git -c git "_s, commandSize, u"push"_s) },
        { "\"git --a \" repeated, then \"push\"", repeated(u"git --a "_s, commandSize, u"push"_s) },
        { "\"curl \" repeated, then \"|\"", repeated(u"curl "_s, commandSize, u"|"_s) },
        { "\"curl '\" repeated, then \"|\"", repeated(u"curl '"_s, commandSize, u"|"_s) },
        { "\"curl \" repeated, then \"|shx\"", repeated(u"curl "_s, commandSize, u"|shx"_s) },
        { "\"git reset \" repeated", repeated(u"git reset "_s, commandSize) },
        { "\"git clean \" repeated", repeated(u"git clean "_s, commandSize) },
        { "\"git branch \" repeated", repeated(u"git branch "_s, commandSize) },
        { "\"chmod \" repeated, then \"R\"", repeated(u"chmod "_s, commandSize, u"R"_s) },
        { "\"find \" repeated, then \"e\"", repeated(u"find "_s, commandSize, u"e"_s) },
        { "\"dd \" repeated, then \"=\"", repeated(u"dd "_s, commandSize, u"="_s) },
        { "\"delete from x \" repeated", repeated(u"delete from x "_s, commandSize) },
        { "\"; \" repeated", repeated(u"; "_s, commandSize) },
        { "spaces only", repeated(u" "_s, commandSize) },
        { "\"git push \" repeated", repeated(u"git push "_s, commandSize) },
    };

    std::printf(
        "\nAdversarial one-line commands of %lld characters (one run each):\n", qlonglong(commandSize));
    double worst = 0;
    const char* worstName = "";
    for (const Case& c : adversarial) {
        const double ms = medianMs(1, [&] { sink += checkCommand(c.command).has_value(); });
        // A separate pass after the check, so the rule's time is not a part of `ms` and can even
        // come out above it.
        const auto [rule, ruleMs] = slowestRule(c.command);
        std::printf("  %-38s check %9.1f ms  (%6.0fx contains; slowest rule %2d: %8.1f ms)\n", c.name, ms,
            ms / contains, rule, ruleMs);
        if (ms > worst) {
            worst = ms;
            worstName = c.name;
        }
    }
    std::printf("  worst case: %s, %.1f ms\n", worstName, worst);

    std::printf("\nGrowth of the worst case with the command's length:\n");
    // Each length doubles the one before: times that double too mean linear cost, times that grow
    // fourfold mean quadratic cost. From 8K to 64K that is 8 times against 64 times.
    for (const qsizetype size : { 8 * 1024, 16 * 1024, 32 * 1024, 64 * 1024 }) {
        const QString command = repeated(u"rm "_s, size);
        const double ms = medianMs(1, [&] { sink += checkCommand(command).has_value(); });
        std::printf("  %6lld characters  %9.1f ms\n", qlonglong(size), ms);
    }
    // Reading `sink` here makes the sum of results count for the exit code. It starts at 0 and
    // only grows by 0 or 1, so the program exits with 0.
    return sink == -1;
}
