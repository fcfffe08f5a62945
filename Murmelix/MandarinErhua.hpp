#pragma once
// Erhua: an er syllable that follows another syllable of a stretch is merged into it as
// r-colouring.

#include <vector>

#include "Murmelix/MandarinPinyinNormalizer.hpp"

namespace murmelix::MandarinErhua {

// From the end of the stretch back: each syllable spelled er whose predecessor is neither empty nor
// er itself is removed and its predecessor becomes r-coloured, keeping its own tone.
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

} // namespace murmelix::MandarinErhua
