/*
 * Caps glibc's malloc at one arena and ignores mallopt's result.
 */
#include "platform/system/HeapRelief.hpp"

#include <malloc.h>

namespace platform::system {

void keepOneHeap() { ::mallopt(M_ARENA_MAX, 1); }

} // namespace platform::system
