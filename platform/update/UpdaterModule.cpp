#include "platform/update/UpdaterModule.h"

#include "platform/InstallFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace UpdaterModule {

QString notInstalled()
{
    return u"Wendary isn’t running from a self-contained install folder, so it can’t update itself."_s;
}

UpdaterControl* start(
    UpdateUserDriver& driver, UpdaterDelegate& delegate, Settings& settings, QString& failure)
{
    if (!InstallFolder::ofThisProgram()) {
        failure = notInstalled();
        return nullptr;
    }
    const QString path = QCoreApplication::applicationDirPath() + u'/' + QLatin1StringView(fileName);
    // Never unloaded: the updater and the libraries it brings stay for the run.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    const auto entry = module ? reinterpret_cast<Entry>(::dlsym(module, entryName)) : nullptr;
    if (!entry) {
        failure = u"Its module %1 couldn’t be loaded: %2"_s.arg(path, QString::fromLocal8Bit(::dlerror()));
        return nullptr;
    }
    return entry(driver, delegate, settings, failure);
}

} // namespace UpdaterModule
