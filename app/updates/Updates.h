#pragma once

#include "app/updates/UpdateDriver.h"
#include "platform/update/UpdateFramework.h"

#include <QString>
#include <optional>

// The one updater of the run, its driver, and the version of an update that is waiting for the user.
namespace Updates {

UpdateDriver& driver();

// Created and started on the first read; none for the rest of the run when it could not start (for one, in
// a build tree or any program not run from a self-contained install), which leaves one line in the system
// log.
UpdaterControl* updater();

// The display version of an update the updater found and the user has neither installed nor skipped.
std::optional<QString> waiting();
void setWaiting(std::optional<QString> version);

} // namespace Updates
