#pragma once

#include "notch/logic/DangerNote.h"

#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

// Decides whether a held tool request deserves a warning on its card: a shell command that matches one of the
// risky-command rules, or a file tool aimed at a sensitive file.
//
// Pure and thread-safe: the rule table is built once, on first use, and only read afterwards, so the result
// does not depend on the thread it runs on. Some rules backtrack quadratically on long one-line commands
// (seconds for a few tens of kilobytes of repeated "rm"), so callers run it off the GUI thread.
namespace DangerCheck {

struct Rule
{
    QRegularExpression pattern;
    QString reason; // English; the key of the reason's text-table row
    // The same pattern run without the JIT, whose fixed stack gives out on long unquoted runs (about 21,000
    // characters after "curl"; the interpreter reaches about 32,000); used only when a search with `pattern`
    // ends in an engine error.
    QRegularExpression interpreted;
};

// The risky-command rules in the order they are tried; the first that matches names the danger.
const QList<Rule>& commandRules();

// The note `rule` gives `command`: with the range of its first match, in UTF-16 positions. An engine error
// is not taken as "no match": the search is repeated with unpaired surrogates replaced (same length, so
// positions hold) and then without the JIT, and a search that still fails gives the note without a range,
// since it could not rule the danger out.
std::optional<DangerNote> ruleNote(const Rule& rule, const QString& command);

// Plain, case-sensitive substrings of a path that make a file tool's target sensitive.
const QStringList& sensitiveFragments();

// The tools whose target path is tested against the sensitive fragments.
bool isFileTool(const QString& tool);

std::optional<DangerNote> check(const QString& tool, const QJsonObject& input);

} // namespace DangerCheck
