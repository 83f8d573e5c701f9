/*
 * Decides permission requests and answers question forms in a VS Code chat by reading the
 * accessibility tree, pressing what it finds and polling until the tree shows the effect. Both
 * jobs open alike: start() yields the application element, an AccessibilitySwitch is held for the
 * whole job, findChat() names the window, and bringForward() returns the PutBack that later takes
 * the user back. The helpers above the members match buttons, options and questions by role, class
 * and text. Failures travel as ReplyError up to delivery(), and some of them run the PutBack
 * before they are thrown.
 */
#include "bridges/AccessibilitySwitch.h"
#include "bridges/Delivery.h"
#include "bridges/DesktopTree.h"
#include "bridges/PermissionDialog.h"
#include "bridges/SystemVSCodeBridge.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Case = ReplyError::Case;

namespace {

// Reads the tab element itself, so the polls below can watch one tab without scanning every window
// again.
bool isSelected(const AXElement& tab)
{
    return tab.attribute("AXValue"_L1).toNumber() == 1.0;
}

// The Allow ("Yes") or Deny ("No") choice among the dialog's own buttons, which it numbers.
std::optional<AXElement> choiceButton(const AXElement& dialog, bool allow)
{
    const QString word = allow ? u"Yes"_s : u"No"_s;
    for (const AXElement& child : AX::children(dialog)) {
        if (AX::role(child) != "AXButton"_L1)
            continue;
        QString title = AX::string(child, "AXTitle"_L1);
        // Leading digits and spaces are skipped, so "1 Yes" is compared as "Yes". A title such as
        // "2 Yes, and more" passes as well through the comma test, while "Yesterday" does not. The
        // first child that passes wins, so the order of the dialog's buttons decides between two
        // such titles.
        qsizetype start = 0;
        while (start < title.size() && (title[start].isDigit() || title[start] == u' '))
            ++start;
        title = title.mid(start);
        if (title == word || title.startsWith(word + u','))
            return child;
    }
    return std::nullopt;
}

// Whether an element's accessible description names `question`, also in the shortened forms VS Code shows.
bool namesQuestion(const AXElement& element, const QString& question)
{
    const QString description = AX::string(element, "AXDescription"_L1);
    if (description == question || description == VSCodeBridge::shortenedLikeVSCode(question))
        return true;
    // A description cut at another place is compared by its two ends: "Which da…base?" names
    // "Which database?". The length test keeps the two ends from overlapping within the question,
    // and a description that begins with the ellipsis is refused because its end alone says too
    // little.
    const qsizetype ellipsis = description.indexOf(u'…');
    if (ellipsis < 0 || question.size() < description.size())
        return false;
    const QString before = description.left(ellipsis);
    return !before.isEmpty() && question.startsWith(before)
        && question.endsWith(description.mid(ellipsis + 1));
}

// Depth-first below `element`, itself not included.
std::optional<AXElement> findBelow(const AXElement& element, const DesktopTree::Test& test)
{
    for (const AXElement& child : AX::children(element)) {
        if (std::optional<AXElement> hit = DesktopTree::first(child, test, 1))
            return hit;
    }
    return std::nullopt;
}

// Tries the element itself first, which findBelow leaves out.
std::optional<AXElement> findIncluding(const AXElement& element, const DesktopTree::Test& test)
{
    return test(element) ? std::optional(element) : findBelow(element, test);
}

// Looks at direct children only and takes radio buttons and check boxes alike. An empty list tells
// isGroup in answer() that an element bears the question's name without holding its choices.
QList<AXElement> options(const AXElement& group)
{
    QList<AXElement> found;
    for (const AXElement& child : AX::children(group)) {
        const QString role = AX::role(child);
        if (role == "AXRadioButton"_L1 || role == "AXCheckBox"_L1)
            found.append(child);
    }
    return found;
}

// An option without static text gives a null string, which compares equal to an empty label.
QString optionLabel(const AXElement& option)
{
    const std::optional<AXElement> text = DesktopTree::first(
        option, [](const AXElement& element) { return AX::role(element) == "AXStaticText"_L1; });
    return text ? AX::string(*text, "AXValue"_L1) : QString();
}

// The label must match exactly, case included; of two options with the same label the first is
// taken.
std::optional<AXElement> optionLabelled(const AXElement& group, const QString& label)
{
    for (const AXElement& option : options(group)) {
        if (optionLabel(option) == label)
            return option;
    }
    return std::nullopt;
}

// A question's navigation button that can still be stepped to. Buttons without a title are passed
// over, and the "(answered)" ending of the description marks the ones already done.
bool isUnansweredTab(const AXElement& element)
{
    return AX::role(element) == "AXButton"_L1 && AX::hasClassPrefix(element, "navTab_"_L1)
        && !AX::string(element, "AXTitle"_L1).isEmpty()
        && !AX::string(element, "AXDescription"_L1).endsWith("(answered)"_L1);
}

// Used in both directions: answer() waits for the next question to appear with it, and at the end
// for the last one to disappear.
bool questionShown(const AXElement& root, const QString& question)
{
    return namesQuestion(root, question)
        || findBelow(root, [&](const AXElement& element) { return namesQuestion(element, question); });
}

} // namespace

// decide() reports failure only by throwing; delivery() makes the result from that.
DeliveryResult SystemVSCodeBridge::decideNow(bool allow, const std::optional<PermissionMatch>& request,
    const QString& title, qint32 pid, const QString& folder)
{
    return delivery([&] { decide(allow, request, title, pid, folder); });
}

DeliveryResult SystemVSCodeBridge::answerNow(
    const QList<VSCodeBridge::QuestionPick>& picks, const QString& title, qint32 pid, const QString& folder)
{
    return delivery([&] { answer(picks, title, pid, folder); });
}

// Selects the chat's tab, waits for a dialog that holds still and shows the request, presses its
// button and then looks for proof that the press worked. An accessibility press is tried first and
// the space key second. Normal return means the effect was seen.
void SystemVSCodeBridge::decide(bool allow, const std::optional<PermissionMatch>& request,
    const QString& title, qint32 pid, const QString& folder)
{
    Clock& clock = m_automation.clock;
    const AXElement app = start(title, pid);
    // Declared ahead of putBack and kept to the end of the function, so it spans every scan and
    // press below.
    const AccessibilitySwitch tree(m_automation, m_serialiser.keptOn(), app, pid);
    const auto [first, firstTab] = findChat(title, app, pid, folder);
    PutBack putBack = m_serialiser.bringForward(first.windowList.value(firstTab.window), pid);
    putBackOnException(putBack, [&] {
        // The chat's one tab in a fresh scan; a scan without any tab is tried once more.
        const auto find = [&]() -> std::pair<VSCodeScan, VSCodeTab> {
            VSCodeScan current = scan(app, pid);
            if (current.tabs.isEmpty()) {
                clock.sleep(300ms);
                current = scan(app, pid);
            }
            // Matches are counted, not ranked: for the title "Fix login bug", the tabs "Fix
            // login…" and "Fix login bug" both match, and the job ends as ambiguous although one
            // name is exact.
            QList<VSCodeTab> found;
            for (const VSCodeTab& tab : current.tabs) {
                if (VSCodeBridge::matchesTitle(tab.name, title))
                    found.append(tab);
            }
            if (found.size() > 1)
                throw ReplyError::ambiguous(title);
            if (found.isEmpty())
                throw ReplyError::chatNotFound(title);
            return { current, found.first() };
        };
        // For lookups whose failure ends the job. Plain find() serves where a failure is retried
        // or only means that nothing is known yet.
        const auto findOrGoBack = [&] {
            try {
                return find();
            } catch (const ReplyError&) {
                putBack.run();
                throw;
            }
        };

        std::optional<VSCodeTab> tab;
        // Allows eight lookups with 200 ms between them. The eighth failure is thrown on, so `tab`
        // holds a value whenever the loop is left normally.
        for (int lookup = 0; lookup < 8 && !tab; ++lookup) {
            try {
                tab = find().second;
            } catch (const ReplyError&) {
                if (lookup == 7) {
                    putBack.run();
                    throw;
                }
                clock.sleep(200ms);
            }
        }
        if (!tab->selected) {
            // A failed key press is not fatal here. If the tab stays unselected after the 2 s of
            // checks, the looks below accept no dialog from it and the job ends in
            // permissionNotFound.
            try {
                press(tab->element, VirtualKey::space, app, pid);
            } catch (const ReplyError&) {
            }
            for (int check = 0; check < 20 && !isSelected(tab->element); ++check)
                clock.sleep(100ms);
        }

        // The dialog is pressed once two looks in a row read the same text and it shows the request.
        QString previous;
        // Remembers that a steady dialog for some other request was seen, which turns the final
        // error from permissionNotFound into permissionChanged.
        bool otherSeen = false;
        std::optional<AXElement> button;
        for (int look = 0; look < 16 && !button; ++look) {
            const auto [current, chat] = findOrGoBack();
            if (chat.selected) {
                // Exactly one dialog must belong to the chat; with none or several there is no
                // telling which to press, so the look counts for nothing and is repeated.
                const QList<AXElement> dialogs = current.owned(current.containers, chat);
                const std::optional<AXElement> choice
                    = dialogs.size() == 1 ? choiceButton(dialogs.first(), allow) : std::nullopt;
                if (choice) {
                    // If the first look reads "A" and the second "B", "B" becomes the text to see
                    // again, and the third look may press it at the earliest. Without a request to
                    // compare with, the steady text is enough.
                    const QString text = PermissionDialog::text(dialogs.first());
                    if (text != previous)
                        previous = text;
                    else if (!request || PermissionDialog::matches(*request, dialogs.first(), folder))
                        button = choice;
                    else
                        otherSeen = true;
                }
            }
            if (!button)
                clock.sleep(200ms);
        }
        if (!button) // VS Code stays in front, showing its dialog
            throw ReplyError(otherSeen ? Case::permissionChanged : Case::permissionNotFound);

        // What the call itself reports is not used; tookEffect() judges by the tree.
        button->perform("AXPress"_L1);
        const QString pressed = previous;
        // The press counts as done once the chat is no longer selected, its single dialog is gone,
        // or another dialog has taken its place. A lookup that fails proves nothing and lets the
        // poll go on.
        const auto tookEffect = [&] {
            try {
                const auto [current, chat] = find();
                if (!chat.selected)
                    return true;
                const QList<AXElement> dialogs = current.owned(current.containers, chat);
                if (dialogs.size() != 1)
                    return true;
                // An empty text may be a dialog still being drawn, so it counts as no change, like
                // the pressed text itself.
                const QString text = PermissionDialog::text(dialogs.first());
                if (text.isEmpty() || text == pressed)
                    return false;
                // A changed text that still matches the request is taken for the same dialog drawn
                // differently. Without a request, or with one of kind `other`, the changed text
                // alone is the proof.
                return !request || request->subject().kind == PermissionMatch::Subject::Kind::other
                    || !PermissionDialog::matches(*request, dialogs.first(), folder);
            } catch (const ReplyError&) {
                return false;
            }
        };
        // Sleeps before each check, so 1200 ms gives at most six checks, the first of them 200 ms
        // after the press.
        const auto confirmWithin = [&](std::chrono::milliseconds limit) {
            const Clock::Steady since = clock.steadyNow();
            while (clock.steadyNow() - since < limit) {
                clock.sleep(200ms);
                if (tookEffect())
                    return true;
            }
            return false;
        };
        if (confirmWithin(1200ms))
            return putBack.run();
        // Reached only when the first press showed no effect in time.
        try {
            press(*button, VirtualKey::space, app, pid);
        } catch (const ReplyError&) {
            putBack.run();
            throw;
        }
        if (confirmWithin(1500ms))
            return putBack.run();
        throw ReplyError(Case::permissionNotSent);
    });
}

// Answers the questions in the order of `picks`, then presses the submit button if there is one,
// and returns normally once the last question has left the window. Form elements are searched for
// live below the window; a scan serves only to find and select the tab.
void SystemVSCodeBridge::answer(
    const QList<VSCodeBridge::QuestionPick>& picks, const QString& title, qint32 pid, const QString& folder)
{
    Clock& clock = m_automation.clock;
    const AXElement app = start(title, pid);
    const AccessibilitySwitch tree(m_automation, m_serialiser.keptOn(), app, pid);
    const auto [first, firstTab] = findChat(title, app, pid, folder);
    const AXElement window = first.windowList.value(firstTab.window);
    PutBack putBack = m_serialiser.bringForward(window, pid);
    putBackOnException(putBack, [&] {
        // A key step that fails puts the user back; a form that does not react leaves VS Code in front.
        const auto step = [&](const auto& action) {
            try {
                action();
            } catch (const ReplyError&) {
                putBack.run();
                throw;
            }
        };
        // Checks the tab before the time, so a selected tab costs no pause and the last sleep is
        // still followed by a check.
        const auto selectedWithin = [&](const AXElement& tab, std::chrono::milliseconds limit) {
            const Clock::Steady since = clock.steadyNow();
            for (;;) {
                if (isSelected(tab))
                    return true;
                if (clock.steadyNow() - since >= limit)
                    return false;
                clock.sleep(100ms);
            }
        };

        // Scanned again because `first` dates from before the window was brought forward. If no
        // tab matches now, the job goes on, and the search for the question group decides.
        const VSCodeScan current = scan(app, pid);
        const auto tab = std::find_if(current.tabs.begin(), current.tabs.end(),
            [&](const VSCodeTab& candidate) { return VSCodeBridge::matchesTitle(candidate.name, title); });
        if (tab != current.tabs.end() && !tab->selected) {
            tab->element.perform("AXPress"_L1);
            if (!selectedWithin(tab->element, 400ms)) {
                try {
                    press(tab->element, VirtualKey::space, app, pid);
                } catch (const ReplyError&) {
                }
                if (!selectedWithin(tab->element, 2s))
                    throw ReplyError(Case::questionNotFound);
            }
        }

        // Outlives the loop because the submit button is looked for beside the last question's
        // group.
        std::optional<AXElement> lastParent;
        for (qsizetype index = 0; index < picks.size(); ++index) {
            const VSCodeBridge::QuestionPick& pick = picks[index];
            const auto isGroup = [&](const AXElement& element) {
                const QString role = AX::role(element);
                return (role == "AXRadioGroup"_L1 || role == "AXGroup"_L1 || role == "AXList"_L1)
                    && namesQuestion(element, pick.question) && !options(element).isEmpty();
            };
            std::optional<AXElement> group;
            // Waits up to 4 s, since the group of a later question may appear only after the
            // previous answer has been taken in.
            for (int look = 0; look < 20 && !group; ++look) {
                group = findIncluding(window, isGroup);
                if (!group)
                    clock.sleep(200ms);
            }
            if (!group)
                throw ReplyError(Case::questionNotFound);
            // Read before any key goes to the form; the navigation buttons are among this
            // element's children.
            const std::optional<AXElement> parent = group->attribute("AXParent"_L1).element();
            lastParent = parent;

            for (const QString& label : pick.labels) {
                const std::optional<AXElement> option = optionLabelled(*group, label);
                if (!option)
                    throw ReplyError(Case::questionNotFound);
                step([&] { press(*option, VirtualKey::space, app, pid); });
                clock.sleep(150ms);
            }

            if (pick.typed) {
                const std::optional<AXElement> other = optionLabelled(*group, u"Other"_s);
                if (!other)
                    throw ReplyError(Case::questionNotFound);
                step([&] { press(*other, VirtualKey::space, app, pid); });
                std::optional<AXElement> box;
                // The text area is looked for below "Other" only after that option was pressed,
                // for up to 1.5 s.
                for (int look = 0; look < 10 && !box; ++look) {
                    clock.sleep(150ms);
                    box = findBelow(*other,
                        [](const AXElement& element) { return AX::role(element) == "AXTextArea"_L1; });
                }
                if (!box)
                    throw ReplyError(Case::questionNotSent);
                step([&] { type(*pick.typed, *box, app, pid); });

                // Position of the first pick with this question, so the one after it names the
                // question to wait for: with picks A, B, C and A just typed, that is B.
                const qsizetype firstWithQuestion
                    = std::find_if(picks.begin(), picks.end(),
                          [&](const auto& other) { return other.question == pick.question; })
                    - picks.begin();
                // Gives nothing when the group has no parent. The wait below relies on this: it
                // dereferences `parent` only after unanswered() has found a button.
                const auto unanswered = [&]() -> std::optional<AXElement> {
                    for (const AXElement& child : parent ? AX::children(*parent) : QList<AXElement>()) {
                        if (isUnansweredTab(child))
                            return child;
                    }
                    return std::nullopt;
                };
                // Typed text leaves the form on its question, so a navigation button is pressed to
                // move on; the last question has nothing to move to.
                if (pick.question != picks.last().question && unanswered()
                    && firstWithQuestion + 1 < picks.size()) {
                    const QString& next = picks[firstWithQuestion + 1].question;
                    bool shown = false;
                    // Up to three presses, each followed by up to 1.2 s of checks. The button is
                    // looked up anew each time, as an earlier press may have changed which tab is
                    // unanswered.
                    for (int pressCount = 0; pressCount < 3 && !shown; ++pressCount) {
                        if (const std::optional<AXElement> navigation = unanswered())
                            step([&] { pressButton(*navigation, app, pid); });
                        for (int check = 0; check < 8 && !shown; ++check) {
                            clock.sleep(150ms);
                            shown = questionShown(*parent, next);
                        }
                    }
                    if (!shown)
                        throw ReplyError(Case::questionNotSent);
                }
            } else if (!pick.labels.isEmpty()) {
                // An option that can no longer be found is no error here, because the space key
                // may already have moved the form on.
                if (const std::optional<AXElement> option = optionLabelled(*group, pick.labels.last()))
                    step([&] { press(*option, VirtualKey::returnKey, app, pid); });
            }
            clock.sleep(300ms);
        }

        // A missing or disabled button is passed over without an error; whether the form went away
        // is judged below.
        if (lastParent) {
            const std::optional<AXElement> submit = findIncluding(*lastParent, [](const AXElement& element) {
                return AX::role(element) == "AXButton"_L1
                    && AX::string(element, "AXTitle"_L1).endsWith("Submit answers"_L1);
            });
            if (submit && submit->attribute("AXEnabled"_L1).toBool() == true)
                step([&] { pressButton(*submit, app, pid); });
        }

        // Without picks there is no last question to wait for, and last() must not be called on an
        // empty list.
        if (picks.isEmpty())
            return putBack.run();
        const QString& last = picks.last().question;
        // The question's disappearance from the whole window, awaited for about 3 s, is the only
        // proof that the answers were taken.
        for (int look = 0; look < 15; ++look) {
            if (!questionShown(window, last))
                return putBack.run();
            clock.sleep(200ms);
        }
        throw ReplyError(Case::questionNotSent);
    });
}
