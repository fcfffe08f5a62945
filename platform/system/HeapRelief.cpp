#include "platform/system/HeapRelief.hpp"

#include <malloc.h>

namespace platform::system {

void releaseFreedHeapMemory() { ::malloc_trim(0); }

} // namespace platform::system
