#pragma once

#include "platform/automation/Automation.h"
#include "platform/fakes/FakeClock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

class FakeNode;

// A desktop of applications described in JSON, for the bridges' tests: their accessibility trees, the
// window list, the workspace, the pasteboard and image files, posted events and space anchors, all writing
// one ordered event log. Reactions scripted in the JSON change the tree when the bridge acts (a press closes
// a dialog, after a delay on the fake clock); setting "AXFocused" moves the application's focused element,
// and Unicode keys append to the focused element when it is typable.
//
//   { "front": 100, "apps": [ { "pid": 100, "bundle": "com.microsoft.VSCode", "path":
//   "/Applications/Code.app",
//       "hidden": false, "staysBack": false, "focused": "w1", "axWindows": ["w1"], "remote": { "7": "w2" },
//       "ui": [ { "id": "w1", "role": "AXWindow", "children": [ ... ] } ] } ],
//     "windows": [ { "owner": 100, "layer": 0, "onScreen": false, "height": 700, "name": "a — proj" } ],
//     "pasteboard": [ [ ["public.utf8-plain-text", "mine"] ] ],
//     "rules": [ { "on": "press", "node": "allow", "after": 0.3, "times": 1, "then": [ { "remove": "dialog" }
//     ] } ] }
//
// A node: "id", "role", "subrole", "title", "description", "value", "classes", "url", "frame" [x, y, w, h],
// "enabled", "children", "attrs" (any other attribute), "typable", "clearsOnReturn", "refuseFocus",
// "readOnly". Rules fire "on": "press" | "raise" | "set" (with "attr", optional "value") | "key" (with "key",
// optional "focused") | "activate" (with "pid") | "openUrl" | "openFolder"; their "then" steps: { "set": id,
// "attr", "value" }, { "remove": id }, { "add": parent id, "node": {...} }, { "front": pid }, { "focus": id
// }.
class FakeDesktop final : public Accessibility,
                          public EventPoster,
                          public WindowList,
                          public Workspace,
                          public Pasteboard,
                          public ImageLoader,
                          public SpaceAnchors
{
public:
    explicit FakeDesktop(const QJsonObject& description, QString home = {});
    // The JSON text of a description; a test fails loudly on a broken fixture.
    static QJsonObject parse(const QByteArray& json);
    ~FakeDesktop() override;

    Automation automation(ScriptRunner& scripts);
    FakeClock& clock() { return m_clock; }

    // Everything done to the desktop, in order.
    QStringList log() const;
    // The entries of the log that begin with `prefix`.
    QStringList log(const QString& prefix) const;
    void clearLog();
    // Adds a line of the test's own, to order it against the bridge's entries.
    void note(const QString& line);

    AXElement element(const QString& id) const;
    AXValue value(const QString& id, QLatin1StringView attribute) const;
    void setTrusted(bool trusted);
    void setFront(qint32 pid);
    QList<Pasteboard::Item> pasteboardItems() const { return m_pasteboard; }
    // Anchors made, and how many of them were closed.
    int anchorsMade() const;
    int anchorsClosed() const;

    // Accessibility
    bool isProcessTrusted() override;
    AXElement application(qint32 pid) override;
    std::optional<AXElement> fromRemoteToken(const QByteArray& token) override;
    // EventPoster
    void postKey(qint32 pid, quint16 virtualKey, bool down, Modifier modifier,
        std::optional<char16_t> unicode) override;
    std::optional<QPointF> pointerLocation() override;
    void postLeftMouse(QPointF at, bool down) override;
    void movePointer(QPointF to) override;
    // WindowList
    std::vector<Window> allWindows() override;
    // Workspace
    QList<Application> running(const QString& bundleIdentifier) override;
    std::optional<Application> runningApplication(qint32 pid) override;
    std::optional<Application> frontmost() override;
    bool isHidden(qint32 pid) override;
    bool isTerminated(qint32 pid) override;
    void activate(qint32 pid) override;
    void hide(qint32 pid) override;
    void openFolder(const QString& folder, const QString& bundlePath) override;
    void openUrlInBackground(const QUrl& url) override;
    // Pasteboard
    QList<Item> items() override;
    void clear() override;
    void write(const QList<Item>& items) override;
    // ImageLoader: a readable file whose name ends in ".png" loads as its bytes under PNG and TIFF.
    std::optional<Pasteboard::Item> load(const QString& path) override;
    // SpaceAnchors
    std::shared_ptr<SpaceAnchor> make() override;

private:
    friend class FakeNode;
    friend class FakeAnchor;
    struct App;
    struct Pending;

    std::shared_ptr<FakeNode> build(const QJsonObject& node, FakeNode* parent, App* app);
    void settle(); // applies the reactions that are due
    void fire(const QString& on, const std::function<bool(const QJsonObject&)>& matches);
    void apply(const QJsonArray& steps);
    void append(const QString& line);
    static AXValue valueOf(const QJsonValue& json);
    static QString describe(const AXValue& value);
    App* appOf(qint32 pid);

    FakeClock m_clock;
    QString m_home;
    mutable std::recursive_mutex m_mutex;
    std::vector<std::unique_ptr<App>> m_apps;
    QHash<QString, std::weak_ptr<FakeNode>> m_nodes;
    std::vector<Window> m_windows;
    QJsonArray m_rules;
    std::vector<int> m_ruleFired;
    std::vector<Pending> m_pending;
    QList<Item> m_pasteboard;
    QStringList m_log;
    qint32 m_front = 0;
    bool m_trusted = true;
    QPointF m_pointer{ 10, 10 };
    int m_anchorsMade = 0;
    int m_anchorsClosed = 0;
};
