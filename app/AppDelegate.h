#pragma once

#include "accounts/Accounts.h"
#include "accounts/ClaudeLogin.h"
#include "accounts/UsageMonitor.h"
#include "app/ServiceStandIns.h"
#include "app/cardtext/FontTextMeasurer.h"
#include "bridges/SystemBridges.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Paths.h"
#include "platform/ProcessProbe.h"
#include "platform/Settings.h"
#include "platform/automation/Automation.h"
#include "platform/keychain/CredentialsFile.h"
#include "platform/keychain/KeyringStore.h"
#include "platform/screen/X11Pointer.h"
#include "store/AgentStore.h"

#include <QObject>
#include <memory>

class NotchPanel;
class PanelController;
class SocketServer;
class StoreNotchModel;

// Owns the store and the hook socket server, and at launch wires everything together in a fixed order: the
// font, the hook script, the usage limits, the notch panel on its screen with the pointer watching that
// drives hover and click-through, the subscriptions that show and hide the panel, the socket server, and the
// demo.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // Creates the store, which restores sessions.json at once; starts nothing else.
    explicit AppDelegate(Paths paths, QObject* parent = nullptr);
    ~AppDelegate() override;

    void launch(const QStringList& arguments);
    // The listening socket closes and its file goes if it is still ours; held hooks are left as they are.
    void terminate();

private:
    void chooseScreen();
    void runDemo();

    Paths m_paths;
    SystemClock m_clock;
    ThreadExecutor m_executor;
    UserSettings m_settings;
    SystemProcessProbe m_processes;
    SystemAutomation m_automation;
    // On this system the applications the bridges drive are not found: every reply, decision or answer sent
    // through them ends at once in its application's "not running" error.
    SystemBridges m_bridges;
    // Claude Code's login on Linux, and our saved logins in the Secret Service.
    CredentialsFile m_claudeLoginItem;
    ClaudeLogin m_claudeLogin;
    KeyringStore m_savedLogins;
    Accounts m_accounts;
    UsageMonitor m_usage;
    NoWeekReport m_week;
    std::unique_ptr<FontTextMeasurer> m_measurer; // measures the card's texts for the store
    AgentStore m_store;

    X11Pointer m_pointer;
    std::unique_ptr<StoreNotchModel> m_model;
    std::unique_ptr<NotchPanel> m_panel;
    std::unique_ptr<PanelController> m_controller;
    std::shared_ptr<SocketServer> m_server;
};
