/*
 * Moves the user to a target window and builds the steps that take them back. bringForward() first
 * claims, through takeBroughtFrom(), a place that an earlier step of the job recorded; the claim
 * empties the record, so going back becomes the duty of the returned PutBack. A record nobody
 * claimed is handled by returnToUser(), which the destructor of ReturnStep calls while the turn is
 * still held. On each way back the anchor goes back first, the application is activated next, and
 * the anchor is closed last.
 */
#include "bridges/BridgeSerialiser.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

BridgeSerialiser::BridgeSerialiser(Automation automation)
    : m_automation(std::move(automation))
{
}

int BridgeSerialiser::waiting() const
{
    // m_line guards just the counter, so the count can be read while a long job holds m_turn.
    const std::lock_guard line(m_line);
    return m_waiting;
}

void BridgeSerialiser::returnToUser()
{
    const std::optional<BroughtFrom> record = std::exchange(m_broughtFrom, std::nullopt);
    if (!record)
        return;
    if (record->anchor)
        record->anchor->goBack();
    if (record->previous && !m_automation.workspace.isTerminated(record->previous->pid))
        m_automation.workspace.activate(record->previous->pid);
    if (record->anchor)
        record->anchor->close();
}

std::optional<std::pair<std::optional<Workspace::Application>, std::shared_ptr<SpaceAnchor>>>
BridgeSerialiser::takeBroughtFrom()
{
    const std::optional<BroughtFrom> record = std::exchange(m_broughtFrom, std::nullopt);
    if (!record)
        return std::nullopt;
    // The limit is exclusive: a record 14 s old is handed over, while one exactly 15 s old is
    // closed here and the caller starts from the current frontmost application.
    if (m_automation.clock.steadyNow() - record->at < 15s)
        return std::pair{ record->previous, record->anchor };
    if (record->anchor)
        record->anchor->close();
    return std::nullopt;
}

PutBack BridgeSerialiser::bringForward(const AXElement& window, qint32 pid)
{
    Workspace& workspace = m_automation.workspace;
    const auto taken = takeBroughtFrom();
    const std::optional<Workspace::Application> front = workspace.frontmost();
    const std::optional<Workspace::Application> previous = taken ? taken->first : front;
    // With a claimed record the target may be in front through the job's own doing, so that does
    // not count as the user having been there; the recorded application is the one to return to.
    const bool wasFront = !taken && front && front->pid == pid;
    const std::optional<Workspace::Application> app = workspace.runningApplication(pid);
    const bool wasHidden = app && workspace.isHidden(pid);
    // Hidden and minimised states must be read before the steps below change them.
    const bool wasMinimised = window.attribute("AXMinimized"_L1).toBool().value_or(false);

    std::optional<AXElement> focusedBefore;
    std::shared_ptr<SpaceAnchor> anchor;
    if (wasFront) {
        const AXElement application = m_automation.accessibility.application(pid);
        const std::optional<AXElement> focused = application.attribute("AXFocusedWindow"_L1).element();
        // Another window of the same application had the focus and has to get it back. If `window`
        // itself had it, focusedBefore and anchor stay empty and the put-back does nothing.
        if (focused && !(*focused == window)) {
            focusedBefore = focused;
            anchor = m_automation.anchors.make();
        }
    } else if (taken) {
        anchor = taken->second;
    } else {
        anchor = m_automation.anchors.make();
    }

    if (wasMinimised)
        window.setAttribute("AXMinimized"_L1, false);
    window.setAttribute("AXMain"_L1, true);
    window.perform("AXRaise"_L1);
    if (app)
        workspace.activate(pid);
    // Polls up to 60 times at 50 ms, so 3 s at most, and then carries on even if the application
    // never came to the front.
    for (int check = 0; check < 60; ++check) {
        const auto nowFront = workspace.frontmost();
        if (nowFront && nowFront->pid == pid)
            break;
        m_automation.clock.sleep(50ms);
    }
    m_automation.clock.sleep(400ms);

    // The put-back runs after this call has returned, so its closure holds copies instead of
    // referring to `this` or to locals.
    Automation automation = m_automation;
    if (wasFront) {
        return PutBack([automation, focusedBefore, anchor, app] {
            if (!focusedBefore)
                return;
            if (anchor)
                anchor->goBack();
            focusedBefore->setAttribute("AXMain"_L1, true);
            focusedBefore->perform("AXRaise"_L1);
            if (app)
                automation.workspace.activate(app->pid);
            if (anchor)
                anchor->close();
        });
    }
    return PutBack([automation, window, wasMinimised, anchor, previous, wasHidden, app] {
        if (wasMinimised)
            window.setAttribute("AXMinimized"_L1, true);
        if (anchor)
            anchor->goBack();
        if (previous && !automation.workspace.isTerminated(previous->pid))
            automation.workspace.activate(previous->pid);
        if (wasHidden && app)
            automation.workspace.hide(app->pid);
        if (anchor)
            anchor->close();
    });
}
