/*
 * Serves named feature values from a map to a model, and builds such maps either by feeding one
 * model's output into the next model's input or by pairing waveforms with masks. Lookups read the
 * stored map and leave it unchanged.
 */
#include "Murmelix/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>

namespace murmelix {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features_) names.insert(name);
    return names;
}

std::optional<FeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
    auto it = features_.find(name);
    if (it == features_.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider>
ZeroCopyDiarizerFeatureProvider::chain(const platform::ml::FeatureProvider& source,
                                       const std::string& outputName, const std::string& inputName,
                                       std::map<std::string, FeatureValue> additionalFeatures) {
    std::optional<FeatureValue> output = source.featureValue(outputName);
    // A missing output yields a null pointer, not an exception, so callers must check the result
    // before using it.
    if (!output) return nullptr;
    // The chained output wins over an entry already stored under inputName; plain insert would
    // keep the old one.
    additionalFeatures.insert_or_assign(inputName, std::move(*output));
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>>
ZeroCopyDiarizerFeatureProvider::batchProvider(const std::vector<std::shared_ptr<MultiArray>>& waveforms,
                                               const std::vector<std::shared_ptr<MultiArray>>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    // The shorter list sets the count: 3 waveforms and 2 masks give 2 providers, and the third
    // waveform is ignored. If either list is empty, so is the result.
    const std::size_t pairs = std::min(waveforms.size(), masks.size());
    providers.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        providers.push_back(
            std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, FeatureValue>{
                {"waveform", FeatureValue::fromMultiArray(waveforms[i])},
                {"mask", FeatureValue::fromMultiArray(masks[i])},
            }));
    }
    return providers;
}

} // namespace murmelix
