// The entry of the updater's module (see UpdaterModule.h).
#include "platform/update/Updater.h"
#include "platform/update/UpdaterModule.h"

// Runs inside the module. The updater is made without a parent, so on success the caller gets the
// only pointer to it; on failure the reason is copied out first and the object deleted.
extern "C" __attribute__((visibility("default"))) UpdaterControl* corvath_start_updater(
    UpdateUserDriver& driver, UpdaterDelegate& delegate, Settings& settings, QString& failure)
{
    // The loader casts the bare address from dlsym to this type, so a signature that drifts from
    // the header has to stop the build here.
    static_assert(std::is_same_v<decltype(&corvath_start_updater), UpdaterModule::Entry>);
    auto* made = new Updater(Updater::optionsFromSettings(settings), driver, delegate, settings);
    if (const std::optional<QString> failed = made->start()) {
        failure = *failed;
        delete made;
        return nullptr;
    }
    return made;
}

extern "C" __attribute__((visibility("default"))) const char* corvath_updater_version()
{
    static_assert(std::is_same_v<decltype(&corvath_updater_version), UpdaterModule::Version>);
    return UpdaterModule::version();
}
