#include "app/AppDelegate.h"

#include "app/StoreNotchModel.h"
#include "app/seen/SeenChats.h"
#include "app/setup/HookInstaller.h"
#include "app/shell/AppFont.h"
#include "app/shell/NotchPanel.h"
#include "app/shell/PanelController.h"
#include "app/updates/Updates.h"
#include "notch/views/NotchRootView.h"
#include "platform/automation/Workspace.h"
#include "platform/screen/Screens.h"
#include "platform/screen/SpaceLayer.h"
#include "store/hooksocket/HookConnection.h"
#include "store/hooksocket/SocketServer.h"
#include "store/images/ImageAttachments.h"
#include "store/text/JsonValues.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QScreen>
#include <QTextStream>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// Where setup leaves the interface font: beside the program when installed, else in the build tree.
QStringList fontFiles()
{
    const QString name = u"DepartureMono-Regular.otf"_s;
    const QString dir = QCoreApplication::applicationDirPath();
    return { dir + u"/fonts/"_s + name, dir + u"/../../fonts/"_s + name,
        dir + u"/../share/Corvath/fonts/"_s + name };
}

std::function<std::optional<QString>()> findCLI(const Paths& paths)
{
    return [&paths] { return UsageMonitor::findCLI(paths.home(), qEnvironmentVariable("PATH")); };
}

} // namespace

AppDelegate::AppDelegate(Paths paths, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_automation(m_clock)
    , m_bridges(m_automation.automation())
    , m_claudeLoginItem(m_paths.claudeDir() + "/.credentials.json"_L1)
    , m_claudeLogin(m_claudeLoginItem, m_paths.claudeJson())
    , m_savedLogins(QString::fromLatin1(Accounts::keyringService), QString::fromLatin1(Accounts::keyringKey))
    , m_accounts(m_claudeLogin, m_savedLogins, m_settings, m_clock, m_executor, findCLI(m_paths))
    , m_usage(m_accounts, m_clock, m_executor, findCLI(m_paths),
          [](const QString& cli) { return UsageMonitor::ask(cli); })
    , m_store(StoreServices{ m_clock, m_executor, m_settings, m_paths, m_processes, m_bridges.terminal,
          m_bridges.vscode, m_bridges.desktop, m_usage, m_week })
{
    m_accounts.setMonitor(&m_usage);
}

AppDelegate::~AppDelegate()
{
    m_store.releaseKeyboard = [] {};
    m_store.usageAdviceShown = [] { return false; };
    // Detached work (the seen check among it) reaches the automation members, which go before the executor.
    m_executor.waitForDone();
}

void AppDelegate::launch(const QStringList& arguments)
{
    // 1. The interface font.
    AppFont::registerFont(fontFiles());
    m_measurer = std::make_unique<FontTextMeasurer>(QFont(AppFont::family()));
    m_store.setTextMeasurer(*m_measurer);
    m_store.seenCheck = [automation = m_automation.automation()](const QList<SeenCandidate>& candidates) {
        return seenChats(candidates, automation.workspace, automation.accessibility);
    };
    m_store.usageAdviceShown
        = [this] { return m_accounts.advice(m_usage.limits()).kind != Advice::Kind::none; };

    // 2. Hooks connected by an earlier version run this version's script from now on; a failure only leaves
    // the old script in place.
    HookInstaller::updateScript(m_paths, true);

    // 3. The updater, created and started on its first read (it does not start outside an install).
    Updates::updater();

    // 4. Usage limits: a forced read now, then one every 300 seconds.
    m_usage.start();

    // 5. The menu-bar item, and 6. the setup window on a later pass of the loop, come here.

    // 7. The panel, 8. on its screen.
    m_model = std::make_unique<StoreNotchModel>(m_store);
    m_panel = std::make_unique<NotchPanel>();
    m_controller = std::make_unique<PanelController>(*m_model, *m_panel, m_pointer, m_clock);
    chooseScreen();

    // 9. Hit tests for the context menu.
    m_panel->isInShape = [this](QPoint at) { return m_controller->isInShape(at); };
    m_panel->isInNotchBar = [this](QPoint at) { return m_controller->isInNotchBar(at); };

    // 10. Above every other window.
    SpaceLayer::attach(*m_panel->windowHandle());

    // 12. A new screen, a removed one or a changed size places the panel again.
    const auto follow = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &AppDelegate::chooseScreen);
        connect(screen, &QScreen::availableGeometryChanged, this, &AppDelegate::chooseScreen);
    };
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
        follow(screen);
        chooseScreen();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &AppDelegate::chooseScreen, Qt::QueuedConnection);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &AppDelegate::chooseScreen);

    // 13, 14. The pointer anywhere and the primary button, every 0.05 s.
    m_controller->otherWindowAt = [this](QPoint at) {
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window != m_panel->windowHandle() && window->isVisible() && window->geometry().contains(at))
                return true;
        return false;
    };
    m_controller->start();

    // 15, 16. Moves over the panel itself; click-through until the first check finds the pointer inside.
    m_panel->pointerMoved = [this] { m_controller->checkHover(); };
    m_panel->setClickThrough(true);

    // 17. The hover region follows the card's size as the store changes; 20. the panel shows while there are
    // chats and the notch is not hidden.
    connect(m_model.get(), &NotchModel::changed, this, [this] {
        m_controller->order();
        QMetaObject::invokeMethod(m_controller.get(), &PanelController::checkHover, Qt::QueuedConnection);
    });

    // 18. Pasted images become PNG files of our own and attachments of the chat shown, if it takes them;
    // otherwise the paste goes on as text.
    m_panel->pasteImages = [this, self = QPointer(this)](const QMimeData* pasteboard) {
        if (!self || !pasteboard)
            return false;
        const QList<QUrl> files = ImageAttachments(m_paths.imagesDir()).images(*pasteboard);
        return !files.isEmpty() && m_store.attach(files);
    };
    m_store.frontmostPID = [automation = m_automation.automation()]() -> std::optional<qint32> {
        const std::optional<Workspace::Application> front = automation.workspace.frontmost();
        return front ? std::optional(front->pid) : std::nullopt;
    };

    // 19. After a decision or reply typed in the notch, the keyboard goes back to where it was.
    m_store.releaseKeyboard = [this] {
        if (!m_panel->isActiveWindow())
            return;
        m_panel->releaseKeyboard();
        SpaceLayer::attach(*m_panel->windowHandle());
    };
    m_controller->order();

    // 21. The socket server. Until the notch can show a permission card nobody can answer one: once the
    // store has recorded the request, its hook is let go unanswered, so Claude Code asks in its own dialog.
    m_server = std::make_shared<SocketServer>(m_paths.socketPath(),
        [this](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
            m_store.receive(message, connection);
            if (JsonValues::string(message, "event"_L1) == "PermissionRequest"_L1)
                m_executor.onMain(&m_store, [connection] { connection->close(); });
        });
    const std::optional<SocketServer::Error> error = m_server->start();
    // The hook script's own logging is for one run of the application only. Only in a state folder the server
    // has accepted as ours: through a planted link this would delete a file elsewhere. Done before the
    // listening line, which tells a watcher that start-up is over.
    if (!error || error->folder.isEmpty())
        QFile::remove(m_paths.logHooksMarker());
    QTextStream out(stdout);
    if (error)
        out << "socket error: "_L1 << error->text() << Qt::endl;
    else
        out << "Corvath listening on "_L1 << m_server->path() << Qt::endl;

    // 22. The scripted demo.
    if (arguments.contains(u"--demo"_s))
        runDemo();
}

void AppDelegate::terminate()
{
    if (m_server)
        m_server->stop();
    // Jobs still running (a usage query, a sign-in) report to the accounts model and the monitor: they end
    // before those go.
    m_accounts.cancelSignIn();
    m_executor.waitForDone();
}

void AppDelegate::chooseScreen()
{
    QList<ScreenInfo> screens;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (const QScreen* screen : all)
        screens.append(Screens::info(*screen));
    const int chosen = Screens::choose(screens, int(all.indexOf(QGuiApplication::primaryScreen())));
    if (chosen < 0)
        return;
    const NotchMetrics metrics = NotchMetrics::current(screens[chosen]);
    m_panel->setContent(new NotchRootView(*m_model, metrics));
    m_controller->place(screens[chosen], metrics);
}

void AppDelegate::runDemo()
{
    struct Step
    {
        std::chrono::milliseconds delay;
        QString event;
        QJsonObject extra;
    };
    const Step steps[] = {
        { std::chrono::milliseconds(500), u"UserPromptSubmit"_s, {} },
        { std::chrono::seconds(3), u"Notification"_s,
            { { u"message"_s, u"Claude needs your permission to use Bash"_s } } },
        { std::chrono::seconds(7), u"Stop"_s, {} },
    };
    for (const Step& step : steps) {
        QJsonObject payload = step.extra;
        payload.insert(u"session_id"_s, u"demo"_s);
        payload.insert(u"cwd"_s, u"/Users/demo/Morvane"_s);
        const QJsonObject message{ { u"source"_s, u"claude"_s }, { u"event"_s, step.event },
            { u"payload"_s, payload } };
        // A connection without a descriptor: nothing is ever written back.
        m_clock.after(step.delay, this,
            [this, message] { m_store.receive(message, std::make_shared<HookConnection>(-1)); });
    }
}
