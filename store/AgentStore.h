#pragma once

#include "store/HeldRequests.h"
#include "store/SessionModel.h"
#include "store/StoreServices.h"
#include "store/TaskHandle.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class SessionsWriter;
class TextMeasurer;

// A VS Code chat with an unseen reply, as the seen-watcher hands it to the shell's check.
struct SeenCandidate
{
    QString id;
    QString title;
    qint32 pid = 0;

    friend bool operator==(const SeenCandidate&, const SeenCandidate&) = default;
};

// The one store of every Claude Code session and of the notch panel's view state. It lives on the GUI thread;
// only receive() may be called from elsewhere. Every change of `sessions` goes through setSession(),
// removeSession() or setSessions(), which run the same follow-up (save sessions.json, start the interrupt
// watcher, close the all-chats grid below two chats) and then emit changed().
class AgentStore : public QObject
{
    Q_OBJECT

public:
    explicit AgentStore(const StoreServices& services, QObject* parent = nullptr);
    ~AgentStore() override;

    // Hook intake, from the socket's connection thread (any thread): stamps a prompt's arrival at once,
    // works out a permission request's danger note and diff preview there, then handles the message on the
    // GUI thread. The connection is answered, kept as a card's connection, or closed by that handling.
    void receive(const QJsonObject& message, const std::shared_ptr<HookConnection>& connection);

    // Answers a held PermissionRequest with `decision` on its connection, which then ends; a request without
    // a connection is left alone. True when the answer line went out whole.
    static bool send(const PendingPermission& permission, const QJsonObject& decision);

    // Permission decisions and question answers, from the request cards. Allow or deny (with the note typed
    // on the card) the chat's pending request; pick `labels` and/or type an answer to its current question.
    // Both do nothing while the card is being answered.
    void decide(const QString& sessionID, bool allow, const QString& message);
    void answer(const QString& sessionID, const QStringList& labels, const QString& typed);

    // Removes a chat with everything the store keeps for it; a pending card's hook gets no answer.
    void forget(const QString& sessionID);

    const QHash<QString, AgentSession>& sessions() const { return m_sessions; }
    std::optional<AgentSession> session(const QString& id) const;
    bool anyWorking() const;

    bool notchHidden() const { return m_notchHidden; }
    const QHash<QString, HeldRequest>& heldWhileHidden() const { return m_heldWhileHidden; }
    bool expanded() const { return m_expanded; }
    bool showingAllChats() const { return m_showingAllChats; }
    void setShowingAllChats(bool on);
    bool showingWeek() const { return m_showingWeek; }
    void setShowingWeek(bool on);
    bool showingDetails() const { return m_showingDetails; }
    void setShowingDetails(bool on);
    // Opens the week summary in place of the chat, or closes it.
    void toggleWeek();
    // Opens or closes the week details; opening needs the week summary on.
    void showDetails(bool on);
    const QSet<QString>& unreadIDs() const { return m_unreadIDs; }
    std::optional<QString> focusID() const { return m_focusID; }
    std::optional<QString> pinnedID() const { return m_pinnedID; }
    const QHash<QString, QString>& drafts() const { return m_drafts; }
    const QHash<QString, QList<QUrl>>& attachments() const { return m_attachments; }
    bool glass() const { return m_glass; }
    void setGlass(bool on);

    // Hides or shows the notch. Hiding lets every held hook go unanswered and keeps a note of each request;
    // showing again brings back a card only for a request that the transcripts show as still open.
    void toggleNotchVisibility();

    // The notch panel: the card opens on hover, a tap, or a request, and closes on leaving, a tap, or later.
    void setExpanded(bool open);
    void hover(bool inside);
    void toggle();
    bool hovering() const { return m_hovering; }
    // Written by the hover check when the card shrank under a pointer that then left.
    void setHovering(bool inside) { m_hovering = inside; }
    // Closes the card `seconds` from now, unless the pointer is inside then; replaces an earlier request.
    void scheduleCollapse(double seconds);
    int flashCount() const { return m_flashCount; }
    // The chat the user picked in the strip or the grid; none to follow the chats again.
    void setPinnedID(const std::optional<QString>& id);
    void setDraft(const QString& sessionID, const QString& text);
    // The height the screen leaves the card body, from the panel's placement.
    double bodyRoom() const { return m_bodyRoom; }
    void setBodyRoom(double room);
    // Whether the week details closed while the card was open; reading it clears it.
    bool takeShrank() { return std::exchange(m_shrank, false); }
    // The card width frozen when the week view opened.
    double weekWidth() const { return m_weekWidth; }

    // The session the card shows; none without sessions.
    std::optional<AgentSession> focused() const;
    // All sessions by project, then by id.
    QList<AgentSession> orderedSessions() const;
    // A chat's chip: its title where its project holds several chats, else the project.
    QString chipLabel(const AgentSession& session) const;
    bool hasPending() const;

    // The card's size in points, worked out from what it is about to show (the panel's hover region and the
    // views both use these).
    double cardWidth() const;
    double cardBodyHeight() const;
    // The estimated height of `text` as the markdown view lays it out at `width`.
    // With a `limit`, measuring stops once the height reaches it: the result is then at least `limit`.
    static double textHeight(const QString& text, double width, const TextMeasurer& measurer,
        double limit = std::numeric_limits<double>::infinity());
    // Measures the card's texts; the shell sets one over the application font. Must outlive the store.
    void setTextMeasurer(const TextMeasurer& measurer) { m_measurer = &measurer; }

    // Set by the shell. Whether the usage-advice banner shows on the reading card.
    std::function<bool()> usageAdviceShown = [] { return false; };
    // Set by the shell; runs in detached work. The ids of the candidates whose chat the user is looking at.
    std::function<QSet<QString>(const QList<SeenCandidate>&)> seenCheck
        = [](const QList<SeenCandidate>&) { return QSet<QString>(); };

    // Set by the shell; the decision, answer and reply paths call it to give the keyboard back.
    std::function<void()> releaseKeyboard = [] {};

    // The sessions file of this run.
    QString savedURL() const;

    // Replies and attachments.
    // Delivers `text` (trimmed) and `images` to the chat through its host application; without `images` the
    // chat's attachments go with it and are cleared once it was delivered. The outcome becomes the session's
    // reply state.
    void reply(const QString& sessionID, const QString& text,
        const std::optional<QList<QUrl>>& images = std::nullopt);
    // Adds image files to the next reply of the chat the card shows; false when that chat cannot take them.
    bool attach(const QList<QUrl>& files);
    // Takes every occurrence of `file` off the chat's next reply; the file stays on disk.
    void detach(const QUrl& file, const QString& sessionID);
    // Set by the shell; a reply job calls a copy of it in detached work. The process id of the application
    // in front, none when that cannot be told.
    std::function<std::optional<qint32>()> frontmostPID = [] { return std::optional<qint32>(); };

Q_SIGNALS:
    // After any change of the published state (sessions, flags, view state).
    void changed();
    // After the notch was hidden or shown again from the menu.
    void notchHiddenChanged(bool hidden);

private:
    friend struct AgentStoreTestAccess;
    class OwnFollowUps;

    // What one transcript watcher follows.
    struct TranscriptWatch
    {
        QString sessionID;
        QUuid permissionID;
        QString tool;
        QJsonObject input;
        QString transcript;
        QDateTime since;
    };

    // What a notice's transcript held when the notice came: the open request it names, if any.
    struct NoticeRead
    {
        QString transcript;
        QString notice;
        double withinSeconds = 0;
        std::optional<NoticedRequest> request;
    };

    // Facts about a PermissionRequest or a notice worked out on the connection thread, before the GUI thread
    // sees it.
    struct RequestChecks
    {
        std::optional<DangerNote> danger;
        std::optional<DiffPreview> diff;
        // For a notice that names its chat's host and transcript.
        std::optional<NoticeRead> noticed;
    };

    // What handling one message decided: whether its connection stays open as the card's, and whether and
    // how the notch opens on the chat.
    struct Outcome
    {
        bool keep = false;
        bool quiet = true;
        bool autoCollapse = false;
    };

    void handle(const QJsonObject& message, const std::shared_ptr<HookConnection>& connection,
        const RequestChecks& checks);
    // The rules of the events that do more than set a status; each changes `session`, which handle() stores.
    void promptSubmitted(
        AgentSession& session, const QJsonObject& payload, const std::optional<QString>& transcriptPath);
    Outcome notified(AgentSession& session, const QJsonObject& payload);
    Outcome permissionRequested(AgentSession& session, const QJsonObject& payload,
        const std::shared_ptr<HookConnection>& connection, const RequestChecks& checks, const QDateTime& now);
    void stopped(AgentSession& session, const std::optional<QString>& transcriptPath);
    void hookClosed(const QString& sessionID, const QUuid& permissionID);
    void permissionGone(const QString& sessionID, const QUuid& permissionID);
    // Watches a held connection; its hook going away comes back as hookClosed on the GUI thread.
    void watchHook(const std::shared_ptr<HookConnection>& connection, const QString& sessionID,
        const QUuid& permissionID);

    // Permission decisions and question answers.
    struct HookDecision; // a hook answer given to a VS Code chat, until the extension shows it took it
    static const QString bridgePool;
    static QJsonObject decisionObject(bool allow, const QString& note);
    // Shown on a card whose answer could not be written to its hook.
    static QString notReachedText();
    // Presses the button in the host's own dialog: the route of desktop chats (despite the name) and of VS
    // Code chats whose hook connection cannot carry the answer.
    void decideInVSCode(const QString& sessionID, bool allow, const QString& note);
    void confirmHookDecision(const HookDecision& decision);
    void confirmationPoll(const std::shared_ptr<const HookDecision>& decision, int poll);
    void confirmationDone(const HookDecision& decision, bool settled);
    void hostDecisionDone(const QString& sessionID, const QUuid& permissionID, const QString& note,
        const std::optional<QString>& failure);
    // A denial's note that must reach the chat as a reply after the host dialog was answered.
    void handOnDenialNote(const QString& sessionID, const QString& note);
    void keepNoteAsDraft(const QString& sessionID, const QString& note);
    void answerInVSCode(const QString& sessionID);
    // The card's answer reached Claude Code: the chat works again and the notch closes after `collapseAfter`.
    void cardAnswered(AgentSession session, double collapseAfter);

    void setSession(const AgentSession& session);
    void removeSession(const QString& id);
    void setSessions(QHash<QString, AgentSession> sessions);
    void sessionsChanged();
    void setNotchHidden(bool hidden);
    void cancelCollapse();

    // View state, reached by the intake through the follow-ups.
    void show(const QString& sessionID, bool autoCollapse);
    void announce(const QString& sessionID);
    void collapse(const TaskHandle& task);
    void expansionChanged(bool wasOpen);
    void watchSeen();
    void seenPass(const TaskHandle& task);

    // Titles and last replies from the transcript.
    void refreshTitle(const QString& sessionID, const QString& transcript);
    void refreshLastReplyAndTitle(const QString& sessionID, const QString& transcript);

    // Transcript and interrupt watchers.
    void watchTranscript(const TranscriptWatch& watch);
    void transcriptPass(const TranscriptWatch& watch);
    void watchInterrupts();
    void interruptPass(const TaskHandle& task);

    // Closed-chat sweep: VS Code and desktop-app chats closed there, found when the card opens.
    struct ClosedChats;
    // Forgets several chats with one change of `sessions`.
    void forget(const QStringList& sessionIDs);
    void dropClosedChats();
    void sweepClosedChats(const std::shared_ptr<ClosedChats>& sweep);
    bool settled(const AgentSession& session) const;

    void saveSessions();
    void restoreSessions();

    // Replies and attachments.
    struct ReplyJob;
    // `usedAttachments`: the chat's attachments that went with the reply, cleared once it was delivered.
    void replyFinished(const QString& sessionID, const ReplyState& state, const QDateTime& started,
        const QList<QUrl>& usedAttachments);

    // Hidden notch and held requests.
    void restoreHeldRequests();
    void applyHeldVerdict(const QString& sessionID, const QUuid& ticket, const HeldRequest& request,
        HeldState verdict, const RequestChecks& checks);
    // The chat moved on (a new turn, its end, forgotten): its note and a verdict still worked out for it go.
    void dropHeld(const QString& sessionID);
    // A card for a request still open in the transcript within `withinSeconds`, for a chat whose host has a
    // dialog of its own; none otherwise. Reads the transcript unless the intake has read it for this notice.
    std::optional<PendingPermission> recoveredPermission(
        const AgentSession& session, const QString& notice, double withinSeconds);
    // How far back a notice that asks for permission is matched in the transcript.
    static constexpr double noticeWindowSeconds = 600;
    // Reads ahead, on the connection thread, what recoveredPermission will ask of the notice in `message`.
    std::optional<NoticeRead> readNotice(const QJsonObject& message, const QJsonObject& payload) const;
    // A card without a hook to answer on, shown in the host's own dialog.
    PendingPermission rebuiltCard(
        const QString& tool, const QJsonObject& input, const RequestChecks& checks) const;

    StoreServices m_services;
    std::unique_ptr<StoreFollowUps> m_ownFollowUps;
    StoreFollowUps& m_followUps;
    std::unique_ptr<SessionsWriter> m_writer;
    // Lets connection and watcher threads post to the store only while it exists.
    struct Gate
    {
        std::mutex lock;
        AgentStore* store = nullptr;
        // Queues `job` on the store's thread while the store exists; dropped otherwise.
        void post(std::function<void(AgentStore&)> job);
    };
    std::shared_ptr<Gate> m_gate;

    // The store's fields, in the order the rest of the store relies on.
    QHash<QString, AgentSession> m_sessions;
    bool m_notchHidden = false;
    QHash<QString, HeldRequest> m_heldWhileHidden;
    // Held requests whose verdict is being worked out, by chat: a verdict counts only while its ticket is
    // still the chat's, so hiding again (even when shown once more) or the chat's next turn drops it.
    QHash<QString, QUuid> m_heldChecks;
    // The read of the notice being handled, while it is handled.
    std::optional<NoticeRead> m_noticeRead;
    bool m_expanded = false;
    bool m_showingAllChats = false;
    bool m_showingWeek = false;
    double m_weekWidth = 500;
    bool m_showingDetails = false;
    bool m_shrank = false;
    double m_bodyRoom = 900;
    std::optional<TaskHandle> m_closedCheck;
    // On the steady clock, so a change of the system time never holds the sweep back; none before the first.
    std::optional<std::chrono::steady_clock::time_point> m_lastClosedCheck;
    QSet<QString> m_unreadIDs;
    std::optional<TaskHandle> m_seenWatch;
    std::optional<TaskHandle> m_interruptWatch;
    std::optional<QString> m_focusID;
    std::optional<QString> m_pinnedID;
    std::optional<TaskHandle> m_collapseTask;
    int m_flashCount = 0;
    bool m_hovering = false;
    QHash<QString, QString> m_drafts;
    bool m_glass = true;
    QHash<QString, QList<QUrl>> m_attachments;
    // Denial notes whose reply is being sent, kept as the draft should it fail.
    QHash<QString, QString> m_notesInFlight;
    const TextMeasurer* m_measurer;
};
