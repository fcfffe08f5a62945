#pragma once
// One heap for every thread of the process. The recogniser's buffers of a chunk are allocated and
// freed on whichever queue thread ran it; with glibc's heap per thread each heap kept the peak of
// the chunks it had served, so a long import's resident memory grew with the threads it touched.
// With one heap the next chunk reuses what the last one freed, wherever it runs. Called first in
// a program's main, before any other thread starts.

namespace platform::system {

void keepOneHeap();

} // namespace platform::system
