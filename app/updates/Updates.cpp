/*
 * Keeps the run's updater, driver, delegate and waiting version in function-local statics, each
 * made on first use. Starting the updater also creates the driver and the delegate it reports to.
 */
#include "app/updates/Updates.h"

#include "app/updates/UpdateNews.h"
#include "platform/SystemLog.h"
#include "platform/update/UpdaterModule.h"

using namespace Qt::StringLiterals;

namespace Updates {

namespace {

UpdateNews& news()
{
    static UpdateNews instance;
    return instance;
}

std::optional<QString>& waitingVersion()
{
    static std::optional<QString> version;
    return version;
}

} // namespace

UpdateDriver& driver()
{
    static UpdateDriver* instance = new UpdateDriver; // lives for the run, like the updater that calls it
    return *instance;
}

UpdaterControl* updater()
{
    // The static keeps a null result as well, so a failed start is neither retried nor logged
    // twice.
    static UpdaterControl* const instance = []() -> UpdaterControl* {
        // Static because the updater goes on running after this lambda returns.
        static UserSettings settings;
        QString failed;
        UpdaterControl* made = UpdaterModule::start(driver(), news(), settings, failed);
        if (!made)
            SystemLog::write(u"Wendary: updater didn't start: "_s + failed);
        return made;
    }();
    return instance;
}

std::optional<QString> waiting()
{
    return waitingVersion();
}

void setWaiting(std::optional<QString> version)
{
    waitingVersion() = std::move(version);
}

} // namespace Updates
