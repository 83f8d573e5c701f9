#include "platform/screen/SpaceLayer.h"

#include "platform/SystemLog.h"

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace SpaceLayer {

namespace {

// Main thread only, like every caller.
void* library = nullptr;
bool opened = false;
bool reported = false;

void* lookUp(const char* name)
{
    if (!opened) {
        opened = true;
        library = ::dlopen(libraryPath().toUtf8().constData(), RTLD_LAZY);
    }
    return library ? ::dlsym(library, name) : nullptr;
}

} // namespace

QString libraryPath()
{
    return u"/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight"_s;
}

void attach(QWindow&)
{
    const char* const needed[] = { "SLSMainConnectionID", "SLSSpaceCreate", "SLSSpaceSetAbsoluteLevel",
        "SLSShowSpaces", "SLSAddWindowsToSpaces" };
    for (const char* name : needed) {
        if (!lookUp(name)) {
            // Every attach would say the same; once per run is enough to explain the window level.
            if (!reported)
                SystemLog::write(u"SpaceLayer: SkyLight calls missing"_s);
            reported = true;
            return;
        }
    }
    // No window server here offers these calls; the panel keeps its window level.
}

void detach(QWindow&)
{
    // Nothing was attached: without the calls there is no space to take the window out of.
    (void)lookUp("SLSRemoveWindowsFromSpaces");
}

} // namespace SpaceLayer
