// The language hint's corrections of the joint's token: the script filter and the English blocklist.

#include <algorithm>
#include <cmath>
#include <span>

#include "Murmelix/TdtDecoderV3.hpp"

namespace murmelix {

// The label and the score change together at the end or not at all: every early return leaves the
// joint's own choice standing. Without top-K lists, a vocabulary or a language there is nothing to
// choose from, and a label without a piece in the vocabulary cannot be judged.
void TdtDecoderV3::tokenLanguageFilter(int& label, float& score,
                                       const std::optional<std::vector<int>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language, const Vocabulary* vocabulary,
                                       int blankId) {
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
    if (topKIds->empty() || vocabulary->empty()) return;
    const auto piece = vocabulary->find(label);
    if (piece == vocabulary->end()) return;
    const Script wanted = script(*language);
    // A piece that is only the word marker, or already in the script, stays.
    if (TokenLanguageFilter::fitsScript(piece->second, wanted)) return;
    const auto candidate = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, wanted);
    if (!candidate) return;
    label = candidate->tokenId;
    // Infinity and NaN are sorted out first because std::clamp would hand a NaN straight back; a
    // finite 1.02 becomes 1.
    score = std::isfinite(candidate->probability) ? std::clamp(candidate->probability, 0.0f, 1.0f) : 0.0f;
}

void TdtDecoderV3::applyEnglishBlocklist(int& label, float& score,
                                         const std::optional<std::vector<int>>& topKIds,
                                         const std::optional<std::vector<float>>& topKLogits,
                                         const Vocabulary* vocabulary, int blankId) {
    const auto& blocklist = englishBlocklistIds();
    if (label == blankId || !blocklist.contains(label)) return;
    if (!topKIds || !topKLogits || !vocabulary) return;
    // The shorter list sets the limit, so every index below is valid in both: 5 ids with 4 logits
    // give n = 4.
    const std::size_t n = std::min(topKIds->size(), topKLogits->size());
    const std::span<const float> logits(topKLogits->data(), n);
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const int id = (*topKIds)[i];
        if (id == blankId || blocklist.contains(id)) continue;
        const auto piece = vocabulary->find(id);
        if (piece == vocabulary->end() || !TokenLanguageFilter::fitsScript(piece->second, Script::latin))
            continue;
        // The strict comparison keeps the earlier of equal logits: with 2.0, 3.5, 3.5, all
        // eligible, index 1 wins.
        if (!best || logits[i] > logits[*best]) best = i;
    }
    if (!best) return;
    label = (*topKIds)[*best];
    // The passed-over candidates still count in the denominator. With logits 2, 1, 0 and the first
    // blocklisted, the second wins with about 0.24, not the 0.73 it would have without the first.
    score = TokenLanguageFilter::softmaxProbability(logits[*best], logits);
}

const std::unordered_set<int>& TdtDecoderV3::englishBlocklistIds() {
    // Initialised on the first call, thread-safely as a function-local static, and only read
    // afterwards.
    static const std::unordered_set<int> ids = {
        506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
        4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
        3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726,
    };
    return ids;
}

} // namespace murmelix
