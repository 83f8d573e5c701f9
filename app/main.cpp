#include "accounts/Accounts.h"
#include "accounts/ClaudeLogin.h"
#include "accounts/UsageMonitor.h"
#include "app/ServiceStandIns.h"
#include "app/TerminationSignals.h"
#include "app/setup/HookInstaller.h"
#include "bridges/SystemBridges.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Paths.h"
#include "platform/ProcessProbe.h"
#include "platform/Settings.h"
#include "platform/automation/Automation.h"
#include "platform/keychain/CredentialsFile.h"
#include "platform/keychain/KeyringStore.h"
#include "store/AgentStore.h"
#include "store/hooksocket/HookConnection.h"
#include "store/hooksocket/SocketServer.h"
#include "store/text/JsonValues.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    const Paths paths = Paths::fromEnvironment();

    QCoreApplication app(argc, argv);
    // --demo is accepted; the scripted events need the notch to show them.

    SystemClock clock;
    ThreadExecutor executor;
    UserSettings settings;
    SystemProcessProbe processes;
    SystemAutomation automation(clock);
    // On this system the applications the bridges drive are not found: every reply, decision or answer sent
    // through them ends at once in its application's "not running" error.
    SystemBridges bridges(automation.automation());
    // Claude Code's login on Linux, and our saved logins in the Secret Service.
    CredentialsFile claudeLoginItem(paths.claudeDir() + "/.credentials.json"_L1);
    ClaudeLogin claudeLogin(claudeLoginItem, paths.claudeJson());
    KeyringStore savedLogins(
        QString::fromLatin1(Accounts::keyringService), QString::fromLatin1(Accounts::keyringKey));
    const auto findCLI
        = [&paths] { return UsageMonitor::findCLI(paths.home(), qEnvironmentVariable("PATH")); };
    Accounts accounts(claudeLogin, savedLogins, settings, clock, executor, findCLI);
    UsageMonitor usage(
        accounts, clock, executor, findCLI, [](const QString& cli) { return UsageMonitor::ask(cli); });
    accounts.setMonitor(&usage);
    NoWeekReport week;
    // Restores sessions.json before any hook message can arrive.
    AgentStore store(StoreServices{ clock, executor, settings, paths, processes, bridges.terminal,
        bridges.vscode, bridges.desktop, usage, week });

    // Hooks connected by an earlier version run this version's script from now on; a failure only leaves the
    // old script in place.
    HookInstaller::updateScript(paths, true);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app, &QCoreApplication::quit);

    // Until the notch can show a permission card nobody can answer one: once the store has recorded the
    // request, its hook is let go unanswered, so Claude Code asks in its own dialog at once.
    const auto server = std::make_shared<SocketServer>(paths.socketPath(),
        [&store, &executor](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
            store.receive(message, connection);
            if (JsonValues::string(message, "event"_L1) == "PermissionRequest"_L1)
                executor.onMain(&store, [connection] { connection->close(); });
        });

    // A forced usage read now, then one every 300 seconds; before the socket, as launching orders them.
    usage.start();

    const std::optional<SocketServer::Error> error = server->start();
    // The hook script's own logging is for one run of the application only. Only in a state folder the server
    // has accepted as ours: through a planted link this would delete a file elsewhere. Done before the
    // listening line, which tells a watcher that start-up is over.
    if (!error || error->folder.isEmpty())
        QFile::remove(paths.logHooksMarker());
    QTextStream out(stdout);
    if (error)
        out << "socket error: "_L1 << error->text() << Qt::endl;
    else
        out << "Corvath listening on "_L1 << server->path() << Qt::endl;

    const int result = app.exec();
    // Termination: the listening socket closes and the socket file goes, unless a newer instance owns it now.
    // Held hook connections are left as they are.
    server->stop();
    // Jobs still running (a usage query, a sign-in) report to the accounts model and the monitor: they end
    // before those go.
    accounts.cancelSignIn();
    executor.waitForDone();
    return result;
}
