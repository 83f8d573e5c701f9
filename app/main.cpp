#include "app/AppDelegate.h"
#include "app/TerminationSignals.h"

#include <QApplication>

int main(int argc, char** argv)
{
    Paths paths = Paths::fromEnvironment();

    QApplication app(argc, argv);
    // The notch panel is the only window and it is hidden while there are no chats.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate(std::move(paths));
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app, &QCoreApplication::quit);

    delegate.launch(QApplication::arguments());
    const int result = QApplication::exec();
    delegate.terminate();
    return result;
}
