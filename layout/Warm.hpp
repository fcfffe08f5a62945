#pragma once
// Loads the language data and the typo tables in the background before the first key needs them,
// and tells the engine when the language data is ready.

namespace quorvel::Warm {

// Whether the warm-up ran, in the process context.
struct State;

// Submits the warm-up to the user-initiated global queue and returns at once; every call submits it
// again, while the data itself is loaded once.
void prime();
// True once a warm-up job has touched the language data; it never turns false again.
bool isReady();

} // namespace quorvel::Warm
