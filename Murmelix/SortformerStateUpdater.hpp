#pragma once
// The update of the Sortformer streaming state after each chunk; only its logger is stored so far,
// the update rules come with the diarizer's operations.

#include "Murmelix/AppLogger.hpp"

namespace murmelix {

struct SortformerStateUpdater {
    AppLogger logger{"SortformerStateUpdater"};
};

} // namespace murmelix
