#include "platform/automation/Automation.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// X11 lets every client read and drive the others, so nothing needs granting; but no application here
// offers the macOS accessibility tree the bridges read, so every process answers with an empty element.
class SystemAccessibility final : public Accessibility
{
public:
    bool isProcessTrusted() override { return true; }
    AXElement application(qint32) override { return {}; }
    std::optional<AXElement> fromRemoteToken(const QByteArray&) override { return std::nullopt; }
};

// Events only ever go to applications the workspace found, and it finds none.
class SystemEventPoster final : public EventPoster
{
public:
    void postKey(qint32, quint16, bool, Modifier, std::optional<char16_t>) override { }
    std::optional<QPointF> pointerLocation() override { return std::nullopt; }
    void postLeftMouse(QPointF, bool) override { }
    void movePointer(QPointF) override { }
};

class SystemWindowList final : public WindowList
{
public:
    std::vector<Window> allWindows() override { return {}; }
};

// The bridges look for applications by their macOS bundle identifiers; none runs here.
class SystemWorkspace final : public Workspace
{
public:
    QList<Application> running(const QString&) override { return {}; }
    std::optional<Application> runningApplication(qint32) override { return std::nullopt; }
    std::optional<Application> frontmost() override { return std::nullopt; }
    bool isHidden(qint32) override { return false; }
    bool isTerminated(qint32) override { return true; }
    void activate(qint32) override { }
    void hide(qint32) override { }
    void openFolder(const QString&, const QString&) override { }
    void openUrlInBackground(const QUrl&) override { }
};

// The X11 clipboard through QClipboard, which lives on the GUI thread: a worker's call waits for it there.
// It holds one item; without a GUI application there is no clipboard and it reads as empty.
class SystemPasteboard final : public Pasteboard
{
public:
    QList<Item> items() override
    {
        QList<Item> saved;
        onGuiThread([&](QClipboard* clipboard) {
            const QMimeData* data = clipboard->mimeData();
            if (!data || data->formats().isEmpty())
                return;
            Item item;
            for (const QString& format : data->formats())
                item.append({ format, data->data(format) });
            saved.append(item);
        });
        return saved;
    }

    void clear() override
    {
        onGuiThread([](QClipboard* clipboard) { clipboard->clear(); });
    }

    void write(const QList<Item>& items) override
    {
        if (items.isEmpty())
            return;
        onGuiThread([&](QClipboard* clipboard) {
            auto* data = new QMimeData;
            for (const auto& [type, bytes] : items.first())
                data->setData(type, bytes);
            clipboard->setMimeData(data);
        });
    }

private:
    template <typename F> static void onGuiThread(F&& job)
    {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app)
            return;
        const auto run = [&] { job(QGuiApplication::clipboard()); };
        if (QThread::currentThread() == app->thread())
            run();
        else
            QMetaObject::invokeMethod(app, run, Qt::BlockingQueuedConnection);
    }
};

class SystemImageLoader final : public ImageLoader
{
public:
    std::optional<Pasteboard::Item> load(const QString& path) override
    {
        const QImage image(path);
        if (image.isNull())
            return std::nullopt;
        Pasteboard::Item item;
        for (const auto& [format, type] :
            { std::pair{ "png", u"image/png"_s }, std::pair{ "tiff", u"image/tiff"_s } }) {
            if (!QImageWriter::supportedImageFormats().contains(format))
                continue;
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (image.save(&buffer, format))
                item.append({ type, bytes });
        }
        if (item.isEmpty())
            return std::nullopt;
        return item;
    }
};

// No window server call tells the active desktop here, so an anchor remembers none and never switches.
class SystemSpaceAnchor final : public SpaceAnchor
{
public:
    void goBack() override { }
    void close() override { }
};

class SystemSpaceAnchors final : public SpaceAnchors
{
public:
    std::shared_ptr<SpaceAnchor> make() override { return std::make_shared<SystemSpaceAnchor>(); }
};

} // namespace

struct SystemAutomation::Parts
{
    SystemAccessibility accessibility;
    SystemEventPoster events;
    SystemWindowList windows;
    SystemWorkspace workspace;
    SystemPasteboard pasteboard;
    SystemImageLoader images;
    ProcessScriptRunner scripts;
    SystemSpaceAnchors anchors;
};

SystemAutomation::SystemAutomation(Clock& clock)
    : m_parts(std::make_unique<Parts>())
    , m_clock(clock)
{
}

SystemAutomation::~SystemAutomation() = default;

Automation SystemAutomation::automation()
{
    return Automation{ m_parts->accessibility, m_parts->events, m_parts->windows, m_parts->workspace,
        m_parts->pasteboard, m_parts->images, m_parts->scripts, m_parts->anchors, m_clock, QDir::homePath() };
}
