#include "Murmelix/ANEMemoryPrefetch.hpp"

namespace murmelix {

void prefetchToNeuralEngine(const platform::ml::MultiArray& array) {
    if (array.count() == 0) return;
    // Volatile, so the reads are not dropped as unused.
    volatile double first = array.value(std::int64_t{0});
    volatile double last = array.value(array.count() - 1);
    (void)first;
    (void)last;
}

} // namespace murmelix
