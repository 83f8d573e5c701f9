// The VS Code accessibility scan over a large fake tree (20,000 elements in 40 windows) against a bare
// depth-first walk that reads the same attributes of the same elements: what the scan itself adds. Then the
// bridge serialiser's cost for a job that does nothing, against a bare lock and unlock.

#include "bench/BenchTiming.h"
#include "bridges/BridgeSerialiser.h"
#include "bridges/VSCodeScan.h"
#include "platform/automation/fakes/FakeDesktop.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

constexpr int windowCount = 40;
constexpr int elementsPerWindow = 500;

int sink = 0;

QJsonObject node(const QString& role, QJsonArray children = {})
{
    QJsonObject object{ { "role"_L1, role } };
    if (!children.isEmpty())
        object.insert("children"_L1, children);
    return object;
}

// One VS Code window of 500 elements: a tab strip of eight chat tabs, and a chat web area of nested groups
// and texts with its message box.
QJsonObject window(int index)
{
    QJsonArray tabs;
    for (int t = 0; t < 8; ++t) {
        QJsonObject tab = node(u"AXRadioButton"_s);
        tab.insert("subrole"_L1, u"AXTabButton"_s);
        tab.insert("description"_L1, u"Chat %1-%2, Editor Group 1"_s.arg(index).arg(t));
        tab.insert("value"_L1, t == 0 ? 1 : 0);
        tab.insert("frame"_L1, QJsonArray{ t * 100, 30, 100, 30 });
        tabs.append(tab);
    }
    QJsonObject strip = node(u"AXGroup"_s, tabs);
    strip.insert("frame"_L1, QJsonArray{ 0, 30, 800, 30 });

    // window, strip, 8 tabs, web area, its group, the box: 13; then 162 messages of 3 and one more text.
    QJsonArray messages;
    for (int m = 0; m < (elementsPerWindow - 13) / 3; ++m) {
        QJsonObject text = node(u"AXStaticText"_s);
        text.insert("value"_L1, u"Some reply text"_s);
        QJsonObject group = node(u"AXGroup"_s, { text });
        group.insert("classes"_L1, QJsonArray{ u"message"_s, u"assistant"_s });
        messages.append(node(u"AXGroup"_s, { group }));
    }
    messages.append(node(u"AXStaticText"_s));
    QJsonObject box = node(u"AXTextArea"_s);
    box.insert("description"_L1, u"Message input"_s);
    box.insert("frame"_L1, QJsonArray{ 10, 700, 780, 40 });
    const QJsonObject web = node(u"AXWebArea"_s, { node(u"AXGroup"_s, messages), box });
    return node(u"AXWindow"_s, { strip, web });
}

int count(const AXElement& element)
{
    int total = 1;
    for (const AXElement& child : AX::children(element))
        total += count(child);
    return total;
}

// Reads what the scan reads of each element, and nothing more.
void bareWalk(const AXElement& element, int depth)
{
    if (depth > 70)
        return;
    const QString role = AX::role(element);
    if (role == "AXRadioButton"_L1) {
        sink += int(
            AX::string(element, "AXSubrole"_L1).size() + AX::string(element, "AXDescription"_L1).size());
        sink += int(element.attribute("AXParent"_L1).isAbsent())
            + int(element.attribute("AXValue"_L1).isAbsent());
        sink += int(AX::frame(element).width());
    } else if (role == "AXTextArea"_L1) {
        sink += int(AX::string(element, "AXDescription"_L1).size()) + int(AX::frame(element).width());
        return;
    } else if (role == "AXGroup"_L1 || role == "AXButton"_L1) {
        sink += int(AX::hasClassPrefix(element, "permissionRequestContainer_"_L1));
    }
    for (const AXElement& child : AX::children(element))
        bareWalk(child, depth + 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QJsonArray windows;
    for (int w = 0; w < windowCount; ++w)
        windows.append(window(w));
    FakeDesktop desktop(
        QJsonObject{ { "apps"_L1, QJsonArray{ QJsonObject{ { "pid"_L1, 100 }, { "ui"_L1, windows } } } } });
    const QList<AXElement> list = desktop.application(100).attribute("AXWindows"_L1).elements();
    int made = 0;
    for (const AXElement& window : list)
        made += count(window);

    const double walk = BenchTiming::medianMs(15, [&] {
        for (const AXElement& window : list)
            bareWalk(window, 0);
    });
    const double scan = BenchTiming::medianMs(15, [&] { sink += int(VSCodeScan(list).tabs.size()); });
    std::printf(
        "VS Code scan, %d elements in %d windows: %.2f ms; bare walk of the same attributes: %.2f ms; "
        "ratio %.2f (target within 2x)\n",
        made, windowCount, scan, walk, scan / walk);

    ProcessScriptRunner scripts;
    BridgeSerialiser serialiser(desktop.automation(scripts));
    constexpr int jobs = 1'000'000;
    const double serialised = BenchTiming::medianMs(5, [&] {
        for (int i = 0; i < jobs; ++i)
            sink += serialiser.alone([i] { return i & 1; });
    });
    std::mutex bare;
    const double locked = BenchTiming::medianMs(5, [&] {
        for (int i = 0; i < jobs; ++i) {
            const std::lock_guard lock(bare);
            sink += i & 1;
        }
    });
    std::printf("Serialiser, empty job: %.1f ns per job; bare lock and unlock: %.1f ns; ratio %.2f\n",
        serialised * 1e6 / jobs, locked * 1e6 / jobs, serialised / locked);
    return sink == 42 ? 1 : 0;
}
