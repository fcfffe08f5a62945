#pragma once
// Tone sandhi over a stretch of syllables: bu and yi before another tone, then runs of third tones.

#include <vector>

#include "Murmelix/MandarinPinyinNormalizer.hpp"

namespace murmelix::MandarinToneSandhi {

// First bu (tone 4) before a fourth tone becomes tone 2, and yi (tone 1) becomes 4 before tones
// 1 to 3 and 2 before tone 4, each judged by its neighbour's tone before this step changed it;
// the spelling alone counts. Then every syllable of a run of two or more third tones but the last
// becomes tone 2.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

} // namespace murmelix::MandarinToneSandhi
