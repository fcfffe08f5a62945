#pragma once
// The root record of a JSON vocabulary file, as read and written; loading turns it into a
// CustomVocabularyContext with the defaults for what it leaves out.

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Murmelix/CustomVocabularyTerm.hpp"

namespace murmelix {

struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<std::int64_t> minTermLength;

    bool operator==(const CustomVocabularyConfig&) const = default;

    // "terms" required, the thresholds optional (null is absent), unknown keys ignored. A root that
    // is not an object, a missing "terms" or a value of another type throws nlohmann::json's error.
    static CustomVocabularyConfig fromJson(const nlohmann::json& root);
};

// "terms" always, each optional key only when present.
void to_json(nlohmann::json& json, const CustomVocabularyConfig& config);

} // namespace murmelix
