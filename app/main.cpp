#include "app/TerminationSignals.h"
#include "app/setup/HookInstaller.h"
#include "platform/Paths.h"
#include "store/hooksocket/HookConnection.h"
#include "store/hooksocket/SocketServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    const Paths paths = Paths::fromEnvironment();

    QCoreApplication app(argc, argv);
    // --demo is accepted; the scripted events need the session store.

    // Hooks connected by an earlier version run this version's script from now on; a failure only leaves the
    // old script in place.
    HookInstaller::updateScript(paths, true);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app, &QCoreApplication::quit);

    // Until the session store takes messages, nobody can answer a hook: every connection ends unanswered at
    // once, so no hook waits for an answer that cannot come.
    const auto server = std::make_shared<SocketServer>(paths.socketPath(),
        [](const QJsonObject&, const std::shared_ptr<HookConnection>& connection) { connection->close(); });

    QTextStream out(stdout);
    const std::optional<SocketServer::Error> error = server->start();
    if (error)
        out << "socket error: "_L1 << error->text() << Qt::endl;
    else
        out << "Corvath listening on "_L1 << server->path() << Qt::endl;
    // The hook script's own logging is for one run of the application only. Only in a state folder the server
    // has accepted as ours: through a planted link this would delete a file elsewhere.
    if (!error || error->folder.isEmpty())
        QFile::remove(paths.logHooksMarker());

    const int result = app.exec();
    // Termination: the listening socket closes and the socket file goes, unless a newer instance owns it now.
    // Held hook connections are left as they are.
    server->stop();
    return result;
}
