#pragma once

// Keeps large blocks from staying in the process after they are freed. glibc raises its threshold for giving
// large blocks their own mapping each time one is freed, and from then on keeps blocks of that size in the
// arenas of the threads that used them, where freeing them returns nothing to the system (malloc_trim does
// not reach the free end of a thread's arena either). A burst of large hook messages would stay resident.
namespace FreeMemory {

// Fixes the threshold, so blocks of 1 MiB or more are mapped on their own and unmapped when freed, and the
// arenas give back their free end. For the whole process; the first call counts.
void keepLargeBlocksApart();

} // namespace FreeMemory
