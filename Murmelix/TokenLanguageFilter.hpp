#pragma once
// Whether a vocabulary piece is written in a script, and the best top-K candidate that is.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Murmelix/Language.hpp"
#include "Murmelix/Vocabulary.hpp"

namespace murmelix {

namespace TokenLanguageFilter {

// True when every Unicode scalar of the UTF-8 text belongs to the script (true for "").
bool matches(std::string_view text, Script script);

struct Candidate {
    int tokenId;
    float probability;
};

// The candidate with the greatest logit whose piece (without "▁") is empty or fits the script
// (ties keep the earlier), with its softmax probability over all the candidates; none without one.
std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                    const Vocabulary& vocabulary, Script preferredScript);

// The piece without every "▁".
std::string withoutWordBoundary(std::string_view piece);

// Whether the piece without its "▁" is empty or matches the script; reads the piece in place.
bool fitsScript(std::string_view piece, Script script);

// e^(logit - m) / sum over the logits of e^(l - m), m their largest; 0 when m is infinite or the
// sum is not above 0 (a NaN among the logits).
float softmaxProbability(float logit, std::span<const float> logits);

} // namespace TokenLanguageFilter
} // namespace murmelix
