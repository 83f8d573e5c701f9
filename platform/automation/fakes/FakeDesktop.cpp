/*
 * Plays a scripted desktop from a JSON description: it builds one tree of nodes per application,
 * answers accessibility, window, workspace and pasteboard calls from memory, and logs what is done
 * to it. An action is logged first, then changes state, then goes to fire(), which runs the steps
 * of matching rules at once or queues them with a due time on the fake clock. No timer runs the
 * queue: settle() does so when an attribute is read or set, an action is performed, a key is
 * posted or the frontmost application is asked for. Nodes and anchors share the desktop's state
 * and its mutex, which is recursive because these calls nest, so they hold a reference to the
 * desktop and must not be used after it is gone.
 */
#include "platform/automation/fakes/FakeDesktop.h"

#include <QFile>
#include <QJsonDocument>
#include <algorithm>

using namespace Qt::StringLiterals;

// One application of the description. It stays in m_apps after construction even when terminated,
// so pointers to it hold for the desktop's life.
struct FakeDesktop::App
{
    qint32 pid = 0;
    QString bundle;
    QString path;
    bool hidden = false;
    bool terminated = false;
    bool staysBack = false; // never becomes frontmost when activated
    std::shared_ptr<FakeNode> root; // the application element
    QStringList axWindows; // ids; all windows below the root when empty
    QHash<quint64, QString> remote; // remote token id → window id
    // Weak, so that focus does not keep a node alive once it has left the tree.
    std::weak_ptr<FakeNode> focused;
};

// The steps of a rule that fired with a delay, waiting for settle().
struct FakeDesktop::Pending
{
    Clock::Steady due;
    // Breaks ties between reactions due at the same instant: the one queued first runs first.
    quint64 order;
    QJsonArray steps;
};

// One element of an application's tree. Each node owns its children through shared pointers and
// points back to its parent with a raw one, so the tree has no ownership cycle. Its methods reach
// into the desktop's private state as a friend.
class FakeNode final : public AXNode
{
public:
    FakeNode(FakeDesktop& desktop, FakeDesktop::App* app)
        : m_desktop(desktop)
        , m_app(app)
    {
    }

    // Answers structural and focus attributes from the live tree and then falls back to the stored
    // list, so a stored "AXChildren" or "AXParent" is never returned. Settling first is what lets
    // a caller that polls see a delayed reaction once the clock has been advanced.
    AXValue attribute(QLatin1StringView name) const override
    {
        const std::lock_guard lock(m_desktop.m_mutex);
        m_desktop.settle();
        // An element held from before its removal answers every attribute with an empty value.
        // This comes before the parent pointer is used below.
        if (removed)
            return {};
        if (name == "AXChildren"_L1) {
            QList<AXElement> list;
            list.reserve(qsizetype(children.size()));
            for (const auto& child : children)
                list.append(AXElement(child));
            return AXValue::Data(list);
        }
        if (name == "AXParent"_L1)
            return parent ? AXValue::Data(AXElement(parent->shared())) : AXValue();
        if (name == "AXFocused"_L1)
            return m_app->focused.lock().get() == this;
        if (isApplication) {
            if (name == "AXWindows"_L1)
                return AXValue::Data(windows());
            if (name == "AXFocusedUIElement"_L1) {
                const auto focused = m_app->focused.lock();
                return focused && !focused->removed ? AXValue::Data(AXElement(focused)) : AXValue();
            }
            if (name == "AXFocusedWindow"_L1) {
                // Climbs from the focused element to the node directly under the application: with
                // app100 > w1 > group > field and the field focused, the answer is w1. Without a
                // usable focus the first listed window is returned, or nothing when there is none.
                auto focused = m_app->focused.lock();
                while (focused && focused->parent && !focused->parent->isApplication)
                    focused = focused->parent->shared();
                if (focused && !focused->removed)
                    return AXValue::Data(AXElement(focused));
                const QList<AXElement> all = windows();
                return all.isEmpty() ? AXValue() : AXValue::Data(all.first());
            }
        }
        for (const auto& [key, value] : attributes) {
            if (key == name)
                return value;
        }
        return {};
    }

    // The attempt is logged before the checks, so the log also holds sets that were refused with
    // false.
    bool setAttribute(QLatin1StringView name, const AXValue& value) override
    {
        const std::lock_guard lock(m_desktop.m_mutex);
        m_desktop.settle();
        m_desktop.append(u"set "_s % id % u' ' % name % u' ' % FakeDesktop::describe(value));
        if (removed || readOnly.contains(name))
            return false;
        // Focus lives on the application, not in the node's attributes. Setting false, or setting
        // true on a node with refuseFocus, moves nothing but still returns true and fires "set"
        // rules, so a caller learns the outcome only by reading back.
        if (name == "AXFocused"_L1) {
            if (value.toBool() == true && !refuseFocus)
                m_app->focused = shared();
        } else {
            store(name, value);
        }
        // Fires after the change, so a rule's steps can overwrite the value just set. A rule
        // without "value" matches any value.
        m_desktop.fire(u"set"_s, [&](const QJsonObject& rule) {
            return rule.value("node"_L1).toString() == id && rule.value("attr"_L1).toString() == name
                && (!rule.contains("value"_L1) || FakeDesktop::valueOf(rule.value("value"_L1)) == value);
        });
        return true;
    }

    bool perform(QLatin1StringView action) override
    {
        const std::lock_guard lock(m_desktop.m_mutex);
        m_desktop.settle();
        m_desktop.append(u"perform "_s % id % u' ' % action);
        if (removed)
            return false;
        // Rules use short names for press and raise; any other action is matched under its full
        // accessibility name.
        const QString on = action == "AXPress"_L1 ? u"press"_s
            : action == "AXRaise"_L1              ? u"raise"_s
                                                  : QString(action);
        m_desktop.fire(on, [&](const QJsonObject& rule) { return rule.value("node"_L1).toString() == id; });
        return true;
    }

    // Identity, not equal content: two nodes with the same attributes are still different
    // elements.
    bool sameAs(const AXNode& other) const override { return &other == this; }

    // Replaces an existing entry or appends a new one. It ignores readOnly and fires no rules, so
    // scripted steps can change what a caller may not. The caller holds the mutex, except during
    // construction.
    void store(QLatin1StringView name, const AXValue& value)
    {
        for (auto& [key, stored] : attributes) {
            if (key == name) {
                stored = value;
                return;
            }
        }
        attributes.emplace_back(QString(name), value);
    }

    // A non-empty axWindows list is final: it sets the order, skips ids that are unknown or
    // removed, and does not fall back to the children even when nothing is left. This lets a
    // window exist in the tree, and be reachable by remote token, without being listed.
    QList<AXElement> windows() const
    {
        QList<AXElement> list;
        if (!m_app->axWindows.isEmpty()) {
            for (const QString& windowId : std::as_const(m_app->axWindows)) {
                if (const auto node = m_desktop.m_nodes.value(windowId).lock(); node && !node->removed)
                    list.append(AXElement(node));
            }
            return list;
        }
        for (const auto& child : children) {
            if (child->role() == "AXWindow"_L1)
                list.append(AXElement(child));
        }
        return list;
    }

    QString role() const
    {
        for (const auto& [key, value] : attributes) {
            if (key == "AXRole"_L1)
                return value.string();
        }
        return {};
    }

    // The owning pointer for this node, needed to hand it out as an element. It works only after
    // build() has filled in self.
    std::shared_ptr<FakeNode> shared() const { return std::const_pointer_cast<FakeNode>(self.lock()); }

    // Marks the whole subtree, because a caller may still hold an element deep inside a removed
    // dialog.
    void markRemoved()
    {
        removed = true;
        for (const auto& child : children)
            child->markRemoved();
    }

    FakeDesktop& m_desktop;
    FakeDesktop::App* m_app;
    // Weak, since a node that owned itself would never be freed.
    std::weak_ptr<FakeNode> self;
    QString id;
    FakeNode* parent = nullptr;
    std::vector<std::shared_ptr<FakeNode>> children;
    // Searched from the front, so the first entry with a given name wins.
    std::vector<std::pair<QString, AXValue>> attributes;
    QStringList readOnly;
    bool isApplication = false;
    bool typable = false;
    bool clearsOnReturn = false;
    bool refuseFocus = false;
    bool removed = false;
};

// A numbered anchor that only writes to the log and counts its closing. Nothing closes it on
// destruction, so an anchor dropped without close() shows as anchorsClosed() staying below
// anchorsMade().
class FakeAnchor final : public SpaceAnchor
{
public:
    FakeAnchor(FakeDesktop& desktop, int number)
        : m_desktop(desktop)
        , m_number(number)
    {
    }
    void goBack() override { m_desktop.append(u"anchor %1 goBack"_s.arg(m_number)); }
    void close() override
    {
        const std::lock_guard lock(m_desktop.m_mutex);
        // A second close neither logs nor counts, which keeps the count at one per anchor.
        if (m_closed)
            return;
        m_closed = true;
        ++m_desktop.m_anchorsClosed;
        m_desktop.append(u"anchor %1 close"_s.arg(m_number));
    }

private:
    FakeDesktop& m_desktop;
    int m_number;
    bool m_closed = false;
};

// Stops the process when the text is not a JSON object, including valid JSON with an array at the
// top.
QJsonObject FakeDesktop::parse(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject())
        qFatal("FakeDesktop: broken fixture: %s", qPrintable(error.errorString()));
    return document.object();
}

// Applications come first, and within each the tree is built before "focused" is looked up,
// because build() is what registers the ids. Absent keys take the JSON defaults, apart from
// "trusted", which is true when left out.
FakeDesktop::FakeDesktop(const QJsonObject& description, QString home)
    : m_home(std::move(home))
{
    m_front = description.value("front"_L1).toInt();
    m_trusted = description.value("trusted"_L1).toBool(true);
    for (const QJsonValue& appValue : description.value("apps"_L1).toArray()) {
        const QJsonObject appJson = appValue.toObject();
        auto app = std::make_unique<App>();
        app->pid = appJson.value("pid"_L1).toInt();
        app->bundle = appJson.value("bundle"_L1).toString();
        app->path = appJson.value("path"_L1).toString();
        app->hidden = appJson.value("hidden"_L1).toBool();
        app->terminated = appJson.value("terminated"_L1).toBool();
        app->staysBack = appJson.value("staysBack"_L1).toBool();
        for (const QJsonValue& id : appJson.value("axWindows"_L1).toArray())
            app->axWindows.append(id.toString());
        const QJsonObject remote = appJson.value("remote"_L1).toObject();
        for (auto it = remote.begin(); it != remote.end(); ++it)
            app->remote.insert(it.key().toULongLong(), it.value().toString());
        // Wraps the "ui" nodes in an application element with an id made from the pid, so pid 100
        // gives "app100", which rules and tests can name like any other node.
        QJsonObject root{ { "id"_L1, u"app%1"_s.arg(app->pid) }, { "role"_L1, u"AXApplication"_s },
            { "children"_L1, appJson.value("ui"_L1) } };
        app->root = build(root, nullptr, app.get());
        app->root->isApplication = true;
        if (appJson.contains("focused"_L1))
            app->focused = m_nodes.value(appJson.value("focused"_L1).toString());
        m_apps.push_back(std::move(app));
    }
    for (const QJsonValue& value : description.value("windows"_L1).toArray()) {
        const QJsonObject window = value.toObject();
        Window entry;
        entry.owner = window.value("owner"_L1).toInt();
        entry.layer = window.value("layer"_L1).toInt();
        entry.onScreen = window.value("onScreen"_L1).toBool();
        // A missing or non-numeric height leaves the field without a value instead of making it 0.
        if (window.value("height"_L1).isDouble())
            entry.height = window.value("height"_L1).toDouble();
        entry.name = window.value("name"_L1).toString();
        m_windows.push_back(entry);
    }
    for (const QJsonValue& item : description.value("pasteboard"_L1).toArray()) {
        Item saved;
        for (const QJsonValue& pair : item.toArray())
            saved.append({ pair.toArray().at(0).toString(), pair.toArray().at(1).toString().toUtf8() });
        m_pasteboard.append(saved);
    }
    m_rules = description.value("rules"_L1).toArray();
    // One counter per rule, at the same index as in m_rules.
    m_ruleFired.assign(size_t(m_rules.size()), 0);
}

// Defined here, where App and Pending are complete types, as destroying the containers that hold
// them requires.
FakeDesktop::~FakeDesktop() = default;

// Builds a node and, by recursion, its subtree. The result must be stored by the caller, as a
// child or as an application's root, because m_nodes keeps only weak references. Every node gets
// the application it is built for, which is how focus changes find their target.
std::shared_ptr<FakeNode> FakeDesktop::build(const QJsonObject& json, FakeNode* parent, App* app)
{
    auto node = std::make_shared<FakeNode>(*this, app);
    node->self = node;
    node->parent = parent;
    node->id = json.value("id"_L1).toString();
    static const std::pair<const char*, const char*> names[]
        = { { "role", "AXRole" }, { "subrole", "AXSubrole" }, { "title", "AXTitle" },
              { "description", "AXDescription" }, { "value", "AXValue" }, { "enabled", "AXEnabled" } };
    for (const auto& [key, attribute] : names) {
        if (json.contains(QLatin1StringView(key)))
            node->store(QLatin1StringView(attribute), valueOf(json.value(QLatin1StringView(key))));
    }
    if (json.contains("classes"_L1))
        node->store("AXDOMClassList"_L1, AXValue::Data(valueOf(json.value("classes"_L1)).stringList()));
    if (json.contains("url"_L1))
        node->store("AXURL"_L1, AXValue::Data(QUrl(json.value("url"_L1).toString())));
    // Used only with exactly four numbers: [10, 20, 300, 200] gives position (10, 20) and size 300
    // by 200.
    if (const QJsonArray frame = json.value("frame"_L1).toArray(); frame.size() == 4) {
        node->store("AXPosition"_L1, AXValue::Data(QPointF(frame[0].toDouble(), frame[1].toDouble())));
        node->store("AXSize"_L1, AXValue::Data(QSizeF(frame[2].toDouble(), frame[3].toDouble())));
    }
    const QJsonObject attrs = json.value("attrs"_L1).toObject();
    // Appended without replacing, so an entry that repeats an attribute set above stays hidden
    // behind the earlier one.
    for (auto it = attrs.begin(); it != attrs.end(); ++it)
        node->attributes.emplace_back(it.key(), valueOf(it.value()));
    for (const QJsonValue& name : json.value("readOnly"_L1).toArray())
        node->readOnly.append(name.toString());
    node->typable = json.value("typable"_L1).toBool();
    node->clearsOnReturn = json.value("clearsOnReturn"_L1).toBool();
    node->refuseFocus = json.value("refuseFocus"_L1).toBool();
    for (const QJsonValue& child : json.value("children"_L1).toArray())
        node->children.push_back(build(child.toObject(), node.get(), app));
    // Children register before their parent, so when an id is repeated the node built last takes
    // it. A node without an id can be reached through the tree but not named by a rule.
    if (!node->id.isEmpty())
        m_nodes.insert(node->id, node);
    return node;
}

// Maps JSON to attribute values. All numbers become doubles and arrays become string lists; null,
// objects and missing values become an empty value.
AXValue FakeDesktop::valueOf(const QJsonValue& json)
{
    if (json.isBool())
        return json.toBool();
    if (json.isDouble())
        return json.toDouble();
    if (json.isString())
        return json.toString();
    if (json.isArray()) {
        QStringList list;
        for (const QJsonValue& item : json.toArray())
            list.append(item.toString());
        return AXValue::Data(list);
    }
    return {};
}

QString FakeDesktop::describe(const AXValue& value)
{
    if (const auto flag = std::get_if<bool>(&value.data()))
        return *flag ? u"true"_s : u"false"_s;
    if (const auto number = std::get_if<double>(&value.data()))
        return QString::number(*number);
    return value.string();
}

// The desktop passes itself for each service it plays, so calls to different services land in one
// ordered log. Only the script runner comes from the caller.
Automation FakeDesktop::automation(ScriptRunner& scripts)
{
    return Automation{ *this, *this, *this, *this, *this, *this, scripts, *this, m_clock, m_home };
}

QStringList FakeDesktop::log() const
{
    const std::lock_guard lock(m_mutex);
    return m_log;
}

QStringList FakeDesktop::log(const QString& prefix) const
{
    const std::lock_guard lock(m_mutex);
    QStringList lines;
    for (const QString& line : m_log) {
        if (line.startsWith(prefix))
            lines.append(line);
    }
    return lines;
}

void FakeDesktop::clearLog()
{
    const std::lock_guard lock(m_mutex);
    m_log.clear();
}

void FakeDesktop::note(const QString& line)
{
    append(line);
}

void FakeDesktop::append(const QString& line)
{
    const std::lock_guard lock(m_mutex);
    m_log.append(line);
}

// Finds a node by its description id, without applying due reactions. A removed node is still
// found while something holds it.
AXElement FakeDesktop::element(const QString& id) const
{
    const std::lock_guard lock(m_mutex);
    return AXElement(m_nodes.value(id).lock());
}

AXValue FakeDesktop::value(const QString& id, QLatin1StringView attribute) const
{
    return element(id).attribute(attribute);
}

void FakeDesktop::setTrusted(bool trusted)
{
    const std::lock_guard lock(m_mutex);
    m_trusted = trusted;
}

void FakeDesktop::setFront(qint32 pid)
{
    const std::lock_guard lock(m_mutex);
    m_front = pid;
}

int FakeDesktop::anchorsMade() const
{
    const std::lock_guard lock(m_mutex);
    return m_anchorsMade;
}

int FakeDesktop::anchorsClosed() const
{
    const std::lock_guard lock(m_mutex);
    return m_anchorsClosed;
}

// Also finds terminated applications; callers that care must check the flag. Returns null for an
// unknown pid.
FakeDesktop::App* FakeDesktop::appOf(qint32 pid)
{
    for (const auto& app : m_apps) {
        if (app->pid == pid)
            return app.get();
    }
    return nullptr;
}

// Applies due reactions one at a time, earliest first, until none is due. With entries due at 300
// ms and 500 ms and the clock at 400 ms, the first is applied and the second stays queued.
void FakeDesktop::settle()
{
    const std::lock_guard lock(m_mutex);
    for (;;) {
        const Clock::Steady now = m_clock.steadyNow();
        auto next
            = std::min_element(m_pending.begin(), m_pending.end(), [](const Pending& a, const Pending& b) {
                  return a.due != b.due ? a.due < b.due : a.order < b.order;
              });
        if (next == m_pending.end() || next->due > now)
            return;
        // Copied before the erase, which destroys the entry that holds the steps.
        const QJsonArray steps = next->steps;
        m_pending.erase(next);
        apply(steps);
    }
}

// Runs each matching rule in the order of the description. An immediate rule changes the state
// before the next rule is tested, so later matches see its effect.
void FakeDesktop::fire(const QString& on, const std::function<bool(const QJsonObject&)>& matches)
{
    const std::lock_guard lock(m_mutex);
    static quint64 order = 0;
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        const QJsonObject rule = m_rules.at(i).toObject();
        if (rule.value("on"_L1).toString() != on || !matches(rule))
            continue;
        const int times = rule.value("times"_L1).toInt(1);
        // "times" defaults to 1, so a rule fires once unless told otherwise; a negative number
        // removes the limit and 0 disables the rule.
        if (times >= 0 && m_ruleFired[size_t(i)] >= times)
            continue;
        ++m_ruleFired[size_t(i)];
        // Seconds to whole milliseconds: 0.3 becomes 300. A delay that rounds to 0, or is
        // negative, is applied at once.
        const auto after = std::chrono::milliseconds(qRound64(rule.value("after"_L1).toDouble() * 1000));
        if (after.count() > 0)
            m_pending.push_back({ m_clock.steadyNow() + after, order++, rule.value("then"_L1).toArray() });
        else
            apply(rule.value("then"_L1).toArray());
    }
}

// Runs the steps in order, so a node added by one step can be changed by the next. The first key
// recognised decides the kind of step, and a step naming an unknown node is skipped. Steps do not
// fire rules, so reactions cannot chain. The caller holds the mutex.
void FakeDesktop::apply(const QJsonArray& steps)
{
    for (const QJsonValue& stepValue : steps) {
        const QJsonObject step = stepValue.toObject();
        if (step.contains("set"_L1)) {
            if (const auto node = m_nodes.value(step.value("set"_L1).toString()).lock()) {
                const QByteArray name = step.value("attr"_L1).toString().toLatin1();
                const QJsonValue value = step.value("value"_L1);
                // JSON has no URL type, so this attribute is converted by name to match what
                // build() stores for "url".
                node->store(QLatin1StringView(name),
                    name == "AXURL" ? AXValue(AXValue::Data(QUrl(value.toString()))) : valueOf(value));
            }
        } else if (step.contains("remove"_L1)) {
            const auto node = m_nodes.value(step.value("remove"_L1).toString()).lock();
            // An application element has no parent and so cannot be removed. The local pointer
            // keeps the node alive past the erase, which may drop its last owner, until the
            // subtree is marked.
            if (node && node->parent) {
                auto& siblings = node->parent->children;
                siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
                node->markRemoved();
            }
        } else if (step.contains("add"_L1)) {
            if (const auto parent = m_nodes.value(step.value("add"_L1).toString()).lock())
                parent->children.push_back(
                    build(step.value("node"_L1).toObject(), parent.get(), parent->m_app));
        } else if (step.contains("front"_L1)) {
            m_front = step.value("front"_L1).toInt();
        } else if (step.contains("focus"_L1)) {
            if (const auto node = m_nodes.value(step.value("focus"_L1).toString()).lock())
                node->m_app->focused = node;
        }
    }
}

bool FakeDesktop::isProcessTrusted()
{
    const std::lock_guard lock(m_mutex);
    return m_trusted;
}

AXElement FakeDesktop::application(qint32 pid)
{
    const std::lock_guard lock(m_mutex);
    const App* app = appOf(pid);
    return app ? AXElement(app->root) : AXElement();
}

// Reads a 20-byte token, little-endian: pid in bytes 0 to 3, zero in 4 to 7, a fixed mark in 8 to
// 11 and the element id in 12 to 19. With pid 100 and id 7, the application's "remote" entry "7"
// names the node. A wrong size or mark, an unknown pid or id, or a removed node gives no element.
std::optional<AXElement> FakeDesktop::fromRemoteToken(const QByteArray& token)
{
    if (token.size() != 20)
        return std::nullopt;
    const auto little = [&](int offset, int bytes) {
        quint64 value = 0;
        // Starts at the last byte, the most significant one: 2C 01 00 00 becomes 0x12C, or 300.
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | quint8(token.at(offset + i));
        return value;
    };
    if (little(8, 4) != 0x636F636F || little(4, 4) != 0)
        return std::nullopt;
    const std::lock_guard lock(m_mutex);
    App* app = appOf(qint32(little(0, 4)));
    if (!app)
        return std::nullopt;
    const QString id = app->remote.value(little(12, 8));
    const auto node = m_nodes.value(id).lock();
    if (id.isEmpty() || !node || node->removed)
        return std::nullopt;
    return AXElement(node);
}

// Logs the key and, on key down only, edits the focused element and fires "key" rules, so a down
// and up pair types one character. The log line reads like "key 100 36 down cmd", with a character
// added as four or more hex digits, such as U+0061 for "a".
void FakeDesktop::postKey(
    qint32 pid, quint16 virtualKey, bool down, Modifier modifier, std::optional<char16_t> unicode)
{
    const std::lock_guard lock(m_mutex);
    settle();
    QString line = u"key %1 %2 %3"_s.arg(pid).arg(virtualKey).arg(down ? u"down"_s : u"up"_s);
    if (modifier == Modifier::command)
        line += u" cmd"_s;
    if (unicode)
        line += u" U+"_s + QString::number(*unicode, 16).rightJustified(4, u'0').toUpper();
    append(line);
    App* app = appOf(pid);
    if (!app || !down)
        return;
    // Taken once, so rules are matched against the element that received the key. The text is
    // already changed when they fire, and their steps can override it.
    const auto focused = app->focused.lock();
    if (focused && !focused->removed) {
        if (unicode && virtualKey == VirtualKey::unicode && focused->typable)
            focused->store(
                "AXValue"_L1, QString(focused->attribute("AXValue"_L1).string() + QChar(*unicode)));
        if (virtualKey == VirtualKey::returnKey && focused->clearsOnReturn)
            focused->store("AXValue"_L1, QString());
    }
    fire(u"key"_s, [&](const QJsonObject& rule) {
        // A rule without "key" reads as -1, which no virtual key equals, so it never matches.
        return rule.value("key"_L1).toInt(-1) == virtualKey
            && (!rule.contains("focused"_L1)
                || (focused && rule.value("focused"_L1).toString() == focused->id));
    });
}

std::optional<QPointF> FakeDesktop::pointerLocation()
{
    const std::lock_guard lock(m_mutex);
    return m_pointer;
}

// Only logged: a click neither moves the pointer nor fires a rule. A test finds it in the log.
void FakeDesktop::postLeftMouse(QPointF at, bool down)
{
    append(u"mouse %1 %2,%3"_s.arg(down ? u"down"_s : u"up"_s).arg(at.x()).arg(at.y()));
}

void FakeDesktop::movePointer(QPointF to)
{
    const std::lock_guard lock(m_mutex);
    m_pointer = to;
    append(u"pointer %1,%2"_s.arg(to.x()).arg(to.y()));
}

std::vector<WindowList::Window> FakeDesktop::allWindows()
{
    const std::lock_guard lock(m_mutex);
    return m_windows;
}

QList<Workspace::Application> FakeDesktop::running(const QString& bundleIdentifier)
{
    const std::lock_guard lock(m_mutex);
    QList<Application> list;
    for (const auto& app : m_apps) {
        if (app->bundle == bundleIdentifier && !app->terminated)
            list.append({ app->pid, app->bundle, app->path });
    }
    return list;
}

std::optional<Workspace::Application> FakeDesktop::runningApplication(qint32 pid)
{
    const std::lock_guard lock(m_mutex);
    const App* app = appOf(pid);
    if (!app || app->terminated)
        return std::nullopt;
    return Application{ app->pid, app->bundle, app->path };
}

// Settles first because a delayed "front" step may be due. Gives nothing when the front pid is
// unknown or its application has terminated.
std::optional<Workspace::Application> FakeDesktop::frontmost()
{
    const std::lock_guard lock(m_mutex);
    settle();
    return runningApplication(m_front);
}

bool FakeDesktop::isHidden(qint32 pid)
{
    const std::lock_guard lock(m_mutex);
    const App* app = appOf(pid);
    return app && app->hidden;
}

// An unknown pid counts as terminated, whereas isHidden() answers false for one.
bool FakeDesktop::isTerminated(qint32 pid)
{
    const std::lock_guard lock(m_mutex);
    const App* app = appOf(pid);
    return !app || app->terminated;
}

// The request is logged and its rules fire even when the application is terminated or stays back.
// The rules run after the switch, so a "front" step has the last word.
void FakeDesktop::activate(qint32 pid)
{
    const std::lock_guard lock(m_mutex);
    append(u"activate %1"_s.arg(pid));
    if (App* app = appOf(pid); app && !app->terminated && !app->staysBack) {
        m_front = pid;
        app->hidden = false;
    }
    fire(u"activate"_s, [&](const QJsonObject& rule) { return rule.value("pid"_L1).toInt() == pid; });
}

// Leaves the front application as it is and fires no rules, so frontmost() can still name the
// hidden application.
void FakeDesktop::hide(qint32 pid)
{
    const std::lock_guard lock(m_mutex);
    append(u"hide %1"_s.arg(pid));
    if (App* app = appOf(pid))
        app->hidden = true;
}

// Opening only logs and fires rules; any "openFolder" rule matches whatever the folder. Bringing
// an application forward is left to a "front" step.
void FakeDesktop::openFolder(const QString& folder, const QString& bundlePath)
{
    const std::lock_guard lock(m_mutex);
    append(u"openFolder "_s % folder % u" with "_s % bundlePath);
    fire(u"openFolder"_s, [](const QJsonObject&) { return true; });
}

void FakeDesktop::openUrlInBackground(const QUrl& url)
{
    const std::lock_guard lock(m_mutex);
    append(u"openUrl "_s % url.toString());
    fire(u"openUrl"_s, [](const QJsonObject&) { return true; });
}

// Reading is logged too, so a test can check that contents were saved before they were cleared.
QList<Pasteboard::Item> FakeDesktop::items()
{
    const std::lock_guard lock(m_mutex);
    append(u"pasteboard read"_s);
    return m_pasteboard;
}

void FakeDesktop::clear()
{
    const std::lock_guard lock(m_mutex);
    append(u"pasteboard clear"_s);
    m_pasteboard.clear();
}

// Adds to the present contents instead of replacing them, so a caller that wants only its own
// items clears first. Each item logs one line with its types but not its data, such as "pasteboard
// write public.png,public.tiff".
void FakeDesktop::write(const QList<Item>& items)
{
    const std::lock_guard lock(m_mutex);
    for (const Item& item : items) {
        QStringList types;
        for (const auto& entry : item)
            types.append(entry.first);
        append(u"pasteboard write "_s % types.join(u','));
    }
    m_pasteboard += items;
}

// The suffix test is case-sensitive. The file's bytes are stored unchanged under both types, with
// no decoding or conversion, so any readable content will do. It uses no shared state and takes no
// lock.
std::optional<Pasteboard::Item> FakeDesktop::load(const QString& path)
{
    QFile file(path);
    if (!path.endsWith(".png"_L1) || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return Pasteboard::Item{ { u"public.png"_s, bytes }, { u"public.tiff"_s, bytes } };
}

std::shared_ptr<SpaceAnchor> FakeDesktop::make()
{
    const std::lock_guard lock(m_mutex);
    // Numbers start at 1 and tie an anchor's later log lines to the one that made it.
    const int number = ++m_anchorsMade;
    append(u"anchor %1 made"_s.arg(number));
    return std::make_shared<FakeAnchor>(*this, number);
}
