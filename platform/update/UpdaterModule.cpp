/*
 * Brings the updater in from a shared library at run time and passes control to it. The path goes
 * from the install check to loading, then to the version comparison, and only then to the entry
 * function. Each step that fails puts its reason in `failure` and returns null, so the later steps
 * can rely on the earlier ones.
 */
#include "platform/update/UpdaterModule.h"

#include "platform/InstallFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <dlfcn.h>

using namespace Qt::StringLiterals;

#ifndef CORVATH_VERSION
#define CORVATH_VERSION ""
#endif

namespace UpdaterModule {

const char* version()
{
    return CORVATH_VERSION;
}

QString notInstalled()
{
    return u"Wendary isn’t running from a self-contained install folder, so it can’t update itself."_s;
}

UpdaterControl* start(
    UpdateUserDriver& driver, UpdaterDelegate& delegate, Settings& settings, QString& failure)
{
    // Tested before anything is loaded, so that a program outside an install never reaches dlopen.
    if (!InstallFolder::ofThisProgram()) {
        failure = notInstalled();
        return nullptr;
    }
    return startFrom(QCoreApplication::applicationDirPath() + u'/' + QLatin1StringView(fileName), driver,
        delegate, settings, failure);
}

UpdaterControl* startFrom(const QString& path, UpdateUserDriver& driver, UpdaterDelegate& delegate,
    Settings& settings, QString& failure)
{
    // A bare name would be looked for on the library path, where anyone could plant one.
    if (!QDir::isAbsolutePath(path)) {
        failure = u"Its module %1 isn’t named by an absolute path."_s.arg(path);
        return nullptr;
    }
    // Never unloaded: the updater and the libraries it brings stay for the run.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    // With RTLD_NOW a function the module needs but cannot resolve fails the load here, with a
    // reason, rather than at its first call.
    if (!module) {
        failure = u"Its module %1 couldn’t be loaded: %2"_s.arg(path, QString::fromLocal8Bit(::dlerror()));
        return nullptr;
    }
    // A module without the version symbol is reported as "unknown" and refused by the same
    // comparison as one of a differing version.
    const auto built = reinterpret_cast<Version>(::dlsym(module, versionName));
    const QString found = built ? QString::fromUtf8(built()) : u"unknown"_s;
    if (found != QLatin1StringView(version())) {
        failure = u"Its module %1 is of version %2, not %3."_s.arg(path, found, QLatin1StringView(version()));
        return nullptr;
    }
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, entryName));
    if (!entry) {
        failure = u"Its module %1 couldn’t be loaded: %2"_s.arg(path, QString::fromLocal8Bit(::dlerror()));
        return nullptr;
    }
    // The entry sets `failure` itself when the updater cannot start, so its result passes through
    // unchanged.
    return entry(driver, delegate, settings, failure);
}

} // namespace UpdaterModule
