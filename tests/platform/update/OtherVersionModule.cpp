// An updater module left from another release: its entry must never be called.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) const char* corvath_updater_version()
{
    return "0.0.1";
}

extern "C" __attribute__((visibility("default"))) void corvath_start_updater()
{
    std::abort();
}
