/*
 * Enters replies and question answers into chats of the desktop app by reading its accessibility
 * tree, setting attributes and posting keys to its process. A public job takes the serialiser,
 * then runs its steps, which report failure by throwing a ReplyError. The steps first turn the
 * Claude Code session id into the app's own chat through its record on disk, then find the window
 * and pane of that chat and bring it forward. What they learn travels on in a Front, whose goBack
 * returns the user to where they were. Keys go to the process and not to an element, so the focus
 * is checked before a key is posted.
 */
#include "bridges/SystemDesktopBridge.h"

#include "bridges/Delivery.h"
#include "bridges/DesktopTree.h"
#include "bridges/TypableText.h"
#include "platform/RegularFile.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Case = ReplyError::Case;

namespace {

// A session record is a few small keys; anything far larger is no record, and is not read into memory.
constexpr qint64 maxRecordBytes = 4 << 20;

// The app's texts are compared without the white space and line breaks at their ends.
QString trimmed(const QString& text)
{
    return text.trimmed();
}

} // namespace

// The serialiser and the VS Code bridge are kept as references and must outlive this object;
// SystemBridges ensures it by declaring them before the desktop bridge.
SystemDesktopBridge::SystemDesktopBridge(
    Automation automation, BridgeSerialiser& serialiser, SystemVSCodeBridge& vscode)
    : m_automation(std::move(automation))
    , m_serialiser(serialiser)
    , m_vscode(vscode)
{
}

DeliveryResult SystemDesktopBridge::reply(
    const QString& text, const QString& sessionID, const ImageFiles& images)
{
    // The lambdas may capture the arguments by reference because the call returns the job's own
    // result, so the job has ended by then. The lock is taken here, which is why a caller must not
    // already be inside a job.
    return m_serialiser.alone([&] { return delivery([&] { replyNow(text, sessionID, images); }); });
}

DeliveryResult SystemDesktopBridge::decide(
    bool allow, const PermissionMatch& request, const QString& sessionID)
{
    return m_serialiser.alone([&] { return delivery([&] { decideNow(allow, request, sessionID); }); });
}

DeliveryResult SystemDesktopBridge::answer(
    const QList<VSCodeBridge::QuestionPick>& picks, const QString& sessionID)
{
    return m_serialiser.alone([&] { return delivery([&] { answerNow(picks, sessionID); }); });
}

// Has three outcomes: the record, "gone", or none when the files do not allow a verdict. "Gone"
// needs at least one record that was read and none that failed. With five readable records and no
// match the session is gone; if one of the five cannot be parsed, the answer is none.
std::optional<DesktopBridge::Record> SystemDesktopBridge::record(const QString& forSession)
{
    const QString folder = m_automation.home + recordsFolder;
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    bool readOne = false;
    // A record that could not be read or parsed (the app may be writing it just now) may be the one asked
    // for: then the others cannot tell that it is gone.
    bool unreadable = false;
    QDirIterator entries(folder, QDir::Files, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        // The suffix is what follows the last dot, so "local_a.json" is read and
        // "local_a.json.tmp" is passed over.
        if (entry.suffix() != "json"_L1 || !entry.fileName().startsWith("local_"_L1))
            continue;
        // The listing keeps links whatever they point to: one to a pipe would block the open, one to a device
        // would never end.
        if (!entry.isFile() || entry.size() > maxRecordBytes)
            continue;
        // Opened as a regular file only: the record may have been swapped for a pipe since the listing.
        const RegularFile file(entry.filePath());
        if (!file.isOpen()) {
            unreadable = true;
            continue;
        }
        // One byte more than the file holds tells a record that grew past the limit meanwhile.
        QByteArray bytes(std::min<qint64>(file.info().st_size, maxRecordBytes) + 1, Qt::Uninitialized);
        const qint64 got = file.readAt(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            unreadable = true;
            continue;
        }
        // The limit is 4194304 bytes and the buffer holds at most one more, so only a full buffer
        // of that size lands here. A smaller file that grew, say from 1000 to 1200 bytes, is read
        // as 1001 bytes; such a cut-off text fails to parse and counts as unreadable.
        if (got > maxRecordBytes)
            continue;
        bytes.truncate(got);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError) {
            unreadable = true;
            continue;
        }
        if (!document.isObject())
            continue;
        const QJsonObject object = document.object();
        const QJsonValue cli = object.value("cliSessionId"_L1);
        const QJsonValue last = object.value("lastAssistantCliSessionId"_L1);
        // Either id may name the session. The isString checks matter because a missing value turns
        // into an empty string, which would match an empty session id. The first match ends the
        // scan.
        if ((cli.isString() && cli.toString() == forSession)
            || (last.isString() && last.toString() == forSession))
            return DesktopBridge::Record::found(object);
        readOne = true;
    }
    // A folder without a single readable record proves nothing about the session, so it gives none
    // and not "gone".
    if (!readOne || unreadable)
        return std::nullopt;
    return DesktopBridge::Record::gone();
}

QUrl SystemDesktopBridge::link(const QString& chatID)
{
    // The id is one path segment, whatever it holds: encoded, it cannot reach another path or a query.
    QUrl url;
    url.setScheme(u"claude"_s);
    url.setHost(u"claude.ai"_s);
    // An id "a/b?c" becomes the path "/epitaxy/a%2Fb%3Fc". TolerantMode takes the escapes as
    // already encoded; DecodedMode would encode their percent signs a second time.
    url.setPath(u"/epitaxy/"_s + QString::fromLatin1(QUrl::toPercentEncoding(chatID)), QUrl::TolerantMode);
    return url;
}

// Looks through the app's windows for the pane that shows the chat. A window with one pane or none
// is judged by its page address alone. In a window with several panes the title picks the pane,
// and the address only makes the match certain. A match by title alone is held back until the
// remaining windows have been seen, and counts only if it is the sole one.
std::optional<SystemDesktopBridge::Found> SystemDesktopBridge::findChat(
    const Chat& chat, const AXElement& app, qint32 pid)
{
    std::optional<Found> candidate;
    int candidates = 0;
    for (const AXElement& window : VSCodeScan::windows(m_automation.accessibility, app, pid)) {
        const std::optional<AXElement> page = DesktopTree::first(window, [](const AXElement& element) {
            if (AX::role(element) != "AXWebArea"_L1)
                return false;
            const std::optional<QUrl> url = element.attribute("AXURL"_L1).url();
            return url && url->path().contains("/epitaxy"_L1);
        });
        if (!page)
            continue;
        const std::optional<QUrl> url = page->attribute("AXURL"_L1).url();
        // The slash belongs to the comparison: without it the id "12" would also match a page at
        // "/epitaxy/512".
        const bool urlMatches = url && url->path().endsWith(u'/' + chat.id);
        const QList<AXElement> panes = DesktopTree::all(
            *page, [](const AXElement& element) { return AX::hasClass(element, "epitaxy-chat-panel"_L1); });
        // The address does not tell which of several panes holds the chat, so a chat without a
        // title cannot be placed here.
        if (panes.size() > 1) {
            if (chat.title.isEmpty())
                continue;
            QList<AXElement> kept;
            for (const AXElement& pane : panes) {
                if (DesktopTree::paneTitle(pane) == chat.title)
                    kept.append(pane);
            }
            // Two panes with the same title cannot be told apart, so the window is skipped and no
            // pane is guessed.
            if (kept.size() != 1)
                continue;
            if (urlMatches)
                return Found{ window, kept.first() };
            candidate = Found{ window, kept.first() };
            ++candidates;
            continue;
        }
        // No title is compared here. A page without a pane of the known class stands in as the
        // pane itself.
        if (urlMatches)
            return Found{ window, panes.isEmpty() ? *page : panes.first() };
    }
    // Two windows that match by title only, say both showing "Fix login", give no result: the
    // reply might otherwise land in the wrong chat.
    if (candidates == 1)
        return candidate;
    return std::nullopt;
}

// Checks the permission, the running app and the record before it touches any window, so these
// failures leave the screen as it was. On success the chat is in front, and the caller has to run
// goBack when it is done.
SystemDesktopBridge::Front SystemDesktopBridge::bringChatForward(const QString& sessionID)
{
    Workspace& workspace = m_automation.workspace;
    Clock& clock = m_automation.clock;
    if (!m_automation.accessibility.isProcessTrusted())
        throw ReplyError(Case::notTrusted);
    const QList<Workspace::Application> running = workspace.running(bundleIdentifier);
    if (running.isEmpty())
        throw ReplyError(Case::desktopNotRunning);
    const qint32 pid = running.first().pid;
    const std::optional<DesktopBridge::Record> found = record(sessionID);
    // An unreadable record and a vanished one end alike here. The record was found by the Claude
    // Code session id; its "sessionId" is the app's own id, the one that page addresses and the
    // link use.
    if (!found || !found->isFound() || !found->object().value("sessionId"_L1).isString())
        throw ReplyError(Case::desktopChatNotFound);
    const QJsonObject& object = found->object();
    const Chat chat{ object.value("sessionId"_L1).toString(), object.value("title"_L1).toString() };
    const AXElement app = m_automation.accessibility.application(pid);
    const Clock::Steady started = clock.steadyNow();

    std::optional<Found> chatFound = findChat(chat, app, pid);
    if (!chatFound) {
        // Noted before the link is opened, since afterwards the desktop app itself may be the
        // frontmost one.
        const std::optional<Workspace::Application> previous = workspace.frontmost();
        if (const QUrl url = link(chat.id); url.isValid())
            workspace.openUrlInBackground(url);
        // Waits for the app to load the chat: up to 30 rounds of 150 ms, 4.5 seconds plus the time
        // of the searches.
        for (int poll = 0; poll < 30 && !chatFound; ++poll) {
            clock.sleep(150ms);
            chatFound = findChat(chat, app, pid);
        }
        // Opening the link may have brought the app forward after all; the user's application goes back in
        // front.
        const std::optional<Workspace::Application> front = workspace.frontmost();
        // Applies only if the app moved to the front through the link. If it was there before, or
        // the user has meanwhile turned to a third application, nothing is changed.
        if (previous && previous->pid != pid && front && front->pid == pid) {
            workspace.activate(previous->pid);
            for (int poll = 0; poll < 20; ++poll) {
                const std::optional<Workspace::Application> now = workspace.frontmost();
                if (now && now->pid == previous->pid)
                    break;
                clock.sleep(50ms);
            }
        }
        // Checked only after the user's application has been put back, so a chat that never
        // appears does not leave the desktop app in front.
        if (!chatFound)
            throw ReplyError(Case::desktopChatNotFound);
    }
    return Front{ app, pid, chat, started, m_serialiser.bringForward(chatFound->window, pid) };
}

QList<AXElement> SystemDesktopBridge::cards(const Front& front)
{
    // The chat is searched afresh at each call. An empty list therefore means either that no card
    // is shown or that the chat was not found at this moment.
    const std::optional<Found> found = findChat(front.chat, front.app, front.pid);
    if (!found)
        return {};
    return DesktopTree::all(found->pane,
        [](const AXElement& element) { return AX::hasClass(element, "epitaxy-approval-card"_L1); });
}

bool SystemDesktopBridge::cardGone(const Front& front, const AXElement& card)
{
    // The title is read once up front, because the element may no longer answer after its card has
    // closed. The polling then goes by title and not by element, for up to 15 rounds of 150 ms.
    const QString title = AX::string(card, "AXTitle"_L1);
    for (int check = 0; check < 15; ++check) {
        m_automation.clock.sleep(150ms);
        const QList<AXElement> now = cards(front);
        if (std::none_of(now.begin(), now.end(),
                [&](const AXElement& other) { return AX::string(other, "AXTitle"_L1) == title; }))
            return true;
    }
    return false;
}

// Focuses the element and posts the key once the app reports the focus there. Focus is requested
// in passes 0, 3 and 6 and checked in all nine, 100 ms apart, which gives a slow app time to
// follow before the next request. The key is posted at most once, since a second space would undo
// a tick.
void SystemDesktopBridge::press(const AXElement& element, quint16 key, const Front& front)
{
    const QString role = AX::role(element);
    for (int pass = 0; pass < 9; ++pass) {
        if (pass % 3 == 0)
            element.setAttribute("AXFocused"_L1, true);
        m_automation.clock.sleep(100ms);
        const std::optional<AXElement> focused = front.app.attribute("AXFocusedUIElement"_L1).element();
        // An element with the same role and title is accepted too, as the tree may hand out a new
        // element for the same control. If no focus is reported at all, only a menu item goes
        // ahead, and not before the third pass.
        const bool ready = focused
            ? (*focused == element
                || (AX::role(*focused) == role
                    && AX::string(*focused, "AXTitle"_L1) == AX::string(element, "AXTitle"_L1)))
            : role == "AXMenuItem"_L1 && pass >= 2;
        if (ready) {
            m_automation.events.pressKey(front.pid, key);
            return;
        }
    }
    throw ReplyError(Case::desktopNotAnswered);
}

void SystemDesktopBridge::type(const QString& given, const AXElement& field, const Front& front)
{
    // Each unit goes as a key of its own: a control character would press that key, not type text.
    const QString text = typableText(given);
    Clock& clock = m_automation.clock;
    bool focused = false;
    for (int pass = 0; pass < 9 && !focused; ++pass) {
        if (pass % 3 == 0)
            field.setAttribute("AXFocused"_L1, true);
        clock.sleep(100ms);
        const std::optional<AXElement> now = front.app.attribute("AXFocusedUIElement"_L1).element();
        // Only the very field counts here, unlike in press: the text would otherwise be typed into
        // another box.
        focused = now && *now == field;
    }
    if (!focused)
        throw ReplyError(Case::desktopNotAnswered);
    // Goes by UTF-16 unit, so a character beyond the basic plane takes two keys: U+1F600 is posted
    // as D83D and then DE00.
    for (const QChar unit : text) {
        m_automation.events.pressKey(
            front.pid, VirtualKey::unicode, EventPoster::Modifier::none, unit.unicode());
        clock.sleep(6ms);
    }
    for (int check = 0; check < 10; ++check) {
        clock.sleep(100ms);
        // Compared with the filtered text, which is what was typed; the given text may hold
        // characters that were left out and would then never match.
        if (AX::string(field, "AXValue"_L1) == text)
            return;
    }
    throw ReplyError(Case::desktopNotAnswered);
}

// Sets the text, makes sure of the focus, pastes the images and presses Return. What happens to
// the screen depends on how far it got: if there is no box or the text was not taken, the user is
// put back first; once the text is in place, a failure throws desktopPressEnter without running
// goBack, so the user can send it by hand.
void SystemDesktopBridge::replyNow(const QString& text, const QString& sessionID, const ImageFiles& images)
{
    Clock& clock = m_automation.clock;
    Front front = bringChatForward(sessionID);
    putBackOnException(front.goBack, [&] {
        const auto fail = [&](Case error) {
            front.goBack.run();
            throw ReplyError(error);
        };
        // Finds the editor through a new search for the chat, because the app may have replaced
        // the element since the last look.
        const auto findBox = [&]() -> std::optional<AXElement> {
            const std::optional<Found> found = findChat(front.chat, front.app, front.pid);
            return found ? DesktopTree::first(found->pane, DesktopTree::isEditor) : std::nullopt;
        };
        std::optional<AXElement> box = findBox();
        if (!box)
            fail(Case::inputNotFound);
        box->setAttribute("AXFocused"_L1, true);
        // Set as a whole and not typed, so a line break in the text stays text and does not act as
        // the Return key.
        box->setAttribute("AXValue"_L1, text);

        if (!text.isEmpty()) {
            bool accepted = false;
            for (int check = 0; check < 20 && !accepted; ++check) {
                clock.sleep(150ms);
                // White space at the ends is ignored, so "ok" is accepted when the box reports
                // "ok" with a line break after it. The wait is at most 20 rounds of 150 ms, 3
                // seconds.
                accepted = trimmed(AX::string(*box, "AXValue"_L1)) == trimmed(text);
            }
            if (!accepted)
                fail(Case::notAccepted);
        }

        bool confirmed = false;
        for (int pass = 0; pass < 20 && !confirmed; ++pass) {
            // Passes 0, 4, 8, 12 and 16 look the box up again and repeat the focus request; the
            // passes between only wait for it to take effect. If the search fails, the last known
            // box is kept.
            if (pass % 4 == 0) {
                if (const std::optional<AXElement> again = findBox())
                    box = again;
                box->setAttribute("AXFocused"_L1, true);
            }
            clock.sleep(150ms);
            const std::optional<AXElement> focused = front.app.attribute("AXFocusedUIElement"_L1).element();
            if (!focused)
                continue;
            // With a text, another editor holding the same content is accepted as the box under a
            // new element. Without one, equal content proves nothing, since empty boxes look
            // alike, so the focused element must be the one a new search finds.
            if (*focused == *box)
                confirmed = true;
            else if (!text.isEmpty())
                confirmed = DesktopTree::isEditor(*focused)
                    && trimmed(AX::string(*focused, "AXValue"_L1)) == trimmed(AX::string(*box, "AXValue"_L1));
            else if (const std::optional<AXElement> fresh = findBox())
                confirmed = *focused == *fresh;
        }
        if (!confirmed)
            throw ReplyError(Case::desktopPressEnter); // the text stays in the box, the app in front

        // Comes after the focus check, because the paste needs the box to be focused, and before
        // Return, so that the images go out with this message.
        if (!images.isEmpty())
            m_vscode.paste(images, front.pid);
        m_automation.events.pressKey(front.pid, VirtualKey::returnKey);
        for (int check = 0; check < 20; ++check) {
            clock.sleep(150ms);
            // An emptied box is the sign that the app took the message; only then does the user go
            // back.
            if (trimmed(AX::string(*box, "AXValue"_L1)).isEmpty())
                return front.goBack.run();
        }
        throw ReplyError(Case::desktopPressEnter);
    });
}

// Works through the questions in order, one card at a time: find the card by its question, tick
// the options, type an own answer if there is one, press Submit or Next, and wait until the card
// is gone. From the first tick on a failure throws without running goBack, because the form may be
// partly filled in.
void SystemDesktopBridge::answerNow(const QList<VSCodeBridge::QuestionPick>& picks, const QString& sessionID)
{
    // The controls are recognised by their visible text, in Turkish or English. The lists are
    // static so that the lambdas without captures below can use them.
    static const QStringList submitLabels{ u"Gönder"_s, u"Submit"_s };
    static const QStringList nextLabels{ u"İleri"_s, u"Next"_s };
    static const QStringList otherLabels{ u"Diğer"_s, u"Other"_s };
    Clock& clock = m_automation.clock;
    Front front = bringChatForward(sessionID);
    putBackOnException(front.goBack, [&] {
        for (qsizetype index = 0; index < picks.size(); ++index) {
            const VSCodeBridge::QuestionPick& pick = picks[index];
            const QString question = trimmed(pick.question);
            std::optional<AXElement> card;
            for (int pass = 0; pass < 15 && !card; ++pass) {
                const QList<AXElement> all = cards(front);
                // Searched from the end, so that of several cards with the same question the last
                // one in the tree is answered.
                for (auto it = all.rbegin(); it != all.rend(); ++it) {
                    if (trimmed(AX::string(*it, "AXTitle"_L1)) == question) {
                        card = *it;
                        break;
                    }
                }
                if (!card)
                    clock.sleep(200ms);
            }
            if (!card) {
                // At the first question nothing has been entered yet, so the user can go back.
                // Later on earlier answers are already in, and goBack is not run.
                if (index == 0)
                    front.goBack.run();
                throw ReplyError(Case::desktopNotAnswered);
            }

            const QList<AXElement> options = DesktopTree::all(
                *card, [](const AXElement& element) { return AX::role(element) == "AXCheckBox"_L1; });
            for (const QString& label : pick.labels) {
                const auto option
                    = std::find_if(options.begin(), options.end(), [&](const AXElement& element) {
                          const QString title = AX::string(element, "AXTitle"_L1);
                          // A title may carry more text after the label: "Blue" matches "Blue" and
                          // "Blue like the sky", but not "Blueish", because the space is part of
                          // the comparison.
                          return title == label || title.startsWith(label + u' ');
                      });
                if (option == options.end())
                    throw ReplyError(Case::desktopNotAnswered);
                press(*option, VirtualKey::space, front);
                clock.sleep(150ms);
            }
            if (pick.typed && !pick.typed->isEmpty()) {
                const auto other = std::find_if(options.begin(), options.end(),
                    [](const AXElement& element) { return DesktopTree::titled(element, otherLabels); });
                if (other == options.end())
                    throw ReplyError(Case::desktopNotAnswered);
                press(*other, VirtualKey::space, front);
                clock.sleep(300ms);
                // The text field is looked for only after "Other" was pressed, in the whole pane
                // and not just in the card. The chat's message box is ruled out by isEditor, and
                // the last remaining field is used.
                const std::optional<Found> found = findChat(front.chat, front.app, front.pid);
                if (!found)
                    throw ReplyError(Case::desktopNotAnswered);
                const QList<AXElement> fields = DesktopTree::all(found->pane, [](const AXElement& element) {
                    const QString role = AX::role(element);
                    return (role == "AXTextArea"_L1 || role == "AXTextField"_L1)
                        && !DesktopTree::isEditor(element);
                });
                if (fields.isEmpty())
                    throw ReplyError(Case::desktopNotAnswered);
                type(*pick.typed, fields.last(), front);
            }

            const QList<AXElement> buttons = DesktopTree::all(*card, DesktopTree::isButton);
            // Submit is preferred, and Next is taken only if the card has no Submit.
            auto button = std::find_if(buttons.begin(), buttons.end(),
                [](const AXElement& element) { return DesktopTree::titled(element, submitLabels); });
            if (button == buttons.end())
                button = std::find_if(buttons.begin(), buttons.end(),
                    [](const AXElement& element) { return DesktopTree::titled(element, nextLabels); });
            // The options are ticked by now, hence the error that asks the user to finish the
            // answer in the app.
            if (button == buttons.end())
                throw ReplyError(Case::desktopQuestionHalfway);
            press(*button, VirtualKey::space, front);
            // The closing of the card is the proof that the press was taken; the next question is
            // not looked for before that.
            if (!cardGone(front, *card))
                throw ReplyError(Case::desktopQuestionHalfway);
        }
        // Reached only when the card of each pick has closed, or at once when there are no picks.
        front.goBack.run();
    });
}
