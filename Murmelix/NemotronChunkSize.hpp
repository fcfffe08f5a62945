#pragma once
// The chunk sizes of the English cache-aware streaming models, from the largest to the smallest.

namespace murmelix {

enum class NemotronChunkSize { ms2240, ms1120, ms560 };

} // namespace murmelix
