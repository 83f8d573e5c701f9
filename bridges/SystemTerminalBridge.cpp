/*
 * Types a reply into a terminal prompt by running script steps and reading the screen back between
 * them. send turns the errors of deliver into a result. deliver clears a draft, pastes image
 * paths, types the line and polls until the prompt no longer holds it; Ghostty takes a shorter
 * path that reads nothing back. Each step goes through run, which throws when a script fails, so
 * no later step follows a failed one.
 */
#include "bridges/SystemTerminalBridge.h"

#include "bridges/BridgesLog.h"
#include "bridges/TerminalScripts.h"
#include "bridges/TypableText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A step that has not answered in this time is taken as failed rather than left to hang the reply.
constexpr std::chrono::milliseconds scriptTimeout = 30s;

const QRegularExpression& imageTag()
{
    static const QRegularExpression tag(u"\\[Image #\\d+\\]"_s);
    return tag;
}

} // namespace

SystemTerminalBridge::SystemTerminalBridge(Automation automation)
    : m_automation(std::move(automation))
{
}

TerminalResult SystemTerminalBridge::send(
    const QString& text, const QString& tty, TerminalBridge::App app, const ImageFiles& images)
{
    try {
        deliver(text, tty, app, images);
        return std::nullopt;
    } catch (const ReplyError& error) {
        return error;
    } catch (const LaunchFailed& failure) {
        return TerminalFailure::launchFailed(failure.text);
    }
}

void SystemTerminalBridge::deliver(
    const QString& text, const QString& tty, TerminalBridge::App app, const ImageFiles& images)
{
    using State = TerminalBridge::PromptState;
    if (m_automation.workspace.running(TerminalBridge::bundleIdentifier(app)).isEmpty())
        throw ReplyError(ReplyError::Case::terminalNotRunning);
    const QString ttyPath = tty.startsWith("/dev/"_L1) ? tty : u"/dev/"_s + tty;
    if (app == TerminalBridge::App::ghostty)
        return sendGhostty(text, ttyPath, images);

    // A path that holds a control character would end the bracketed paste early and type the rest.
    QStringList paths;
    for (const QUrl& image : images) {
        const QString path = image.toLocalFile();
        // All paths are checked before the first script runs, so a bad one leaves the prompt
        // untouched. toLocalFile is empty for a URL that is not a local file.
        if (path.isEmpty() || std::any_of(path.begin(), path.end(), isControlCharacter))
            throw ReplyError(ReplyError::Case::imageNotAttached);
        paths.append(path);
    }

    const QString line = typableText(TerminalBridge::singleLine(text));
    const QString& script
        = app == TerminalBridge::App::iTerm2 ? TerminalScripts::iTerm2 : TerminalScripts::terminal;
    const QString typeMode = app == TerminalBridge::App::iTerm2 ? u"raw"_s : u"send"_s;

    const QString screen = run(script, u"read"_s, ttyPath, {});
    switch (TerminalBridge::promptState(screen)) {
    case State::empty:
        break;
    case State::draft:
        // Ctrl-C (0x03) is used below to clear a draft, but during a running turn it could
        // interrupt that turn instead, so such a draft is left alone.
        if (screen.contains("esc to interrupt"_L1))
            throw ReplyError(ReplyError::Case::terminalDraftWhileBusy);
        run(script, u"send"_s, ttyPath, QString(QChar(0x03)));
        m_automation.clock.sleep(400ms);
        if (TerminalBridge::promptState(run(script, u"read"_s, ttyPath, {})) != State::empty)
            throw ReplyError(ReplyError::Case::notSent);
        break;
    case State::noPrompt:
        throw ReplyError(ReplyError::Case::notAtPrompt);
    }

    if (!paths.isEmpty()) {
        for (const QString& path : std::as_const(paths)) {
            // The escape codes mark the path as one bracketed paste, so the prompt can take it
            // whole rather than as typed keys.
            run(script, typeMode, ttyPath, u"\x1b[200~"_s + path + u"\x1b[201~"_s);
            m_automation.clock.sleep(400ms);
        }
        bool attached = false;
        for (int check = 0; check < 6 && !attached; ++check) {
            const QString prompt
                = TerminalBridge::promptDraft(run(script, u"read"_s, ttyPath, {})).value_or(QString());
            qsizetype tags = 0;
            for (auto it = imageTag().globalMatch(prompt); it.hasNext(); it.next())
                ++tags;
            // Two paths need at least two tags such as [Image #1]; six reads 300 ms apart allow
            // about 1.8 s for them.
            attached = tags >= paths.size();
            if (!attached)
                m_automation.clock.sleep(300ms);
        }
        if (!attached)
            throw ReplyError(ReplyError::Case::imageNotAttached);
    }

    // The space keeps the reply apart from the last image tag.
    run(script, u"send"_s, ttyPath, paths.isEmpty() ? line : u' ' + line);

    const QString expected = TerminalBridge::normalized(line);
    for (int check = 0; check < 4; ++check) {
        m_automation.clock.sleep(500ms);
        const std::optional<QString> prompt
            = TerminalBridge::promptDraft(run(script, u"read"_s, ttyPath, {}));
        if (!prompt || prompt->isEmpty() || TerminalBridge::isPlaceholder(*prompt))
            return;
        QString left = *prompt;
        // Tags are taken out before comparing, since expected is built from the text alone:
        // "[Image #1] fix it" leaves " fix it".
        left.remove(imageTag());
        if (TerminalBridge::normalized(left) != expected)
            return; // the box shows something else: the reply went
        run(script, u"send"_s, ttyPath, {}); // still in the box: a bare Return
    }
    throw ReplyError(ReplyError::Case::notSent);
}

// Success here means that the scripts ran, not that the reply was seen to leave the prompt. Empty
// text skips the paste and goes straight to the enter step.
void SystemTerminalBridge::sendGhostty(const QString& text, const QString& ttyPath, const ImageFiles& images)
{
    if (!images.isEmpty())
        throw ReplyError(ReplyError::Case::imageNotAttached);
    const QString line = typableText(TerminalBridge::singleLine(text));
    if (!line.isEmpty()) {
        run(TerminalScripts::ghostty, u"paste"_s, ttyPath, line);
        m_automation.clock.sleep(150ms);
    }
    run(TerminalScripts::ghostty, u"enter"_s, ttyPath, {});
}

QString SystemTerminalBridge::run(
    const QString& script, const QString& mode, const QString& ttyPath, const QString& text)
{
    // Mode, tty and text go to the script as arguments rather than inside its source, so quotes in
    // a reply need no escaping.
    const ScriptRunner::Result result
        = m_automation.scripts.run({ u"-e"_s, script, mode, ttyPath, text }, scriptTimeout);
    if (result.launchError)
        throw LaunchFailed{ *result.launchError };
    if (result.exitStatus != 0) {
        qCWarning(bridgesLog, "osascript failed (%d): %s", result.exitStatus, qUtf8Printable(result.err));
        // -1743 is the macOS code for an Apple event that the user has not permitted; other failed
        // exits become notSent.
        throw ReplyError(
            result.err.contains("-1743"_L1) ? ReplyError::Case::automationDenied : ReplyError::Case::notSent);
    }
    if (!result.out.startsWith("OK"_L1))
        throw ReplyError(ReplyError::Case::terminalTabNotFound);
    // For "OK", a line feed and "abc" this gives "abc"; a bare "OK" gives an empty string.
    return result.out.mid(3);
}
