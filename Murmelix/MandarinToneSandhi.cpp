#include "Murmelix/MandarinToneSandhi.hpp"

#include <cstddef>

namespace murmelix::MandarinToneSandhi {

void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    const std::size_t count = syllables.size();
    if (count < 2) return;
    // Going forward, syllable i + 1 still has the tone it came with when syllable i is judged.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        auto& syllable = syllables[i];
        const std::int64_t next = syllables[i + 1].tone;
        if (syllable.base == "bu" && syllable.tone == 4 && next == 4) {
            syllable.tone = 2;
        } else if (syllable.base == "yi" && syllable.tone == 1) {
            if (next >= 1 && next <= 3)
                syllable.tone = 4;
            else if (next == 4)
                syllable.tone = 2;
        }
    }
    std::size_t runStart = 0;
    for (std::size_t i = 0; i <= count; ++i) {
        if (i < count && syllables[i].tone == 3) continue;
        // [runStart, i) is a run of third tones, maybe empty.
        for (std::size_t k = runStart; k + 1 < i; ++k) syllables[k].tone = 2;
        runStart = i + 1;
    }
}

} // namespace murmelix::MandarinToneSandhi
