/*
 * Chooses a request's symbol, sentence and file path by comparing the tool name with fixed names,
 * in chains where the first match returns. No state is kept between calls. The diff matters only
 * for Write, where it decides between creating and overwriting; in the symbol and sentence chains
 * a name that matches nothing reaches the "mcp__" prefix test and then a general answer.
 */
#include "notch/logic/PermissionText.h"

#include "store/text/JsonValues.h"
#include "store/text/L10n.h"

using namespace Qt::StringLiterals;

namespace PermissionText {

namespace {

// Without a diff the answer is no, so a Write then gets the overwrite sentence and the plain
// document symbol.
bool createsFile(const std::optional<DiffPreview>& diff)
{
    return diff && diff->newFile;
}

// "mcp__github__create_issue" is shown as "issue": the last piece between underscores.
QString mcpToolName(const QString& toolName)
{
    // The example gives "mcp", "github", "create" and "issue", since the empty piece between
    // double underscores is skipped. A name of underscores alone leaves no pieces, and last()
    // needs at least one, so that name is returned whole.
    const QStringList pieces = toolName.split(u'_', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? toolName : pieces.last();
}

} // namespace

std::optional<QString> filePath(const QString& toolName, const QJsonObject& rawInput)
{
    // Other tools get nothing here, even when their input holds a "file_path".
    if (toolName != "Edit"_L1 && toolName != "MultiEdit"_L1 && toolName != "Write"_L1
        && toolName != "NotebookEdit"_L1 && toolName != "Read"_L1)
        return std::nullopt;
    // A "file_path" of another type does not fall back to "notebook_path".
    return JsonValues::optionalString(
        rawInput, rawInput.contains("file_path"_L1) ? "file_path"_L1 : "notebook_path"_L1);
}

QString icon(
    const QString& toolName, const std::optional<DangerNote>& danger, const std::optional<DiffPreview>& diff)
{
    // Tested before the tool name, so a Bash command with a danger note shows the triangle and not
    // the terminal.
    if (danger)
        return u"exclamationmark.triangle.fill"_s;
    if (toolName == "Bash"_L1)
        return u"terminal"_s;
    if (toolName == "Edit"_L1 || toolName == "MultiEdit"_L1 || toolName == "NotebookEdit"_L1)
        return u"pencil"_s;
    if (toolName == "Write"_L1)
        return createsFile(diff) ? u"doc.badge.plus"_s : u"doc"_s;
    if (toolName == "Read"_L1)
        return u"doc.text"_s;
    if (toolName == "WebFetch"_L1)
        return u"globe"_s;
    if (toolName == "WebSearch"_L1)
        return u"magnifyingglass"_s;
    if (toolName == "ExitPlanMode"_L1)
        return u"list.bullet.clipboard"_s;
    if (toolName.startsWith("mcp__"_L1))
        return u"puzzlepiece.extension"_s;
    return u"wrench.and.screwdriver"_s;
}

QString action(const QString& toolName, const std::optional<DiffPreview>& diff)
{
    if (toolName == "Bash"_L1)
        return L("Wants to run a command");
    if (toolName == "Edit"_L1 || toolName == "MultiEdit"_L1)
        return L("Wants to edit a file");
    if (toolName == "Write"_L1)
        return createsFile(diff) ? L("Wants to create a new file") : L("Wants to overwrite a file");
    if (toolName == "NotebookEdit"_L1)
        return L("Wants to edit a notebook");
    if (toolName == "Read"_L1)
        return L("Wants to read a file");
    if (toolName == "WebFetch"_L1)
        return L("Wants to open a web page");
    if (toolName == "WebSearch"_L1)
        return L("Wants to search the web");
    if (toolName == "ExitPlanMode"_L1)
        return L("Wants you to approve its plan");
    if (toolName.startsWith("mcp__"_L1))
        return L("Wants to use the %@ tool", mcpToolName(toolName));
    return L("Wants to use %@", toolName);
}

} // namespace PermissionText
