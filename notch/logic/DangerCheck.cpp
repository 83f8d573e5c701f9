#include "notch/logic/DangerCheck.h"

#include "notch/logic/PermissionText.h"
#include "store/text/L10n.h"
#include "store/text/LastPathComponent.h"

using namespace Qt::StringLiterals;

namespace DangerCheck {

namespace {

struct RuleText
{
    const char* pattern;
    const char* reason;
};

// Tried in this order, the first match wins. Most rules look no further than the next pipe, semicolon,
// ampersand or line break, where the shell starts another command.
constexpr RuleText ruleTexts[] = {
    { R"re((?<![-\w.])rm\b(?=[^|;&\n]*\s(?:--recursive|-[a-zA-Z]*[rR][a-zA-Z]*)\b)(?=[^|;&\n]*\s(?:--force|-[a-zA-Z]*f[a-zA-Z]*)\b)(?:\s+-[-\w]+)*)re",
        "Deletes files and folders for good" },
    { R"re((?<![-\w.])rm\b\s+(?:[^|;&\n]*\s)?(?:--recursive|-[a-zA-Z]*[rR][a-zA-Z]*)\b)re",
        "Deletes folders with everything in them" },
    { R"re(\bgit(?:\s+(?:-[cC]\s+|--(?:git-dir|work-tree)\s+)(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+)|\s+--?[a-zA-Z][\w-]*(?:=(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+))?)*\s+push\b[^|;&\n]*(?:\s--force(?:-with-lease)?\b|\s-[a-zA-Z]*f[a-zA-Z]*\b|\s\+\S))re",
        "Overwrites the remote branch's history" },
    { R"re(\bgit(?:\s+(?:-[cC]\s+|--(?:git-dir|work-tree)\s+)(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+)|\s+--?[a-zA-Z][\w-]*(?:=(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+))?)*\s+reset\s+[^|;&\n]*--hard\b)re",
        "Deletes uncommitted changes" },
    { R"re(\bgit(?:\s+(?:-[cC]\s+|--(?:git-dir|work-tree)\s+)(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+)|\s+--?[a-zA-Z][\w-]*(?:=(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+))?)*\s+clean\s+(?:[^|;&\n]*\s)?(?:--force\b|-[a-zA-Z]*f))re",
        "Deletes files Git doesn't track" },
    { R"re(\bgit(?:\s+(?:-[cC]\s+|--(?:git-dir|work-tree)\s+)(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+)|\s+--?[a-zA-Z][\w-]*(?:=(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+))?)*\s+(?:checkout|restore)\s+(?:--\s+)?\.(?=\s|$|;|&))re",
        "Discards uncommitted changes" },
    { R"re(\bgit(?:\s+(?:-[cC]\s+|--(?:git-dir|work-tree)\s+)(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+)|\s+--?[a-zA-Z][\w-]*(?:=(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+))?)*\s+branch\s+(?:[^|;&\n]*\s)?-D\b)re",
        "Deletes the branch even if it isn't merged" },
    { R"re(\bgit(?:\s+(?:-[cC]\s+|--(?:git-dir|work-tree)\s+)(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+)|\s+--?[a-zA-Z][\w-]*(?:=(?:"[^"\n]*"|'[^'\n]*'|[^\s"']+))?)*\s+stash\s+(?:drop|clear)\b)re",
        "Deletes stashed changes" },
    { R"re(\b(?:curl|wget)\b(?:"[^"]*"|'[^']*'|\\\n|[^|;&\n"'])*\|\s*(?:sudo\s+(?:-\w+\s+)*)?(?:\S*/)?(?:ba|z|da|k)?sh\b)re",
        "Runs a script downloaded from the internet" },
    { R"re((?:\b(?:ba|z|da|k)?sh\s+(?:-\w+\s+)*-\w*c|\beval)\s+"?\s*(?:\$\(|`)\s*(?:curl|wget)\b)re",
        "Runs a script downloaded from the internet" },
    { R"re((?:\b(?:(?:ba|z|da|k)?sh|source)|(?<!\S)\.)\s+(?:-\w+\s+)*<\(\s*(?:curl|wget)\b)re",
        "Runs a script downloaded from the internet" },
    { R"re((?:(?<![^;&|(\n])[ \t]*|\b(?:xargs|then|do|else)\s+)sudo\b)re", "Runs with administrator rights" },
    { R"re(\b(?:chmod|chown)\s+(?:[^|;&\n]*\s)?-[a-zA-Z]*R)re",
        "Changes permissions or owner of many files" },
    { R"re(\bfind\b[^|;&\n]*\s-delete\b)re", "Deletes the files it finds" },
    { R"re(\bdd\s+[^|;&\n]*\bof=)re", "Writes straight to a disk or file" },
    { R"re(\b(?:mkfs|diskutil\s+(?:erase\w*|partitionDisk|zeroDisk|secureErase))\b)re",
        "Erases or formats a disk" },
    { R"re((?i)\b(?:drop\s+(?:table|database|schema)|truncate\s+table)\b)re", "Deletes data in a database" },
    { R"re((?i)\bdelete\s+from\s+\w+\s*(?:;|$|"))re", "Deletes every row in a table" },
    { R"re(\bkillall\b|\bkill\s+-9\s+-1\b)re", "Quits running programs" },
    { R"re((?:^|[;|]|&&)\s*(?::\s*)?>\|?\s*(?!/dev/(?:null|stdout|stderr|tty|fd/)(?![\w/]))[^\s&>|]|\btruncate\s+-s\s*0\b)re",
        "Empties a file" },
};

QList<Rule> buildRules()
{
    QList<Rule> rules;
    rules.reserve(std::size(ruleTexts));
    for (const RuleText& text : ruleTexts) {
        // Unicode properties make \w, \b and \s see letters beyond ASCII as the patterns intend. Compiling
        // now keeps every later use a read of a finished pattern.
        QRegularExpression pattern(
            QString::fromUtf8(text.pattern), QRegularExpression::UseUnicodePropertiesOption);
        pattern.optimize();
        // The interpreter keeps its backtracking on the heap; 4 MB of it reaches commands half again as
        // long as the JIT does, and a search that needs more fails at once instead of growing quadratically
        // in time with the command.
        QRegularExpression interpreted("(*NO_JIT)(*LIMIT_HEAP=4096)"_L1 + QString::fromUtf8(text.pattern),
            QRegularExpression::UseUnicodePropertiesOption);
        interpreted.optimize();
        rules.append({ pattern, QString::fromUtf8(text.reason), interpreted });
    }
    return rules;
}

bool isSensitivePath(const QString& path)
{
    for (const QString& fragment : sensitiveFragments()) {
        if (path.contains(fragment))
            return true;
    }
    const QString name = lastPathComponent(path);
    return name == ".env"_L1 || name.startsWith(".env."_L1);
}

// The engine refuses UTF-16 with unpaired surrogates; U+FFFD keeps every other position where it was.
QString wellFormed(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

std::optional<DangerNote> checkCommand(const QString& command)
{
    for (const Rule& rule : commandRules()) {
        if (std::optional<DangerNote> note = ruleNote(rule, command))
            return note;
    }
    return std::nullopt;
}

} // namespace

const QList<Rule>& commandRules()
{
    static const QList<Rule> rules = buildRules();
    return rules;
}

std::optional<DangerNote> ruleNote(const Rule& rule, const QString& command)
{
    // A pattern that failed to compile finds nothing; a search that fails on the text is tried again.
    QRegularExpressionMatch match = rule.pattern.match(command);
    if (!match.isValid() && rule.pattern.isValid()) {
        const QString text = wellFormed(command);
        match = rule.pattern.match(text);
        if (!match.isValid())
            match = rule.interpreted.match(text);
        if (!match.isValid())
            return DangerNote{ L(rule.reason), std::nullopt };
    }
    if (!match.hasMatch())
        return std::nullopt;
    return DangerNote{ L(rule.reason), DangerNote::Range{ match.capturedStart(), match.capturedEnd() } };
}

const QStringList& sensitiveFragments()
{
    static const QStringList fragments{
        u"/.ssh/"_s,
        u"/.aws/"_s,
        u"/.gnupg/"_s,
        u"/.zshrc"_s,
        u"/.bashrc"_s,
        u"/.bash_profile"_s,
        u"/.zprofile"_s,
        u"/.gitconfig"_s,
        u"/.claude/settings"_s,
        u"/etc/"_s,
        u"/Library/LaunchAgents/"_s,
        u"/Library/LaunchDaemons/"_s,
        // Where a Linux desktop starts programs on its own: login shells, autostart entries, user services
        // and launchers.
        u"/.profile"_s,
        u"/.config/autostart/"_s,
        u"/.config/systemd/"_s,
        u"/.local/share/applications/"_s,
    };
    return fragments;
}

bool isFileTool(const QString& tool)
{
    return tool == "Write"_L1 || tool == "Edit"_L1 || tool == "MultiEdit"_L1 || tool == "NotebookEdit"_L1;
}

std::optional<DangerNote> check(const QString& tool, const QJsonObject& input)
{
    if (tool == "Bash"_L1) {
        const QJsonValue command = input.value("command"_L1);
        return command.isString() ? checkCommand(command.toString()) : std::nullopt;
    }
    if (isFileTool(tool)) {
        const std::optional<QString> path = PermissionText::filePath(tool, input);
        if (path && isSensitivePath(*path))
            return DangerNote{ L("Changes a sensitive file (settings or keys)"), std::nullopt };
    }
    return std::nullopt;
}

} // namespace DangerCheck
