#include "store/ExtensionLogs.h"

#include "platform/Paths.h"
#include "store/TailReader.h"
#include "store/Timestamp.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <ranges>

using namespace Qt::StringLiterals;

namespace {

// Where VS Code and the editors built on it keep the Claude Code extension's log on Linux:
// <config>/<editor>/logs/<run>/window<n>/<this>. Every folder of <config> is tried as an editor, so each
// editor with that layout is covered without naming it.
constexpr auto extensionLog = "exthost/Anthropic.claude-code/Claude VSCode.log"_L1;

constexpr qint64 startedTail = 2'000'000;
constexpr qint64 refusedTail = 200'000;

// The length of a timestamp as Claude Code writes it into its log, "2025-06-01T12:34:56.789Z".
constexpr qsizetype logStampLength = 24;

QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Plain code-unit order, the same on every file system.
    std::ranges::sort(names, [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
    return names;
}

// Whether `text` holds `marker` not followed by more of an id: "toolu_1" is not named by "toolu_12".
bool mentionsWhole(const QByteArray& text, const QByteArray& marker)
{
    const auto idPart = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-';
    };
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        const qsizetype end = at + marker.size();
        if (end == text.size() || !idPart(text.at(end)))
            return true;
    }
    return false;
}

} // namespace

QStringList claudeExtensionLogs(double within)
{
    return claudeExtensionLogs(
        within, Paths::fromEnvironment().configHome(), QDateTime::currentDateTimeUtc());
}

QStringList claudeExtensionLogs(double within, const QString& configFolder, const QDateTime& now)
{
    QStringList logs;
    for (const QString& editor : entries(configFolder)) {
        const QString logsFolder = configFolder + u'/' + editor + "/logs"_L1;
        QStringList runs = entries(logsFolder);
        runs.removeIf([](const QString& name) { return name.startsWith(u'.'); });
        if (runs.isEmpty())
            continue;
        // Run folders are named after their start time, so the greatest name is the current run.
        const QString run = logsFolder + u'/' + runs.last();
        for (const QString& window : entries(run)) {
            if (!window.startsWith("window"_L1))
                continue;
            const QFileInfo candidate(run + u'/' + window + u'/' + extensionLog);
            if (!candidate.exists())
                continue;
            const QDateTime modified = candidate.lastModified();
            if (modified.isValid() && double(modified.msecsTo(now)) / 1000.0 < within)
                logs.append(candidate.filePath());
        }
    }
    return logs;
}

bool toolStarted(const QString& callID, const QStringList& logs)
{
    // An empty id would match every started call.
    if (callID.isEmpty())
        return false;
    const QByteArray started = "toolUseId="_ba + callID.toUtf8();
    return std::ranges::any_of(logs, [&](const QString& log) {
        const auto tail = TailReader::read(log, startedTail);
        return tail && mentionsWhole(*tail, started);
    });
}

bool hookRefused(const QStringList& logs, const QString& tool, const QDateTime& after)
{
    const QString refused = "Hook PermissionRequest:"_L1 + tool + " (PermissionRequest) error"_L1;
    const auto fromClaude = "From claude: "_L1;
    for (const QString& log : logs) {
        const auto tail = TailReader::read(log, refusedTail);
        if (!tail)
            continue;
        // Decoded strictly: a log that is not valid UTF-8 is not trusted to say anything.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(*tail);
        if (decoder.hasError())
            continue;
        const QList<QStringView> lines = QStringView(text).split(u'\n', Qt::SkipEmptyParts);
        const auto newest = std::ranges::find_if(lines | std::views::reverse,
            [&](QStringView line) { return line.contains(refused) && line.contains(fromClaude); });
        if (newest == (lines | std::views::reverse).end())
            continue;
        // Only the newest refusal counts: an older one was followed by a later answer.
        const QStringView line = *newest;
        const auto stamp = Timestamp::parse(
            line.sliced(line.indexOf(fromClaude) + fromClaude.size()).left(logStampLength));
        if (stamp && *stamp >= after)
            return true;
    }
    return false;
}
