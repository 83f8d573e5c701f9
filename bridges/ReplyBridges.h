#pragma once

#include "bridges/DesktopBridge.h"
#include "bridges/PermissionMatch.h"
#include "bridges/ReplyError.h"
#include "bridges/TerminalBridge.h"
#include "bridges/VSCodeBridge.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// The operations of the reply bridges as the store receives them at construction. Every operation blocks for
// up to several seconds while it drives another application, so the store calls them only from its bridge
// pool, never on the main thread. A failure is returned as the reply error; no value means it was delivered.

using DeliveryResult = std::optional<ReplyError>;
// Image files to attach to a reply, as file URLs.
using ImageFiles = QList<QUrl>;

// Why a terminal reply failed: a reply error, or the script interpreter's own error when it could not be
// started at all, whose text the store shows as it stands.
class TerminalFailure
{
public:
    TerminalFailure(ReplyError error) // implicit, like the reply error it stands for
        : m_error(std::move(error))
    {
    }
    TerminalFailure(ReplyError::Case kind)
        : m_error(ReplyError(kind))
    {
    }
    static TerminalFailure launchFailed(QString text) { return TerminalFailure(std::move(text)); }

    // None for a launch failure.
    const std::optional<ReplyError>& replyError() const { return m_error; }
    QString errorDescription() const { return m_error ? m_error->errorDescription() : m_launchError; }

    friend bool operator==(const TerminalFailure&, const TerminalFailure&) = default;
    friend bool operator==(const TerminalFailure& failure, const ReplyError& error)
    {
        return failure.m_error == error;
    }

private:
    explicit TerminalFailure(QString launchError)
        : m_launchError(std::move(launchError))
    {
    }

    std::optional<ReplyError> m_error;
    QString m_launchError;
};
using TerminalResult = std::optional<TerminalFailure>;

// Claude Code running in Terminal, iTerm2 or Ghostty.
class TerminalBridgeService
{
public:
    virtual ~TerminalBridgeService() = default;

    // Types `text` (and, in Terminal and iTerm2, the image paths) into the Claude Code prompt of the tab
    // whose tty is `tty`, and checks that it was sent. Not serialised with the other bridges' jobs.
    [[nodiscard]] virtual TerminalResult send(
        const QString& text, const QString& tty, TerminalBridge::App app, const ImageFiles& images)
        = 0;
};

// Claude Code chats in VS Code.
class VSCodeBridgeService
{
public:
    using Job = std::function<DeliveryResult()>;
    // Asked by `send` before it types: whether the reply arrived in the chat meanwhile, waiting up to the
    // time-out.
    using DeliveredCheck = std::function<bool(double timeoutSeconds)>;

    virtual ~VSCodeBridgeService() = default;

    // Runs `job` on the calling thread while no other automation job (of VS Code or the desktop app) runs,
    // puts the user back where a job brought VS Code forward from, and returns the job's result. Must not be
    // called from the main thread, nor from inside another job.
    [[nodiscard]] virtual DeliveryResult alone(const Job& job) = 0;

    // Enters a reply into the chat titled `title` of VS Code process `pid` and sends it; brings its window
    // forward only when `bringForward`. A true answer of `delivered` (which may be empty) ends it
    // successfully before anything is typed. Run inside `alone`.
    [[nodiscard]] virtual DeliveryResult send(const QString& text, const QString& title, qint32 pid,
        const QString& folder, bool bringForward, const ImageFiles& images, const DeliveredCheck& delivered)
        = 0;

    // Presses Allow or Deny in the chat's permission dialog once it shows `request`. Run inside `alone`.
    [[nodiscard]] virtual DeliveryResult decideNow(bool allow, const std::optional<PermissionMatch>& request,
        const QString& title, qint32 pid, const QString& folder)
        = 0;

    // Enters the answers, one pick per question in question order, into the chat's question form. Run inside
    // `alone`.
    [[nodiscard]] virtual DeliveryResult answerNow(const QList<VSCodeBridge::QuestionPick>& picks,
        const QString& title, qint32 pid, const QString& folder)
        = 0;

    // The sorted names of the chat tabs open in VS Code process `pid`; none when it cannot tell (also while a
    // job runs or waits: it never waits for one).
    virtual std::optional<QStringList> openChatNames(qint32 pid) = 0;

    // Whether the window of the project in `folder` exists in VS Code process `pid` but is off screen (on
    // another desktop); false for an empty folder.
    virtual bool projectWindowOffScreen(const QString& folder, qint32 pid) = 0;
};

// Claude Code chats in the Claude desktop app, known by their Claude Code session id. The three jobs run
// under the same serialiser as the VS Code jobs, which they take themselves: the caller must not wrap them in
// `alone`.
class DesktopBridgeService
{
public:
    virtual ~DesktopBridgeService() = default;

    [[nodiscard]] virtual DeliveryResult reply(
        const QString& text, const QString& sessionID, const ImageFiles& images)
        = 0;
    [[nodiscard]] virtual DeliveryResult decide(
        bool allow, const PermissionMatch& request, const QString& sessionID)
        = 0;
    [[nodiscard]] virtual DeliveryResult answer(
        const QList<VSCodeBridge::QuestionPick>& picks, const QString& sessionID)
        = 0;

    // The app's record of the session; none when its records cannot be read. Takes no lock.
    virtual std::optional<DesktopBridge::Record> record(const QString& forSession) = 0;
};
