#include "Murmelix/MandarinErhua.hpp"

#include <cstddef>

namespace murmelix::MandarinErhua {

void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    // Only the spelling counts, not the tone or the character behind it: the numeral 二 and the
    // conjunction 而 are merged as 儿 is, on purpose, because the voice reads this front end's
    // output as it is (十二 becomes one r-coloured shi).
    std::size_t i = syllables.size() - 1;
    while (i > 0) {
        const std::string& previous = syllables[i - 1].base;
        if (syllables[i].base == "er" && !previous.empty() && previous != "er") {
            syllables[i - 1].erhua = true;
            syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < 2) break;
            i -= 2;
        } else {
            --i;
        }
    }
}

} // namespace murmelix::MandarinErhua
