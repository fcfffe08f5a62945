/*
 * Answers lookups from the held map: the names come back as a sorted copy, and a found value
 * shares its array with the map's entry.
 */
#include "platform/ml/FeatureProvider.hpp"

namespace platform::ml {

std::set<std::string> DictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : dictionary_) names.insert(name);
    return names;
}

std::optional<FeatureValue> DictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto it = dictionary_.find(name);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second;
}

} // namespace platform::ml
