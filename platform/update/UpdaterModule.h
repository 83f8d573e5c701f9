#pragma once

#include "platform/Settings.h"
#include "platform/update/UpdateFramework.h"

#include <QString>

// The updater is a module of its own, as it alone needs the network and crypto libraries. It is loaded only
// by a program that can update itself (one run from a self-contained install), so every other run never maps
// those libraries. The module sits beside the program.
namespace UpdaterModule {

inline constexpr const char* fileName = "libcorvath-updater.so";
inline constexpr const char* entryName = "corvath_start_updater";
inline constexpr const char* versionName = "corvath_updater_version";

// The module's entry: makes the updater and starts it; null, with the reason in `failure`, when it cannot
// run. What it returns lives for the rest of the run.
using Entry = UpdaterControl* (*)(UpdateUserDriver& driver, UpdaterDelegate& delegate, Settings& settings,
    QString& failure);

// The module's version, asked before anything else: the application and its module hand each other classes
// of their own build, so a module of another version (left from an older release) is never entered.
using Version = const char* (*)();

// The version this was built as.
const char* version();

// Why a program outside an install does not update itself.
QString notInstalled();

// Loads the module and starts the updater, unless this program is no install that could be updated: null,
// with the reason in `failure`, when there is no running updater.
UpdaterControl* start(
    UpdateUserDriver& driver, UpdaterDelegate& delegate, Settings& settings, QString& failure);

// Loads the module at the absolute `path` (never searched for) and starts the updater, as above.
UpdaterControl* startFrom(const QString& path, UpdateUserDriver& driver, UpdaterDelegate& delegate,
    Settings& settings, QString& failure);

} // namespace UpdaterModule
