/*
 * Sends replies to a chat tab in VS Code through its accessibility tree and posted keys. sendNow
 * finds the tab by title, writes the text into the tab's one input box, makes sure of the focus,
 * presses Return and watches the box change. Scans are snapshots, so they are taken again after a
 * window or tab changes. The serialiser holds the state shared between jobs: whose turn it is and
 * where the user came from.
 */
#include "bridges/SystemVSCodeBridge.h"

#include "bridges/AccessibilitySwitch.h"
#include "bridges/Delivery.h"
#include "bridges/TypableText.h"
#include "store/text/LastPathComponent.h"

#include <QDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Case = ReplyError::Case;

namespace {

// The polls of a reply: a full attempt waits longer than a quiet one, which the store follows with a full
// one.
struct ReplyLimits
{
    int valueChecks; // 0.2 s each, after setting the text
    int focusPasses; // 0.2 s each
    int sentChecks; // 0.15 s each, after Return
};
// That makes up to 3 s, 2.4 s and 3 s for a full attempt, and 0.8 s, 1.2 s and 1.2 s for a quiet
// one.
constexpr ReplyLimits fullLimits{ 15, 12, 20 };
constexpr ReplyLimits quietLimits{ 4, 6, 8 };

std::optional<VSCodeTab> tabNamed(
    const VSCodeScan& scan, const QString& name, std::optional<int> window = std::nullopt)
{
    for (const VSCodeTab& tab : scan.tabs) {
        if (tab.name == name && (!window || tab.window == *window))
            return tab;
    }
    return std::nullopt;
}

bool isSelected(const AXElement& tab)
{
    return tab.attribute("AXValue"_L1).toNumber() == 1.0;
}

bool hasFocus(const AXElement& app, const AXElement& element)
{
    const std::optional<AXElement> focused = app.attribute("AXFocusedUIElement"_L1).element();
    return focused && *focused == element;
}

} // namespace

SystemVSCodeBridge::SystemVSCodeBridge(Automation automation, BridgeSerialiser& serialiser)
    : m_automation(std::move(automation))
    , m_serialiser(serialiser)
{
}

DeliveryResult SystemVSCodeBridge::alone(const Job& job)
{
    return m_serialiser.alone(job);
}

VSCodeScan SystemVSCodeBridge::scan(const AXElement& app, qint32 pid)
{
    return VSCodeScan(VSCodeScan::windows(m_automation.accessibility, app, pid));
}

AXElement SystemVSCodeBridge::start(const QString& title, qint32 pid)
{
    if (!m_automation.accessibility.isProcessTrusted())
        throw ReplyError(Case::notTrusted);
    if (!m_automation.workspace.runningApplication(pid))
        throw ReplyError(Case::appNotRunning);
    if (title.isEmpty())
        throw ReplyError(Case::noTitle);
    return m_automation.accessibility.application(pid);
}

// Needs exactly one match: several throw at once rather than risk the wrong chat. A miss is
// retried 400 ms later up to attempt 5, about 2 s in all, and the second miss may also open the
// project folder.
std::pair<VSCodeScan, VSCodeTab> SystemVSCodeBridge::findChat(
    const QString& title, const AXElement& app, qint32 pid, const QString& folder)
{
    const auto matching = [&](const VSCodeScan& scan) {
        QList<VSCodeTab> found;
        for (const VSCodeTab& tab : scan.tabs) {
            if (VSCodeBridge::matchesTitle(tab.name, title))
                found.append(tab);
        }
        return found;
    };
    VSCodeScan current = scan(app, pid);
    for (int attempt = 0;; ++attempt) {
        const QList<VSCodeTab> found = matching(current);
        if (found.size() > 1)
            throw ReplyError::ambiguous(title);
        if (found.size() == 1)
            return { current, found.first() };
        // Attempt 1 and not 0, so the tree has had one 400 ms wait before a window is opened. The
        // 12 polls allow about 3 s, and the loop head then judges the new scan.
        if (attempt == 1 && bringProjectWindow(folder, pid)) {
            for (int poll = 0; poll < 12; ++poll) {
                m_automation.clock.sleep(250ms);
                current = scan(app, pid);
                if (!matching(current).isEmpty())
                    break;
            }
            continue;
        }
        if (attempt == 5)
            throw ReplyError::chatNotFound(title);
        m_automation.clock.sleep(400ms);
        current = scan(app, pid);
    }
}

bool SystemVSCodeBridge::bringProjectWindow(const QString& folder, qint32 pid)
{
    if (folder.isEmpty())
        return false;
    const std::optional<Workspace::Application> app = m_automation.workspace.runningApplication(pid);
    if (!app || app->bundlePath.isEmpty() || !projectWindowOffScreen(folder, pid))
        return false;
    // Must come before openFolder, which can change the app in front that is recorded here.
    m_serialiser.recordBroughtFrom(
        { m_automation.workspace.frontmost(), m_automation.anchors.make(), m_automation.clock.steadyNow() });
    m_automation.workspace.openFolder(folder, app->bundlePath);
    return true;
}

bool SystemVSCodeBridge::projectWindowOffScreen(const QString& folder, qint32 pid)
{
    if (folder.isEmpty())
        return false;
    const QString project = lastPathComponent(folder);
    bool kept = false;
    QStringList names;
    for (const WindowList::Window& window : m_automation.windows.allWindows()) {
        // Keeps this process's layer 0 windows that are off screen and more than 200 high; an
        // unknown height drops the window.
        if (window.owner != pid || window.layer != 0 || window.onScreen || !window.height
            || *window.height <= 200)
            continue;
        kept = true;
        if (!window.name.isEmpty())
            names.append(window.name);
    }
    // No kept window has a readable title, so any kept window counts. macOS can withhold titles
    // from a process without the screen recording permission.
    if (names.isEmpty())
        return kept;
    // For the folder /work/site a window titled "main.cpp — site" matches.
    const QString suffix = u" — "_s + project;
    return std::any_of(
        names.cbegin(), names.cend(), [&](const QString& name) { return name.endsWith(suffix); });
}

// Answers the tab names only when two passes in a row read the same, since a tree still being
// built can show part of them. An empty read is not accepted, so nullopt means unknown and not
// that no chat is open.
std::optional<QStringList> SystemVSCodeBridge::openChatNames(qint32 pid)
{
    if (!m_automation.accessibility.isProcessTrusted() || pid < 1
        || !m_automation.workspace.runningApplication(pid))
        return std::nullopt;
    const std::unique_lock turn = m_serialiser.tryTurn();
    if (!turn.owns_lock())
        return std::nullopt;
    const AXElement app = m_automation.accessibility.application(pid);
    // Declared after the turn, so it is destroyed first, while the turn is still held.
    const AccessibilitySwitch tree(m_automation, m_serialiser.keptOn(), app, pid);
    std::optional<QStringList> previous;
    for (int pass = 0; pass < 5; ++pass) {
        // This read gives way: it ends as soon as another job waits for the turn.
        if (m_serialiser.waiting() > 0)
            return std::nullopt;
        QStringList names;
        if (const QList<AXElement> windows = VSCodeScan::windows(m_automation.accessibility, app, pid);
            !windows.isEmpty()) {
            for (const VSCodeTab& tab : VSCodeScan(windows).tabs)
                names.append(tab.name);
            // Sorted so that a changed tab order alone does not make two passes differ.
            names.sort();
        }
        if (!names.isEmpty() && previous == names)
            return names;
        previous = names;
        m_automation.clock.sleep(400ms);
    }
    return std::nullopt;
}

DeliveryResult SystemVSCodeBridge::send(const QString& text, const QString& title, qint32 pid,
    const QString& folder, bool bringForward, const ImageFiles& images, const DeliveredCheck& delivered)
{
    return delivery([&] { sendNow(text, title, pid, folder, bringForward, images, delivered); });
}

void SystemVSCodeBridge::sendNow(const QString& text, const QString& title, qint32 pid, const QString& folder,
    bool bringForward, const ImageFiles& images, const DeliveredCheck& delivered)
{
    Clock& clock = m_automation.clock;
    const AXElement app = start(title, pid);
    const AccessibilitySwitch tree(m_automation, m_serialiser.keptOn(), app, pid);
    auto [current, tab] = findChat(title, app, pid, folder);
    const ReplyLimits limits = bringForward ? fullLimits : quietLimits;

    PutBack putBack;
    putBackOnException(putBack, [&] {
        // These failures put the user back; pressEnter leaves VS Code in front with the message in its box.
        const auto fail = [&](ReplyError error) {
            putBack.run();
            throw error;
        };

        if (bringForward) {
            putBack = m_serialiser.bringForward(current.windowList.value(tab.window), pid);
            // Elements and window indexes from the earlier scan may no longer hold once the window
            // has come forward, so the tab is found again by name, in any window.
            current = scan(app, pid);
            const std::optional<VSCodeTab> again = tabNamed(current, tab.name);
            if (!again)
                fail(ReplyError::chatNotFound(title));
            tab = *again;
            if (!tab.selected) {
                // press throws when the tab does not take the focus within about 1 s; AXPress then
                // asks the tab directly, without needing the focus.
                try {
                    press(tab.element, VirtualKey::space, app, pid);
                } catch (const ReplyError&) {
                    tab.element.perform("AXPress"_L1);
                }
                bool selected = false;
                for (int check = 0; check < 20 && !selected; ++check) {
                    selected = isSelected(tab.element);
                    if (!selected)
                        clock.sleep(100ms);
                }
                if (!selected)
                    fail(Case::inputNotFound);
                clock.sleep(300ms);
                current = scan(app, pid);
                if (const std::optional<VSCodeTab> selectedTab = tabNamed(current, tab.name))
                    tab = *selectedTab;
            }
        } else if (!tab.selected) {
            throw ReplyError(Case::inputNotFound); // a quiet attempt never switches tabs
        }

        QList<AXElement> boxes = current.owned(current.inputs, tab);
        // Exactly one box must belong to the tab, or the reply could land in another chat. The box
        // may appear late, so scans go on every 250 ms for about 2 s.
        if (boxes.size() != 1) {
            const Clock::Steady deadline = clock.steadyNow() + 2s;
            do {
                clock.sleep(250ms);
                current = scan(app, pid);
                if (const std::optional<VSCodeTab> again = tabNamed(current, tab.name, tab.window))
                    tab = *again;
                boxes = current.owned(current.inputs, tab);
            } while (boxes.size() != 1 && clock.steadyNow() < deadline);
            if (boxes.size() != 1)
                fail(Case::inputNotFound);
        }
        const AXElement box = boxes.first();
        const AXElement window = current.windowList.value(tab.window);

        if (delivered) {
            // Asked before the box is touched: a reply that an earlier attempt got through must
            // not go out twice. The return leaves just the lambda, and the send then ends without
            // an error.
            if (delivered(0))
                return putBack.run();
            if (!text.isEmpty()) {
                const QString shown = AX::string(box, "AXValue"_L1);
                // The box can report its hint as its value, so these two hints count as empty.
                const bool placeholder = shown.isEmpty() || shown.startsWith(u"⌘ Esc to focus"_s)
                    || shown.startsWith("Queue another message"_L1);
                if (placeholder && delivered(1))
                    return putBack.run();
            }
        }

        box.setAttribute("AXFocused"_L1, true);
        box.setAttribute("AXValue"_L1, text);
        if (!text.isEmpty()) {
            bool accepted = false;
            for (int check = 0; check < limits.valueChecks && !accepted; ++check) {
                clock.sleep(200ms);
                accepted = AX::string(box, "AXValue"_L1) == text;
                // A full attempt writes the text again after every fifth failed check, about once
                // a second; a quiet one writes it once.
                if (!accepted && bringForward && (check + 1) % 5 == 0) {
                    box.setAttribute("AXFocused"_L1, true);
                    box.setAttribute("AXValue"_L1, text);
                }
            }
            if (!accepted)
                fail(Case::notAccepted);
        }

        // Return goes to whatever has the focus, so the box should have it first. The request is
        // repeated every third pass, which leaves each one 600 ms to work.
        bool focused = false;
        for (int pass = 0; pass < limits.focusPasses && !focused; ++pass) {
            if (pass % 3 == 0) {
                window.setAttribute("AXMain"_L1, true);
                box.setAttribute("AXFocused"_L1, true);
            }
            clock.sleep(200ms);
            focused = hasFocus(app, box);
        }
        if (!focused) {
            const std::optional<Workspace::Application> front = m_automation.workspace.frontmost();
            const QRectF frame = AX::frame(box);
            // A click at screen coordinates hits whatever lies there, so it is made just when VS
            // Code is in front and the box has a usable size.
            if (!front || front->pid != pid || frame.width() <= 20 || frame.height() <= 8)
                throw ReplyError(Case::pressEnter);
            EventPoster& events = m_automation.events;
            const std::optional<QPointF> pointer = events.pointerLocation();
            events.postLeftMouse(frame.center(), true);
            clock.sleep(40ms);
            events.postLeftMouse(frame.center(), false);
            clock.sleep(40ms);
            if (pointer)
                events.movePointer(*pointer);
            // The last reading that named an element counts. If none did, state stays unknown and
            // the send goes on after the click; a known other element stops it, as Return would go
            // there.
            enum class Focus { unknown, box, other } state = Focus::unknown;
            for (int check = 0; check < 8; ++check) {
                clock.sleep(100ms);
                const AXValue read = app.attribute("AXFocusedUIElement"_L1);
                if (const std::optional<AXElement> element = read.element()) {
                    state = *element == box ? Focus::box : Focus::other;
                    if (state == Focus::box)
                        break;
                }
            }
            if (state == Focus::other)
                throw ReplyError(Case::pressEnter);
        }

        if (!images.isEmpty())
            paste(images, pid);
        m_automation.events.pressKey(pid, VirtualKey::returnKey);

        // An empty text leaves no change to watch for, so a fixed wait takes the place of the
        // check.
        if (text.isEmpty()) {
            clock.sleep(600ms);
        } else {
            bool sent = false;
            for (int check = 0; check < limits.sentChecks && !sent; ++check) {
                clock.sleep(150ms);
                sent = AX::string(box, "AXValue"_L1) != text;
            }
            if (!sent)
                throw ReplyError(Case::pressEnter);
        }
        putBack.run();
    });
}

void SystemVSCodeBridge::press(const AXElement& element, quint16 key, const AXElement& app, qint32 pid)
{
    // Asks for the focus on passes 0, 3, 6 and 9, and posts the key only after the app reports the
    // element as focused. After about 1 s without that, nothing is pressed.
    for (int pass = 0; pass < 10; ++pass) {
        if (pass % 3 == 0)
            element.setAttribute("AXFocused"_L1, true);
        m_automation.clock.sleep(100ms);
        if (hasFocus(app, element)) {
            m_automation.events.pressKey(pid, key);
            return;
        }
    }
    throw ReplyError(Case::questionNotSent);
}

void SystemVSCodeBridge::type(
    const QString& given, const AXElement& element, const AXElement& app, qint32 pid)
{
    // Each unit goes as a key of its own: a control character would press that key, not type text.
    const QString text = typableText(given);
    Clock& clock = m_automation.clock;
    bool focused = false;
    for (int pass = 0; pass < 10 && !focused; ++pass) {
        if (pass % 3 == 0)
            element.setAttribute("AXFocused"_L1, true);
        clock.sleep(100ms);
        focused = hasFocus(app, element);
    }
    if (!focused)
        throw ReplyError(Case::questionNotSent);
    element.setAttribute("AXValue"_L1, QString());
    clock.sleep(100ms);
    // Goes by UTF-16 unit: a character outside the basic plane is sent as two keys, one per
    // surrogate.
    for (const QChar unit : text) {
        m_automation.events.pressKey(pid, VirtualKey::unicode, EventPoster::Modifier::none, unit.unicode());
        clock.sleep(6ms);
    }
    for (int check = 0; check < 10; ++check) {
        clock.sleep(100ms);
        if (AX::string(element, "AXValue"_L1) == text)
            return;
    }
    throw ReplyError(Case::questionNotSent);
}

// Less strict than press: a focus that is unreadable or on some other kind of element does not
// stop the key.
void SystemVSCodeBridge::pressButton(const AXElement& element, const AXElement& app, qint32 pid)
{
    element.setAttribute("AXFocused"_L1, true);
    m_automation.clock.sleep(250ms);
    // A Space would type into a text field that kept the focus.
    if (const std::optional<AXElement> focused = app.attribute("AXFocusedUIElement"_L1).element();
        focused && !(*focused == element)) {
        const QString role = AX::role(*focused);
        if (role == "AXTextArea"_L1 || role == "AXTextField"_L1)
            throw ReplyError(Case::questionNotSent);
    }
    m_automation.events.pressKey(pid, VirtualKey::space);
}

void SystemVSCodeBridge::paste(const ImageFiles& images, qint32 pid)
{
    Pasteboard& pasteboard = m_automation.pasteboard;
    // The user's pasteboard is theirs: it is written back however the pasting ends.
    struct Restore
    {
        Pasteboard& pasteboard;
        QList<Pasteboard::Item> saved;
        // Runs on a throw as well. saved was filled when restore was made, before the loop's first
        // clear.
        ~Restore()
        {
            pasteboard.clear();
            pasteboard.write(saved);
        }
    } const restore{ pasteboard, pasteboard.items() };
    for (const QUrl& image : images) {
        const std::optional<Pasteboard::Item> item = m_automation.images.load(image.toLocalFile());
        if (!item)
            continue;
        pasteboard.clear();
        pasteboard.write({ *item });
        m_automation.events.pressKey(pid, VirtualKey::v, EventPoster::Modifier::command);
        // VS Code reads the pasteboard some time after the key is posted, so without this wait the
        // next image or the restored content could be pasted instead.
        m_automation.clock.sleep(600ms);
    }
}
