#pragma once

#include "platform/automation/Accessibility.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <optional>

// One chat of the Claude Code extension as a reading of VS Code's accessibility tree sees it.
struct VSCodeTab
{
    AXElement element; // the tab, or for a chat shown without a tab its title button
    QString name;
    bool selected = false; // the selected tab of its strip; always true for a chat without a tab
    QRectF strip; // the tab strip the tab sits in, or the title button of a chat without a tab
    int window = 0; // index into the scan's windows
    std::optional<int> doc; // the web area of a chat without a tab
};

// A message box, permission dialog or title button found by the walk.
struct VSCodeItem
{
    AXElement element;
    QRectF frame;
    int window = 0;
    int doc = 0; // the web area it sits in; 0 outside every web area
};

// One reading of a VS Code process: its chats and what belongs to them. Scans are cheap to redo and hold
// elements that go stale, so callers scan again rather than keep one across waits.
class VSCodeScan
{
public:
    explicit VSCodeScan(QList<AXElement> windows);

    // The windows of the process, also those on other desktops, which "AXWindows" leaves out.
    static QList<AXElement> windows(Accessibility& accessibility, const AXElement& app, qint32 pid);

    // The elements of `items` that belong to the chat of `tab`, in list order.
    QList<AXElement> owned(const QList<VSCodeItem>& items, const VSCodeTab& tab) const;

    QList<VSCodeTab> tabs;
    QList<VSCodeItem> inputs; // chat message boxes
    QList<VSCodeItem> containers; // permission dialogs
    QList<VSCodeItem> titles; // chat title buttons
    int webAreas = 0;
    QList<AXElement> windowList;

private:
    void walk(const AXElement& element, int depth, int window, int doc);
};
