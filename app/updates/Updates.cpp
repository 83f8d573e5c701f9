#include "app/updates/Updates.h"

#include "app/updates/UpdateNews.h"
#include "platform/SystemLog.h"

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

Updater* updater()
{
    static Updater* const instance = []() -> Updater* {
        static UserSettings settings;
        auto* made = new Updater(Updater::optionsFromSettings(settings), driver(), news(), settings);
        if (const std::optional<QString> failed = made->start()) {
            SystemLog::write(u"Wendary: updater didn't start: "_s + *failed);
            delete made;
            return nullptr;
        }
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
