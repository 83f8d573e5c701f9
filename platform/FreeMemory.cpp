/*
 * Sets glibc's mmap threshold by hand, which also stops its automatic growth; does nothing without
 * glibc.
 */
#include "platform/FreeMemory.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace FreeMemory {

void keepLargeBlocksApart()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024); });
#endif
}

} // namespace FreeMemory
