#pragma once
// Gives the memory the allocator keeps of freed blocks back to the system, as the real system's
// malloc pressure relief does: a long job that frees large buffers in turn on several threads
// calls it between its steps, so its resident memory stays that of one step. Here glibc's
// malloc_trim, which goes over every arena.

namespace platform::system {

void releaseFreedHeapMemory();

} // namespace platform::system
